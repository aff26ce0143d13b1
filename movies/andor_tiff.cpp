/*
 * Reads uncompressed multi-page TIFF recordings in either byte order. cTIFF opens the file and
 * reads its 8-byte header. By the header's first two bytes it creates the header, page-counter and
 * selector-factory objects, each templated on the byte order. A selector walks the chain of page
 * links to one page and parses that page's tag table into a cTIFF_IFD, whose getters read values
 * from the entry itself or from the file. cAndorTIFFMovie sits on top: it keeps a selector and the
 * table of the page last selected, takes the frame rate and picture size from that table, and
 * copies a page's strips into a caller's buffer.
 */
#include "movies/andor_tiff.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "common/qlvideo_support.h"
#include "platform/base/bytereader.h"
#include "platform/base/intmath.h"
#include "platform/base/neverdestroyed.h"
#include "platform/text/encoding.h"
#include "platform/text/numbers.h"

namespace {

constexpr uint16_t kTagImageDescription = 270;
constexpr uint16_t kTagImageWidth = 256;
constexpr uint16_t kTagImageLength = 257;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagStripByteCounts = 279;

// Byte order handed to ByteReader for every multi-byte read, taken from the tag type's kBig.
template <class Order>
constexpr std::endian kOrder = Order::kBig ? std::endian::big : std::endian::little;

// Bytes of one value of a TIFF 6.0 field type; 0 for an unknown type.
unsigned typeSize(uint16_t type)
{
    // Indexed by the entry's field type code; code 0 and codes past the table give 0, which
    // valuesInFile treats as values that cannot be located.
    static constexpr unsigned kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < std::size(kSizes) ? kSizes[type] : 0;
}

// Entry count of the IFD at offset and the offset of the next one.
template <class Order>
bool readLink(const cTIFF& file, uint32_t offset, uint16_t& entries, uint32_t& next)
{
    uint8_t raw[4];
    if (!file.ReadAt(offset, raw, 2))
        return false;
    entries = ql::ByteReader(raw, 2).u16(kOrder<Order>);
    // The link follows 2 bytes of count and 12 bytes per entry: offset 8 with 10 entries reads it
    // at 8 + 2 + 120 = 130. The sum is taken in 64 bits so it cannot wrap, and ReadAt refuses a
    // position past the end.
    if (!file.ReadAt(uint64_t(offset) + 2 + 12ull * entries, raw, 4))
        return false;
    next = ql::ByteReader(raw, 4).u32(kOrder<Order>);
    return true;
}

template <class Order>
class cTIFF_IFD final : public iTIFF_IFD {
public:
    // One 12-byte directory entry as parsed by CreateIFD; field keeps its 4 raw bytes so that
    // inline values can later be read in the file's order.
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        uint8_t field[4];    // the values themselves when they fit in 4 bytes
        uint32_t offset;     // else where they lie: the field read in the file's order
    };

    cTIFF_IFD(const cTIFF& file, std::vector<Entry> entries) : m_file(file), m_entries(std::move(entries)) {}

    uint32_t GetCount(uint16_t tag) const override
    {
        const Entry* e = find(tag);
        // An entry whose values would reach past the end of the file reports a count of 0, so
        // callers that size buffers by this count never ask for bytes the file lacks.
        return e && valuesInFile(*e) ? e->count : 0;
    }

    bool GetValues(uint16_t tag, uint32_t* destination, size_t maxValues) const override
    {
        const Entry* e = find(tag);
        if (!e || (e->type != 3 && e->type != 4) || !valuesInFile(*e))
            return false;
        // Only the first n values' bytes are read: asking for 1 value of a 100-entry LONG entry
        // reads 4 bytes, inline or at the entry's offset.
        const size_t n = std::min<size_t>(e->count, maxValues);
        std::vector<uint8_t> bytes;
        if (!valueBytes(*e, n * typeSize(e->type), bytes))
            return false;
        ql::ByteReader values(bytes);
        for (size_t i = 0; i < n; ++i)
            destination[i] = e->type == 3 ? values.u16(kOrder<Order>) : values.u32(kOrder<Order>);
        return values.ok();
    }

