#include "common/qlvideo_metadata.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "common/qlvideo_format.h"
#include "platform/base/diagnostics.h"
#include "platform/text/encoding.h"

namespace {

constexpr size_t kNameBytes = 16;
constexpr uint32_t kMaxTextUnits = 255;

uint32_t get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

bool isStorableName(const char* name) { return name && std::strlen(name) < kNameBytes; }

bool nameEquals(const std::vector<uint8_t>& item, const char* name)
{
    return std::strncmp(reinterpret_cast<const char*>(item.data() + 8), name, kNameBytes) == 0;
}

uint32_t itemType(const std::vector<uint8_t>& item) { return get32(item.data()); }

bool isTextType(uint32_t type)
{
    return type >= cqlVideoMetadata1::kText32 && type <= cqlVideoMetadata1::kText256;
}

size_t textUnitsOfType(uint32_t type)
{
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
    if (!isStorableName(name))
        return nullptr;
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
    Item item(ItemSize(type), 0);
    put32(item.data(), type);
    put32(item.data() + 4, static_cast<uint32_t>(item.size()));
    std::memcpy(item.data() + 8, name, std::strlen(name));
    std::memcpy(item.data() + kItemHeaderSize, value, valueBytes);
    m_items.push_back(std::move(item));
    return true;
}

bool cqlVideoMetadata1::Exists(const char* name) const { return Find(name) != nullptr; }

bool cqlVideoMetadata1::Read(const char* name, char16_t* text, int maxChars) const
{
    const Item* item = Find(name);
    if (!item || !text || maxChars < 1)
        return false;
    if (!isTextType(itemType(*item))) {
        reportWrongType("cqlVideoMetadata1::Read(LPCSTR,LPWSTR,int)", name);
        return false;
    }
    std::u16string stored(textUnitsOfType(itemType(*item)), u'\0');
    std::memcpy(stored.data(), item->data() + kItemHeaderSize, stored.size() * 2);
    stored.resize(std::char_traits<char16_t>::length(stored.c_str()));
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
    std::memcpy(&value, item->data() + kItemHeaderSize, sizeof value);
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
    int32_t v;
    std::memcpy(&v, item->data() + kItemHeaderSize, sizeof v);
    value = v;
    return true;
}

bool cqlVideoMetadata1::Write(const char* name, const char16_t* text)
{
    if (!isStorableName(name) || !text)
        return false;
    const size_t units = std::char_traits<char16_t>::length(text);
    const uint32_t type = TextTypeFor(units);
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
    const int32_t v = value;
    Remove(name);
    return Append(name, kInt, &v, sizeof v);
}

bool cqlVideoMetadata1::Parse(const void* record, size_t bytes)
{
    Clear();
    const auto* p = static_cast<const uint8_t*>(record);
    if (!p || bytes < kRecordHeaderSize)
        return false;
    const uint32_t size = get32(p + 4);
    if (get32(p) != kqlVideoMetadataRecordType || size < kRecordHeaderSize || size > bytes)
        return false;

    std::vector<Item> items;
    size_t pos = kRecordHeaderSize;
    while (pos < size) {
        const size_t left = size - pos;
        if (left < 8)
            return false;
        const uint32_t type = get32(p + pos);
        const uint32_t itemSize = get32(p + pos + 4);
        if (itemSize < 8 || itemSize > left)
            return false;
        const uint32_t needed = ItemSize(type);
        if (needed != 0) {
            if (itemSize < needed)
                return false;
            const uint8_t* item = p + pos;
            if (std::memchr(item + 8, 0, kNameBytes) == nullptr)
                return false;
            const char* name = reinterpret_cast<const char*>(item + 8);
            Item copy(needed, 0);
            std::memcpy(copy.data(), item, needed);
            if (isTextType(type)) {
                const size_t units = textUnitsOfType(type);
                std::u16string text(units, u'\0');
                std::memcpy(text.data(), item + kItemHeaderSize, units * 2);
                const size_t length = std::char_traits<char16_t>::length(text.c_str());
                if (length == units)
                    return false;
                copy.assign(ItemSize(TextTypeFor(length)), 0);
                put32(copy.data(), TextTypeFor(length));
                put32(copy.data() + 4, static_cast<uint32_t>(copy.size()));
                std::memcpy(copy.data() + 8, name, std::strlen(name));
                std::memcpy(copy.data() + kItemHeaderSize, text.data(), length * 2);
            } else {
                put32(copy.data() + 4, needed);
            }
            items.push_back(std::move(copy));
        }
        pos += itemSize;
    }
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
    if (!block.Data())
        return block;
    uint8_t* p = block.Bytes();
    put32(p, kqlVideoMetadataRecordType);
    put32(p + 4, RecordSize());
    size_t pos = kRecordHeaderSize;
    for (const Item& item : m_items) {
        std::memcpy(p + pos, item.data(), item.size());
        pos += item.size();
    }
    return block;
}
