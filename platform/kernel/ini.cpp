/*
 * Reads, edits and writes ini files as a list of lines whose stored bytes are kept as they are, so
 * lines that are not changed come back byte for byte when the file is written. parse splits the
 * bytes into Lines, and classify derives each line's kind, name and value from its raw bytes. The
 * queries scan the lines in order, tracking whether the latest section header matches. setValue
 * and the remove methods edit the list, and every new line goes through classify. The file
 * functions wrap load, one edit and save, with the writers under a single process-wide mutex, and
 * the profile functions add Windows-style buffer copying on top.
 */
#include "platform/kernel/ini.h"

#include "platform/text/ascii.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/kernel/files.h"
#include "platform/kernel/transaction.h"
#include "platform/text/encoding.h"

namespace ql {

// One stored line. name, value and rawValueStart are derived from raw by classify and must be
// derived again whenever raw changes, which setValue does through makeLine.
struct IniDocument::Line {
    enum class Kind { Other, Section, Key };
    std::string raw;  // the bytes of the line as stored, without its line end
    Kind kind = Kind::Other;
    std::string name;  // section or key name, UTF-8, trimmed
    std::string value; // key value, UTF-8, trimmed and unquoted
    // Meaningful only for Key lines: setValue keeps raw up to this offset and appends the new
    // value, so the key's spelling and the blanks around '=' survive.
    size_t rawValueStart = 0; // where the value starts in raw (after '=' and blanks)
};

namespace {

using Line = IniDocument::Line;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool sameName(std::string_view a, std::string_view b) { return equalsIgnoringAsciiCase(a, b); }

std::string_view unquote(std::string_view v)
{
    // Strips one pair only when both ends hold the same quote character: 'a' gives a, while 'a" or
    // a single " stays as it is.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

bool isBlankLine(std::string_view raw)
{
    return trimBlanks(raw).empty();
}

std::string decodeLine(std::string_view raw, IniDocument::Encoding encoding)
{
    if (encoding == IniDocument::Encoding::Utf8)
        return std::string(raw);
    // CP932 is decoded strictly first; only when that fails is the lenient legacy decoding used
    // for the whole text.
    if (auto text = cp932ToUtf8(raw))
        return std::move(*text);
    return decodeLegacyText(raw);
}

// Fills in what a line means. Blanks, '=', ';' and a line's first byte are never part of a
// multi-byte character in UTF-8 or CP932 (CP932 trail bytes start at 0x40), so the structure is
// found in the raw bytes; ']' can be a CP932 trail byte, so it is looked for in decoded text.
// The name and the value of a key line are decoded apart: a CP932 line that fails the strict
// decoding is read leniently as a whole, and a new value must not change how the name reads.
void classify(Line& line, IniDocument::Encoding encoding)
{
    line.kind = Line::Kind::Other;
    line.name.clear();
    line.value.clear();
    const std::string_view raw = line.raw;
    const std::string_view body = trimBlanks(raw);
    if (body.empty() || body.front() == ';')
        return;
    if (body.front() == '[') {
        const std::string inner = decodeLine(body.substr(1), encoding);
        line.kind = Line::Kind::Section;
        // Without a ']' find answers npos and the rest of the line is the name, so "[abc" names
        // the section abc.
        line.name = std::string(trimBlanks(std::string_view(inner).substr(0, inner.find(']'))));
        return;
    }
    // The first '=' splits the line, so in "a=b=c" the key is a and the value is b=c; a line with
    // no '=' or with an empty key stays Other.
    const size_t eq = raw.find('=');
    if (eq == std::string_view::npos)
        return;
    const std::string key = decodeLine(trimBlanks(raw.substr(0, eq)), encoding);
    if (key.empty())
        return;
    line.kind = Line::Kind::Key;
    line.name = key;
    // The value is trimmed before decoding and again after, then unquoted, so k = "x" reads as x.
    line.value = std::string(unquote(trimBlanks(decodeLine(trimBlanks(raw.substr(eq + 1)), encoding))));
    // Repeats the raw trim so that rawValueStart points just past '=' and its blanks: for "k = v"
    // eq is 2 and start ends at 4.
    size_t start = eq + 1;
    while (start < raw.size() && isBlank(raw[start]))
        ++start;
    line.rawValueStart = start;
}

bool storableText(std::string_view text)
{
    // The explicit length 3 makes the view include the NUL, where a plain literal would end before
    // it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos && isValidUtf8(text);
}

// The largest length <= n that does not split a UTF-8 character of s.
size_t characterBoundary(std::string_view s, size_t n)
{
    if (n >= s.size())
        return s.size();
    // Steps back over UTF-8 continuation bytes (10xxxxxx): for "é" (C3 A9) and n = 1, s[1] is a
    // continuation byte, so the answer is 0.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

std::mutex& writeLock()
{
    // One mutex for every file in the process, so writers of different files also wait for each
    // other; other processes are not held back.
    static std::mutex lock;
    return lock;
}

} // namespace

// ---- IniDocument

IniDocument::IniDocument() = default;
IniDocument::~IniDocument() = default;
IniDocument::IniDocument(const IniDocument&) = default;
IniDocument& IniDocument::operator=(const IniDocument&) = default;
IniDocument::IniDocument(IniDocument&&) noexcept = default;
IniDocument& IniDocument::operator=(IniDocument&&) noexcept = default;

IniDocument IniDocument::parse(std::string_view bytes)
{
    IniDocument doc;
    // The mark is remembered and stripped, so the first line is classified without it, and
    // serialise puts it back.
    if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        doc.m_byteOrderMark = true;
        bytes.remove_prefix(kByteOrderMark.size());
    }
    // An ASCII file may take text CP932 lacks; it is written in UTF-8, as a new file is.
    const bool cp932 = !doc.m_byteOrderMark && detectLegacyEncoding(bytes) == LegacyEncoding::Cp932
                       && !isAscii(bytes);
    doc.m_encoding = cp932 ? Encoding::Cp932 : Encoding::Utf8;
    // A last line without an LF is still a line, while a trailing LF adds no empty line: "a\nb"
    // and "a\nb\n" both give two lines, and empty bytes give none.
    while (!bytes.empty()) {
        const size_t lf = bytes.find('\n');
        std::string_view raw = bytes.substr(0, lf);
        bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
        // Dropping the CR makes CR LF and LF files classify alike; serialise writes CR LF after
        // every line, the last one included.
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        Line line;
        line.raw = std::string(raw);
        classify(line, doc.m_encoding);
        doc.m_lines.push_back(std::move(line));
    }
    return doc;
}

HRESULT IniDocument::load(const std::string& path, IniDocument& out)
{
    std::string bytes;
    const HRESULT hr = readWholeFile(path, kIniMaxBytes, bytes);
    if (FAILED(hr)) {
        // Only a missing file or folder counts as an empty document; any other failure is passed
        // on, so a writer never overwrites a file it could not read.
        if (errno != ENOENT && errno != ENOTDIR)
            return hr;
        out = IniDocument();
        return S_FALSE;
    }
    out = parse(bytes);
    return S_OK;
}

std::string IniDocument::serialise() const
{
    std::string out;
    if (m_byteOrderMark)
        out += kByteOrderMark;
    for (const Line& line : m_lines) {
        out += line.raw;
        out += "\r\n";
    }
    return out;
}

HRESULT IniDocument::save(const std::string& path) const
{
    // One folder transaction: a kill or a full disk leaves the older settings whole.
    return writeFileTransacted(path, serialise());
}

std::optional<std::string> IniDocument::value(std::string_view section, std::string_view key) const
{
    section = trimBlanks(section);
    key = trimBlanks(key);
    bool inSection = false;
    // Each header with the wanted name reopens the section, so a key under a repeated header is
    // found too, and the first matching key line in file order wins. Key lines before the first
    // header are never inside a section.
    for (const Line& line : m_lines) {
        if (line.kind == Line::Kind::Section)
            inSection = sameName(line.name, section);
        else if (inSection && line.kind == Line::Kind::Key && sameName(line.name, key))
            return line.value;
    }
    return std::nullopt;
}

bool IniDocument::hasSection(std::string_view section) const
{
    section = trimBlanks(section);
    for (const Line& line : m_lines) {
        if (line.kind == Line::Kind::Section && sameName(line.name, section))
            return true;
    }
    return false;
}

std::vector<std::string> IniDocument::sectionNames() const
{
    std::vector<std::string> names;
    for (const Line& line : m_lines) {
        if (line.kind != Line::Kind::Section)
            continue;
        bool seen = false;
        // Searching the names found so far keeps file order and the first spelling of a name that
        // differs only in ASCII case.
        for (const std::string& n : names)
            seen = seen || sameName(n, line.name);
        if (!seen)
            names.push_back(line.name);
    }
    return names;
}

std::vector<std::string> IniDocument::keyNames(std::string_view section) const
{
    section = trimBlanks(section);
    std::vector<std::string> names;
    bool inSection = false;
    for (const Line& line : m_lines) {
        if (line.kind == Line::Kind::Section) {
            inSection = sameName(line.name, section);
            continue;
        }
        if (!inSection || line.kind != Line::Kind::Key)
            continue;
        bool seen = false;
        for (const std::string& n : names)
            seen = seen || sameName(n, line.name);
        if (!seen)
            names.push_back(line.name);
    }
    return names;
}

HRESULT IniDocument::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    section = trimBlanks(section);
    key = trimBlanks(key);
    // These rules keep the written line readable under the same names: a ']' would end the header
    // early, an '=' in the key would move the split, and a leading '[' or ';' would turn the line
    // into a header or a comment.
    if (!storableText(section) || !storableText(key) || !storableText(value)
        || section.find(']') != std::string_view::npos || key.empty()
        || key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';')
        return E_INVALIDARG;