    bool GetText(uint16_t tag, std::string& text) const override
    {
        const Entry* e = find(tag);
        std::vector<uint8_t> bytes;
        if (!e || e->type != 2 || !valuesInFile(*e) || !valueBytes(*e, e->count, bytes))
            return false;
        text.assign(bytes.begin(), bytes.end());
        // Cuts at the first NUL, so any text after an embedded NUL is dropped along with the
        // terminator.
        text.resize(std::strlen(text.c_str()));
        return true;
    }

private:
    // Linear search that returns the first entry with the tag; later entries repeating the same
    // tag are never seen.
    const Entry* find(uint16_t tag) const
    {
        for (const Entry& e : m_entries)
            if (e.tag == tag)
                return &e;
        return nullptr;
    }
    uint64_t totalBytes(const Entry& e) const { return uint64_t(e.count) * typeSize(e.type); }
    bool valuesInFile(const Entry& e) const
    {
        const uint64_t bytes = totalBytes(e);
        // An unknown type has no size, so its values cannot be located at all.
        if (typeSize(e.type) == 0)
            return false;
        // Values of 4 bytes or fewer sit in the entry itself. Otherwise both the offset and the
        // length must fall inside the file, compared as bytes <= size - offset so that offset +
        // bytes cannot overflow.
        return bytes <= 4 || (e.offset <= m_file.Size() && bytes <= m_file.Size() - e.offset);
    }
    // The first bytes of the entry's values (already checked to lie in the file).
    bool valueBytes(const Entry& e, uint64_t bytes, std::vector<uint8_t>& out) const
    {
        // Callers pass at most totalBytes(e), so the inline copy never reads past the 4-byte
        // field.
        out.resize(size_t(bytes));
        if (totalBytes(e) <= 4)
            return ql::ByteReader(e.field, sizeof e.field).copyTo(out.data(), size_t(bytes));
        return m_file.ReadAt(e.offset, out.data(), out.size());
    }

    const cTIFF& m_file;
    std::vector<Entry> m_entries;
};

template <class Order>
class cTIFF_IFDSelector final : public iTIFF_IFDSelector {
public:
    cTIFF_IFDSelector(const cTIFF& file, uint32_t first) : m_file(file), m_first(first), m_selected(first) {}

    bool Select(unsigned index) override
    {
        // Walks index links from the first page, starting over on each call: Select(2) reads the
        // links of pages 0 and 1. seen holds every offset visited, so a chain that points back
        // fails instead of looping, and m_selected is written only after the whole walk succeeds.
        uint32_t offset = m_first;
        std::unordered_set<uint32_t> seen{offset};
        for (unsigned i = 0; i < index; ++i) {
            uint16_t entries = 0;
            uint32_t next = 0;
            // A next offset of 0 ends the chain, so asking for a page past the last one fails.
            if (!readLink<Order>(m_file, offset, entries, next) || next == 0 || !seen.insert(next).second)
                return false;
            offset = next;
        }
        m_selected = offset;
        return true;
    }

