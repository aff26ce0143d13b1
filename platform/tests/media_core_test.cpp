// Media types, samples and the allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/media/mediatype.h"
#include "platform/media/sample.h"
#include "testsupport/blocking_call.h"
#include "platform/media/systemfilters.h"

using namespace ql::media;

TEST(MediaTypes, PublicValuesAndTheFourccRule)
{
    // Values that files and other programs hold.
    EXPECT_EQ(ql::guidToString(MEDIATYPE_Video), "{73646976-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(ql::guidToString(MEDIASUBTYPE_RGB32), "{E436EB7E-524F-11CE-9F53-0020AF0BA770}");
    EXPECT_EQ(ql::guidToString(MEDIASUBTYPE_RGB8), "{E436EB7A-524F-11CE-9F53-0020AF0BA770}");
    EXPECT_EQ(ql::guidToString(FORMAT_VideoInfo), "{05589F80-C356-11CE-BF01-00AA0055595A}");
    EXPECT_EQ(ql::guidToString(MEDIASUBTYPE_PCM), "{00000001-0000-0010-8000-00AA00389B71}");
    const GUID qlb8 = fourccSubtype(MAKEFOURCC('Q', 'L', 'B', '8'));
    EXPECT_EQ(ql::guidToString(qlb8), "{38424C51-0000-0010-8000-00AA00389B71}");
    // isFourccSubtype accepts any subtype on the FOURCC base, including UYVY, and rejects RGB24,
    // whose GUID is on the other base that the RGB32 and RGB8 strings show.
    EXPECT_TRUE(isFourccSubtype(qlb8));
    EXPECT_TRUE(isFourccSubtype(MEDIASUBTYPE_UYVY));
    EXPECT_FALSE(isFourccSubtype(MEDIASUBTYPE_RGB24));
    EXPECT_EQ(MEDIASUBTYPE_dvsd.Data1, MAKEFOURCC('d', 'v', 's', 'd'));
}

TEST(MediaTypes, VideoInfoLayout)
{
    // bmiColors at 88 is 48 plus the 40-byte BITMAPINFOHEADER. These fixed offsets let format
    // blocks written elsewhere be read in place.
    EXPECT_EQ(sizeof(VIDEOINFO), 1128u);
    EXPECT_EQ(offsetof(VIDEOINFO, bmiHeader), 48u);
    EXPECT_EQ(offsetof(VIDEOINFO, bmiColors), 88u);
}

TEST(MediaTypes, BitmapSubtypeAndSize)
{
    // Each row maps a bit count and compression to a subtype. 16 bits gives RGB555 uncompressed
    // and RGB565 with bitfields, a FOURCC compression gives its FOURCC subtype, and 12 bits
    // uncompressed has none, giving GUID_NULL.
    struct Row {
        WORD bits;
        DWORD compression;
        GUID subtype;
    };
    const Row rows[] = {
        {1, BI_RGB, MEDIASUBTYPE_RGB1},       {4, BI_RGB, MEDIASUBTYPE_RGB4},
        {8, BI_RGB, MEDIASUBTYPE_RGB8},       {16, BI_RGB, MEDIASUBTYPE_RGB555},
        {16, BI_BITFIELDS, MEDIASUBTYPE_RGB565}, {24, BI_RGB, MEDIASUBTYPE_RGB24},
        {32, BI_RGB, MEDIASUBTYPE_RGB32},     {16, MAKEFOURCC('U', 'Y', 'V', 'Y'), MEDIASUBTYPE_UYVY},
        {12, BI_RGB, GUID_NULL},
    };
    for (const Row& r : rows) {
        BITMAPINFOHEADER h{};
        h.biBitCount = r.bits;
        h.biCompression = r.compression;
        EXPECT_EQ(GetBitmapSubtype(&h), r.subtype) << r.bits << " " << r.compression;
    }
    BITMAPINFOHEADER h{};
    h.biWidth = 101;
    h.biHeight = -50;
    h.biBitCount = 24;
    // 101 pixels times 3 bytes is 303, padded to 304. The negative height still counts 50 rows, so
    // the size is 15200.
    EXPECT_EQ(GetBitmapSize(&h), 304u * 50u); // rows padded to 4 bytes, top-down counts too
    h.biWidth = 0x7FFFFFFF;
    h.biHeight = 0x7FFFFFFF;
    // 0x7FFFFFFF pixels at 3 bytes over 0x7FFFFFFF rows far exceeds 2 GiB, so the size is reported
    // as 0 rather than as a wrapped value.
    EXPECT_EQ(GetBitmapSize(&h), 0u); // beyond 2 GiB: refused, not wrapped
}

TEST(MediaTypes, CopiesOwnTheirFormatAndPartialTypesMatch)
{
    CMediaType a;
    a.SetType(&MEDIATYPE_Video);
    a.SetSubtype(&MEDIASUBTYPE_RGB24);
    a.SetFormatType(&FORMAT_VideoInfo);
    // The format block must exist before the width can be written into it.
    ASSERT_NE(a.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)), nullptr);
    reinterpret_cast<VIDEOINFOHEADER*>(a.Format())->bmiHeader.biWidth = 640;

    // The copy allocates its own format block. The pointers differ while == compares block
    // contents, so changing b's width breaks equality.
    CMediaType b(a);
    EXPECT_NE(b.Format(), a.Format());
    EXPECT_TRUE(a == b);
    reinterpret_cast<VIDEOINFOHEADER*>(b.Format())->bmiHeader.biWidth = 320;
    EXPECT_FALSE(a == b);

    // CreateMediaType returns a heap copy that carries the format block; it is freed with
    // DeleteMediaType.
    AM_MEDIA_TYPE* task = CreateMediaType(&a);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(videoInfo(*task)->bmiHeader.biWidth, 640);
    DeleteMediaType(task);

    // Only majortype is set, so the type is partial and MatchesPartial ignores the unset fields.
    // It matches a until subtype becomes RGB32, which differs from a's RGB24.
    CMediaType partial;
    partial.majortype = MEDIATYPE_Video;
    EXPECT_TRUE(partial.IsPartiallySpecified());
    EXPECT_TRUE(a.MatchesPartial(&partial));
    partial.subtype = MEDIASUBTYPE_RGB32;
    EXPECT_FALSE(a.MatchesPartial(&partial));

    // A block too short for its format type is not read as one.
    CMediaType shortBlock;
    shortBlock.SetFormatType(&FORMAT_VideoInfo);
    // 20 bytes is shorter than a VIDEOINFOHEADER, so videoInfo returns null instead of a pointer
    // into a truncated header.
    shortBlock.AllocFormatBuffer(20);
    EXPECT_EQ(videoInfo(shortBlock), nullptr);
}

