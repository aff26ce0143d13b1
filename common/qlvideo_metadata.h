#pragma once
// The typed key/value store of a ".qlvideo" file (the type-2 record of its record area).
// Items keep their insertion order; each is held as its file image: {u32 type, u32 size,
// char name[16], value}. Names are UTF-8, at most 15 bytes, compared case-sensitively.
//
// Item types: 1 i32 (28 bytes), 2 double (32), 3..6 text of fewer than 32/64/128/256 UTF-16
// units (88/152/280/536 bytes). A text write takes the smallest type that holds the text.
//
// Not thread-safe: one thread at a time (the writer's producer fills it before the writer runs).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/qlvideo_support.h"

class iqlVideoMetadataReader1 {
public:
    // True when an item of that name exists (any type).
    virtual bool Exists(const char* name) const = 0;
    // Copies at most maxChars - 1 units of a text item and a terminator (never half a surrogate
    // pair). False when there is no such item, the item is not a text, or maxChars < 1.
    virtual bool Read(const char* name, char16_t* text, int maxChars) const = 0;
    // False when there is no such item or it is not a double (2) / an integer (1) item.
    virtual bool Read(const char* name, double& value) const = 0;
    virtual bool Read(const char* name, int& value) const = 0;

protected:
    ~iqlVideoMetadataReader1() = default;
};

class iqlVideoMetadataWriter1 {
public:
    // Each write first removes every item of that name, then appends the new item. A name of 16
    // bytes or more changes nothing and answers false. A text of 256 units or more is not stored
    // but still removes the name (answering false), so no reader sees the value it replaced.
    virtual bool Write(const char* name, const char16_t* text) = 0;
    virtual bool Write(const char* name, double value) = 0;
    virtual bool Write(const char* name, int value) = 0;

protected:
    ~iqlVideoMetadataWriter1() = default;
};

class cqlVideoMetadata1 : public iqlVideoMetadataReader1, public iqlVideoMetadataWriter1 {
public:
    enum : uint32_t { kInt = 1, kDouble = 2, kText32 = 3, kText64 = 4, kText128 = 5, kText256 = 6 };
    static constexpr uint32_t kItemHeaderSize = 24; // type, size, name[16]
    static constexpr uint32_t kRecordHeaderSize = 8;

    cqlVideoMetadata1() = default;
    cqlVideoMetadata1(const cqlVideoMetadata1&) = delete;
    cqlVideoMetadata1& operator=(const cqlVideoMetadata1&) = delete;
    virtual ~cqlVideoMetadata1() = default;

    bool Exists(const char* name) const override;
    bool Read(const char* name, char16_t* text, int maxChars) const override;
    bool Read(const char* name, double& value) const override;
    bool Read(const char* name, int& value) const override;

    bool Write(const char* name, const char16_t* text) override;
    bool Write(const char* name, double value) override;
    bool Write(const char* name, int value) override;

    void Clear() { m_items.clear(); }
    size_t Count() const { return m_items.size(); }

    // Replaces the list with the items of a metadata record of `bytes` bytes ({type 2, size,
    // items}). Unknown item types are skipped; text items are stored again in the smallest type
    // that holds their text. A damaged record (a size that is 0, too small for its type or runs
    // past the record, a name or text without terminator) answers false and leaves the list empty.
    bool Parse(const void* record, size_t bytes);

    // The whole record ({2, RecordSize(), items}) in a new block; empty when the memory cannot be had.
    cVirtualAllocBuffer Serialise() const;
    // 8 + the items' sizes.
    uint32_t RecordSize() const;

    // The size of an item of type 1..6; 0 for other types.
    static uint32_t ItemSize(uint32_t type);
    // The text type for a text of `units` UTF-16 units; 0 when it does not fit any.
    static uint32_t TextTypeFor(size_t units);

private:
    using Item = std::vector<uint8_t>;
    const Item* Find(const char* name) const;
    void Remove(const char* name);
    bool Append(const char* name, uint32_t type, const void* value, size_t valueBytes);

    std::vector<Item> m_items;
};