    // A CP932 file gets the text encoded for it, with characters it cannot hold becoming '?'; a
    // UTF-8 file takes the text as it is.
    auto encode = [this](std::string_view text) {
        return m_encoding == Encoding::Utf8 ? std::string(text) : encodeLegacyText(text);
    };
    auto makeLine = [&](std::string raw) {
        Line line;
        line.raw = std::move(raw);
        classify(line, m_encoding);
        return line;
    };

    bool inSection = false;
    // Index of the first matching header, or m_lines.size() while none has been seen; only this
    // first occurrence receives a new key.
    size_t firstHeader = m_lines.size();
    for (size_t i = 0; i < m_lines.size(); ++i) {
        Line& line = m_lines[i];
        if (line.kind == Line::Kind::Section) {
            inSection = sameName(line.name, section);
            if (inSection && firstHeader == m_lines.size())
                firstHeader = i;
        } else if (inSection && line.kind == Line::Kind::Key && sameName(line.name, key)) {
            // Keeps the old key spelling and the blanks before the value, so "Key = old" set to
            // new becomes "Key = new"; everything after the old value's start, quotes included, is
            // replaced.
            std::string raw = line.raw.substr(0, line.rawValueStart) + encode(value);
            // Identical bytes leave nothing to save; writeIniValue turns this S_FALSE into S_OK
            // without writing.
            if (raw == line.raw)
                return S_FALSE;
            line = makeLine(std::move(raw));
            return S_OK;
        }
    }