TEST(MediaSample, TimesFlagsAndLength)
{
    auto allocator = ql::makeObject<CMemAllocator>();
    // Properties are buffer count, buffer size, alignment and prefix: here one 16-byte buffer.
    ALLOCATOR_PROPERTIES want{1, 16, 1, 0}, got{};
    ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);

    REFERENCE_TIME a = 0, b = 0;
    // A fresh sample has no time set.
    EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME start = 100;
    s->SetTime(&start, nullptr);
    // With only a start given, GetTime returns VFW_S_NO_STOP_TIME and reports the stop as start
    // plus one, so 100 gives 101.
    EXPECT_EQ(s->GetTime(&a, &b), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(b, 101);
    LONGLONG m1, m2;
    EXPECT_EQ(s->GetMediaTime(&m1, &m2), VFW_E_MEDIA_TIME_NOT_SET);
    // The actual length may equal the 16-byte buffer size but not exceed it.
    EXPECT_EQ(s->SetActualDataLength(17), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->SetActualDataLength(16), S_OK);
    s->SetDiscontinuity(TRUE);
    // There is only one buffer, so the next GetBuffer must return this same sample after release.
    s->Release();

    // Back in the pool with its properties cleared.
    ASSERT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(s->GetActualDataLength(), 0);
    s->Release();
}

