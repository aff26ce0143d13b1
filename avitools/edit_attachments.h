#pragma once
// Editors of the side files that carry the movie's base name or lie in its folder under fixed
// names: tracking data, the sibling product's data, spectrum files, comments. Each holds the
// movie's path and derives every name from it; old side files are found ignoring case, new ones
// get the documented case.
#include <string>

#include "avitools/file_set.h"

namespace ql::avitools {

inline constexpr const char* kSpectrumIndexName = "DU920P.QLSPE";
inline constexpr const char* kSpectrumSyncName = "DU920P_SYNC";

// The movie path with ".kvd".
class QLAVITOOLS_API cEditKVD2D : public iFileEdit {
public:
    explicit cEditKVD2D(std::string moviePath) : m_moviePath(std::move(moviePath)) {}
    HRESULT Delete() override;
    HRESULT Rename(const std::string& newPath) override;
    std::vector<FileMove> RenameMoves(const std::string& newPath) const override;
    // Load, trim to the frames and save under the new name; E_FAIL also when the new file would
    // be the old one (it would be overwritten with its own trimmed data).
    HRESULT TrimCopy(const std::string& newPath, int64_t first, int64_t last) override;

private:
    std::string m_moviePath;
};

// The movie path with ".vxf", and its numbered CSV files base + NNNNN + ".csv".
class QLAVITOOLS_API cEditVXF2D : public iFileEdit {
public:
    explicit cEditVXF2D(std::string moviePath) : m_moviePath(std::move(moviePath)) {}
    // Refused (ERROR_FILE_NOT_FOUND) before anything goes when there is no CSV file.
    HRESULT Delete() override;
    HRESULT CanDelete() override;
    // The ".vxf", then the CSV files (MoveFiles: a failure takes the moves before it back and is
    // answered); refused (ERROR_FILE_NOT_FOUND) before anything moves when there is no CSV file.
    HRESULT Rename(const std::string& newPath) override;
    // The ".vxf", then the CSV files in number order.
    std::vector<FileMove> RenameMoves(const std::string& newPath) const override;
    // Copies the ".vxf" and the CSV files of first..last renumbered from 00000; the first copy
    // that fails is answered.
    HRESULT TrimCopy(const std::string& newPath, int64_t first, int64_t last) override;

private:
    std::string m_moviePath;
};

// The folder's "DU920P.QLSPE", "DU920P_SYNC" and "*.fits" files.
class QLAVITOOLS_API cEditQLSPE : public iFileEdit {
public:
    explicit cEditQLSPE(std::string moviePath) : m_moviePath(std::move(moviePath)) {}
    // Only when no movie of any kind is left in the folder: the files belong to the folder.
    HRESULT Delete() override;
    std::vector<std::string> DeleteFiles(const std::vector<std::string>& leaving) const override;
    HRESULT Rename(const std::string& newPath) override;
    // Copies DU920P_SYNC (with its frame range rebased) and the FITS frames into another folder;
    // into the source's own folder nothing changes. The first copy that fails is answered.
    HRESULT TrimCopy(const std::string& newPath, int64_t first, int64_t last) override;

private:
    std::string m_moviePath;
};

// The movie path with ".qlcomment", and the older name made with "qlcomment" (no dot).
class QLAVITOOLS_API cEditComment : public iFileEdit {
public:
    explicit cEditComment(std::string moviePath) : m_moviePath(std::move(moviePath)) {}
    HRESULT Delete() override;
    std::vector<std::string> DeleteFiles(const std::vector<std::string>& leaving) const override;
    // The current file moves; an older one moves only when no current file took the name.
    HRESULT Rename(const std::string& newPath) override;
    std::vector<FileMove> RenameMoves(const std::string& newPath) const override;
    // A trimmed copy gets no comment file.
    HRESULT TrimCopy(const std::string& newPath, int64_t first, int64_t last) override;

private:
    std::string m_moviePath;
};

} // namespace ql::avitools
