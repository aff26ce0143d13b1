#pragma once
// Andor TIFF recordings: one multi-page TIFF file, each page (IFD) one frame of uncompressed
// 16-bit grey samples, the first page's ImageDescription carrying "[Frame Rate]" ... "Average=".
// Our own small reader (no libtiff): only the tags a frame needs (256, 257, 270, 273, 279).
// Every count, offset and strip size read from the file is checked against the file's size
// before it is used, and a page chain that loops back is cut at the repeat.
// Objects are used by one thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/files.h"

class cTIFF;

// Byte-order tags of the template instances below ("II" and "MM").
struct cLitleEndian {
    static constexpr bool kBig = false;
};
struct cBigEndian {
    static constexpr bool kBig = true;
};

class iTIFF_HeaderInfo {
public:
    virtual ~iTIFF_HeaderInfo() = default;
    virtual bool IsValid() const = 0;
    virtual int64_t GetFirstIFDOffset() const = 0; // -1 when not valid
};

// The header of a closed or failed file.
class cTIFF_HeaderErrorInfo final : public iTIFF_HeaderInfo {
public:
    bool IsValid() const override { return false; }
    int64_t GetFirstIFDOffset() const override { return -1; }
};

template <class Order>
class cTIFF_HeaderInfo final : public iTIFF_HeaderInfo {
public:
    explicit cTIFF_HeaderInfo(const uint8_t (&header)[8]);
    bool IsValid() const override { return m_valid; }
    int64_t GetFirstIFDOffset() const override { return m_valid ? int64_t(m_firstIFD) : -1; }

private:
    bool m_valid = false;
    uint32_t m_firstIFD = 0;
};

// The tag table of one page.
class iTIFF_IFD {
public:
    virtual ~iTIFF_IFD() = default;
    // The entry's count; 0 when the page lacks the tag or its values do not lie in the file.
    virtual uint32_t GetCount(uint16_t tag) const = 0;
    // SHORT and LONG values as 32-bit integers (at most maxValues); false for a missing tag or
    // another type.
    virtual bool GetValues(uint16_t tag, uint32_t* destination, size_t maxValues) const = 0;
    // ASCII values as their bytes, the terminating NUL cut; false for a missing tag or another type.
    virtual bool GetText(uint16_t tag, std::string& text) const = 0;
};

class iTIFF_IFDSelector {
public:
    virtual ~iTIFF_IFDSelector() = default;
    // Selects page index (0 the first). False, selection unchanged, when the chain ends or loops
    // before it.
    virtual bool Select(unsigned index) = 0;
    // The selected page's table; null when it cannot be read.
    virtual std::unique_ptr<iTIFF_IFD> CreateIFD() = 0;
};

class iTIFF_IFDCounter {
public:
    virtual ~iTIFF_IFDCounter() = default;
    virtual unsigned Count(const cTIFF& file, const iTIFF_HeaderInfo& header) const = 0;
};

class iTIFF_CreatorOfIFDSelector {
public:
    virtual ~iTIFF_CreatorOfIFDSelector() = default;
    virtual std::unique_ptr<iTIFF_IFDSelector> CreateSelector(const cTIFF& file) const = 0;
};

class cTIFF {
public:
    cTIFF();
    virtual ~cTIFF();
    cTIFF(const cTIFF&) = delete;
    cTIFF& operator=(const cTIFF&) = delete;

    // False for a file that cannot be read, is no TIFF or has a wrong magic number; nothing
    // stays open then.
    bool Open(const std::u16string& path);
    bool Open(const char* ansiPath);
    // Allocates nothing, so that the destructor cannot fail.
    void Close() noexcept;

    bool IsOpen() const { return m_file.isOpen(); }
    bool IsBigEndian() const { return m_bigEndian; }
    uint64_t Size() const { return m_size; }
    const iTIFF_HeaderInfo& Header() const;
    unsigned CountPages() const;
    std::unique_ptr<iTIFF_IFDSelector> CreateSelector() const;

    // Exactly bytes at offset; false for a short read or a range outside the file.
    bool ReadAt(uint64_t offset, void* destination, size_t bytes) const;

private:
    ql::File m_file;
    uint64_t m_size = 0;
    bool m_bigEndian = false;
    std::unique_ptr<iTIFF_HeaderInfo> m_header; // null while closed
    std::unique_ptr<iTIFF_IFDCounter> m_counter;
    std::unique_ptr<iTIFF_CreatorOfIFDSelector> m_creator;
};

// Whether pages frames at rate frames per second (rate > 0) last at most ql::kMaxMediaLength in
// 100-ns units, so that every time derived from them is one: the source filter and the
// information loader refuse the same files.
bool AndorTimesFit(unsigned pages, double rate);

class cAndorTIFFMovie {
public:
    cAndorTIFFMovie() = default;
    virtual ~cAndorTIFFMovie() = default;

    cTIFF& File() { return m_file; }
    // After the file's Open: selects page 0 and needs a positive frame rate (0 would make the
    // frame duration infinite, so it is refused as well as a missing one) of at most 10^7 a
    // second (each frame lasts at least one 100 ns tick).
    bool Open();
    void Close();

    unsigned GetPageCount() const { return m_file.CountPages(); }
    // From the current page's description; -1 when it gives none.
    double GetFrameRate();
    int32_t GetImageWidth();
    int32_t GetImageHeight();
    // Copies page frame's strips into destination (at most destinationBytes; the rest is left
    // as it was). 16-bit samples of a big-endian file are swapped to the machine's order.
    // False, destination unchanged, when the page cannot be selected or its table read, or its
    // strips do not lie in the file.
    bool ReadFrame(unsigned frame, uint8_t* destination, size_t destinationBytes);

private:
    bool EnsureTable();
    int32_t FirstValue(uint16_t tag);

    cTIFF m_file;
    std::unique_ptr<iTIFF_IFDSelector> m_selector;
    std::unique_ptr<iTIFF_IFD> m_table;
};

// Frame rate in an Andor description: the number after the first "Average=" that follows the
// first "[Frame Rate]"; -1 when either is missing or no number follows.
double AndorFrameRateFromDescription(const std::string& description);
