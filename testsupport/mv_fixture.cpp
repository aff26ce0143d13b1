/*
 * Builds BMP files and the pixels a reader must return for them from one per-pixel rule, so the
 * two always agree: pixelOf gives each pixel's stored value and its 32-bit form, mvBitmapBytes
 * packs the stored values into rows in file order behind the header, masks and palette, and
 * mvExpectedBgra lists the 32-bit forms in the same order. The information texts, picture names,
 * sound, and file reading and writing complete the MV sets, and mvPictureNumber reads back the
 * number a picture's cells carry.
 */
#include "testsupport/mv_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "testsupport/frame_number.h"
#include "testsupport/le_bytes.h"
#include "testsupport/wav_writer.h"
#include "testsupport/file_bytes.h"

namespace qltest {

namespace {

// Bytes per stored row, rounded up to a multiple of four: width 9 at 24 bits is 216 bits, and (216
// + 31) / 32 * 4 = 28 bytes, one of them padding; at 1 bit the same width takes 4 bytes.
uint32_t rowBytes(const MvPicture& p) { return (uint32_t(p.width) * p.bitCount + 31) / 32 * 4; }

// Palette size: none above 8 bits; otherwise coloursUsed when set, or else the full 2^bitCount
// table (256 at 8 bits).
uint32_t colourCount(const MvPicture& p)
{
    if (p.bitCount > 8)
        return 0;
    return p.coloursUsed ? p.coloursUsed : 1u << p.bitCount;
}

// Palette entry k as B, G, R.
void paletteEntry(uint32_t k, uint8_t bgr[3])
{
    // A fixed formula of k alone, so the table written into the file and the colours expected back
    // come from the same values; each uint8_t keeps only the low byte.
    bgr[0] = uint8_t(k * 53 + 7);
    bgr[1] = uint8_t(k * 91 + 3);
    bgr[2] = uint8_t(k * 37 + 11);
}

// The value stored for pixel (x, y) (y counted from the top) of frame n, and its 32-bit form.
struct Pixel {
    uint32_t stored;   // index, or the packed 16/24/32-bit value
    uint8_t bgra[4];
};

// numbered: numberedFrameBgr24 of the picture's frame, so direct-colour pictures carry its cells.
Pixel pixelOf(const MvPicture& p, const std::vector<uint8_t>& numbered, int x, int y, int n)
{
    Pixel px{};
    if (p.bitCount <= 8) {
        // A 2- or 16-entry table cannot hold the number cells and a spread of entries at once, and
        // the spread is what shows a wrong table lookup, so palettes keep a pattern of their own.
        const uint32_t count = colourCount(p);
        // The index moves with x, y and the frame, so neighbouring pixels and successive frames
        // use different entries; with a 2-entry table, pixel (1, 0) of frame 0 is 1 % 2 = 1.
        px.stored = uint32_t(x + 3 * y + 5 * n) % count;
        paletteEntry(px.stored, px.bgra);
        px.bgra[3] = 255;
        return px;
    }
    const uint8_t* in = &numbered[(size_t(y) * size_t(p.width) + size_t(x)) * 3];
    const uint8_t b = in[0], g = in[1], r = in[2];
    if (p.bitCount == 16) {
        // 16-bit pixels keep the top 5 bits of each channel (6 for green in 5-6-5), and the
        // expected value scales them back to 0..255: blue 200 stores 25 and is expected as 25 *
        // 255 / 31 = 205.
        const uint32_t r5 = r >> 3, b5 = b >> 3;
        if (p.pixels == MvPixels::Bitfields565) {
            const uint32_t g6 = g >> 2;
            px.stored = r5 << 11 | g6 << 5 | b5;
            px.bgra[1] = uint8_t(g6 * 255 / 63);
        } else {
            const uint32_t g5 = g >> 3;
            px.stored = r5 << 10 | g5 << 5 | b5;
            px.bgra[1] = uint8_t(g5 * 255 / 31);
        }
        px.bgra[0] = uint8_t(b5 * 255 / 31);
        px.bgra[2] = uint8_t(r5 * 255 / 31);
        px.bgra[3] = 255;
        return px;
    }
    // A fourth byte that varies with position and wraps at 256; every 32-bit layout stores it, but
    // only the plain layout expects it back as alpha, while the red-low bitfields layout expects
    // 255.
    const uint8_t a = uint8_t(x + 17 * y + 1);
    px.bgra[0] = b;
    px.bgra[1] = g;
    px.bgra[2] = r;
    px.bgra[3] = 255;
    if (p.bitCount == 24) {
        // Written low byte first below, so the file holds B, G, R.
        px.stored = uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16;
    } else if (p.pixels == MvPixels::BitfieldsRgba) {
        px.stored = uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
    } else {
        // The plain 32-bit layout keeps its fourth byte.
        px.stored = uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | uint32_t(a) << 24;
        px.bgra[3] = a;
    }
    return px;
}

// Any layout but Rgb is written with compression 3 (BI_BITFIELDS) and its masks.
bool bitfields(const MvPicture& p) { return p.pixels != MvPixels::Rgb; }

// Red, green and blue masks, in that order. The default is the plain 32-bit layout, used for
// BitfieldsBgra and for Rgb; Rgb's masks are written as zero in V4 and V5 headers.
void masksOf(const MvPicture& p, uint32_t masks[3])
{
    switch (p.pixels) {
    case MvPixels::Bitfields565:
        masks[0] = 0xF800, masks[1] = 0x07E0, masks[2] = 0x001F;
        break;
    case MvPixels::Bitfields555:
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
        break;
    case MvPixels::BitfieldsRgba:
        masks[0] = 0x000000FF, masks[1] = 0x0000FF00, masks[2] = 0x00FF0000;
        break;
    default:
        masks[0] = 0x00FF0000, masks[1] = 0x0000FF00, masks[2] = 0x000000FF;
        break;
    }
}

// File row i (in storage order) is picture row y from the top.
int pictureRow(const MvPicture& p, int i) { return p.topDown ? i : p.height - 1 - i; }

} // namespace

std::string mvLargestClaimedBitmap(uint16_t bitCount)
{
    // A well-formed default picture whose width and height fields are then overwritten in place at
    // offsets 18 and 22 (after the 14-byte file header and the 4-byte header size), so the pixel
    // data stays that of the small picture.
    MvPicture picture;
    picture.bitCount = bitCount;
    std::string bytes = mvBitmapBytes(picture, 0);
    std::string largest;
    put32(largest, 0x7FFFFFFF);
    bytes.replace(18, 4, largest); // biWidth
    bytes.replace(22, 4, largest); // biHeight
    return bytes;
}

std::string mvBitmapBytes(const MvPicture& p, int frame)
{
    std::string info;
    put32(info, p.headerSize);
    put32(info, uint32_t(p.width));
    // A negative height marks a top-down picture.
    put32(info, uint32_t(p.topDown ? -p.height : p.height));
    put16(info, 1);
    put16(info, p.bitCount);
    put32(info, bitfields(p) ? 3 : 0);
    // Image size of the stored rows, padding included.
    put32(info, rowBytes(p) * uint32_t(p.height));
    // Horizontal and vertical resolution, in pixels per metre.
    put32(info, 2835);
    put32(info, 2835);
    put32(info, p.coloursUsed);
    // Colours-important field, left at zero.
    put32(info, 0);
    uint32_t masks[3];
    masksOf(p, masks);
    // A V4 or V5 header carries its masks inside the header (zero for Rgb), then the alpha mask
    // and the colour-space tag, and resize zero-fills the rest up to headerSize. A 40-byte header
    // with bitfields has the three masks right after it instead.
    if (p.headerSize > 40) {
        for (uint32_t m : masks)
            put32(info, bitfields(p) ? m : 0);
        put32(info, 0);          // alpha mask
        put32(info, 0x73524742); // "sRGB"
        info.resize(p.headerSize, '\0');
    } else if (bitfields(p)) {
        for (uint32_t m : masks)
            put32(info, m);
    }
    // Palette entries of four bytes each (B, G, R and a zero byte), after the header and any
    // masks.
    for (uint32_t k = 0; k < colourCount(p); ++k) {
        uint8_t bgr[3];
        paletteEntry(k, bgr);
        info.append(reinterpret_cast<const char*>(bgr), 3);
        info.push_back('\0');
    }

    const std::vector<uint8_t> numbered = numberedFrameBgr24(p.width, p.height, frame);
    std::string rows;
    for (int i = 0; i < p.height; ++i) {
        const int y = pictureRow(p, i);
        // Each row starts zeroed, so the OR packing below only sets bits and the padding bytes
        // stay zero.
        std::string row(rowBytes(p), '\0');
        for (int x = 0; x < p.width; ++x) {
            const uint32_t v = pixelOf(p, numbered, x, y, frame).stored;
            switch (p.bitCount) {
            case 1:
                // 1-bit pixels go most significant bit first: pixel 0 is bit 7 of byte 0, and
                // pixel 9 is bit 6 of byte 1.
                row[size_t(x / 8)] = char(uint8_t(row[size_t(x / 8)]) | (v << (7 - x % 8)));
                break;
            case 4:
                // 4-bit pixels: the even pixel takes the high nibble.
                row[size_t(x / 2)] = char(uint8_t(row[size_t(x / 2)]) | (x % 2 == 0 ? v << 4 : v));
                break;
            default:
                // At 8, 16, 24 and 32 bits, bitCount / 8 bytes of the stored value, low byte
                // first.
                for (int b = 0; b < p.bitCount / 8; ++b)
                    row[size_t(x * (p.bitCount / 8) + b)] = char(v >> (8 * b));
            }
        }
        rows += row;
    }

    // The 14-byte file header holds the total size and the offset of the pixel data, which sits
    // right after the header, masks and palette; the default 9 x 5 24-bit picture gives offset 54
    // and size 54 + 5 * 28 = 194.
    std::string out = "BM";
    put32(out, uint32_t(14 + info.size() + rows.size()));
    put32(out, 0);
    put32(out, uint32_t(14 + info.size()));
    return out + info + rows;
}

std::vector<uint8_t> mvExpectedBgra(const MvPicture& p, int frame)
{
    std::vector<uint8_t> out;
    out.reserve(size_t(p.width) * size_t(p.height) * 4);
    const std::vector<uint8_t> numbered = numberedFrameBgr24(p.width, p.height, frame);
    // Rows follow the file's order through the same pictureRow mapping as mvBitmapBytes, so a
    // bottom-up picture lists its bottom row first; every pixel takes 4 bytes whatever the stored
    // depth.
    for (int i = 0; i < p.height; ++i) {
        const int y = pictureRow(p, i);
        for (int x = 0; x < p.width; ++x) {
            const Pixel px = pixelOf(p, numbered, x, y, frame);
            out.insert(out.end(), px.bgra, px.bgra + 4);
        }
    }
    return out;
}

std::string mvInfoText(const MvSet& set)
{
    const std::string n = std::to_string(set.frames);
    const std::string w = std::to_string(set.picture.width), h = std::to_string(set.picture.height);
    // Version 1 names its first and last file numbers (start 0 with 3 frames gives
    // BitmapEndNumber=2), and version 2 gives the file count. Any other version is written as
    // version 3, with the frame count as duration, interval 0, radix 30 and rate 1.
    switch (set.version) {
    case 1:
        return "[BitmapInfomation]\r\nBitmapSize_X=" + w + "\r\nBitmapSize_Y=" + h +
               "\r\nBitmapStartNumber=" + std::to_string(set.startNumber) +
               "\r\nBitmapEndNumber=" + std::to_string(set.startNumber + set.frames - 1) +
               "\r\n\r\n[TimeInfomation]\r\nFrameFieldMode=Frame\r\nStartTimeCode=00:00:00:00\r\n"
               "IntervalTimeCode=00:00:00:01\r\nFrameRate=30\r\n\r\n";
    case 2:
        return "[Format Version]\r\nFormatVersion=2\r\n\r\n[Image Infomation]\r\nImageSize_X=" + w +
               "\r\nImageSize_Y=" + h + "\r\n\r\n[Motion Infomation]\r\nNumberOfImageFile=" + n +
               "\r\nFramePerSecond=30\r\nFrameInterval=0\r\nFrameFieldMode=Frame\r\n\r\n"
               "[TimeCode]\r\nStartTimeCode=00:00:00:00\r\n\r\n";
    default:
        return mvVersion3Text(set.picture.width, set.picture.height, set.frames, n, false, 0, 30, "00:00:00:00", 1);
    }
}

std::string mvVersion3Text(int32_t width, int32_t height, int32_t count, const std::string& duration,
                           bool fieldMode, int32_t intervalMinusOne, int32_t radix, const std::string& start,
                           int32_t rate)
{
    const std::string rateText = std::to_string(rate);
    return "[Format Version]\r\nFormatVersion=3.0\r\n\r\n"
           "[Picture Information]\r\nPictureWidth=" + std::to_string(width) +
           "\r\nPictureHeight=" + std::to_string(height) +
           "\r\n\r\n[Motion Information]\r\nNumberOfPictureFile=" + std::to_string(count) +
           "\r\nDuration=" + duration + "\r\nSampleRate=" + rateText +
           "\r\n\r\n[Video Sampling Information]\r\nFieldMode=" + (fieldMode ? "true" : "false") +
           "\r\nPictureInterval=" + std::to_string(intervalMinusOne) + "\r\nVideoFrameRate=" + rateText +
           "\r\n\r\n[TimeCode]\r\nRadixOfFrame=" + std::to_string(radix) + "\r\nStartTimeCode=" + start +
           "\r\n\r\n";
}

bool writeMvSet(const std::string& base, const MvSet& set)
{
    // The information file goes first; the first failure stops the writing and leaves the files
    // written so far in place.
    if (!writeTextFile(base + ".mv", mvInfoText(set)))
        return false;
    for (int i = 0; i < set.frames; ++i) {
        // Files are numbered from startNumber, but picture i carries frame i, so the content
        // counts from 0 whatever the first number is.
        if (!writeTextFile(mvPictureName(base, set.startNumber + i, set.extension, set.digits),
                           mvBitmapBytes(set.picture, i)))
            return false;
    }
    return true;
}

std::string mvPictureName(const std::string& base, int32_t n, std::string_view ext, int digits)
{
    std::string number = std::to_string(n);
    // Numbers longer than digits are kept whole: 123456 at 5 digits stays "123456".
    if (number.size() < size_t(digits))
        number.insert(0, size_t(digits) - number.size(), '0');
    return base + number + std::string(ext);
}

bool writeMvPictures(const std::string& base, int32_t first, int32_t count, std::string_view ext, int32_t width,
                     int32_t height)
{
    // A default picture (24-bit, bottom-up, no bitfields) whose frame is the file number n, so
    // mvPictureNumber can read n back.
    MvPicture picture;
    picture.width = width;
    picture.height = height;
    for (int32_t n = first; n < first + count; ++n) {
        if (!writeTextFile(mvPictureName(base, n, ext), mvBitmapBytes(picture, n)))
            return false;
    }
    return true;
}

int32_t mvPictureNumber(const std::string& path)
{
    const std::string bytes = readTextFile(path);
    // 54 bytes are the file header plus a 40-byte info header, the least needed to read the fields
    // below.
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M')
        return -1;
    auto field = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    const uint32_t offset = field(10);
    const int32_t width = int32_t(field(18)), height = int32_t(field(22));
    // The bit count is the 16-bit field at offset 28; the upper half of the four bytes read
    // belongs to the next field.
    const uint32_t bits = field(28) & 0xFFFF;
    // Only 24 and 32 bits within 4096 pixels each way are read; a negative height is a top-down
    // picture.
    if ((bits != 24 && bits != 32) || width <= 0 || width > 4096 || height == 0 || height < -4096 || height > 4096)
        return -1;
    const uint32_t rows = uint32_t(std::abs(height));
    const uint32_t stride = (uint32_t(width) * bits + 31) / 32 * 4;
    // The offset is checked first, so bytes.size() - offset cannot wrap, and the 64-bit product
    // cannot overflow.
    if (offset > bytes.size() || uint64_t(stride) * rows > bytes.size() - offset)
        return -1;
    // A positive height tells readFrameNumber that the rows are stored bottom-up.
    return readFrameNumber(reinterpret_cast<const uint8_t*>(bytes.data()) + offset, width, int(rows),
                           int(bits / 8), int(stride), height > 0);
}

bool writeMvSound(const std::string& path, uint32_t milliseconds)
{
    WavSpec desc;
    // One frame per millisecond.
    desc.sampleRate = 1000;
    return writeWav(path, desc, frameSamples(milliseconds, 1, 16));
}

std::vector<int32_t> mvSoundFrames(const std::string& path)
{
    WavContent wav;
    // Only mono 16-bit data (2 bytes per frame) is read; anything else gives an empty list.
    if (!parseWav(readTextFile(path), wav) || wav.blockAlign != 2)
        return {};
    // A mono 16-bit frameSample is the frame number itself below 2^14 frames.
    std::vector<int32_t> frames;
    for (uint32_t i = 0; i < wav.data.size() / 2; ++i)
        frames.push_back(wavSample(wav, i, 0));
    return frames;
}

bool writeTextFile(const std::string& path, std::string_view bytes)
{
    // Truncates any existing file.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing before the check makes a failure to write out the buffered bytes show in the stream
    // state.
    file.close();
    return bool(file);
}

std::string readTextFile(const std::string& path) { return fileBytes(path); }

} // namespace qltest
