/*
 * Builds a multi-page 16-bit grey TIFF in memory, in either byte order. It writes the header
 * first, with the first-IFD offset left as zero, and then every page's pixel strips. For each page
 * it then writes the tag values too long for an entry, followed by the IFD, and patches that IFD's
 * offset into the previous link slot. Out collects the bytes in the chosen order, and Entry holds
 * one tag before it is laid out. putTiff32 patches bytes in place, and writeTiff stores the result
 * on disk.
 */
#include "testsupport/tiff_writer.h"

#include <fstream>

namespace qltest {

namespace {

// Appends integers to bytes, most significant byte first when big, least significant first
// otherwise.
class Out {
public:
    explicit Out(bool big) : m_big(big) {}
    void u16(uint16_t v)
    {
        if (m_big) {
            bytes += char(v >> 8);
            bytes += char(v);
        } else {
            bytes += char(v);
            bytes += char(v >> 8);
        }
    }
    // The two 16-bit halves swap places with the byte order, so the full 32 bits come out in that
    // order.
    void u32(uint32_t v)
    {
        if (m_big) {
            u16(uint16_t(v >> 16));
            u16(uint16_t(v));
        } else {
            u16(uint16_t(v));
            u16(uint16_t(v >> 16));
        }
    }
    // The offset the next written byte will get, cut to 32 bits.
    uint32_t pos() const { return uint32_t(bytes.size()); }
    std::string bytes;

private:
    bool m_big;
};

// One IFD entry: type 3 (SHORT) and 4 (LONG) use values, and type 2 (ASCII) uses text.
struct Entry {
    uint16_t tag, type;
    std::vector<uint32_t> values; // SHORT/LONG
    std::string text;             // ASCII, NUL included
};

} // namespace

// For example, page 1, x 2, y 1 gives 1000 + 37 + 6 + 1 = 1044; large page numbers wrap modulo
// 65536.
uint16_t tiffSample(uint32_t page, uint32_t x, uint32_t y) { return uint16_t(page * 1000 + y * 37 + x * 3 + 1); }

// Overwrites four existing bytes; bytes must already hold at least offset + 4 of them.
void putTiff32(std::string& bytes, uint32_t offset, uint32_t value, bool bigEndian)
{
    for (int i = 0; i < 4; ++i) {
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        bytes[offset + i] = char(value >> shift);
    }
}

std::string tiffBytes(const TiffSpec& desc, std::vector<uint32_t>* ifdOffsets)
{
    // Empty samples make every pixel come from tiffSample.
    return tiffBytes(desc, {}, ifdOffsets);
}

std::string tiffBytes(const TiffSpec& desc, const std::vector<uint16_t>& samples, std::vector<uint32_t>* ifdOffsets)
{
    Out out(desc.bigEndian);
    out.bytes = desc.bigEndian ? "MM" : "II";
    out.u16(42);
    out.u32(0); // first IFD, patched below
    // A stripsPerPage of zero is taken as one strip.
    const uint32_t strips = desc.stripsPerPage ? desc.stripsPerPage : 1;
    // Integer division: height 3 in 2 strips gives 1 row per strip, and the last strip takes rows
    // 1 to 3.
    const uint32_t rowsPerStrip = desc.height / strips;
    std::vector<std::vector<uint32_t>> offsets(desc.pages), counts(desc.pages);
    size_t next = 0;
    // Samples are consumed page by page and row by row, so a non-empty samples must hold pages ×
    // height × width values.
    for (uint32_t p = 0; p < desc.pages; ++p)
        for (uint32_t s = 0; s < strips; ++s) {
            const uint32_t first = s * rowsPerStrip;
            const uint32_t last = s + 1 == strips ? desc.height : first + rowsPerStrip;
            offsets[p].push_back(out.pos());
            // Each 16-bit sample takes two bytes.
            counts[p].push_back((last - first) * desc.width * 2);
            for (uint32_t y = first; y < last; ++y)
                for (uint32_t x = 0; x < desc.width; ++x)
                    out.u16(samples.empty() ? tiffSample(p, x, y) : samples[next++]);
        }
    // With SHORT, values are cut to 16 bits when written.
    const uint16_t numberType = desc.shortTypes ? 3 : 4;
    // The header's first-IFD field sits at byte 4; after each IFD this moves to that IFD's
    // next-IFD field.
    uint32_t linkAt = 4;
    for (uint32_t p = 0; p < desc.pages; ++p) {
        std::vector<Entry> entries = {
            {256, numberType, {desc.width}, {}},
            {257, numberType, {desc.height}, {}},
            {258, 3, {16}, {}},
            {259, 3, {1}, {}},
            {262, 3, {1}, {}},
        };
        // ASCII counts include the terminating NUL, so one is appended.
        if (p == 0 && !desc.description.empty())
            entries.push_back({270, 2, {}, desc.description + '\0'});
        entries.push_back({273, numberType, offsets[p], {}});
        entries.push_back({278, numberType, {rowsPerStrip}, {}});
        entries.push_back({279, numberType, counts[p], {}});
        // Values longer than 4 bytes go before the IFD.
        std::vector<uint32_t> valueAt(entries.size(), 0);
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            // For example, two LONG strip offsets take 8 bytes and go out of line, while two
            // SHORTs take 4 and fit in the entry.
            const size_t size = e.type == 2 ? e.text.size() : e.values.size() * (e.type == 3 ? 2 : 4);
            if (size <= 4)
                continue;
            // TIFF requires value offsets to be even, so a pad byte is added when needed.
            if (out.pos() % 2)
                out.bytes += '\0';
            // A zero here means the value is inline; an out-of-line value can never sit at 0,
            // because the header comes first.
            valueAt[i] = out.pos();
            if (e.type == 2)
                out.bytes += e.text;
            else
                for (uint32_t v : e.values)
                    e.type == 3 ? out.u16(uint16_t(v)) : out.u32(v);
        }
        // The IFD itself must start on an even offset as well.
        if (out.pos() % 2)
            out.bytes += '\0';
        const uint32_t ifd = out.pos();
        if (ifdOffsets)
            ifdOffsets->push_back(ifd);
        putTiff32(out.bytes, linkAt, ifd, desc.bigEndian);
        out.u16(uint16_t(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            // Counts values, or characters including the NUL for ASCII.
            const uint32_t count = e.type == 2 ? uint32_t(e.text.size()) : uint32_t(e.values.size());
            out.u16(e.tag);
            out.u16(e.type);
            out.u32(count);
            const size_t start = out.bytes.size();
            if (valueAt[i])
                out.u32(valueAt[i]);
            else if (e.type == 2)
                out.bytes += e.text;
            else
                for (uint32_t v : e.values)
                    e.type == 3 ? out.u16(uint16_t(v)) : out.u32(v);
            // Zero-pads an inline value to the entry's full four bytes, left-justified.
            out.bytes.resize(start + 4, '\0');
        }
        linkAt = out.pos();
        // A zero link ends the chain unless a later page patches it.
        out.u32(0);
    }
    return out.bytes;
}

// Truncates any existing file; the result reflects the stream state after the write.
bool writeTiff(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(file);
}

} // namespace qltest
