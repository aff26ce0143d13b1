/*
 * Keeps a .qlvideo file's named metadata items as a list of their byte images, and moves that list
 * to and from the file's type-2 record. The Write overloads remove every item of a name and then
 * append a freshly built image. The Read overloads find the first item of the name, check its type
 * and decode the value behind the 24-byte item header. Parse rebuilds the list from a record,
 * re-packing text items and rejecting damaged ones. Serialise emits the same layout that Parse
 * reads, sized by RecordSize.
 */
#include "common/qlvideo_metadata.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>

#include "common/qlvideo_format.h"
#include "platform/base/bytereader.h"
#include "platform/base/diagnostics.h"
#include "platform/text/encoding.h"

namespace {

// Size of the name field; a name must leave room inside it for its zero terminator.
constexpr size_t kNameBytes = 16;
// Largest storable text: the largest text item holds 256 units, one of which is the terminator.
constexpr uint32_t kMaxTextUnits = 255;

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// A null name and any name of 16 bytes or more are rejected, so every stored name ends with a zero
// inside its field.
bool isStorableName(const char* name) { return name && std::strlen(name) < kNameBytes; }

bool nameEquals(const std::vector<uint8_t>& item, const char* name)
{
    // The name sits at offset 8, after the two u32 fields; limiting strncmp to 16 bytes keeps the
    // comparison inside the field.
    return std::strncmp(reinterpret_cast<const char*>(item.data() + 8), name, kNameBytes) == 0;
}

uint32_t itemType(const std::vector<uint8_t>& item) { return ql::ByteReader(item).u32le(); }

// An item's value, after its header. Items in the list are whole: the value is there.
ql::ByteReader valueOf(const std::vector<uint8_t>& item)
{
    constexpr size_t kHeader = cqlVideoMetadata1::kItemHeaderSize;
    return ql::ByteReader(item).slice(kHeader, item.size() - kHeader);
}

// `units` UTF-16 units as stored, terminator and padding included.
std::u16string readUnits(ql::ByteReader& r, size_t units)
{
    // Reads every unit of the value, trailing zeros included; callers cut at the first zero
    // themselves.
    std::u16string text(units, u'\0');
    for (char16_t& unit : text)
        unit = r.u16le();
    return text;
}

// An item's file image: the header with the name's bytes, then the value; the rest zeros.
std::vector<uint8_t> makeItem(std::string_view name, uint32_t type, const void* value, size_t valueBytes)
{
    // The image starts as all zeros, so a name copied without its terminator, and a value shorter
    // than the item, stay zero-terminated and padded. valueBytes must fit in ItemSize(type) - 24;
    // callers ensure this through TextTypeFor (a 31-unit text, 62 bytes, goes into the 64 value
    // bytes of kText32).
    std::vector<uint8_t> item(cqlVideoMetadata1::ItemSize(type), 0);
    put32(item.data(), type);
    put32(item.data() + 4, static_cast<uint32_t>(item.size()));
    std::memcpy(item.data() + 8, name.data(), name.size());
    std::memcpy(item.data() + cqlVideoMetadata1::kItemHeaderSize, value, valueBytes);
    return item;
}

bool isTextType(uint32_t type)
{
    return type >= cqlVideoMetadata1::kText32 && type <= cqlVideoMetadata1::kText256;
}

size_t textUnitsOfType(uint32_t type)
{
    // Example: kText32 is 88 bytes, so it holds (88 - 24) / 2 = 32 units, terminator included.
    return (cqlVideoMetadata1::ItemSize(type) - cqlVideoMetadata1::kItemHeaderSize) / 2;
}

// A typed read met an item of another type: reported to the debug output, never as a box,
// since readers run on library threads.
void reportWrongType(const char* call, const char* name)
{
    std::string text = call;
    text += ": 型が違います。 (";
    text += name;
    text += ")";
    ql::outputDebugString(text);
}

} // namespace

