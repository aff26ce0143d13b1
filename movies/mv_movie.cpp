/*
 * Reads an MV set as a movie of one stream. Open takes the frame count and the first file number
 * from the ".mv" information file, then seeks frame 0. Each Seek maps a frame to a file number and
 * picks the spelling of the file names on its first call. It then loads that bitmap into the file
 * buffer, parses it and converts it into a 32-bit output buffer. The size, DIB-pointer and save
 * methods answer from that output, which stays null until a seek fills it. Seek and SaveAsDIB hold
 * the stream lock over the shared buffers, and LockBuffer/UnlockBuffer let a caller hold the same
 * lock.
 */
#include "movies/mv_movie.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "movies/dib_file.h"
#include "movies/path_limit.h"
#include "movies/qlmovies.h"
#include "movies/side_file.h"
#include "platform/base/diagnostics.h"
#include "platform/kernel/files.h"
#include "platform/kernel/ini.h"
#include "platform/kernel/paths.h"
#include "platform/text/ascii.h"

cMVFilenameGenerator::cMVFilenameGenerator(std::string prefix, std::string suffix, int digits)
    : m_prefix(std::move(prefix)), m_suffix(std::move(suffix)), m_digits(digits)
{
}

const char* cMVFilenameGenerator::MakeFileName(int n)
{
    // Negative numbers get no name, so no name ever holds a minus sign.
    if (n < 0)
        return nullptr;
    char number[16];
    // The width is a minimum: with 5 digits, 42 gives "00042" while 123456 stays "123456"; 16
    // bytes hold any int with its sign.
    std::snprintf(number, sizeof number, "%0*d", m_digits, n);
    m_name = m_prefix + number + m_suffix;
    // The name lives in m_name, so the returned pointer stays valid until the next call; a name
    // too long in UTF-16 units answers null rather than a cut path.
    return PathFits(m_name) ? m_name.c_str() : nullptr;
}

