#pragma once
// Information loaders: the basic figures of a movie file (duration, frame count, picture size,
// start time code) without opening it as a movie. MakeInfoLoader picks the loader by the file's
// pattern; each loader fills its record in Load and answers whether it could.
// Loaders run on the caller's thread; an object is used by one thread.
#include <cstdint>
#include <memory>
#include <string_view>

class cInfoLoader {
public:
    static constexpr size_t kTimeCodeBytes = 16;

    // fileName stays the caller's and must outlive the loader.
    explicit cInfoLoader(const char* fileName) : m_fileName(fileName) {}
    virtual ~cInfoLoader() = default;
    cInfoLoader(const cInfoLoader&) = delete;
    cInfoLoader& operator=(const cInfoLoader&) = delete;

    // True when the record was filled.
    virtual bool Load() = 0;

    const char* m_fileName;
    int64_t m_duration = 0;   // 100-ns units
    int64_t m_frameCount = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    char m_timeCode[kTimeCodeBytes] = {}; // "hh:mm:ss:ff" or empty

protected:
    // Stores at most 15 bytes of text, cut at a character boundary.
    void SetTimeCode(std::string_view utf8);
};

// ".qlvideo": frame count, frame duration and start time code of the header, the size of the
// first track (height as its absolute value).
class cqlVideoInfoLoader : public cInfoLoader {
public:
    using cInfoLoader::cInfoLoader;
    bool Load() override;
};

// ".mv": the figures of the information file (cMVHeaderFile).
class cMVInfoLoader : public cInfoLoader {
public:
    using cInfoLoader::cInfoLoader;
    bool Load() override;
};

// The loader for path ("*.avi" (avi_info_loader.h), "*.qlvideo", "*.mv", "*.tif" (andor_tiff_info_loader.h), ignoring case); null for any other path.
std::unique_ptr<cInfoLoader> MakeInfoLoader(const char* path);

// Seconds (or any real) x 10^7 cut toward zero; false when the result is not a non-negative
// 64-bit count.
bool SecondsTo100ns(double seconds, int64_t& out);
