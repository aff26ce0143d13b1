#pragma once
// Line streams of the tracking files. A reader holds a whole file decoded to UTF-8 (legacy rule:
// UTF-8 when the bytes are valid UTF-8, else CP932) and hands out lines of any length; a writer
// collects lines ending in CR LF and stores them as CP932 by replacing the target atomically.
// Neither is thread-safe; each belongs to one load or save.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "kvddata/export.h"

class KVDDATA_API KvdTextReader {
public:
    KvdTextReader() = default;
    // Reads from text that is already UTF-8.
    explicit KvdTextReader(std::string utf8);

    // Reads and decodes a whole file. False (with a debug report) when it cannot be read or is
    // larger than the limit; the reader is then empty.
    bool Open(const std::string& path);

    bool AtEnd() const { return m_pos >= m_text.size(); }
    // The next line without its line end (LF, CR LF or CR CR LF); false at the end of the text.
    bool ReadLine(std::string& line);
    // The next line, then the blank lines after it and the leading blanks of the line after those.
    bool ReadWholeLine(std::string& line);
    // Skips white space (blanks, tabs and line ends).
    void SkipSpace();
    // Rewinds and reads up to the line "[name]" (ASCII case ignored); the reader then stands after
    // it with the following white space skipped. False (at the end) when there is no such line.
    bool FindSection(std::string_view name);

private:
    std::string m_text;
    size_t m_pos = 0;
};

class KVDDATA_API KvdTextWriter {
public:
    // Appends text and CR LF. A CR or LF inside text becomes a blank, so a value never splits a
    // line of the file.
    void Line(std::string_view text);
    void Blank();
    // True when value, written after "key, " in a line, reads back as the same text: a CP932
    // character sequence that the reader's code-page guess keeps CP932, without NUL or line ends,
    // and not starting with what the reader skips after the comma (blanks, commas). The server
    // refuses other names and texts, which the file would keep changed.
    static bool HoldsValue(std::string_view value);
    const std::string& Text() const { return m_text; }
    // Encodes the lines as CP932 and replaces path with them (temporary file, then rename). False
    // (with a debug report) when any step fails; the former file is then untouched. Refused when
    // path is this user's symbolic link to a movie's file or to a new file in one of sourceFolders.
    bool WriteFile(const std::string& path, std::span<const std::string> sourceFolders) const;

private:
    std::string m_text;
};
