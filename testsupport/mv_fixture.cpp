#include "testsupport/mv_fixture.h"
#include "testsupport/le_bytes.h"

#include <cstdio>
#include <fstream>

namespace qltest {

namespace {

uint32_t rowBytes(const MvPicture& p) { return (uint32_t(p.width) * p.bitCount + 31) / 32 * 4; }

uint32_t colourCount(const MvPicture& p)
{
    if (p.bitCount > 8)
        return 0;
    return p.coloursUsed ? p.coloursUsed : 1u << p.bitCount;
}

// Palette entry k as B, G, R.
void paletteEntry(uint32_t k, uint8_t bgr[3])
{
    bgr[0] = uint8_t(k * 53 + 7);
    bgr[1] = uint8_t(k * 91 + 3);
    bgr[2] = uint8_t(k * 37 + 11);
}

// The value stored for pixel (x, y) (y counted from the top) of frame n, and its 32-bit form.
struct Pixel {
    uint32_t stored;   // index, or the packed 16/24/32-bit value
    uint8_t bgra[4];
};

Pixel pixelOf(const MvPicture& p, int x, int y, int n)
{
    Pixel px{};
    if (p.bitCount <= 8) {
        const uint32_t count = colourCount(p);
        px.stored = uint32_t(x + 3 * y + 5 * n) % count;
        paletteEntry(px.stored, px.bgra);
        px.bgra[3] = 255;
        return px;
    }
    if (p.bitCount == 16) {
        const uint32_t r = uint32_t(3 * x + n) & 31, b = uint32_t(x + y + 2 * n) & 31;
        if (p.pixels == MvPixels::Bitfields565) {
            const uint32_t g = uint32_t(7 * y + 3 * n) & 63;
            px.stored = r << 11 | g << 5 | b;
            px.bgra[1] = uint8_t(g * 255 / 63);
        } else {
            const uint32_t g = uint32_t(5 * y + 3 * n) & 31;
            px.stored = r << 10 | g << 5 | b;
            px.bgra[1] = uint8_t(g * 255 / 31);
        }
        px.bgra[0] = uint8_t(b * 255 / 31);
        px.bgra[2] = uint8_t(r * 255 / 31);
        px.bgra[3] = 255;
        return px;
    }
    const uint8_t r = uint8_t(13 * x + n), g = uint8_t(29 * y + 3 * n), b = uint8_t(x * y + 7 * n);
    const uint8_t a = uint8_t(x + 17 * y + 1);
    px.bgra[0] = b;
    px.bgra[1] = g;
    px.bgra[2] = r;
    px.bgra[3] = 255;
    if (p.bitCount == 24) {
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

bool bitfields(const MvPicture& p) { return p.pixels != MvPixels::Rgb; }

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

std::string mvBitmapBytes(const MvPicture& p, int frame)
{
    std::string info;
    put32(info, p.headerSize);
    put32(info, uint32_t(p.width));
    put32(info, uint32_t(p.topDown ? -p.height : p.height));
    put16(info, 1);
    put16(info, p.bitCount);
    put32(info, bitfields(p) ? 3 : 0);
    put32(info, rowBytes(p) * uint32_t(p.height));
    put32(info, 2835);
    put32(info, 2835);
    put32(info, p.coloursUsed);
    put32(info, 0);
    uint32_t masks[3];
    masksOf(p, masks);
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
    for (uint32_t k = 0; k < colourCount(p); ++k) {
        uint8_t bgr[3];
        paletteEntry(k, bgr);
        info.append(reinterpret_cast<const char*>(bgr), 3);
        info.push_back('\0');
    }

    std::string rows;
    for (int i = 0; i < p.height; ++i) {
        const int y = pictureRow(p, i);
        std::string row(rowBytes(p), '\0');
        for (int x = 0; x < p.width; ++x) {
            const uint32_t v = pixelOf(p, x, y, frame).stored;
            switch (p.bitCount) {
            case 1:
                row[size_t(x / 8)] = char(uint8_t(row[size_t(x / 8)]) | (v << (7 - x % 8)));
                break;
            case 4:
                row[size_t(x / 2)] = char(uint8_t(row[size_t(x / 2)]) | (x % 2 == 0 ? v << 4 : v));
                break;
            default:
                for (int b = 0; b < p.bitCount / 8; ++b)
                    row[size_t(x * (p.bitCount / 8) + b)] = char(v >> (8 * b));
            }
        }
        rows += row;
    }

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
    for (int i = 0; i < p.height; ++i) {
        const int y = pictureRow(p, i);
        for (int x = 0; x < p.width; ++x) {
            const Pixel px = pixelOf(p, x, y, frame);
            out.insert(out.end(), px.bgra, px.bgra + 4);
        }
    }
    return out;
}

std::string mvInfoText(const MvSet& set)
{
    const std::string n = std::to_string(set.frames);
    const std::string w = std::to_string(set.picture.width), h = std::to_string(set.picture.height);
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
        return "[Format Version]\r\nFormatVersion=3.0\r\n\r\n[Picture Information]\r\nPictureWidth=" + w +
               "\r\nPictureHeight=" + h + "\r\n\r\n[Motion Information]\r\nNumberOfPictureFile=" + n +
               "\r\nDuration=" + std::to_string(set.frames) + "\r\nSampleRate=1\r\n\r\n"
               "[Video Sampling Information]\r\nFieldMode=false\r\nPictureInterval=0\r\nVideoFrameRate=1\r\n\r\n"
               "[TimeCode]\r\nRadixOfFrame=30\r\nStartTimeCode=00:00:00:00\r\n\r\n";
    }
}

bool writeTextFile(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    file.close();
    return bool(file);
}

bool writeMvSet(const std::string& base, const MvSet& set)
{
    if (!writeTextFile(base + ".mv", mvInfoText(set)))
        return false;
    for (int i = 0; i < set.frames; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%0*d", set.digits, set.startNumber + i);
        if (!writeTextFile(base + number + set.extension, mvBitmapBytes(set.picture, i)))
            return false;
    }
    return true;
}

} // namespace qltest