    std::unique_ptr<iTIFF_IFD> CreateIFD() override
    {
        uint8_t raw[2];
        if (!m_file.ReadAt(m_selected, raw, 2))
            return nullptr;
        const uint16_t count = ql::ByteReader(raw, 2).u16(kOrder<Order>);
        // count is at most 65535, so the table buffer is at most 786420 bytes, and ReadAt refuses
        // it if it would reach past the file.
        std::vector<uint8_t> bytes(size_t(count) * 12);
        if (!m_file.ReadAt(uint64_t(m_selected) + 2, bytes.data(), bytes.size()))
            return nullptr;
        ql::ByteReader table(bytes);
        std::vector<typename cTIFF_IFD<Order>::Entry> entries(count);
        for (auto& entry : entries) {
            entry.tag = table.u16(kOrder<Order>);
            entry.type = table.u16(kOrder<Order>);
            entry.count = table.u32(kOrder<Order>);
            // The same 4 bytes are used twice: read as a file-order offset for values stored
            // elsewhere, and copied raw for inline values.
            ql::ByteReader field = table.sub(4);
            entry.offset = field.slice(0, 4).u32(kOrder<Order>);
            field.copyTo(entry.field, sizeof entry.field);
        }
        if (!table.ok())
            return nullptr;
        return std::make_unique<cTIFF_IFD<Order>>(m_file, std::move(entries));
    }

private:
    const cTIFF& m_file;
    uint32_t m_first;
    uint32_t m_selected;
};

template <class Order>
class cTIFF_IFDCounter final : public iTIFF_IFDCounter {
public:
    unsigned Count(const cTIFF& file, const iTIFF_HeaderInfo& header) const override
    {
        if (!header.IsValid())
            return 0;
        // Counts each page whose link can be read. The loop stops at a zero next offset, at an
        // offset already visited, or at a link past the end of the file, so a damaged chain gives
        // the count of pages before the damage.
        unsigned pages = 0;
        uint32_t offset = uint32_t(header.GetFirstIFDOffset());
        std::unordered_set<uint32_t> seen;
        while (offset != 0 && seen.insert(offset).second) {
            uint16_t entries = 0;
            uint32_t next = 0;
            if (!readLink<Order>(file, offset, entries, next))
                break;
            ++pages;
            offset = next;
        }
        return pages;
    }
};

template <class Order>
class cTIFF_CreatorOfIFDSelector final : public iTIFF_CreatorOfIFDSelector {
public:
    std::unique_ptr<iTIFF_IFDSelector> CreateSelector(const cTIFF& file) const override
    {
        // A closed file reports the error header, so no selector is made for it.
        if (!file.Header().IsValid())
            return nullptr;
        return std::make_unique<cTIFF_IFDSelector<Order>>(file, uint32_t(file.Header().GetFirstIFDOffset()));
    }
};

} // namespace

template <class Order>
cTIFF_HeaderInfo<Order>::cTIFF_HeaderInfo(const uint8_t (&header)[8])
{
    // Header layout: 2-byte order mark, 16-bit magic 42, then the 32-bit offset of the first IFD,
    // all in the file's order.
    ql::ByteReader r(header, sizeof header);
    r.skip(2); // the byte-order mark the caller chose Order by
    m_valid = r.u16(kOrder<Order>) == 42;
    m_firstIFD = r.u32(kOrder<Order>);
}

// Explicit instances for both byte orders, since the constructor is defined only in this file.
template class cTIFF_HeaderInfo<cLitleEndian>;
template class cTIFF_HeaderInfo<cBigEndian>;

cTIFF::cTIFF() = default;

cTIFF::~cTIFF() { Close(); }

void cTIFF::Close() noexcept
{
    m_file.close();
    m_size = 0;
    // Dropping the header makes Header() report the closed state. The null counter and factory
    // make CountPages give 0 and CreateSelector give null.
    m_header.reset();
    m_counter.reset();
    m_creator.reset();
}

const iTIFF_HeaderInfo& cTIFF::Header() const
{
    // While no file is open, a shared header that always reports invalid is returned, so callers
    // get a reference in every state.
    static const ql::NeverDestroyed<cTIFF_HeaderErrorInfo> closed;
    if (m_header)
        return *m_header;
    return *closed;
}

bool cTIFF::Open(const char* ansiPath)
{
    if (!ansiPath)
        return false;
    // A path that converts to an empty string is refused before the wide overload is tried.
    const std::u16string wide = AnsiToWide(ansiPath);
    return !wide.empty() && Open(wide);
}

