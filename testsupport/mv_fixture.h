#pragma once
// MV sets for tests: an ".mv" information file (version 1, 2 or 3) and numbered ".bmp" pictures
// of every depth and header kind, written byte by byte from the BMP layout so that they check the
// reader instead of sharing code with it. Each picture's pixels depend on its frame number, and
// mvExpectedBgra gives the 32-bit picture a reader must make of it, in the file's row order.
#include <cstdint>
#include <string>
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
// Writes base + ".mv" and the pictures base + number + extension. False on any failure.
bool writeMvSet(const std::string& base, const MvSet& set);
// Writes a file; false on any failure.
bool writeTextFile(const std::string& path, const std::string& bytes);

} // namespace qltest
