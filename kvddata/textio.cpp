#include "kvddata/textio.h"

#include <cerrno>
#include <cstring>

#include "kvddata/fileformat.h"
#include "platform/kernel/files.h"
#include "platform/kernel/transaction.h"
#include "platform/kernel/write_target.h"
#include "platform/text/encoding.h"

namespace {

// Larger files are refused before anything is allocated for them: a data file of a million frames
// with ten tracers is about 400 MB.
constexpr uint64_t kMaxFileBytes = uint64_t(1) << 30;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

KvdTextReader::KvdTextReader(std::string utf8) : m_text(std::move(utf8)) {}

bool KvdTextReader::Open(const std::string& path)
{
    m_text.clear();
    m_pos = 0;
    std::string bytes;
    if (FAILED(ql::readWholeFile(path, kMaxFileBytes, bytes))) {
        kvd::debugReport("KvdData: cannot read " + path + ": " + std::strerror(errno) + "\r\n");
        return false;
    }
    m_text = ql::decodeLegacyText(bytes);
    return true;
}

bool KvdTextReader::ReadLine(std::string& line)
{
    if (AtEnd()) {
        line.clear();
        return false;
    }
    size_t end = m_text.find('\n', m_pos);
    const size_t next = end == std::string::npos ? m_text.size() : end + 1;
    if (end == std::string::npos)
        end = m_text.size();
    size_t cut = end;
    while (cut > m_pos && m_text[cut - 1] == '\r')
        --cut;
    line.assign(m_text, m_pos, cut - m_pos);
    m_pos = next;
    return true;
}

bool KvdTextReader::ReadWholeLine(std::string& line)
{
    SkipSpace();
    const bool read = ReadLine(line);
    SkipSpace();
    return read;
}

void KvdTextReader::SkipSpace()
{
    while (m_pos < m_text.size() && isSpace(m_text[m_pos]))
        ++m_pos;
}

bool KvdTextReader::FindSection(std::string_view name)
{
    std::string header;
    header.reserve(name.size() + 2);
    header += '[';
    header += name;
    header += ']';
    m_pos = 0;
    std::string line;
    while (ReadLine(line)) {
        if (ql::equalsIgnoringAsciiCase(line, header)) {
            SkipSpace();
            return true;
        }
    }
    return false;
}

void KvdTextWriter::Line(std::string_view text)
{
    const size_t start = m_text.size();
    m_text += text;
    for (size_t i = start; i < m_text.size(); ++i)
        if (m_text[i] == '\r' || m_text[i] == '\n')
            m_text[i] = ' ';
    m_text += "\r\n";
}

bool KvdTextWriter::HoldsValue(std::string_view value)
{
    if (!value.empty() && (value[0] == ',' || value[0] == ' ' || value[0] == '\t'))
        return false;
    if (value.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
        return false;
    const std::string bytes = ql::utf8ToCp932(value);
    const auto back = ql::cp932ToUtf8(bytes);
    // CP932 bytes that read as UTF-8 on their own would make the reader take the whole file so.
    return back && *back == value && ql::detectLegacyEncoding(bytes) == ql::LegacyEncoding::Cp932;
}

void KvdTextWriter::Blank()
{
    m_text += "\r\n";
}

bool KvdTextWriter::WriteFile(const std::string& path, std::span<const std::string> sourceFolders) const
{
    // The write follows this user's symbolic link, as writeFileTransacted does.
    if (FAILED(ql::checkLinkedWrite(path, ql::Writer::followsOwnLinks, {}, sourceFolders))) {
        kvd::debugReport("KvdData: " + path + " leads into a movie's files; nothing is written\r\n");
        return false;
    }
    // One transaction in the folder: a kill or a failure leaves the older file byte for byte.
    const HRESULT hr = ql::writeFileTransacted(path, ql::encodeLegacyText(m_text));
    if (FAILED(hr)) {
        kvd::debugReport("KvdData: cannot write " + path + ": " + std::strerror(errno) + "\r\n");
        return false;
    }
    return true;
}