TEST(MemAllocator, RefusesSizesBeyondItsLimit)
{
    auto allocator = ql::makeObject<CMemAllocator>();
    ALLOCATOR_PROPERTIES got{};
    struct Row {
        ALLOCATOR_PROPERTIES want;
        HRESULT expected;
    };
    // 23170 squared times 4 is 2147395600, just under 2^31. 0x40000 times 0x10000 is 2^34.
    // 0x7FFFF000 plus a 4096-byte page reaches 2^31 and is refused, while 0x7FFFE000 stays below.
    // 2^33/16385 gives 524256 buffers and is refused; 2^33/20544 gives 418123, which times 20544
    // stays under 2^33, and is accepted. The small row is repeated last so that Commit uses it.
    const Row rows[] = {
        {{1, 0x7FFFFFFF, 2, 0}, E_INVALIDARG}, // one buffer over the limit with its alignment
        {{0x40000, 0x10000, 1, 0}, E_INVALIDARG}, // a product over the limit
        {{2, 23170 * 23170 * 4, 1, 0}, S_OK},     // two of the largest pictures (a held one and the next)
        {{0, 16, 1, 0}, E_INVALIDARG},
        {{1, -5, 1, 0}, E_INVALIDARG},
        {{1, 16, 3, 0}, VFW_E_BADALIGN},
        {{2, 16, 16, 8}, S_OK},
        // Picture-sized buffers are placed in a page, which Commit allocates beside each of them.
        {{1, 0x7FFFF000, 1, 0}, E_INVALIDARG},
        {{1, 0x7FFFE000, 1, 0}, S_OK},
        {{LONG((size_t(1) << 33) / 16385), 16384, 1, 0}, E_INVALIDARG},
        {{LONG((size_t(1) << 33) / (16384 + 4096 + 64)), 16384, 1, 0}, S_OK},
        {{2, 16, 16, 8}, S_OK},
    };
    for (const Row& r : rows) {
        ALLOCATOR_PROPERTIES want = r.want;
        EXPECT_EQ(allocator->SetProperties(&want, &got), r.expected) << want.cBuffers << " x " << want.cbBuffer;
    }
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    // The last properties ask for 16-byte alignment, so the data pointer is a multiple of 16.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    ALLOCATOR_PROPERTIES again{1, 8, 1, 0};
    // Properties cannot change while the allocator is committed.
    EXPECT_EQ(allocator->SetProperties(&again, &got), VFW_E_ALREADY_COMMITTED);
    s->Release();
}

TEST(MemAllocator, DecommitWakesAWaiterAndSamplesOutliveIt)
{
    auto allocator = ql::makeObject<CMemAllocator>();
    ALLOCATOR_PROPERTIES want{1, 8, 1, 0}, got{};
    ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* held = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    IMediaSample* none = nullptr;
    // With the only buffer held, a NOWAIT request returns VFW_E_TIMEOUT at once.
    EXPECT_EQ(allocator->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

    HRESULT waited = S_OK;
    // Without NOWAIT the call waits, so it runs on the waiter's own thread while this thread
    // checks that it has not returned.
    qltest::BlockingCall waiter([&] {
        IMediaSample* s = nullptr;
        waited = allocator->GetBuffer(&s, nullptr, nullptr, 0);
    });
    EXPECT_TRUE(waiter.blocked()) << "no buffer is free";
    // Decommit ends the wait, and the waiter gets VFW_E_NOT_COMMITTED with no sample.
    allocator->Decommit();
    waiter.join();
    EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);

    // The allocator may go first; the sample keeps it until it is released.
    CMemAllocator* raw = allocator.get();
    // raw is used after the last outside reference is gone; Outstanding still counts the one held
    // sample.
    allocator.reset();
    EXPECT_EQ(raw->Outstanding(), 1);
    held->Release();
}

