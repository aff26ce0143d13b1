#include "avitools/edit_movies.h"

#include "avitools/file_ops.h"
#include "platform/kernel/files.h"

namespace ql::avitools {

// ---- cEditAVI

cEditAVI::cEditAVI(std::string moviePath) : m_path(std::move(moviePath)) {}

HRESULT cEditAVI::Delete() { return ForceDeleteFile(m_path); }

HRESULT cEditAVI::Rename(const std::string& newPath) { return MovePath(newPath, m_path); }

HRESULT cEditAVI::CanTrimCopy() { return S_OK; }

HRESULT cEditAVI::TrimCopy(const std::string&, int64_t, int64_t) { return E_NOTIMPL; }

// ---- cEditCM8

HRESULT cEditCM8::Delete() { return ForceDeleteFile(m_path); }

HRESULT cEditCM8::Rename(const std::string& newPath) { return MovePath(newPath, m_path); }

HRESULT cEditCM8::TrimCopy(const std::string&, int64_t, int64_t) { return E_NOTIMPL; }

// ---- cEdit_qlVideo

HRESULT cEdit_qlVideo::Delete() { return SUCCEEDED(ForceDeleteFile(m_path)) ? S_OK : E_UNEXPECTED; }

HRESULT cEdit_qlVideo::Rename(const std::string& newPath)
{
    return SUCCEEDED(MovePath(newPath, m_path)) ? S_OK : E_UNEXPECTED;
}

HRESULT cEdit_qlVideo::TrimCopy(const std::string&, int64_t, int64_t) { return E_NOTIMPL; }

} // namespace ql::avitools
