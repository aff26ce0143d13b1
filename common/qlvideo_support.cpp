/*
 * Backs the header's page-mapped buffer with ql::allocatePages and ql::freePages. It keeps the
 * mapped capacity separate from the size in use, and converts between UTF-16 and UTF-8 text
 * through the platform encoding helpers.
 */
#include "common/qlvideo_support.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/kernel/directio.h"
#include "platform/text/encoding.h"

cVirtualAllocBuffer::cVirtualAllocBuffer(size_t n)
{
    TryResize(n);
}

cVirtualAllocBuffer::cVirtualAllocBuffer(const cVirtualAllocBuffer& other)
{
    // TryResize is used rather than Resize, so a failed mapping leaves an empty copy instead of
    // throwing.
    if (other.m_size && TryResize(other.m_size))
        std::memcpy(m_data, other.m_data, other.m_size);
}

cVirtualAllocBuffer& cVirtualAllocBuffer::operator=(const cVirtualAllocBuffer& other)
{
    // A buffer assigned to itself matches on both fields, so it keeps its block and skips the
    // copy.
    if (m_data == other.m_data && m_size == other.m_size)
        return *this;
    Resize(other.m_size);
    if (other.m_size)
        std::memcpy(m_data, other.m_data, other.m_size);
    return *this;
}

cVirtualAllocBuffer::cVirtualAllocBuffer(cVirtualAllocBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0))
{
}

cVirtualAllocBuffer& cVirtualAllocBuffer::operator=(cVirtualAllocBuffer&& other) noexcept
{
    if (this != &other) {
        Free();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

void cVirtualAllocBuffer::Resize(size_t n)
{
    if (!TryResize(n))
        throw std::bad_alloc();
}

bool cVirtualAllocBuffer::TryResize(size_t n)
{
    if (n > m_capacity) {
        // The new block is mapped before the old one is freed, so a failed mapping leaves data,
        // size and capacity untouched.
        void* block = ql::allocatePages(n);
        if (!block)
            return false;
        Free();
        m_data = block;
        m_capacity = n;
    }
    // Shrinking only lowers the size. After 100 and then 10, growing back to 100 fits the capacity
    // and reuses the same block.
    m_size = n;
    return true;
}

void cVirtualAllocBuffer::Free()
{
    ql::freePages(m_data, m_capacity);
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}

char* WideToAnsi(const std::u16string& text)
{
    const std::string utf8 = ql::utf16ToUtf8(text);
    char* block = new char[utf8.size() + 1];
    // Copies size + 1 bytes so the terminator comes along; empty text gives a one-byte block.
    std::memcpy(block, utf8.c_str(), utf8.size() + 1);
    return block;
}

std::u16string AnsiToWide(const char* text)
{
    if (!text)
        return {};
    return ql::utf8ToUtf16(text);
}
