#pragma once
// An MV set (numbered ".bmp" files beside an ".mv" information file) as a movie of one stream.
// Frame n is the picture of file number start + n, read from disk at each seek and converted to
// 32 bits per pixel; start is the version-1 "BitmapStartNumber" (0 for the other versions). Only
// the frame count comes from the information file; the picture size comes from each bitmap, and
// a top-down picture gives a negative height with its top row first in memory.
//
// Picture names are base path + file number with at least five (or exactly seven) digits +
// ".bmp"; which of the two is decided by the first file of the set, and names are found
// ignoring case (".BMP", a base name spelt in other case).
//
// A damaged or unsupported picture fails its seek with the reason on the debug output.
// Threads: one thread opens; any thread may seek. The output lock is the stream's buffer lock; a
// seek holds it from choosing the file to filling the output, SaveAsDIB while it reads it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/qlvideo_support.h"
#include "movies/bitmap_file.h"
#include "movies/dib_converters.h"
#include "movies/movie.h"
#include "movies/stream_lock.h"

// The file name of file number n.
class cMVFilenameGenerator {
public:
    static constexpr size_t kMaxPath = 260;
    // prefix: everything before the digits; suffix: from the dot on.
    cMVFilenameGenerator(std::string prefix, std::string suffix, int digits);
    virtual ~cMVFilenameGenerator() = default;
    // The name (at most kMaxPath - 1 UTF-16 units), or null when it would not fit or n is
    // negative. Valid until the next call.
    virtual const char* MakeFileName(int n);

private:
    std::string m_prefix;
    std::string m_suffix;
    int m_digits;
    std::string m_name;
};

// "%s%05d.bmp"
class cMVFilenameGenerator5 : public cMVFilenameGenerator {
public:
    cMVFilenameGenerator5(std::string prefix, std::string suffix) : cMVFilenameGenerator(std::move(prefix), std::move(suffix), 5) {}
};
// "%s%07d.bmp"
class cMVFilenameGenerator7 : public cMVFilenameGenerator {
public:
    cMVFilenameGenerator7(std::string prefix, std::string suffix) : cMVFilenameGenerator(std::move(prefix), std::move(suffix), 7) {}
};

class cMVMovie : public IqlMovie, public IqlMovie2, public iMovieFiles {
public:
    static constexpr int64_t kMaxFileNumber = 9'999'999;

    cMVMovie();
    ~cMVMovie() override;
    cMVMovie(const cMVMovie&) = delete;
    cMVMovie& operator=(const cMVMovie&) = delete;

    // Reads the frame count from the ".mv" file at path and seeks frame 0. False for a path of
    // 260 UTF-16 units or more, a count below 1, or a first seek that fails.
    virtual bool Open(const char* path);

    // Both faces.
    void Release() override;
    bool Seek(int64_t frame) override;

    // IqlMovie: stream 0.
    int GetWidth() override;
    int GetHeight() override;
    int64_t GetFrameCount() override;
    bool GetDibPtr(BITMAPINFOHEADER** header, BYTE** bits) override;
    bool SaveAsDIB(const char* path) override;

    // IqlMovie2: one stream.
    int GetStreamCount() override { return 1; }
    bool GetFrameCount(int64_t* count) override;
    bool GetWidth(int stream, int* width) override;
    bool GetHeight(int stream, int* height) override;
    bool GetDibPtr(int stream, BITMAPINFOHEADER** header, BYTE** bits) override;
    bool SaveAsDIB(int stream, const char* path) override;
    void LockBuffer(int stream) override;
    void UnlockBuffer(int stream) override;

    // iMovieFiles: the information file and the pictures.
    void AddMovieFiles(ql::FileKeys& keys) override;

private:
    bool ChooseFileNames();
    std::string PictureFile(int64_t fileNumber);
    bool LoadBitmapFile(const std::string& path);
    bool PrepareOutput();
    bool SelectConverter();

    std::string m_path;              // the ".mv" path as opened
    std::string m_basePath;          // the ".mv" path without its extension
    std::mutex m_fileLock;           // guards the file buffer and the picture view
    cVirtualAllocBuffer m_fileBuffer; // the last bitmap file read, without its 14-byte file header
    cBitmapView m_picture;
    cStreamLock m_outputLock;
    cVirtualAllocBuffer m_outputBuffer; // 40-byte header, then the 32-bit rows
    BITMAPINFOHEADER* m_outputHeader = nullptr; // null before the first picture
    BYTE* m_outputPixels = nullptr;
    int64_t m_frameCount = 0;
    int64_t m_startNumber = 0;       // file number of frame 0
    std::unique_ptr<cMVFilenameGenerator> m_names;
    std::unique_ptr<cDIBConverter> m_converter;
};
