#pragma once
// qlFileName: answers about one path (its parts, existence, kind) and makes temporary files and
// folders. The Windows notions have these Linux answers:
// - '/' and '\' both separate folders; the parts keep the separator the path uses.
// - DriveName: "C:\" of a Windows-style path "C:\..." (its first three characters), "/" of a rooted
//   Linux path (the only root there is); "" otherwise, for UNC paths and URLs included.
// - ComputerName / IsUNC: "\\server\share" or "//server/share".
// - IsURL: a scheme of two or more characters (letter, then letters, digits, '+', '-', '.')
//   followed by ':' ("http:", "file:"; a drive "C:" is not one).
// - Exist: a file or folder at the path (links followed).
// - CompactFileName: our own compaction to at most intMax characters (code points): the start of
//   the path, "...", the separator and the whole file name; a name that does not fit itself is cut
//   and ends in "...". A negative intMax leaves the path as it is.
// - TempFileName: a new empty file created exclusively (mkstemp) in the user's temp folder
//   ($TMPDIR, else /tmp) named prefix + six random characters; the caller owns the file.
// - SpecialFolder: vbMyDocuments the XDG documents folder (user-dirs.dirs, else ~/Documents when
//   it exists, else home), vbStartUp ~/.config/autostart, vbStartMenu ~/.local/share/applications
//   (both after the XDG variables); vbFavorites, vbSendTo and unknown ids have none (""). A '/'
//   is appended; the folder need not exist.
// - CreateFolder: true when the path exists or its folder (one level) was created now.
//
// A creatable automation class (ProgID below) with the dual interface _qlFileName; C++ code may use
// the same interface directly (newFileName). Reference counted, used by one thread at a time.
// Every member answers "" or false for an empty path and when a system call fails.
#include "apputilities/export.h"
#include "platform/com/dispatch.h"

namespace ql {

enum vbSpecialFolder : int32_t {
    vbMyDocuments = 5,
    vbFavorites = 6,
    vbStartUp = 7,
    vbSendTo = 9,
    vbStartMenu = 11,
};

struct _qlFileName : IDispatch {
    static constexpr IID iid{0xe9604d0b, 0x52d3, 0x4fe7, {0x9f, 0x5b, 0x08, 0x49, 0x78, 0x70, 0xf4, 0x30}};
    QLAPP_API static const DispTable& dispatchTable();

    virtual HRESULT get_FileName(BSTR* out) = 0;
    virtual HRESULT put_FileName(BSTR value) = 0;
    virtual HRESULT get_CompactFileName(int16_t intMax, BSTR* out) = 0;
    virtual HRESULT get_DriveName(BSTR* out) = 0;
    virtual HRESULT get_ComputerName(BSTR* out) = 0;
    virtual HRESULT get_FolderName(BSTR* out) = 0; // up to and including the last separator
    virtual HRESULT get_TitleName(BSTR* out) = 0;  // the name without its extension
    virtual HRESULT get_ExtName(BSTR* out) = 0;    // without the '.'
    virtual HRESULT get_Exist(VARIANT_BOOL* out) = 0;
    virtual HRESULT get_IsURL(VARIANT_BOOL* out) = 0;
    virtual HRESULT get_IsUNC(VARIANT_BOOL* out) = 0;
    virtual HRESULT get_TempFileName(BSTR strPrefixString, BSTR* out) = 0;
    virtual HRESULT get_SpecialFolder(int32_t udtFolder, BSTR* out) = 0;
    virtual HRESULT CreateFolder(VARIANT_BOOL* result) = 0;

protected:
    ~_qlFileName() = default;
};

constexpr CLSID CLSID_qlFileName{0x1525aea9, 0x99ec, 0x4c55, {0x81, 0x6b, 0xde, 0x95, 0xc2, 0xfd, 0xf3, 0x06}};
constexpr const char* kQlFileNameProgId = "QL_AppUtilities.qlFileName";

QLAPP_API ComPtr<_qlFileName> newFileName();

} // namespace ql
