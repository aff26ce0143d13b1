#pragma once
// The ini engine, with the semantics of Windows private-profile files:
// - "[name]" starts a section; "key=value" is a key line; a line starting with ';' is a comment;
//   any other line (and any key line before the first section) is kept but means nothing;
// - section and key names are trimmed of blanks (space, tab) and compared ignoring ASCII case
//   (other characters exactly); the first occurrence wins when a name appears twice;
// - a value is trimmed of blanks and loses one pair of enclosing double or single quotes;
// - lines end in CR LF or LF when read and every line ends in CR LF when written;
// - the bytes are read by the legacy-text rule (encoding.h: CP932 unless they show UTF-8). A rewrite
//   keeps the file's encoding (CP932 stays CP932 and text it cannot hold becomes '?'; a new file,
//   or one of ASCII only, is UTF-8),
//   keeps a UTF-8 byte-order mark, and keeps the bytes of every line it does not change.
// There is no cache: every call reads the file afresh, and every change rewrites the whole file
// as one folder transaction (writeFileTransacted, transaction.h), so a failed or killed write
// leaves the old file as it was.
// Changes made by this process are serialised, so two threads writing one file lose no update;
// other processes are not locked out. All functions are thread-safe.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/hresult.h"

namespace ql {

// Larger files are refused: ini files are small, and a huge one is not a settings file.
constexpr uint64_t kIniMaxBytes = 16u << 20;

// One parsed ini file. Names and values in and out are UTF-8.
class QLP_API IniDocument {
public:
    enum class Encoding { Utf8, Cp932 };

    IniDocument();
    ~IniDocument();
    IniDocument(const IniDocument&);
    IniDocument& operator=(const IniDocument&);
    IniDocument(IniDocument&&) noexcept;
    IniDocument& operator=(IniDocument&&) noexcept;

    // Never fails: undecodable bytes read as U+FFFD but are written back unchanged.
    static IniDocument parse(std::string_view bytes);
    // S_OK when read, S_FALSE (and an empty UTF-8 document) when the file or its folder is
    // missing, an error (errno set) when the file exists but cannot be read or is over kIniMaxBytes.
    static HRESULT load(const std::string& path, IniDocument& out);
    std::string serialise() const;
    // The whole document to path, atomically.
    HRESULT save(const std::string& path) const;

    Encoding encoding() const { return m_encoding; }

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    bool hasSection(std::string_view section) const;
    // Each name once (first spelling), in file order.
    std::vector<std::string> sectionNames() const;
    std::vector<std::string> keyNames(std::string_view section) const;

    // Replaces the value of the key's line in place (the text up to the old value stays), or adds
    // "key=value" after the last non-blank line of the section, or adds the section at the end.
    // S_OK when changed, S_FALSE when the key already had exactly this text, E_INVALIDARG when
    // the text cannot be stored as one line and read back under these names: any CR, LF or NUL,
    // invalid UTF-8, a ']' in the section, an empty key or one holding '=' or starting with '['
    // or ';'.
    HRESULT setValue(std::string_view section, std::string_view key, std::string_view value);
    // Remove every line of the key in the section / every line of the section up to the next
    // one. True when something was removed.
    bool removeKey(std::string_view section, std::string_view key);
    bool removeSection(std::string_view section);

    struct Line; // one stored line; defined in ini.cpp

private:
    std::vector<Line> m_lines;
    Encoding m_encoding = Encoding::Utf8;
    bool m_byteOrderMark = false;
};

// Convenient access to a file. A file that is missing or cannot be read answers like a missing
// key (nullopt, the default, an empty list).
QLP_API std::optional<std::string> readIniValue(const std::string& path, std::string_view section,
                                                std::string_view key);
QLP_API std::string readIniString(const std::string& path, std::string_view section, std::string_view key,
                                  std::string_view defaultValue);
// The value as parseProfileInt reads it; the default when the key is missing or its value is empty.
QLP_API int readIniInt(const std::string& path, std::string_view section, std::string_view key,
                       int defaultValue);
QLP_API std::vector<std::string> readIniSectionNames(const std::string& path);
QLP_API std::vector<std::string> readIniKeyNames(const std::string& path, std::string_view section);

// Sets a key (creating the file, the section or the key as needed), or deletes it when value is
// nullopt. Deleting from a missing file creates nothing. A file that exists but cannot be read is
// never overwritten. S_OK also when nothing had to change; errno is set on failure.
QLP_API HRESULT writeIniValue(const std::string& path, std::string_view section, std::string_view key,
                              std::optional<std::string_view> value);
QLP_API HRESULT deleteIniSection(const std::string& path, std::string_view section);

// Leading blanks, an optional sign, then decimal digits up to the first other character; 0 when
// there are no digits; saturated to the int range.
QLP_API int parseProfileInt(std::string_view text);

// ---- The same engine with the buffer conventions of the Windows profile functions.

// Copies into buffer (size bytes, NUL-terminated) and answers the number of bytes copied before
// the NUL. With section and key: the value, or defaultValue (null = "", trailing blanks removed)
// when the file, section or key is missing; text longer than size - 1 bytes is cut to at most
// size - 1 bytes at a UTF-8 character boundary. With key null: the section's key names; with
// section null: the section names; each name ends in a NUL and the list in a second NUL; a list
// that does not fit is cut (at a character boundary) so that it still ends in two NULs, and
// the answer is then at most size - 2. A null buffer or a size of 0 copies nothing and answers 0.
QLP_API uint32_t getPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                         char* buffer, uint32_t size, const char* path);
// parseProfileInt of the value; defaultValue when the file, section or key is missing or the value
// is empty.
QLP_API int getPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* path);
// Sets the key; a null value deletes the key, a null key deletes the section. A null section
// with null key and value succeeds doing nothing (there is no cache to flush); other null
// sections and a null or empty path fail with EINVAL. False with errno set on failure.
QLP_API bool writePrivateProfileString(const char* section, const char* key, const char* value,
                                       const char* path);

} // namespace ql