    // The new line uses the trimmed key, with no blanks around '='.
    Line keyLine = makeLine(encode(std::string(key) + "=" + std::string(value)));
    // With no matching header, the section header and then the key are appended at the end of the
    // file.
    if (firstHeader == m_lines.size()) {
        m_lines.push_back(makeLine(encode("[" + std::string(section) + "]")));
        m_lines.push_back(std::move(keyLine));
        return S_OK;
    }
    // After the section's last non-blank line, so that blank lines before the next section stay.
    size_t insertAt = firstHeader + 1;
    // For "[a]", "x=1", "", "[b]" insertAt ends at 2, so the new key follows x=1 and the blank
    // line stays before [b]; in an empty section the key goes right after the header.
    for (size_t i = firstHeader + 1; i < m_lines.size() && m_lines[i].kind != Line::Kind::Section; ++i) {
        if (!isBlankLine(m_lines[i].raw))
            insertAt = i + 1;
    }
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(keyLine));
    return S_OK;
}

bool IniDocument::removeKey(std::string_view section, std::string_view key)
{
    section = trimBlanks(section);
    key = trimBlanks(key);
    bool inSection = false;
    bool removed = false;
    std::vector<Line> kept;
    kept.reserve(m_lines.size());
    // Every matching key line under every header of that name is dropped; all other lines keep
    // their order.
    for (Line& line : m_lines) {
        if (line.kind == Line::Kind::Section)
            inSection = sameName(line.name, section);
        else if (inSection && line.kind == Line::Kind::Key && sameName(line.name, key)) {
            removed = true;
            continue;
        }
        kept.push_back(std::move(line));
    }
    m_lines = std::move(kept);
    return removed;
}

