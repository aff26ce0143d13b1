// qlFileName: path parts as text, and the Linux answers to the shell's path questions.
#include "apputilities/qlfilename.h"

#include <fstream>

#include "apputilities/class_objects.h"
#include "platform/com/object.h"
#include "platform/kernel/files.h"
#include "platform/kernel/folders.h"

namespace ql {

namespace {

// Both '/' and '\' count as separators, so Windows-style and Linux paths split the same way in
// every part function below.
bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Gives npos when the path has no separator; folderName, titleName and extName then answer "", so
// a bare "a.txt" has no folder, title or extension.
size_t lastSeparator(std::string_view p)
{
    return p.find_last_of("/\\");
}

// Two separators and then a non-separator: "//server/share" counts, while "///x" and a path of
// just "//" do not.
bool isUnc(std::string_view p)
{
    return p.size() >= 3 && isSeparator(p[0]) && isSeparator(p[1]) && !isSeparator(p[2]);
}

bool isUrl(std::string_view p)
{
    if (p.empty() || !isAsciiLetter(p[0]))
        return false;
    size_t i = 1;
    while (i < p.size() && (isAsciiLetter(p[i]) || (p[i] >= '0' && p[i] <= '9') || p[i] == '+' || p[i] == '-' ||
                            p[i] == '.'))
        ++i;
    return i >= 2 && i < p.size() && p[i] == ':';
}

std::string driveName(std::string_view p)
{
    // URLs and UNC paths are tested first, so they answer "" even where a later test would match:
    // "//server/share" starts with '/' and would otherwise give "/".
    if (isUrl(p) || isUnc(p))
        return {};
    if (p.size() >= 3 && isAsciiLetter(p[0]) && p[1] == ':' && isSeparator(p[2]))
        return std::string(p.substr(0, 3));
    if (!p.empty() && p[0] == '/')
        return "/";
    return {};
}

std::string computerName(std::string_view p)
{
    if (!isUnc(p))
        return {};
    // The server name runs from index 2 to the next separator. "//server" has no separator after
    // the server, so it answers "".
    size_t end = p.find_first_of("/\\", 2);
    return end == std::string_view::npos ? std::string() : std::string(p.substr(2, end - 2));
}

std::string folderName(std::string_view p)
{
    size_t at = lastSeparator(p);
    // Keeps the last separator itself, so "a/b/c.txt" gives "a/b/".
    return at == std::string_view::npos ? std::string() : std::string(p.substr(0, at + 1));
}

std::string titleName(std::string_view p)
{
    size_t at = lastSeparator(p);
    if (at == std::string_view::npos)
        return {};
    std::string_view name = p.substr(at + 1);
    // Only the part after the last separator is searched for its last dot. "a/b.tar.gz" gives
    // "b.tar", and a name without a dot gives "" rather than the whole name.
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(0, dot));
}

std::string extName(std::string_view p)
{
    size_t at = lastSeparator(p);
    if (at == std::string_view::npos)
        return {};
    std::string_view name = p.substr(at + 1);
    size_t dot = name.rfind('.');
    // The text after the last dot of the name: "a/b.tar.gz" gives "gz", and a name ending in '.'
    // gives "".
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

bool continuationByte(char c)
{
    // UTF-8 continuation bytes have the form 10xxxxxx. Skipping them counts each code point once,
    // at its lead byte.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

size_t codePoints(std::string_view s)
{
    size_t n = 0;
    for (char c : s)
        n += continuationByte(c) ? 0 : 1;
    return n;
}

// The first count code points of s.
std::string_view firstCodePoints(std::string_view s, size_t count)
{
    size_t i = 0;
    // The loop stops on the lead byte of code point number count, so the cut never splits a
    // multi-byte character. With count at or above the total it returns all of s; for "aé" (three
    // bytes) and count 1 it stops at byte 1.
    for (size_t seen = 0; i < s.size(); ++i) {
        if (!continuationByte(s[i]) && seen++ == count)
            break;
    }
    return s.substr(0, i);
}

std::string compactFileName(std::string_view p, int16_t intMax)
{
    // Lengths are counted in code points, not bytes. A path that already fits is returned
    // unchanged.
    if (intMax < 0 || codePoints(p) <= size_t(intMax))
        return std::string(p);
    const size_t max = size_t(intMax);
    const size_t at = lastSeparator(p);
    const std::string_view name = at == std::string_view::npos ? p : p.substr(at + 1);
    const size_t nameLength = codePoints(name);
    // The 4 reserves room for "..." and the separator p[at], which keeps the path's own kind of
    // separator. "/home/user/docs/report.txt" with intMax 20 keeps 20 - 10 - 4 = 6 code points:
    // "/home/.../report.txt", exactly 20.
    if (at != std::string_view::npos && nameLength + 4 <= max)
        return std::string(firstCodePoints(p, max - nameLength - 4)) + "..." + p[at] + std::string(name);
    // When not even "..." fits, the answer is intMax dots alone, and an intMax of 0 gives "".
    if (max < 3)
        return std::string(max, '.');
    // The folder is dropped and the name itself is cut to intMax - 3 code points plus "...".
    // "averyverylongname.txt" with intMax 10 gives "averyve...".
    return std::string(firstCodePoints(name, max - 3)) + "...";
}

std::string withTrailingSlash(std::string folder)
{
    // Adds '/' only when it is missing, so an empty folder becomes "/".
    if (folder.empty() || folder.back() != '/')
        folder.push_back('/');
    return folder;
}

// XDG_DOCUMENTS_DIR of user-dirs.dirs ("$HOME/..." or an absolute path), else "".
std::string documentsFromUserDirs()
{
    // If the file cannot be opened, getline fails at once and the function answers "".
    std::ifstream in(configHomeFolder() + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        // Only the first line that starts with the key counts. Its answer is final even when the
        // value is then rejected, so later lines are never read.
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Only a leading "$HOME" is expanded; other variables stay as text and end up rejected
        // below as not absolute.
        if (value.compare(0, 5, "$HOME") == 0)
            value = homeFolder() + value.substr(5);
        return !value.empty() && value[0] == '/' ? value : std::string();
    }
    return {};
}

std::string specialFolder(int32_t id)
{
    switch (id) {
    case vbMyDocuments: {
        std::string documents = documentsFromUserDirs();
        // The guessed ~/Documents is used only if it exists as a folder; otherwise the home folder
        // itself is the answer.
        if (documents.empty()) {
            const std::string guess = homeFolder() + "/Documents";
            documents = folderExists(guess) ? guess : homeFolder();
        }
        return withTrailingSlash(documents);
    }
    // Built from the config and data home folders without checking that they exist.
    case vbStartUp: return withTrailingSlash(configHomeFolder() + "/autostart");
    case vbStartMenu: return withTrailingSlash(dataHomeFolder() + "/applications");
    default: return {}; // no favourites or send-to folders here
    }
}

HRESULT text(BSTR* out, const std::string& value)
{
    if (!out)
        return E_POINTER;
    *out = bstrFromUtf8(value);
    // A null *out is treated as an allocation failure only when value is non-empty; for an empty
    // value a null string is an acceptable answer.
    return *out || value.empty() ? S_OK : E_OUTOFMEMORY;
}

HRESULT flag(VARIANT_BOOL* out, bool value)
{
    if (!out)
        return E_POINTER;
    *out = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Holds only the path text. Every getter recomputes its answer from m_path, and only Exist,
// CreateFolder and TempFileName touch the file system.
class FileNameObject final : public ComObject<DispatchOf<_qlFileName>> {
public:
    HRESULT get_FileName(BSTR* out) override { return text(out, m_path); }
    HRESULT put_FileName(BSTR value) override
    {
        m_path = bstrToUtf8(value);
        return S_OK;
    }
    HRESULT get_CompactFileName(int16_t intMax, BSTR* out) override
    {
        return text(out, compactFileName(m_path, intMax));
    }
    HRESULT get_DriveName(BSTR* out) override { return text(out, driveName(m_path)); }
    HRESULT get_ComputerName(BSTR* out) override { return text(out, computerName(m_path)); }
    HRESULT get_FolderName(BSTR* out) override { return text(out, folderName(m_path)); }
    HRESULT get_TitleName(BSTR* out) override { return text(out, titleName(m_path)); }
    HRESULT get_ExtName(BSTR* out) override { return text(out, extName(m_path)); }
    HRESULT get_Exist(VARIANT_BOOL* out) override
    {
        // An empty path answers false without asking the file system.
        return flag(out, !m_path.empty() && (fileExists(m_path) || folderExists(m_path)));
    }
    HRESULT get_IsURL(VARIANT_BOOL* out) override { return flag(out, isUrl(m_path)); }
    HRESULT get_IsUNC(VARIANT_BOOL* out) override { return flag(out, isUnc(m_path)); }
    HRESULT get_TempFileName(BSTR prefix, BSTR* out) override
    {
        TempFile file;
        // The path takes no part in the name; it only has to be non-empty. The file is created in
        // the temp folder with prefix as the start of its name.
        if (m_path.empty() || FAILED(TempFile::createInTempFolder(bstrToUtf8(prefix), file)))
            return text(out, {});
        // keep() is called before the path is returned, and the created file belongs to the
        // caller.
        file.keep();
        return text(out, file.path());
    }
    HRESULT get_SpecialFolder(int32_t id, BSTR* out) override
    {
        return text(out, m_path.empty() ? std::string() : specialFolder(id));
    }
    HRESULT CreateFolder(VARIANT_BOOL* result) override
    {
        if (m_path.empty())
            return flag(result, false);
        if (fileExists(m_path) || folderExists(m_path))
            return flag(result, true);
        // Only the part up to the last separator is created. "a/b/new.txt" creates "a/b/", and a
        // path with no separator gives false.
        const std::string folder = folderName(m_path);
        // Only a folder made here counts: one already there is a failed creation.
        return flag(result, !folder.empty() && createFolder(folder) == S_OK);
    }

private:
    std::string m_path;
};

_qlFileName* fn(void* self)
{
    // The dispatch thunks receive the object as void*; this casts it back to the interface whose
    // methods they call.
    return static_cast<_qlFileName*>(self);
}

const char* const kFileNameHelp = "ファイル名を設定します。値の取得も可能です。";
const DispParam kFileName[] = {{"FileName", VT_BSTR}};
const DispParam kMax[] = {{"intMax", VT_I2}};
const DispParam kPrefix[] = {{"strPrefixString", VT_BSTR}};
const DispParam kFolder[] = {{"udtFolder", VT_I4}};

// Builds a property-get entry whose capture-free thunk writes the string result straight into the
// VARIANT's bstrVal.
#define QL_FN_TEXT(member, dispid, helpText)                                                                     \
    {.name = #member, .id = dispid, .kind = DispGet, .result = VT_BSTR,                                         \
     .call = [](void* s, VARIANT*, VARIANT* r) { return fn(s)->get_##member(&r->bstrVal); }, .help = helpText}
// The same for a boolean result, written into boolVal.
#define QL_FN_FLAG(member, dispid, helpText)                                                                     \
    {.name = #member, .id = dispid, .kind = DispGet, .result = VT_BOOL,                                         \
     .call = [](void* s, VARIANT*, VARIANT* r) { return fn(s)->get_##member(&r->boolVal); }, .help = helpText}

// FileName appears twice with one id, and the entries are told apart by kind (get or let). The
// argument slots a[0], a[1] and so on follow the order of each params array.
const DispMember kMembers[] = {
    QL_FN_TEXT(FileName, 0x6803000B, kFileNameHelp),
    {.name = "FileName", .id = 0x6803000B, .kind = DispLet, .params = kFileName, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return fn(s)->put_FileName(a[0].bstrVal); }, .help = kFileNameHelp},
    {.name = "CompactFileName", .id = 0x6803000A, .kind = DispGet, .result = VT_BSTR, .params = kMax, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) { return fn(s)->get_CompactFileName(a[0].iVal, &r->bstrVal); }},
    QL_FN_TEXT(DriveName, 0x68030009, "ドライブ名を取得します。"),
    QL_FN_TEXT(ComputerName, 0x68030008, "コンピュータ名を取得します。"),
    QL_FN_TEXT(FolderName, 0x68030007, "フォルダ名を取得します。"),
    QL_FN_TEXT(TitleName, 0x68030006, "タイトルを取得します。"),
    QL_FN_TEXT(ExtName, 0x68030005, "拡張子を取得します。"),
    QL_FN_FLAG(Exist, 0x68030004, "ファイルが存在するかどうか調べます。"),
    QL_FN_FLAG(IsURL, 0x68030003, nullptr),
    QL_FN_FLAG(IsUNC, 0x68030002, nullptr),
    {.name = "TempFileName", .id = 0x68030001, .kind = DispGet, .result = VT_BSTR, .params = kPrefix,
     .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) { return fn(s)->get_TempFileName(a[0].bstrVal, &r->bstrVal); },
     .help = "一時的なファイル名を取得します。"},
    {.name = "SpecialFolder", .id = 0x68030000, .kind = DispGet, .result = VT_BSTR, .params = kFolder,
     .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) { return fn(s)->get_SpecialFolder(a[0].lVal, &r->bstrVal); }},
    {.name = "CreateFolder", .id = 0x6003000E, .kind = DispMethod, .result = VT_BOOL,
     .call = [](void* s, VARIANT*, VARIANT* r) { return fn(s)->CreateFolder(&r->boolVal); }},
};

#undef QL_FN_TEXT
#undef QL_FN_FLAG

} // namespace

const DispTable& _qlFileName::dispatchTable()
{
    // Built once, on the first call, and shared by every object.
    static const DispTable table{kMembers, std::size(kMembers)};
    return table;
}

ComPtr<_qlFileName> newFileName()
{
    // The new object's reference is detached and adopted by the ComPtr, so the result holds that
    // one reference.
    return ComPtr<_qlFileName>::adopt(makeObject<FileNameObject>().detach());
}

namespace apputil {
HRESULT createFileNameObject(IUnknown* outer, REFIID iid, void** out)
{
    // The class-factory path: forwards outer and the requested iid to createObject.
    return createObject<FileNameObject>(outer, iid, out);
}
} // namespace apputil

} // namespace ql
