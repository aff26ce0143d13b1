#pragma once
// Helpers the ".qlvideo" reader, writer and their users share: a page-aligned memory block for
// frame data, and the conversions between wide text (UTF-16) and this build's "ANSI" text (UTF-8).
#include <cstddef>
#include <cstdint>
#include <string>

// A block of page-aligned, zero-filled memory outside the heap, reused for every frame.
// Size() is what the owner asked for; the block may be larger after a shrinking Resize.
// Not thread-safe; one owner at a time.
class cVirtualAllocBuffer {
public:
    cVirtualAllocBuffer() = default;
    // A block of n bytes, or an empty buffer when the memory cannot be had (or n is 0).
    explicit cVirtualAllocBuffer(size_t n);
    ~cVirtualAllocBuffer() { Free(); }
    // A new block with the same bytes; empty when that allocation fails (no exception).
    cVirtualAllocBuffer(const cVirtualAllocBuffer& other);
    // Resize to the other's size (may throw std::bad_alloc), then copy its bytes.
    cVirtualAllocBuffer& operator=(const cVirtualAllocBuffer& other);
    cVirtualAllocBuffer(cVirtualAllocBuffer&& other) noexcept;
    cVirtualAllocBuffer& operator=(cVirtualAllocBuffer&& other) noexcept;

    // Growing allocates a new block and releases the old one (contents are not kept); shrinking
    // keeps the block. Throws std::bad_alloc when the new block cannot be had; the size becomes n.
    void Resize(size_t n);
    // The same rule; a failed allocation answers false and leaves the buffer as it was.
    bool TryResize(size_t n);
    void Free();

    void* Data() const { return m_data; }
    uint8_t* Bytes() const { return static_cast<uint8_t*>(m_data); }
    size_t Size() const { return m_size; }

private:
    void* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0; // bytes actually mapped
};

// The text as UTF-8 with its terminator, in a block from new[] that the caller frees with
// delete[]. Unpaired surrogates become U+FFFD, but those that hold a byte of a path that is not
// UTF-8 give that byte back (encoding.h).
char* WideToAnsi(const std::u16string& text);
// The whole terminated text as UTF-16; empty for null. A path that is not UTF-8 (a CP932 name)
// keeps its bytes, so that it opens after the round trip.
std::u16string AnsiToWide(const char* text);