bool cTIFF::Open(const std::u16string& path)
{
    // Closes any file already open so the object can be reopened; each failure below closes again
    // so no half-open state remains.
    Close();
    const std::string native = ql::utf16ToUtf8(path);
    const std::optional<uint64_t> size = SUCCEEDED(m_file.open(native)) ? m_file.size() : std::nullopt;
    if (!size) {
        Close();
        return false;
    }
    // The size is taken once here; every later ReadAt and every bounds check in the page code
    // compares against it.
    m_size = *size;
    uint8_t header[8];
    if (!ReadAt(0, header, sizeof header)) {
        Close();
        return false;
    }
    // The first two bytes choose the byte order for all three helper objects; any other pair is
    // not a TIFF.
    if (header[0] == 'I' && header[1] == 'I') {
        m_bigEndian = false;
        m_header = std::make_unique<cTIFF_HeaderInfo<cLitleEndian>>(header);
        m_counter = std::make_unique<cTIFF_IFDCounter<cLitleEndian>>();
        m_creator = std::make_unique<cTIFF_CreatorOfIFDSelector<cLitleEndian>>();
    } else if (header[0] == 'M' && header[1] == 'M') {
        m_bigEndian = true;
        m_header = std::make_unique<cTIFF_HeaderInfo<cBigEndian>>(header);
        m_counter = std::make_unique<cTIFF_IFDCounter<cBigEndian>>();
        m_creator = std::make_unique<cTIFF_CreatorOfIFDSelector<cBigEndian>>();
    } else {
        Close();
        return false;
    }
    if (!m_header->IsValid()) {
        Close();
        return false;
    }
    return true;
}

bool cTIFF::ReadAt(uint64_t offset, void* destination, size_t bytes) const
{
    // Checks bytes <= m_size - offset rather than offset + bytes <= m_size so the sum cannot
    // overflow; offset 0 with bytes equal to the size is the largest read allowed.
    if (!m_file.isOpen() || offset > m_size || bytes > m_size - offset)
        return false;
    return SUCCEEDED(m_file.readAt(destination, bytes, offset));
}

unsigned cTIFF::CountPages() const { return m_counter ? m_counter->Count(*this, Header()) : 0; }

std::unique_ptr<iTIFF_IFDSelector> cTIFF::CreateSelector() const
{
    return m_creator ? m_creator->CreateSelector(*this) : nullptr;
}

double AndorFrameRateFromDescription(const std::string& description)
{
    const size_t section = description.find("[Frame Rate]");
    if (section == std::string::npos)
        return -1;
    static constexpr char kAverage[] = "Average=";
    // The search starts at the section header, so an "Average=" before it is not seen. A
    // description with "[Frame Rate]" and later "Average=25.5" gives 25.5.
    const size_t average = description.find(kAverage, section);
    if (average == std::string::npos)
        return -1;
    const auto rate = ql::parseDouble(std::string_view(description).substr(average + std::strlen(kAverage)));
    return rate.parsed ? rate.value : -1;
}

bool AndorTimesFit(unsigned pages, double rate)
{
    // Total length in 100 ns ticks is pages * 10^7 / rate: 1000 pages at 25 frames a second give 4
    // * 10^8 ticks. A zero, negative or NaN rate fails the first test, so the division is never
    // done with it.
    return rate > 0 && double(pages) * 1e7 / rate <= double(ql::kMaxMediaLength);
}

bool cAndorTIFFMovie::Open()
{
    m_table.reset();
    m_selector = m_file.CreateSelector();
    if (!m_selector || !m_selector->Select(0))
        return false;
    // CreateIFD may give null; GetFrameRate then retries through EnsureTable and gives -1 if it
    // still cannot read the table.
    m_table = m_selector->CreateIFD();
    // The source filter times each frame in whole 100 ns ticks: a rate above 10^7 a second would
    // give frames of no length, so every door refuses it here.
    const double rate = GetFrameRate();
    // A rate of 2 * 10^7 gives 0.5, which truncates to 0 and is refused; a rate of 10^7 gives
    // exactly 1 and passes.
    return rate > 0 && std::trunc(1e7 / rate) >= 1;
}

