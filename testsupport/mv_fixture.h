#pragma once
// MV sets for tests: an ".mv" information file (version 1, 2 or 3), numbered ".bmp" pictures of
// every depth and header kind, and a WAV, written byte by byte from the BMP and WAV layouts so
// that they check the readers instead of sharing code with them. Each picture's pixels depend on
// its frame number; the 24-, 32- and 16-bit ones carry it in frame_number.h's cells, so a test can
// tell which picture a file really is after a set has been renumbered, copied or moved.
// mvExpectedBgra gives the 32-bit picture a reader must make of a picture, in the file's row order.
// Information texts are written byte for byte as given, so tests can make the variants a Windows
// installation leaves (LF-only lines, odd case, quotes).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qltest {

enum class MvPixels {
    Rgb,          // BI_RGB; 16 bits are 5-5-5
    Bitfields565, // 16 bits, BI_BITFIELDS 5-6-5
    Bitfields555, // 16 bits, BI_BITFIELDS with 5-5-5 masks
    BitfieldsBgra, // 32 bits, BI_BITFIELDS with the masks of the plain layout
    BitfieldsRgba, // 32 bits, BI_BITFIELDS with red in the low byte
};

struct MvPicture {
    int32_t width = 9;  // odd, so rows need padding at most depths
    int32_t height = 5;
    uint16_t bitCount = 24;
    bool topDown = false;
    MvPixels pixels = MvPixels::Rgb;
    uint32_t headerSize = 40;   // 40, 108 (V4) or 124 (V5)
    uint32_t coloursUsed = 0;   // biClrUsed; 0 = the full table
};

// The whole ".bmp" file of frame n.
std::string mvBitmapBytes(const MvPicture& picture, int frame);
// What a reader must deliver for it: width x 4 bytes per row (B, G, R, A), rows in file order.
std::vector<uint8_t> mvExpectedBgra(const MvPicture& picture, int frame);
// The picture of a default MvPicture at bitCount whose header claims the largest size a header
// can give, 2^31-1 x 2^31-1: its bytes, let alone its size computed carelessly, exceed every limit.
std::string mvLargestClaimedBitmap(uint16_t bitCount);

struct MvSet {
    int version = 3;          // layout of the information file
    int frames = 3;
    int startNumber = 0;      // version 1: number of the first file
    int digits = 5;           // 5 or 7
    std::string extension = ".bmp";
    MvPicture picture;
};

// "[section]" / "key=value" lines with CR LF, for the given version and frame count.
std::string mvInfoText(const MvSet& set);
// Hand-written version-3 information text with CR LF (the layout the MV object writes); rate is
// written as both SampleRate and VideoFrameRate.
std::string mvVersion3Text(int32_t width, int32_t height, int32_t count, const std::string& duration,
                           bool fieldMode, int32_t intervalMinusOne, int32_t radix, const std::string& start,
                           int32_t rate = 0);
// Writes base + ".mv" and the pictures base + number + extension. False on any failure.
bool writeMvSet(const std::string& base, const MvSet& set);

// base + n as at least `digits` digits + ext.
std::string mvPictureName(const std::string& base, int32_t n, std::string_view ext = ".bmp", int digits = 5);
// Pictures first .. first + count - 1: 24-bit, bottom-up, width x height, frame n carrying n.
bool writeMvPictures(const std::string& base, int32_t first, int32_t count, std::string_view ext = ".bmp",
                     int32_t width = 8, int32_t height = 4);
// The number a 24- or 32-bit picture carries; -1 when the file is missing, not such a picture or
// too small to hold a number.
int32_t mvPictureNumber(const std::string& path);

// A mono 16-bit PCM sound of 1000 frames per second, so frame i is millisecond i; each sample
// holds its frame number (wav_writer.h frameSample; below 16384 frames).
bool writeMvSound(const std::string& path, uint32_t milliseconds);
// The frames of such a sound after cuts: the frame number each kept sample came from, in order;
// empty when the file is not a canonical PCM WAV.
std::vector<int32_t> mvSoundFrames(const std::string& path);

// Writes bytes as they are; false on any failure.
bool writeTextFile(const std::string& path, std::string_view bytes);
// The whole file; empty when it cannot be read.
std::string readTextFile(const std::string& path);

} // namespace qltest
