/*
 * Assembles RIFF AVIs in memory from little-endian fields. chunk wraps a body in its
 * four-character id and size, and list nests chunks under a LIST. Both builders lay out hdrl, a
 * movi LIST of 00db chunks, and an idx1 index that points into that LIST. writeTypeOneDvAvi pipes
 * numbered BGR pictures through ffmpeg to get the DV bytes and checks their length. It then wraps
 * them with typeOneDvAvi and writes the file.
 */
#include "testsupport/dv_avi.h"

#include <cstdint>
#include <fstream>

namespace qltest {

namespace {

constexpr uint32_t kDvFrameBytes = 120000;

void le32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
}

void le16(std::string& s, uint16_t v)
{
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
}

// The size field counts the body only. The pad byte keeps the next chunk on an even offset, as
// RIFF requires.
std::string chunk(const char* id, const std::string& body)
{
    std::string c(id, 4);
    le32(c, static_cast<uint32_t>(body.size()));
    c += body;
    if (body.size() % 2)
        c.push_back('\0');
    return c;
}

// The list type is the first four bytes of the LIST body, so the LIST size counts it.
std::string list(const char* type, const std::string& body) { return chunk("LIST", std::string(type, 4) + body); }

}  // namespace

std::string typeOneDvAvi(const std::string& dvFrames, int frames)
{
    std::string avih;
    for (uint32_t v : {33367u, kDvFrameBytes * 30, 0u, 0x10u, uint32_t(frames), 0u, 1u, kDvFrameBytes, 720u, 480u,
                       0u, 0u, 0u, 0u})
        le32(avih, v);
    std::string strh = "iavsdvsd";
    for (uint32_t v : {0u, 0u, 0u, 1001u, 30000u, 0u, uint32_t(frames), kDvFrameBytes, 0xFFFFFFFFu, 0u})
        le32(strh, v);
    for (uint16_t v : {uint16_t(0), uint16_t(0), uint16_t(720), uint16_t(480)})
        le16(strh, v);
    std::string dvinfo(32, '\0');
    std::string movi = "movi";
    std::string idx;
    // Each index offset is the size of movi so far, counted from its "movi" type. Frame 0 sits at
    // 4, and each later frame adds 8 + 120,000.
    for (int i = 0; i < frames; ++i) {
        idx += "00db";
        le32(idx, 0x10);
        le32(idx, static_cast<uint32_t>(movi.size()));
        le32(idx, kDvFrameBytes);
        // Frame i is the 120,000 bytes of dvFrames that start at i × 120,000, so dvFrames must
        // hold the frames whole and in order.
        movi += chunk("00db", dvFrames.substr(static_cast<size_t>(i) * kDvFrameBytes, kDvFrameBytes));
    }
    const std::string hdrl =
        list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", dvinfo)));
    // chunk("LIST", movi) is used rather than list(), because movi already starts with its type.
    const std::string body = "AVI " + hdrl + chunk("LIST", movi) + chunk("idx1", idx);
    std::string riff = "RIFF";
    // The RIFF size counts everything after its own field, starting with "AVI ".
    le32(riff, static_cast<uint32_t>(body.size()));
    return riff + body;
}

std::string grayTopDownAvi(int width, int height, const std::vector<std::string>& pictures)
{
    const uint32_t frames = uint32_t(pictures.size());
    // Rows are padded to four bytes. For example, width 5 and height 3 give 8 × 3 = 24 bytes per
    // frame.
    const uint32_t bytes = uint32_t((width + 3) / 4 * 4 * height);
    std::string avih;
    for (uint32_t v : {40000u, bytes * 25, 0u, 0x10u, frames, 0u, 1u, bytes, uint32_t(width), uint32_t(height), 0u, 0u,
                       0u, 0u})
        le32(avih, v);
    std::string strh = "vids";
    for (uint32_t v : {0u, 0u, 0u, 0u, 1u, 25u, 0u, frames, bytes, 0xFFFFFFFFu, 0u})
        le32(strh, v);
    for (uint16_t v : {uint16_t(0), uint16_t(0), uint16_t(width), uint16_t(height)})
        le16(strh, v);
    std::string strf;
    // A negative biHeight marks the rows as top-down. The cast stores it as two's complement.
    for (uint32_t v : {40u, uint32_t(width), uint32_t(-height)})
        le32(strf, v);
    le16(strf, 1);
    le16(strf, 8);
    // With biClrUsed 0 and nothing after the 40 bytes, this strf holds no colour table.
    for (uint32_t v : {0u /* BI_RGB */, bytes, 0u, 0u, 0u /* biClrUsed */, 0u})
        le32(strf, v);
    std::string movi = "movi";
    std::string idx;
    for (const std::string& picture : pictures) {
        idx += "00db";
        le32(idx, 0x10);
        le32(idx, static_cast<uint32_t>(movi.size()));
        // Here each index size comes from its own picture, not from bytes.
        le32(idx, static_cast<uint32_t>(picture.size()));
        movi += chunk("00db", picture);
    }
    const std::string hdrl = list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf)));
    const std::string body = "AVI " + hdrl + chunk("LIST", movi) + chunk("idx1", idx);
    std::string riff = "RIFF";
    le32(riff, static_cast<uint32_t>(body.size()));
    return riff + body;
}

ToolResult writeTypeOneDvAvi(const std::string& path, int frames)
{
    std::string input;
    for (int n = 0; n < frames; ++n) {
        const auto f = numberedFrameBgr24(720, 480, n);
        input.append(reinterpret_cast<const char*>(f.data()), f.size());
    }
    ToolResult r = runTool({"ffmpeg", "-v", "error", "-nostdin", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                            "720x480", "-framerate", "30000/1001", "-i", "pipe:0", "-f", "lavfi", "-i",
                            "sine=sample_rate=48000", "-shortest", "-c:v", "dvvideo", "-pix_fmt", "yuv411p",
                            "-ac", "2", "-f", "dv", "pipe:1"},
                           input);
    if (!r.ok())
        return r;
    // The tool must give exactly one 120,000-byte frame per picture; for 3 pictures that is
    // 360,000 bytes.
    if (r.out.size() != size_t(kDvFrameBytes) * size_t(frames)) {
        r.exitCode = -1;
        r.err += "unexpected DV size " + std::to_string(r.out.size());
        return r;
    }
    std::ofstream out(path, std::ios::binary);
    out << typeOneDvAvi(r.out, frames);
    if (!out.flush())
        r.exitCode = -1;
    // The DV bytes are dropped, so the result carries only the tool's messages and its exit code.
    r.out.clear();
    return r;
}

}  // namespace qltest