uint32_t cqlVideoMetadata1::ItemSize(uint32_t type)
{
    switch (type) {
    // Each size is the 24-byte header plus the value: 4 bytes for an i32, 8 for a double, and 64,
    // 128, 256 or 512 bytes for the texts.
    case kInt: return 28;
    case kDouble: return 32;
    case kText32: return 88;
    case kText64: return 152;
    case kText128: return 280;
    case kText256: return 536;
    default: return 0;
    }
}

uint32_t cqlVideoMetadata1::TextTypeFor(size_t units)
{
    // The strict comparisons keep one unit for the terminator: 31 units fit kText32, 32 units need
    // kText64, 255 units fit kText256, and 256 units answer 0.
    if (units < 32)
        return kText32;
    if (units < 64)
        return kText64;
    if (units < 128)
        return kText128;
    if (units <= kMaxTextUnits)
        return kText256;
    return 0;
}

const cqlVideoMetadata1::Item* cqlVideoMetadata1::Find(const char* name) const
{
    // Answers null for a name that could never have been stored, before any comparison is made.
    if (!isStorableName(name))
        return nullptr;
    // Returns the first match in list order. Parse does not merge equal names, so a parsed list
    // may hold more than one item of a name.
    for (const Item& item : m_items) {
        if (nameEquals(item, name))
            return &item;
    }
    return nullptr;
}

void cqlVideoMetadata1::Remove(const char* name)
{
    std::erase_if(m_items, [name](const Item& item) { return nameEquals(item, name); });
}

bool cqlVideoMetadata1::Append(const char* name, uint32_t type, const void* value, size_t valueBytes)
{
    // Always succeeds: callers have already checked the name and chosen a type whose value fits.
    m_items.push_back(makeItem(name, type, value, valueBytes));
    return true;
}

bool cqlVideoMetadata1::Exists(const char* name) const { return Find(name) != nullptr; }

bool cqlVideoMetadata1::Read(const char* name, char16_t* text, int maxChars) const
{
    const Item* item = Find(name);
    if (!item || !text || maxChars < 1)
        return false;
    // Any of the four text types is accepted; only their value sizes differ.
    if (!isTextType(itemType(*item))) {
        reportWrongType("cqlVideoMetadata1::Read(LPCSTR,LPWSTR,int)", name);
        return false;
    }
    ql::ByteReader value = valueOf(*item);
    std::u16string stored = readUnits(value, textUnitsOfType(itemType(*item)));
    // Cuts at the first zero. Stored texts always contain one, since Parse rejects texts without
    // it and makeItem leaves room for it.
    stored.resize(std::char_traits<char16_t>::length(stored.c_str()));
    // maxChars - 1 leaves room for the terminator written below; with maxChars 1, nothing is
    // copied and the result is an empty string.
    const std::u16string cut = ql::truncateUtf16ToUnits(stored, static_cast<size_t>(maxChars) - 1);
    std::memcpy(text, cut.data(), cut.size() * 2);
    text[cut.size()] = 0;
    return true;
}

bool cqlVideoMetadata1::Read(const char* name, double& value) const
{
    const Item* item = Find(name);
    if (!item)
        return false;
    if (itemType(*item) != kDouble) {
        reportWrongType("cqlVideoMetadata1::Read(LPCSTR,double&)", name);
        return false;
    }
    // The eight stored bytes are reinterpreted as the double's bit pattern, just as Write stored
    // them.
    value = std::bit_cast<double>(valueOf(*item).u64le());
    return true;
}

bool cqlVideoMetadata1::Read(const char* name, int& value) const
{
    const Item* item = Find(name);
    if (!item)
        return false;
    if (itemType(*item) != kInt) {
        reportWrongType("cqlVideoMetadata1::Read(LPCSTR,int&)", name);
        return false;
    }
    value = valueOf(*item).i32le();
    return true;
}

bool cqlVideoMetadata1::Write(const char* name, const char16_t* text)
{
    if (!isStorableName(name) || !text)
        return false;
    const size_t units = std::char_traits<char16_t>::length(text);
    const uint32_t type = TextTypeFor(units);
    // Removal comes before the size check, so a text too long to store still clears the value it
    // would have replaced.
    Remove(name);
    if (type == 0)
        return false;
    return Append(name, type, text, units * 2);
}

