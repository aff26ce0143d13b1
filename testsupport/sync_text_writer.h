#pragma once
// Test fixtures: ZEPTRA sync text files as the recording tools write them (CP932, CR LF), and a
// reader of the rows and header keys of a written one.
#include <ostream>
#include <string>
#include <vector>

namespace qltest {

struct SyncTextRow {
    std::string value;
    std::string timeCode;
    friend bool operator==(const SyncTextRow&, const SyncTextRow&) = default;
    // Readable test failures.
    friend void PrintTo(const SyncTextRow& row, std::ostream* os) { *os << row.value << "," << row.timeCode; }
};

struct SyncTextFixture {
    std::string format = "ByFieldTimeCode"; // the "データフォーマット" value; empty: no line
    int radix = 0;                          // "フレームの基数"; 0: no line
    std::string startTimeCode;              // empty: no line
    std::vector<std::string> extraHeader;   // lines kept by a trim
    std::vector<SyncTextRow> rows;          // written with indices from 0
};

std::string syncTextBytes(const SyncTextFixture& fixture);
bool writeSyncText(const std::string& path, const SyncTextFixture& fixture);

// "hh:mm:ss:ff" of frame n at radix (frames with as many digits as radix - 1, at least 2), then
// ":" + mark when mark is not 0.
std::string frameTimeCode(long long n, int radix, char mark = 0);
// One row per field of frames first..last (marks first/second), the value naming the row.
std::vector<SyncTextRow> fieldRows(long long first, long long last, int radix, const char marks[2] = "01");
// One row per frame.
std::vector<SyncTextRow> frameRows(long long first, long long last, int radix);

// The rows of a written file (indices checked to run from 0; a mismatch gives an empty list), and
// the file's header value of key ("<missing>" without it).
std::vector<SyncTextRow> readSyncRows(const std::string& path);
std::string syncHeaderValue(const std::string& path, const std::string& key);

} // namespace qltest