void cAndorTIFFMovie::Close()
{
    m_table.reset();
    m_selector.reset();
    m_file.Close();
}

bool cAndorTIFFMovie::EnsureTable()
{
    // Rebuilds page 0's table only when none is kept. After ReadFrame the kept table is that of
    // the frame read, so width, height and frame rate then come from that page.
    if (!m_table && m_selector && m_selector->Select(0))
        m_table = m_selector->CreateIFD();
    return m_table != nullptr;
}

double cAndorTIFFMovie::GetFrameRate()
{
    std::string description;
    if (!EnsureTable() || !m_table->GetText(kTagImageDescription, description))
        return -1;
    return AndorFrameRateFromDescription(description);
}

int32_t cAndorTIFFMovie::FirstValue(uint16_t tag)
{
    uint32_t value = 0;
    if (!EnsureTable() || !m_table->GetValues(tag, &value, 1) || value > uint32_t(INT32_MAX))
        return 0;
    return int32_t(value);
}

int32_t cAndorTIFFMovie::GetImageWidth() { return FirstValue(kTagImageWidth); }
int32_t cAndorTIFFMovie::GetImageHeight() { return FirstValue(kTagImageLength); }

bool cAndorTIFFMovie::ReadFrame(unsigned frame, uint8_t* destination, size_t destinationBytes)
{
    // The old table goes first, so no other page's table stays after a failed selection or parse;
    // EnsureTable later goes back to page 0.
    m_table.reset();
    if (!m_selector || !m_selector->Select(frame))
        return false;
    m_table = m_selector->CreateIFD();
    if (!m_table)
        return false;
    const uint32_t strips = m_table->GetCount(kTagStripOffsets);
    // A strip list larger than the file cannot be genuine; this also bounds the allocations.
    if (strips == 0 || strips > m_file.Size() || m_table->GetCount(kTagStripByteCounts) < strips)
        return false;
    std::vector<uint32_t> offsets(strips), counts(strips);
    if (!m_table->GetValues(kTagStripOffsets, offsets.data(), strips) ||
        !m_table->GetValues(kTagStripByteCounts, counts.data(), strips))
        return false;
    // Each strip is checked in the subtraction form, so offset + count cannot overflow.
    for (uint32_t i = 0; i < strips; ++i)
        if (offsets[i] > m_file.Size() || counts[i] > m_file.Size() - offsets[i])
            return false;
    // Read whole into a scratch copy first so that a failing read leaves the destination as it was.
    std::vector<uint8_t> frameBytes(destinationBytes);
    size_t filled = 0;
    // Strips are laid end to end in order until the destination is full; the last one is cut short
    // and any later strips are not read. With counts 4000 and 4000 and destinationBytes 6000, the
    // second strip gives only 2000 bytes.
    for (uint32_t i = 0; i < strips && filled < destinationBytes; ++i) {
        const size_t take = std::min<size_t>(counts[i], destinationBytes - filled);
        if (!m_file.ReadAt(offsets[i], frameBytes.data() + filled, take))
            return false;
        filled += take;
    }
    // Each pair of bytes is swapped when the file's order differs from the machine's: a big-endian
    // 0x12 0x34 becomes 0x34 0x12 on a little-endian machine. An odd final byte stays as it is.
    if (m_file.IsBigEndian() != (std::endian::native == std::endian::big))
        for (size_t i = 0; i + 1 < filled; i += 2)
            std::swap(frameBytes[i], frameBytes[i + 1]);
    // A picture without samples may come with no destination at all.
    if (filled > 0)
        std::memcpy(destination, frameBytes.data(), filled);
    return true;
}