bool cqlVideoMetadata1::Write(const char* name, double value)
{
    if (!isStorableName(name))
        return false;
    Remove(name);
    return Append(name, kDouble, &value, sizeof value);
}

bool cqlVideoMetadata1::Write(const char* name, int value)
{
    if (!isStorableName(name))
        return false;
    // Copied to int32_t so that exactly the four value bytes of a kInt item are written.
    const int32_t v = value;
    Remove(name);
    return Append(name, kInt, &v, sizeof v);
}

bool cqlVideoMetadata1::Parse(const void* record, size_t bytes)
{
    // Cleared first so that every failure below leaves the list empty.
    Clear();
    if (!record)
        return false;
    ql::ByteReader whole(record, bytes);
    const uint32_t recordType = whole.u32le();
    const uint32_t size = whole.u32le();
    if (!whole.ok() || recordType != kqlVideoMetadataRecordType || size < kRecordHeaderSize)
        return false;
    // Items are read only within the record's declared size; a size beyond the supplied bytes
    // fails the check that follows.
    ql::ByteReader r = whole.sub(size - kRecordHeaderSize);
    if (!r.ok())
        return false;

    std::vector<Item> items;
    while (r.remaining() > 0) {
        // A view from this item onward, taken before the type and size are consumed from r.
        ql::ByteReader item = r.slice(r.position(), r.remaining());
        const uint32_t type = r.u32le();
        const uint32_t itemSize = r.u32le();
        // A size below 8, including 0, cannot hold its own two fields; skip moves r to the next
        // item and fails when the item runs past the record.
        if (!r.ok() || itemSize < 8 || !r.skip(itemSize - 8))
            return false;
        const uint32_t needed = ItemSize(type);
        // Unknown types are dropped, and r has already moved past them.
        if (needed == 0)
            continue;
        if (itemSize < needed)
            return false;
        // Only the bytes of the type's own size are used; any extra bytes that the stored size
        // claims are dropped.
        item = item.sub(needed);
        item.skip(8);
        std::string_view name = item.chars(kNameBytes);
        const size_t nameEnd = name.find('\0');
        // A name with no zero in its 16 bytes marks the record as damaged.
        if (nameEnd == std::string_view::npos)
            return false;
        name = name.substr(0, nameEnd);
        if (isTextType(type)) {
            const std::u16string text = readUnits(item, textUnitsOfType(type));
            const size_t length = std::char_traits<char16_t>::length(text.c_str());
            // A text without a terminator fills all of its units, which counts as damage.
            if (length == text.size())
                return false;
            // The text is re-packed in the smallest type that holds it: a kText256 item holding 10
            // units comes back as an 88-byte kText32 item.
            items.push_back(makeItem(name, TextTypeFor(length), text.data(), length * 2));
        } else {
            // Kept as stored, its size field set to its type's.
            const std::span<const uint8_t> image = item.bytes();
            Item copy(image.begin(), image.end());
            // Needed because the stored size may be larger than the bytes kept.
            put32(copy.data() + 4, needed);
            items.push_back(std::move(copy));
        }
    }
    // The list is replaced only after the whole record has parsed.
    m_items = std::move(items);
    return true;
}

uint32_t cqlVideoMetadata1::RecordSize() const
{
    uint32_t size = kRecordHeaderSize;
    for (const Item& item : m_items)
        size += static_cast<uint32_t>(item.size());
    return size;
}

cVirtualAllocBuffer cqlVideoMetadata1::Serialise() const
{
    cVirtualAllocBuffer block(RecordSize());
    // When allocation fails, the empty block is returned without anything being written.
    if (!block.Data())
        return block;
    uint8_t* p = block.Bytes();
    put32(p, kqlVideoMetadataRecordType);
    // The size field counts the record header itself, which is the layout Parse expects.
    put32(p + 4, RecordSize());
    size_t pos = kRecordHeaderSize;
    for (const Item& item : m_items) {
        std::memcpy(p + pos, item.data(), item.size());
        pos += item.size();
    }
    return block;
}