bool IniDocument::removeSection(std::string_view section)
{
    section = trimBlanks(section);
    bool inSection = false;
    bool removed = false;
    std::vector<Line> kept;
    kept.reserve(m_lines.size());
    for (Line& line : m_lines) {
        // inSection is updated before the test, so the header itself is dropped and removal stops
        // at the next header with another name; a later header with the same name starts another
        // block that is removed.
        if (line.kind == Line::Kind::Section)
            inSection = sameName(line.name, section);
        if (inSection) {
            removed = true;
            continue;
        }
        kept.push_back(std::move(line));
    }
    m_lines = std::move(kept);
    return removed;
}

// ---- files

std::optional<std::string> readIniValue(const std::string& path, std::string_view section, std::string_view key)
{
    IniDocument doc;
    // A missing file loads as an empty document, so it answers nullopt just as an unreadable one
    // does.
    if (FAILED(IniDocument::load(path, doc)))
        return std::nullopt;
    return doc.value(section, key);
}

std::string readIniString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view defaultValue)
{
    auto value = readIniValue(path, section, key);
    return value ? std::move(*value) : std::string(defaultValue);
}

int readIniInt(const std::string& path, std::string_view section, std::string_view key, int defaultValue)
{
    const auto value = readIniValue(path, section, key);
    // An empty value falls back to the default, but a value that is not a number, such as "abc",
    // reads as 0.
    return value && !value->empty() ? parseProfileInt(*value) : defaultValue;
}

std::vector<std::string> readIniSectionNames(const std::string& path)
{
    IniDocument doc;
    if (FAILED(IniDocument::load(path, doc)))
        return {};
    return doc.sectionNames();
}

std::vector<std::string> readIniKeyNames(const std::string& path, std::string_view section)
{
    IniDocument doc;
    if (FAILED(IniDocument::load(path, doc)))
        return {};
    return doc.keyNames(section);
}

HRESULT writeIniValue(const std::string& path, std::string_view section, std::string_view key,
                      std::optional<std::string_view> value)
{
    // The lock spans load, edit and save, so two threads changing one file cannot both start from
    // the same old content and lose an update.
    std::lock_guard lock(writeLock());
    IniDocument doc;
    HRESULT hr = IniDocument::load(path, doc);
    if (FAILED(hr))
        return hr;
    if (!value)
        return doc.removeKey(section, key) ? doc.save(path) : S_OK;
    hr = doc.setValue(section, key, *value);
    // setValue sets no errno of its own, so E_INVALIDARG is given EINVAL here for callers that
    // read errno.
    if (hr == E_INVALIDARG)
        errno = EINVAL;
    if (hr == S_OK)
        return doc.save(path);
    return hr == S_FALSE ? S_OK : hr;
}

HRESULT deleteIniSection(const std::string& path, std::string_view section)
{
    std::lock_guard lock(writeLock());
    IniDocument doc;
    const HRESULT hr = IniDocument::load(path, doc);
    if (FAILED(hr))
        return hr;
    return doc.removeSection(section) ? doc.save(path) : S_OK;
}

