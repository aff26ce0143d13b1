/*
 * Builds a ZEPTRA sync text in memory as UTF-8, converts it to CP932 and writes the bytes
 * unchanged, so the CR LF line ends stay. Reading converts the file back to UTF-8 and splits it
 * into lines; then it either collects the data rows or scans the header for a key. syncTextBytes
 * numbers its rows from 0, which is what readSyncRows checks. fieldRows and frameRows build their
 * time codes with frameTimeCode.
 */
#include "testsupport/sync_text_writer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/text/encoding.h"
#include "testsupport/file_bytes.h"

namespace qltest {
namespace {

std::string readAll(const std::string& path)
{
    // Bytes that do not convert read as no text, so readSyncRows gives no rows and syncHeaderValue
    // gives "<missing>".
    return ql::cp932ToUtf8(fileBytes(path)).value_or("");
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // getline drops only the LF of CR LF; the CR goes here so that lines such as "[Data
        // Section]" compare equal.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

} // namespace

std::string syncTextBytes(const SyncTextFixture& fixture)
{
    std::string text = "[Header Section]\r\n識別=ZEPTRA\r\n";
    if (!fixture.format.empty())
        text += "データフォーマット=" + fixture.format + "\r\n";
    if (fixture.radix)
        text += "フレームの基数=" + std::to_string(fixture.radix) + "\r\n";
    if (!fixture.startTimeCode.empty())
        text += "開始タイムコード=" + fixture.startTimeCode + "\r\n";
    text += "データ数=" + std::to_string(fixture.rows.size()) + "\r\n";
    for (const std::string& line : fixture.extraHeader)
        text += line + "\r\n";
    text += "[Data Section]\r\n";
    for (size_t i = 0; i < fixture.rows.size(); ++i)
        text += std::to_string(i) + "=" + fixture.rows[i].value + "," + fixture.rows[i].timeCode + "\r\n";
    return ql::utf8ToCp932(text);
}

bool writeSyncText(const std::string& path, const SyncTextFixture& fixture)
{
    const std::string bytes = syncTextBytes(fixture);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // False when the file could not be opened or a write or the flush failed.
    return bool(out.flush());
}

std::string frameTimeCode(long long n, int radix, char mark)
{
    // The frame digits follow radix - 1: radix 30 gives 2 digits and radix 100 gives 2, while
    // radix 1000 gives 3.
    const int digits = std::max<int>(2, int(std::to_string(radix - 1).size()));
    const long long seconds = n / radix;
    char text[64];
    // Example: n = 95 at radix 30 gives 3 seconds and frame 5, so "00:00:03:05". Hours wrap at 60.
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:", seconds / 3600 % 60, seconds / 60 % 60, seconds % 60);
    std::string frame = std::to_string(n % radix);
    std::string out = text + std::string(size_t(std::max(0, digits - int(frame.size()))), '0') + frame;
    if (mark)
        out += std::string(":") + mark;
    return out;
}

std::vector<SyncTextRow> fieldRows(long long first, long long last, int radix, const char marks[2])
{
    std::vector<SyncTextRow> rows;
    for (long long n = first; n <= last; ++n) {
        for (int field = 0; field < 2; ++field)
            rows.push_back({std::to_string(n) + "." + std::to_string(field * 5), frameTimeCode(n, radix, marks[field])});
    }
    return rows;
}

std::vector<SyncTextRow> frameRows(long long first, long long last, int radix)
{
    std::vector<SyncTextRow> rows;
    for (long long n = first; n <= last; ++n)
        rows.push_back({std::to_string(n) + ".25", frameTimeCode(n, radix)});
    return rows;
}

std::vector<SyncTextRow> readSyncRows(const std::string& path)
{
    std::vector<SyncTextRow> rows;
    bool data = false;
    for (const std::string& line : linesOf(readAll(path))) {
        if (line == "[Data Section]") {
            data = true;
            continue;
        }
        if (!data)
            continue;
        const size_t equals = line.find('=');
        const size_t comma = line.find(',', equals);
        // Each index must equal the number of rows read so far. A blank or malformed line in the
        // data section also empties the result.
        if (equals == std::string::npos || comma == std::string::npos ||
            line.substr(0, equals) != std::to_string(rows.size()))
            return {};
        rows.push_back({line.substr(equals + 1, comma - equals - 1), line.substr(comma + 1)});
    }
    return rows;
}

std::string syncHeaderValue(const std::string& path, const std::string& key)
{
    for (const std::string& line : linesOf(readAll(path))) {
        if (line == "[Data Section]")
            break;
        // Prefix test. The first matching header line wins, and data lines are never searched.
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    }
    return "<missing>";
}

} // namespace qltest