// A seek decommits and commits again: the same buffers come back, with a sample that was out
// over the decommit returned to the pool; other properties get buffers of their own size.
TEST(MemAllocator, KeepsBuffersAcrossDecommitUntilThePropertiesChange)
{
    auto allocator = ql::makeObject<CMemAllocator>();
    // Two 64-byte buffers aligned to 16.
    ALLOCATOR_PROPERTIES want{2, 64, 16, 0}, got{};
    ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    auto bufferOf = [](IMediaSample* s) {
        BYTE* p = nullptr;
        s->GetPointer(&p);
        return p;
    };
    IMediaSample* a = nullptr;
    IMediaSample* b = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&a, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(allocator->GetBuffer(&b, nullptr, nullptr, 0), S_OK);
    // Buffer addresses are compared as a set because the order in which they come back after the
    // recommit may differ.
    const std::set<BYTE*> first{bufferOf(a), bufferOf(b)};
    BYTE* const marked = bufferOf(a);
    std::memset(marked, 0x5A, 64);
    a->Release();
    ASSERT_EQ(allocator->Decommit(), S_OK);
    // While decommitted, GetBuffer fails with VFW_E_NOT_COMMITTED rather than a timeout.
    EXPECT_EQ(allocator->GetBuffer(&a, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
    b->Release(); // back while decommitted
    // The same properties again change nothing.
    ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ASSERT_EQ(allocator->GetBuffer(&a, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(allocator->GetBuffer(&b, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    EXPECT_EQ((std::set<BYTE*>{bufferOf(a), bufferOf(b)}), first);
    EXPECT_EQ(a->GetSize(), 64);
    // Never freed in between: what was written is still there.
    EXPECT_EQ(std::count(marked, marked + 64, BYTE(0x5A)), 64);
    a->Release();
    b->Release();

    // Bigger buffers after a change: every sample has the new size (none of the old kept).
    ASSERT_EQ(allocator->Decommit(), S_OK);
    // Three 4096-byte buffers. A fourth request below times out, showing that the count changed as
    // well as the size.
    ALLOCATOR_PROPERTIES bigger{3, 4096, 16, 0};
    ASSERT_EQ(allocator->SetProperties(&bigger, &got), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    std::vector<IMediaSample*> held(3);
    for (auto*& s : held) {
        ASSERT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
        EXPECT_EQ(s->GetSize(), 4096);
        // Writing all 4096 bytes of each sample checks that it really has a buffer of the new
        // size.
        std::memset(bufferOf(s), 0, 4096); // the whole buffer is ours
    }
    IMediaSample* extra = nullptr;
    EXPECT_EQ(allocator->GetBuffer(&extra, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    for (auto* s : held)
        s->Release();
    // Once all three are released, none is counted as outstanding.
    EXPECT_EQ(allocator->Outstanding(), 0);
}

TEST(MemAllocator, LentMemoryTravelsUntilTheSampleComesBack)
{
    auto allocator = ql::makeObject<CMemAllocator>();
    ALLOCATOR_PROPERTIES want{1, 64, 1, 0}, got{};
    ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    BYTE* own = nullptr;
    sample->GetPointer(&own);

    // A 1000-byte packet of 7s, larger than the sample's own 64-byte buffer. LendBuffer makes the
    // sample point at it with that size.
    std::vector<BYTE> packet(1000, 7);
    int returned = 0;
    // The callback counts returns. It must run once, when the last reference goes, not on each
    // Release.
    static_cast<CMediaSample*>(sample)->LendBuffer(packet.data(), 1000, [&] { ++returned; });
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    EXPECT_EQ(p, packet.data());
    EXPECT_EQ(sample->GetSize(), 1000);
    sample->AddRef();  // a second holder downstream
    sample->Release();
    EXPECT_EQ(returned, 0) << "still held";
    sample->Release();
    EXPECT_EQ(returned, 1);

    // Back in the pool with its own buffer and size.
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    sample->GetPointer(&p);
    EXPECT_EQ(p, own);
    EXPECT_EQ(sample->GetSize(), 64);
    sample->Release();
    EXPECT_EQ(returned, 1);
}

TEST(FilterRegistry, LinesRoundTripAndDamagedLinesAreRefused)
{
    // A FOURCC input subtype and a GUID_NULL output subtype, to show that an unset subtype
    // survives the round trip.
    const MediaPinType in[] = {{MEDIATYPE_Video, fourccSubtype(MAKEFOURCC('Q', 'L', 'B', '8'))}};
    const MediaPinType out[] = {{MEDIATYPE_Video, GUID_NULL}};
    std::vector<std::pair<std::string, std::string>> extras;
    // The lines are split at the first '=' into the same key and value pairs that registry records
    // hold.
    for (const std::string& line : filterRegistryLines(MERIT_NORMAL, in, out)) {
        const size_t eq = line.find('=');
        extras.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    FilterRegistration r;
    // The round trip keeps the merit, one pin on each side and both subtypes.
    ASSERT_TRUE(parseFilterRegistry(extras, &r));
    EXPECT_EQ(r.merit, MERIT_NORMAL);
    ASSERT_EQ(r.inputs.size(), 1u);
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(r.inputs[0].subtype, in[0].subtype);
    EXPECT_EQ(r.outputs[0].subtype, GUID_NULL);

    using Extras = std::vector<std::pair<std::string, std::string>>;
    // The last two rows have a valid merit but a pin line that does not parse: an unknown
    // direction word, and an input with a single braced value.
    const Extras damaged[] = {
        {},                                                          // no merit: not a filter
        {{"FilterMerit", "lots"}},                                   // not a number
        {{"FilterMerit", "-1"}},
        {{"FilterMerit", "0x600000"}, {"FilterPin0", "sideways {x} {y}"}},
        {{"FilterMerit", "0x600000"}, {"FilterPin0", "in {73646976-0000-0010-8000-00AA00389B71}"}},
    };
    // r still holds the earlier good result; only the false return is checked.
    for (const Extras& e : damaged)
        EXPECT_FALSE(parseFilterRegistry(e, &r));
}