namespace {

// The number of a picture's name: a file number up to 9,999,999 as the generators write it, five
// or seven digits with leading zeros, or more digits without.
bool IsPictureNumber(std::string_view digits)
{
    // One to seven ASCII digits only; eight digits would exceed the largest file number,
    // 9,999,999.
    if (digits.empty() || digits.size() > 7 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // Traced: "00042" and "0000042" pass as padded names, and "123456" passes as a 5-digit name
    // grown past its padding; "012345" and "1234" match neither generator and fail.
    return digits.size() == 5 || digits.size() == 7 || (digits.size() == 6 && digits.front() != '0');
}

} // namespace

cMVMovie::cMVMovie() = default;

cMVMovie::~cMVMovie() = default;

void cMVMovie::Release() { delete this; }

bool cMVMovie::Open(const char* path)
{
    // A null or overlong path fails before any member is set.
    if (!path || !PathFits(path))
        return false;
    m_path = path;
    m_basePath = ql::replaceExtension(path, "");
    const std::string file(path);
    // The default -1 tells a version-1 file, which has BitmapEndNumber, from the others.
    const int endNumber = ql::getPrivateProfileInt("BitmapInfomation", "BitmapEndNumber", -1, path);
    if (endNumber != -1) {
        // Version 1 numbers its files from BitmapStartNumber; frame n is file start + n.
        m_startNumber = ql::getPrivateProfileInt("BitmapInfomation", "BitmapStartNumber", 0, path);
        if (m_startNumber < 0 || m_startNumber > kMaxFileNumber)
            return false;
        // Counted in 64 bits so end - start + 1 cannot overflow: start 10 and end 19 give 10
        // frames, and an end below the start gives a count below 1, refused next.
        m_frameCount = int64_t(endNumber) - m_startNumber + 1;
    } else {
        m_startNumber = 0;
        m_frameCount = ql::getPrivateProfileInt("Motion Infomation", "NumberOfImageFile", 0, path);
        if (m_frameCount == 0)
            m_frameCount = ql::getPrivateProfileInt("Motion Information", "NumberOfPictureFile", 0, path);
    }
    if (m_frameCount < 1)
        return false;
    // The first seek also fixes the name scheme and the picture size, so a set whose first picture
    // is missing or unreadable fails to open.
    return Seek(0);
}

bool cMVMovie::ChooseFileNames()
{
    // Five digits are tried before seven, so a set holding both spellings of its first file uses
    // five.
    for (int digits : {5, 7}) {
        char number[16];
        std::snprintf(number, sizeof number, "%0*d", digits, int(m_startNumber));
        // The exact spelling, else one of another case that no rival MV set of the folder owns; its
        // spelling is kept, so later names are found without a search.
        const auto found = FindBaseSideFile(m_basePath, std::string(number) + ".bmp");
        if (!found)
            continue;
        // For "/d/CLIP00000.BMP", tail is 9, prefix "/d/CLIP" and suffix ".BMP", so later names
        // keep the found case; strlen also covers a start above 99,999 written with six digits.
        const size_t tail = std::strlen(number) + 4;
        const std::string prefix = found->substr(0, found->size() - tail);
        const std::string suffix = found->substr(found->size() - 4);
        if (digits == 5)
            m_names = std::make_unique<cMVFilenameGenerator5>(prefix, suffix);
        else
            m_names = std::make_unique<cMVFilenameGenerator7>(prefix, suffix);
        return true;
    }
    return false;
}

std::string cMVMovie::PictureFile(int64_t fileNumber)
{
    // The file number is at most 9,999,999 here, so the int cast is exact; a name too long for the
    // path limit gives an empty path, which Seek treats as failure.
    const char* name = m_names->MakeFileName(int(fileNumber));
    if (!name)
        return {};
    if (ql::fileExists(name))
        return name;
    // Drops as many characters as the base name has, leaving the numbered tail such as "00105.bmp"
    // to be searched for in any case.
    const std::string_view numbered = ql::fileNamePart(name).substr(ql::fileNamePart(m_basePath).size());
    if (auto found = FindBaseSideFile(m_basePath, numbered))
        return *found;
    // With nothing found, the exact name comes back and fails later when it is opened.
    return name;
}

bool cMVMovie::Seek(int64_t frame)
{
    // Checking frame before adding keeps start + frame from overflowing; start 100 and frame 5
    // read file 105.
    if (frame < 0 || frame > kMaxFileNumber)
        return false;
    const int64_t fileNumber = m_startNumber + frame;
    if (fileNumber > kMaxFileNumber)
        return false;
    // The whole seek holds the stream lock, as the graph movies' seeks do: the names, the file
    // buffer, the picture view and the converter are shared by every thread seeking this movie.
    cStreamLockGuard guard(m_outputLock);
    // The name scheme is chosen lazily, under the lock, on the first seek.
    if (!m_names && !ChooseFileNames())
        return false;
    const std::string path = PictureFile(fileNumber);
    if (path.empty() || !LoadBitmapFile(path))
        return false;
    if (!SelectConverter())
        return false;
    if (!PrepareOutput())
        return false;
    // The stride is width × 4 because the output rows are 32 bits per pixel with no padding; 640
    // pixels give 2,560 bytes.
    m_converter->Convert(m_picture, m_outputPixels, size_t(m_outputHeader->biWidth) * 4);
    return true;
}

bool cMVMovie::LoadBitmapFile(const std::string& path)
{
    std::lock_guard guard(m_fileLock);
    ql::File file;
    if (FAILED(file.open(path)))
        return false;
    const std::optional<uint64_t> fileSize = file.size();
    if (!fileSize)
        return false;
    const uint64_t size = *fileSize;
    // Anything shorter than the 14-byte file header, or over the cap, is refused before any buffer
    // is sized from it.
    if (size < sizeof(BITMAPFILEHEADER) || size > kMaxBitmapFileBytes) {
        ql::outputDebugString("cMVMovie: " + path + (size > kMaxBitmapFileBytes ? ": file too large" : ": file too short"));
        return false;
    }
    file.advise(ql::File::Advice::sequential);
    BITMAPFILEHEADER fileHeader;
    if (FAILED(file.readAt(&fileHeader, sizeof fileHeader, 0)))
        return false;
    const size_t dibBytes = size_t(size - sizeof fileHeader);
    // The view is cleared before the resize, so a failed resize or read leaves no view of the
    // previous picture.
    m_picture = {};
    if (!m_fileBuffer.TryResize(dibBytes) || FAILED(file.readAt(m_fileBuffer.Data(), dibBytes, sizeof fileHeader)))
        return false;
    // A non-null answer is the reason text for the debug output.
    if (const char* reason = ParseBitmapFile(fileHeader, m_fileBuffer.Bytes(), dibBytes, m_picture)) {
        ql::outputDebugString("cMVMovie: " + path + ": " + reason);
        m_picture = {};
        return false;
    }
    return true;
}

bool cMVMovie::SelectConverter()
{
    m_converter = SelectDIBConverter(m_picture);
    return m_converter != nullptr;
}

bool cMVMovie::PrepareOutput()
{
    const BITMAPINFOHEADER& picture = m_picture.header;
    // The output buffer is reused while width and height stay the same; only a new size
    // reallocates it and rewrites the header.
    if (m_outputHeader && m_outputHeader->biWidth == picture.biWidth && m_outputHeader->biHeight == picture.biHeight)
        return true;
    // A top-down picture has a negative height; its row count is the magnitude, negated in 64 bits
    // so the most negative int cannot overflow.
    const uint64_t rows = picture.biHeight < 0 ? uint64_t(-int64_t(picture.biHeight)) : uint64_t(picture.biHeight);
    // ParseBitmapFile capped the picture's size, so this cannot overflow.
    const uint64_t bytes = sizeof(BITMAPINFOHEADER) + rows * uint64_t(picture.biWidth) * 4;
    // For 640 × -480 this asks for 40 + 480 × 640 × 4 = 1,228,840 bytes.
    if (!m_outputBuffer.TryResize(size_t(bytes)))
        return false;
    m_outputHeader = static_cast<BITMAPINFOHEADER*>(m_outputBuffer.Data());
    *m_outputHeader = {};
    m_outputHeader->biSize = sizeof(BITMAPINFOHEADER);
    m_outputHeader->biWidth = picture.biWidth;
    // The height keeps its sign, so a top-down source stays top-down in the output.
    m_outputHeader->biHeight = picture.biHeight;
    m_outputHeader->biPlanes = 1;
    m_outputHeader->biBitCount = 32;
    m_outputPixels = m_outputBuffer.Bytes() + sizeof(BITMAPINFOHEADER);
    return true;
}

int cMVMovie::GetWidth()
{
    int w = 0;
    // Before the first picture this answers 0.
    return GetWidth(0, &w) ? w : 0;
}

int cMVMovie::GetHeight()
{
    int h = 0;
    return GetHeight(0, &h) ? h : 0;
}

int64_t cMVMovie::GetFrameCount() { return m_frameCount; }

bool cMVMovie::GetDibPtr(BITMAPINFOHEADER** header, BYTE** bits) { return GetDibPtr(0, header, bits); }

bool cMVMovie::SaveAsDIB(const char* path) { return SaveAsDIB(0, path); }

bool cMVMovie::GetFrameCount(int64_t* count)
{
    if (!count)
        return false;
    *count = m_frameCount;
    return true;
}

bool cMVMovie::GetWidth(int stream, int* width)
{
    if (stream != 0 || !width)
        return false;
    *width = m_outputHeader ? m_outputHeader->biWidth : 0;
    return true;
}

bool cMVMovie::GetHeight(int stream, int* height)
{
    if (stream != 0 || !height)
        return false;
    *height = m_outputHeader ? m_outputHeader->biHeight : 0;
    return true;
}

bool cMVMovie::GetDibPtr(int stream, BITMAPINFOHEADER** header, BYTE** bits)
{
    // The pointers point into the movie's own output buffer and are only handed out once a picture
    // has been prepared.
    if (stream != 0 || !header || !bits || !m_outputHeader)
        return false;
    *header = m_outputHeader;
    *bits = m_outputPixels;
    return true;
}

bool cMVMovie::SaveAsDIB(int stream, const char* path)
{
    // Writing over a file this movie reads is refused before the lock is taken.
    if (stream != 0 || !path || !*path || MovieReadsFile(this, path))
        return false;
    cStreamLockGuard guard(m_outputLock);
    if (!m_outputHeader)
        return false;
    // The pixel byte count is the buffer size less the 40-byte header.
    return WriteDibFile(path, ql::nativeFolderOf(m_path), *m_outputHeader, m_outputPixels, m_outputBuffer.Size() - sizeof(BITMAPINFOHEADER));
}

void cMVMovie::AddMovieFiles(ql::FileKeys& keys)
{
    if (!m_path.empty())
        AddMvSetFiles(m_path, keys);
}

void AddMvSetFiles(const std::string& mvPath, ql::FileKeys& keys)
{
    keys.add(mvPath);
    const std::string folder(ql::nativeFolderOf(mvPath));
    const std::string base(ql::baseName(ql::fileNamePart(mvPath)));
    ql::FolderIndex listing;
    if (FAILED(listing.load(folder)))
        return;
    // Every spelling a picture may have, in the set's numbering or its twin's, which a writer
    // should not take either; another numbered name (run1.bmp) is no picture of the set.
    for (std::string_view name : listing.files()) {
        // The name must be longer than base + ".bmp" so at least one character lies between, and
        // both ends match ignoring ASCII case.
        if (name.size() <= base.size() + 4 || !ql::startsWithIgnoringAsciiCase(name, base) ||
            !ql::endsWithIgnoringAsciiCase(name, ".bmp"))
            continue;
        // With base "clip", "CLIP00042.bmp" yields "00042" and is added; "clip_a.bmp" and
        // "clip1.bmp" fail the digit test.
        if (IsPictureNumber(name.substr(base.size(), name.size() - base.size() - 4)))
            keys.add(ql::joinPath(folder, name));
    }
}

void cMVMovie::LockBuffer(int stream)
{
    // Only stream 0 has a lock, and each LockBuffer must be paired with an UnlockBuffer on the
    // same stream.
    if (stream == 0)
        m_outputLock.Lock();
}

void cMVMovie::UnlockBuffer(int stream)
{
    if (stream == 0)
        m_outputLock.Unlock();
}
