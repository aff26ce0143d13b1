#pragma once
// The movie library's own reader of MV information files (".mv", versions 1, 2 and 3): the set's
// figures and the paths of its files. Read() runs the layout reader of the file's version on a
// copy and takes its results only on success, so a failed read leaves the object as constructed.
//
// A read fails for a version other than 1, 2 or 3, a required key that reads empty, a mode keyword
// outside the version's list, a picture count below 1, and values that would make the rates or
// the duration meaningless (a picture interval below 1, a rate or a duration that is not a
// positive finite number, a duration or a file's period longer than ql::kMaxMediaLength). There
// is no message. One thread at a time.
#include <cstdint>
#include <string>

#include "platform/kernel/ini.h"

class cMVHeaderFile {
public:
    explicit cMVHeaderFile(const std::u16string& path);
    ~cMVHeaderFile();

    bool Read();

    std::u16string GetFileName() const { return m_path; }
    std::u16string GetWaveFileName() const { return m_wavePath; }
    // Base path + "%05d.bmp": the picture of file number n.
    std::u16string GetPictureFileFormat() const { return m_picturePattern; }
    std::u16string GetFolder() const { return m_folder; }
    std::u16string GetBasePath() const { return m_basePath; }

    // The key's value as the file holds it now (at most 511 units), read whether or not Read ran;
    // the empty text when the key or the file is missing.
    std::u16string ReadString(const char* section, const char* key) const;

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_pictureCount = 0;
    int32_t m_firstNumber = 0;
    int32_t m_lastNumber = 0;
    double m_duration = 0;        // seconds
    double m_fileRate = 0;        // picture files per second
    bool m_fieldFlag = false;     // the pictures are fields
    int32_t m_pictureInterval = 0; // pictures of the recording from one file to the next
    double m_pictureRate = 0;     // pictures (frames or fields) of the recording per second
    int32_t m_radix = 0;          // frames per time-code second
    std::u16string m_startTimeCode; // at most 31 units, with the field mark of field sets
    int32_t m_discontinuous = 0;  // version-1 field sets with gaps between files

private:
    bool ReadVersion1();
    bool ReadVersion2();
    bool ReadVersion3();
    bool Finish(std::u16string startTimeCode);
    // The key in the file as Read loaded it.
    std::u16string Value(const char* section, const char* key) const;

    std::u16string m_path;
    std::u16string m_wavePath;
    std::u16string m_picturePattern;
    std::u16string m_folder;
    std::u16string m_basePath;
    ql::IniDocument m_ini; // the file as Read found it
};