int parseProfileInt(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        // Digits stop adding once the magnitude passes INT_MAX + 1, which keeps the int64 from
        // overflowing while the result still saturates: "99999999999" stops at 9999999999 and
        // answers INT_MAX, and "-2147483648" answers INT_MIN exactly.
        if (magnitude <= int64_t(INT_MAX) + 1)
            magnitude = magnitude * 10 + (c - '0');
    }
    const int64_t v = negative ? -magnitude : magnitude;
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// ---- buffer conventions

namespace {

// A NUL-separated list with a second NUL at its end, cut to fit as the list functions do.
uint32_t copyList(const std::vector<std::string>& names, char* buffer, uint32_t size)
{
    std::string list;
    for (const std::string& n : names) {
        list += n;
        list += '\0';
    }
    // An empty list is still two NULs, so that a reader stepping name by name sees its end.
    if (list.empty())
        list += '\0';
    // The list fits when it and its closing NUL fit: names a and bc give "a\0bc\0" (5 bytes),
    // which needs a size of at least 6 and answers 5.
    if (list.size() + 1 <= size) {
        std::memcpy(buffer, list.data(), list.size());
        buffer[list.size()] = '\0';
        return names.empty() ? 0 : static_cast<uint32_t>(list.size());
    }
    // With a size of 1 only one NUL fits, so the two-NUL ending cannot be kept.
    if (size < 2) {
        buffer[0] = '\0';
        return 0;
    }
    // Leaves room for the two NULs: the same list with a size of 4 keeps "a" and its NUL (n = 2),
    // then writes two NULs and answers 2.
    const size_t n = characterBoundary(list, size - 2);
    std::memcpy(buffer, list.data(), n);
    buffer[n] = '\0';
    buffer[n + 1] = '\0';
    return static_cast<uint32_t>(n);
}

uint32_t copyText(std::string_view text, char* buffer, uint32_t size)
{
    // size is at least 1 here because getPrivateProfileString returns early on 0, so size - 1 does
    // not wrap.
    const size_t n = characterBoundary(text, size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
}

} // namespace

uint32_t getPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                 uint32_t size, const char* path)
{
    if (buffer == nullptr || size == 0)
        return 0;
    IniDocument doc;
    // A null or empty path, or any load failure, reads as an empty document, so the caller gets
    // the default or an empty list.
    if (path == nullptr || path[0] == '\0' || FAILED(IniDocument::load(path, doc)))
        doc = IniDocument();
    if (section == nullptr)
        return copyList(doc.sectionNames(), buffer, size);
    if (key == nullptr)
        return copyList(doc.keyNames(section), buffer, size);
    if (auto value = doc.value(section, key))
        return copyText(*value, buffer, size);
    // Only the default loses its trailing blanks; values found in the file were already trimmed by
    // classify.
    std::string_view fallback = defaultValue != nullptr ? defaultValue : "";
    while (!fallback.empty() && isBlank(fallback.back()))
        fallback.remove_suffix(1);
    return copyText(fallback, buffer, size);
}

int getPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* path)
{
    if (section == nullptr || key == nullptr || path == nullptr)
        return defaultValue;
    return readIniInt(path, section, key, defaultValue);
}

bool writePrivateProfileString(const char* section, const char* key, const char* value, const char* path)
{
    // A null section is accepted only as the no-op, with key and value also null.
    if (path == nullptr || path[0] == '\0' || (section == nullptr && (key != nullptr || value != nullptr))) {
        errno = EINVAL;
        return false;
    }
    if (section == nullptr)
        return true;
    HRESULT hr;
    if (key == nullptr)
        hr = deleteIniSection(path, section);
    else if (value == nullptr)
        hr = writeIniValue(path, section, key, std::nullopt);
    else
        hr = writeIniValue(path, section, key, std::string_view(value));
    return SUCCEEDED(hr);
}

} // namespace ql
