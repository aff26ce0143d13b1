/*
 * Drives cqlVideoFileReader1 against files that QlvFixture packs into a temporary folder. Each
 * frame's common block and tracks carry the frame number, so a read can be checked for the right
 * slot. Open reads every header and leaves frame 0 in buffers of the reader's own. OpenHeaders
 * reads the headers only and makes the buffers at the first ReadFrame; both refuse a second call.
 * Damaged headers must fail Open, put a reason in the debug output and leave the reader able to
 * open again. A file that is merely cut short reads every frame up to the cut.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "testsupport/tempfolder.h"
#include "common/qlvideo_reader.h"
#include "platform/base/diagnostics.h"
#include "platform/text/encoding.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/qlvideo_fixture.h"

namespace {

using qltest::QlvFixture;
using qltest::QlvItem;
using qltest::QlvTrack;
namespace qlv = qltest::qlv;

using DebugCapture = qltest::DebugRecorder;

class QlVideoReaderTest : public ::testing::Test {
protected:
    // The reader takes a UTF-16 path, while the temporary folder gives UTF-8.
    std::u16string widePath() const { return ql::utf8ToUtf16(m_path); }

    // Every frame's common block and tracks carry the frame's number.
    static void expectAllFrames(cqlVideoFileReader1& r, const QlvFixture& f)
    {
        for (int64_t n = 0; n < f.frameCount; ++n) {
            ASSERT_TRUE(r.ReadFrame(n)) << n;
            // The common block is decoded with 0xFFFF in place of a track index and each track
            // with its own index, so bytes read from the wrong place give the wrong frame number.
            EXPECT_EQ(qltest::decodeFrame(r.CommonBlock().Bytes(), r.CommonBlock().Size(), 0xFFFF), n);
            for (size_t t = 0; t < f.tracks.size(); ++t) {
                EXPECT_EQ(qltest::decodeFrame(r.FrameBuffers()[t].Bytes(), r.FrameBuffers()[t].Size(),
                                              static_cast<uint32_t>(t)),
                          n)
                    << "frame " << n << " track " << t;
                // One track on its own, into the caller's memory, gives the same bytes.
                std::vector<uint8_t> own(r.FrameBuffers()[t].Size() + 1, 0xA5);
                ASSERT_TRUE(r.ReadTrackInto(n, t, own.data())) << n;
                EXPECT_EQ(0, std::memcmp(own.data(), r.FrameBuffers()[t].Bytes(), own.size() - 1));
                EXPECT_EQ(own.back(), 0xA5) << "nothing past the track";
            }
            uint8_t spare[8];
            // A track index equal to the track count is refused, as is a frame number equal to the
            // frame count below.
            EXPECT_FALSE(r.ReadTrackInto(n, f.tracks.size(), spare));
        }
        uint8_t spare[8];
        EXPECT_FALSE(r.ReadTrackInto(f.frameCount, 0, spare));
    }

    // m_folder and m_path are initialised from m_temp, so m_temp must stay declared before them.
    qltest::TempFolder m_temp{"qlvreader"};
    std::string m_folder = m_temp.path();
    std::string m_path = m_temp.file("movie.qlvideo");
};

TEST_F(QlVideoReaderTest, SingleFrameFile)
{
    QlvFixture f;
    f.frameCount = 1;
    ASSERT_TRUE(f.writeTo(m_path));
    cqlVideoFileReader1 r(widePath());
    ASSERT_TRUE(r.Open());
    EXPECT_EQ(r.Header().frameCount, 1);
    ASSERT_EQ(r.FrameBuffers().size(), 1u);
    // The default fixture has one track of 32 bytes.
    EXPECT_EQ(r.FrameBuffers()[0].Size(), 32u);
    EXPECT_EQ(qltest::decodeFrame(r.FrameBuffers()[0].Bytes(), 32, 0), 0) << "Open leaves frame 0 in the buffer";
    // Frame numbers run from 0 to frameCount - 1, so 1 and -1 are both outside.
    EXPECT_FALSE(r.ReadFrame(1));
    EXPECT_FALSE(r.ReadFrame(-1));
    EXPECT_FALSE(r.Open()) << "already open";
    EXPECT_TRUE(r.ReadFrame(0)) << "a refused second Open leaves the reader usable";
}

TEST_F(QlVideoReaderTest, HeadersOnlyOpenReadsTracksWithoutBuffersOfItsOwn)
{
    QlvFixture f;
    f.frameCount = 3;
    // A 4 x 4 track of 24 bits per pixel takes 48 bytes.
    f.tracks = {QlvTrack{}, QlvTrack{u"Second", 48, 4, 4, 24}};
    ASSERT_TRUE(f.writeTo(m_path));
    cqlVideoFileReader1 r(widePath());
    ASSERT_TRUE(r.OpenHeaders());
    EXPECT_EQ(r.Header().frameCount, 3);
    EXPECT_TRUE(r.FrameBuffers().empty()) << "no picture memory before a ReadFrame";
    // The second track starts after the common block and the first track.
    std::vector<uint8_t> own(48 + 1, 0xA5);
    // Frame 2's second track is read straight from the file while no buffer exists yet.
    ASSERT_TRUE(r.ReadTrackInto(2, 1, own.data()));
    EXPECT_EQ(qltest::decodeFrame(own.data(), 48, 1), 2);
    EXPECT_EQ(own.back(), 0xA5);
    EXPECT_FALSE(r.OpenHeaders()) << "already open";
    // The first ReadFrame makes the buffers; every frame then reads as after Open.
    expectAllFrames(r, f);
}

struct LayoutCase {
    const char* what;
    int64_t frames, t, r, ringStart;
};

class QlVideoReaderLayouts : public QlVideoReaderTest, public ::testing::WithParamInterface<LayoutCase> {};

// Odd tracks the writer never makes: a stride that is no sector multiple, a track smaller than
// the common block, a top-down 16-bit track, extra padding after the tracks.
TEST_P(QlVideoReaderLayouts, EveryFrameInOrder)
{
    const LayoutCase& c = GetParam();
    QlvFixture f;
    f.frameCount = c.frames;
    f.preTriggerFrames = c.t;
    f.ringSize = c.r;
    f.ringStart = c.ringStart;
    f.tracks = {QlvTrack{.name = u"Main", .bytes = 37},
                QlvTrack{.bytes = 3, .width = 3, .height = 1},
                QlvTrack{.bytes = 64, .width = 8, .height = -4, .bitsPerPixel = 16, .reservedFill = 0x5C}};
    // 8 + 37 + 3 + 64 = 112 bytes of data and 5 of padding give a stride of 117, which is no
    // multiple of a 512-byte sector.
    f.stride = 8 + 37 + 3 + 64 + 5;
    ASSERT_TRUE(f.writeTo(m_path));

    cqlVideoFileReader1 r(widePath());
    ASSERT_TRUE(r.Open()) << c.what;
    EXPECT_EQ(r.Header().stride, 117u);
    ASSERT_EQ(r.Tracks().size(), 3u);
    EXPECT_EQ(r.Tracks()[2].height, -4);
    EXPECT_EQ(r.Tracks()[2].bitsPerPixel, 16);
    // The reserved bytes come back as filled, at 0x5C.
    EXPECT_EQ(r.Tracks()[2].reserved[64], 0x5C);
    expectAllFrames(r, f);
    // Backwards as well: each read seeks on its own.
    ASSERT_TRUE(r.ReadFrame(c.frames - 1));
    ASSERT_TRUE(r.ReadFrame(0));
    EXPECT_EQ(qltest::decodeFrame(r.FrameBuffers()[0].Bytes(), 37, 0), 0);
}

// Each case fixes the frame count, pre-trigger count, ring size and ring start. With 9 frames and
// a ring of 5 starting at 3, frames 0..4 sit in slots 3, 4, 0, 1 and 2, and frames 5..8 follow.
// The last case puts all 4 frames in the ring and has no post-trigger part.
INSTANTIATE_TEST_SUITE_P(Rings, QlVideoReaderLayouts, ::testing::Values(
    LayoutCase{"no ring", 6, 0, 0, 0},
    LayoutCase{"ring filled exactly", 8, 5, 5, 0},
    LayoutCase{"ring wrapped, start 3", 9, 5, 5, 3},
    LayoutCase{"ring partly filled", 7, 3, 10, 0},
    LayoutCase{"every frame in the wrapped ring", 4, 4, 4, 1}));

TEST_F(QlVideoReaderTest, EmptyTextsReadAsTheirDefaults)
{
    QlvFixture f;
    f.tracks = {QlvTrack{}, QlvTrack{}, QlvTrack{.name = u"Side"}};
    ASSERT_TRUE(f.writeTo(m_path));
    cqlVideoFileReader1 r(widePath());
    ASSERT_TRUE(r.Open());
    // Empty fields read as defaults: the start time code as zeros, and each unnamed track as Video
    // Track with its index in two digits.
    EXPECT_EQ(qlVideoFieldText(r.Header().startTimeCode, 64), u"00:00:00:00");
    EXPECT_EQ(qlVideoFieldText(r.Tracks()[0].name, 64), u"Video Track 00");
    EXPECT_EQ(qlVideoFieldText(r.Tracks()[1].name, 64), u"Video Track 01");
    EXPECT_EQ(qlVideoFieldText(r.Tracks()[2].name, 64), u"Side");

    QlvFixture g;
    g.startTimeCode = u"10:00:00:00";
    // Rewriting the same path with a start time code set, and reading it with a new reader, keeps
    // that code.
    ASSERT_TRUE(g.writeTo(m_path));
    cqlVideoFileReader1 r2(widePath());
    ASSERT_TRUE(r2.Open());
    EXPECT_EQ(qlVideoFieldText(r2.Header().startTimeCode, 64), u"10:00:00:00");
}

TEST_F(QlVideoReaderTest, RecordArea)
{
    struct Case {
        const char* what;
        bool metadata;
        std::optional<uint32_t> length;
        bool unknownRecordFirst;
        size_t items;
    };
    // Area length 4 holds just the length, and length 0 is also taken as empty. An unknown record
    // of type 7 and size 20 ahead of the metadata is stepped over by its size.
    const Case cases[] = {
        {"length 4: no records", false, std::nullopt, false, 0},
        {"length 0: no records", true, 0u, false, 0},
        {"metadata record of size 8", true, std::nullopt, false, 0},
        {"unknown record skipped before the metadata", true, std::nullopt, true, 2},
    };
    for (const Case& c : cases) {
        QlvFixture f;
        f.metadataRecord = c.metadata;
        f.recordAreaLength = c.length;
        if (c.unknownRecordFirst) {
            std::vector<uint8_t> other(20, 0xEE);
            qltest::put32(other, 0, 7);
            qltest::put32(other, 4, 20);
            f.recordsBefore.push_back(other);
            f.items = {QlvItem{.type = 1, .name = "TCRadix", .intValue = 30},
                       QlvItem{.type = 1, .name = "TCInterval", .intValue = 1}};
        }
        ASSERT_TRUE(f.writeTo(m_path));
        cqlVideoFileReader1 r(widePath());
        ASSERT_TRUE(r.Open()) << c.what;
        EXPECT_EQ(r.Metadata().Count(), c.items) << c.what;
    }
    // The file left by the last case holds TCRadix after the skipped record.
    int radix = 0;
    cqlVideoFileReader1 r(widePath());
    ASSERT_TRUE(r.Open());
    EXPECT_TRUE(r.Metadata().Read("TCRadix", radix));
    EXPECT_EQ(radix, 30);
}

struct BadCase {
    const char* what;
    const char* reason; // part of the report
    std::function<void(QlvFixture&)> fixture;
    std::function<void(std::vector<uint8_t>&, const QlvFixture&)> bytes;
};

// Ring fields for a file of 6 frames.
void setRing(QlvFixture& f, int64_t t, int64_t r, int64_t start)
{
    f.frameCount = 6;
    f.preTriggerFrames = t;
    f.ringSize = r;
    f.ringStart = start;
}

// Each case damages the base file of 6 frames, with a ring of 4 starting at 1, either through the
// fixture or in the packed bytes. It also names a phrase the report must contain. For example, a
// stride of 8 + 31 = 39 is one byte short of the 40 bytes of common block and track. Six frames of
// 2^62 ticks pass INT64_MAX. Frame 0 cut short has 39 of its 40 bytes. A ring of 1000 starting at
// 990 puts frame 0 in slot 990, past the end of the file.
const BadCase kBadCases[] = {
    {"signature", "signature", [](QlvFixture& f) { f.validSignature = false; }, nullptr},
    {"version 0x00010001", "version", [](QlvFixture& f) { f.version = 0x00010001; }, nullptr},
    {"track count 0", "track count", [](QlvFixture& f) { f.trackCount = 0; }, nullptr},
    {"track count 17", "track count", [](QlvFixture& f) { f.tracks.resize(17); }, nullptr},
    {"frame count 0", "no frames", [](QlvFixture& f) { f.frameCount = 0; }, nullptr},
    {"negative frame count", "no frames", nullptr,
     [](std::vector<uint8_t>& b, const QlvFixture&) { qltest::put64(b, qlv::kFrameCount, uint64_t(-5)); }},
    {"frame duration 0", "duration", [](QlvFixture& f) { f.frameDuration = 0; }, nullptr},
    // Lengths no 64-bit time holds, in a file that holds every frame or only frame 0.
    {"frames of 2^62 ticks", "time range", [](QlvFixture& f) { f.frameDuration = int64_t{1} << 62; }, nullptr},
    {"2^60 frames, frame 0 there", "time range", nullptr,
     [](std::vector<uint8_t>& b, const QlvFixture&) { qltest::put64(b, qlv::kFrameCount, uint64_t{1} << 60); }},
    {"INT64_MAX frames of one tick", "time range", nullptr,
     [](std::vector<uint8_t>& b, const QlvFixture&) { qltest::put64(b, qlv::kFrameCount, uint64_t(INT64_MAX)); qltest::put64(b, qlv::kFrameDuration, 1); }},
    {"stride 0", "stride", nullptr,
     [](std::vector<uint8_t>& b, const QlvFixture&) { qltest::put32(b, qlv::kStride, 0); }},
    {"data offset 0xFFFF", "data offset", [](QlvFixture& f) { f.dataOffset = 0xFFFF; }, nullptr},
    {"track bytes exceed the stride", "exceed the stride", [](QlvFixture& f) { f.stride = 8 + 31; }, nullptr},
    {"common block exceeds the stride", "common block", [](QlvFixture& f) { f.commonBlockSize = 1000; f.stride = 999; }, nullptr},
    {"track of 0 bytes", "0 bytes", nullptr,
     [](std::vector<uint8_t>& b, const QlvFixture&) { qltest::put32(b, qlv::kHeaderSize + qlv::kTrackBytes, 0); }},
    {"T > 0 with R = 0", "without a ring", [](QlvFixture& f) { setRing(f, 3, 0, 0); }, nullptr},
    {"T > 0 with R < 0", "without a ring", [](QlvFixture& f) { setRing(f, 3, -2, 0); }, nullptr},
    {"T > R", "more pre-trigger", nullptr,
     [](std::vector<uint8_t>& b, const QlvFixture&) { qltest::put64(b, qlv::kPreTrigger, 5); qltest::put64(b, qlv::kRingSize, 4); }},
    {"T beyond the frame count", "pre-trigger frame count", nullptr,
     [](std::vector<uint8_t>& b, const QlvFixture&) { qltest::put64(b, qlv::kPreTrigger, 7); }},
    {"ring start -1", "ring start", nullptr,
     [](std::vector<uint8_t>& b, const QlvFixture&) { qltest::put64(b, qlv::kRingStart, uint64_t(-1)); }},
    {"ring start = R", "ring start", nullptr,
     [](std::vector<uint8_t>& b, const QlvFixture&) { qltest::put64(b, qlv::kRingStart, 4); }},
    {"post frames without a first slot", "first slot", nullptr,
     [](std::vector<uint8_t>& b, const QlvFixture&) { qltest::put64(b, qlv::kFirstPostSlot, uint64_t(-1)); }},
    {"frame 0 in a ring slot beyond the end", "frame 0", nullptr,
     [](std::vector<uint8_t>& b, const QlvFixture&) { qltest::put64(b, qlv::kRingSize, 1000); qltest::put64(b, qlv::kRingStart, 990); }},
    {"frame 0 cut short", "frame 0", [](QlvFixture& f) { f.frameCount = 1; f.preTriggerFrames = 0; f.fileSize = 0x10000 + 39; }, nullptr},
    {"data offset beyond the file", "data offset", [](QlvFixture& f) { f.fileSize = 0x8000; }, nullptr},
    {"record area length 2", "below 4", [](QlvFixture& f) { f.recordAreaLength = 2; }, nullptr},
    {"record area into the frames", "frame data", [](QlvFixture& f) { f.recordAreaLength = 0x10000; }, nullptr},
    {"record area length 0xFFFFFFFF", "frame data", [](QlvFixture& f) { f.recordAreaLength = 0xFFFFFFFFu; }, nullptr},
    {"record of size 0", "record size", nullptr,
     [](std::vector<uint8_t>& b, const QlvFixture& f) { qltest::put32(b, f.recordAreaOffset() + 8, 0); }},
    {"record beyond the area", "record size", nullptr,
     [](std::vector<uint8_t>& b, const QlvFixture& f) { qltest::put32(b, f.recordAreaOffset() + 8, 4096); }},
    {"metadata item of size 0", "metadata",
     [](QlvFixture& f) { f.items = {QlvItem{.type = 1, .name = "A", .declaredSize = 0}}; }, nullptr},
    {"overlong metadata item", "metadata",
     [](QlvFixture& f) { f.items = {QlvItem{.type = 2, .name = "A", .declaredSize = 33}}; }, nullptr},
    {"unterminated metadata text", "metadata",
     [](QlvFixture& f) { f.items = {QlvItem{.type = 4, .name = "A", .text = u"t", .terminated = false}}; }, nullptr},
    {"unterminated start time code", "unterminated", nullptr,
     [](std::vector<uint8_t>& b, const QlvFixture&) { qltest::putText(b, qlv::kStartTimeCode, 64, u"1", false); }},
    {"unterminated trigger time", "unterminated", nullptr,
     [](std::vector<uint8_t>& b, const QlvFixture&) { qltest::putText(b, qlv::kTriggerTime, 32, u"1", false); }},
    {"unterminated track name", "unterminated", nullptr,
     [](std::vector<uint8_t>& b, const QlvFixture&) { qltest::putText(b, qlv::kHeaderSize, 64, u"n", false); }},
    {"shorter than the header", "header", nullptr,
     [](std::vector<uint8_t>& b, const QlvFixture&) { b.resize(100); }},
    {"shorter than the track records", "track records", nullptr,
     [](std::vector<uint8_t>& b, const QlvFixture&) { b.resize(qlv::kHeaderSize + 100); }},
};

TEST_F(QlVideoReaderTest, DamagedFilesAreRefusedAndTheReaderOpensAgain)
{
    DebugCapture debug;
    for (const BadCase& c : kBadCases) {
        QlvFixture f;
        f.frameCount = 6;
        f.preTriggerFrames = 4;
        f.ringSize = 4;
        f.ringStart = 1;
        f.items = {QlvItem{.type = 1, .name = "TCRadix", .intValue = 30}};
        if (c.fixture)
            c.fixture(f);
        std::vector<uint8_t> bytes = f.build();
        if (c.bytes)
            c.bytes(bytes, f);
        ASSERT_TRUE(qltest::writeBytes(m_path, bytes));

        cqlVideoFileReader1 r(widePath());
        // Only the output from this Open is searched for the reason.
        const size_t before = debug.text().size();
        // A refused Open leaves the reader closed, with no tracks and no frame to read.
        EXPECT_FALSE(r.Open()) << c.what;
        EXPECT_FALSE(r.IsOpen()) << c.what;
        EXPECT_TRUE(r.Tracks().empty()) << c.what;
        EXPECT_FALSE(r.ReadFrame(0)) << c.what;
        const std::string report = debug.text().substr(before);
        EXPECT_NE(report.find(c.reason), std::string::npos) << c.what << ": " << report;

        // The same reader opens the file once it is sound.
        QlvFixture good;
        ASSERT_TRUE(good.writeTo(m_path));
        EXPECT_TRUE(r.Open()) << c.what;
    }
}

// A copy cut short, or a header that promises more slots than the file has: the frames that are
// there read, and only a missing one fails.
TEST_F(QlVideoReaderTest, FileShorterThanItsSlotsReadsUpToItsCut)
{
    struct Case {
        const char* what;
        std::function<void(QlvFixture&)> fixture;
        int64_t readable; // frames 0 .. readable - 1 read, the rest fail
    };
    // With a stride of 64, the 40 data bytes of frame n end at 0x10000 + 64n + 40. One missing
    // padding byte still leaves frame 5 whole, 5 * 64 + 20 cuts frame 5 at 20 of its 40 bytes, and
    // 40 bytes hold frame 0 only. Post-trigger slots far past the end, or at an offset that passes
    // 64 bits, fail frames 4 and 5 while ring frames 0..3 still read.
    const Case cases[] = {
        {"one padding byte missing", [](QlvFixture& f) { f.fileSize = 0x10000 + 6 * 64 - 1; }, 6},
        {"last frame cut in its track", [](QlvFixture& f) { f.fileSize = 0x10000 + 5 * 64 + 20; }, 5},
        {"only frame 0 there", [](QlvFixture& f) { f.fileSize = 0x10000 + 40; }, 1},
        {"post-trigger slots beyond the end",
         [](QlvFixture& f) {
             f.preTriggerFrames = 4;
             f.ringSize = 4;
             f.ringStart = 1;
             f.firstPostTriggerSlot = 1000000000000LL;
         },
         4},
        {"post-trigger offset beyond 64 bits",
         [](QlvFixture& f) {
             f.preTriggerFrames = 4;
             f.ringSize = 4;
             f.ringStart = 1;
             f.firstPostTriggerSlot = INT64_MAX - 8;
         },
         4},
    };
    DebugCapture debug;
    for (const Case& c : cases) {
        QlvFixture f;
        f.frameCount = 6;
        f.stride = 64; // 40 bytes of data and 24 of padding
        c.fixture(f);
        ASSERT_TRUE(f.writeTo(m_path)) << c.what;
        cqlVideoFileReader1 r(widePath());
        ASSERT_TRUE(r.Open()) << c.what;
        for (int64_t n = 0; n < f.frameCount; ++n) {
            // A cut frame fails only its own read; the later reads are still attempted.
            EXPECT_EQ(r.ReadFrame(n), n < c.readable) << c.what << ": frame " << n;
            if (n < c.readable) {
                EXPECT_EQ(qltest::decodeFrame(r.FrameBuffers()[0].Bytes(), 32, 0), n) << c.what;
            }
        }
        // The header checks accept each of these files, so OpenHeaders succeeds as well.
        cqlVideoFileReader1 headers(widePath());
        EXPECT_TRUE(headers.OpenHeaders()) << c.what;
    }
}

TEST_F(QlVideoReaderTest, MissingFileAndFolder)
{
    DebugCapture debug;
    cqlVideoFileReader1 missing(widePath());
    EXPECT_FALSE(missing.Open());
    // A folder path is refused as not a regular file.
    cqlVideoFileReader1 folder(ql::utf8ToUtf16(m_folder));
    EXPECT_FALSE(folder.Open());
    EXPECT_NE(debug.text().find("not a regular file"), std::string::npos);
}

TEST_F(QlVideoReaderTest, FileCutAfterOpenFailsTheRead)
{
    DebugCapture debug;
    QlvFixture f;
    f.frameCount = 5;
    ASSERT_TRUE(f.writeTo(m_path));
    cqlVideoFileReader1 r(widePath());
    ASSERT_TRUE(r.Open());
    // Frames here are 40 bytes each from 0x10000, so the file keeps frames 0..2 whole and 10 bytes
    // of frame 3. Open has already passed, so only the reads see the cut.
    ASSERT_EQ(::truncate(m_path.c_str(), 0x10000 + 3 * 40 + 10), 0);
    EXPECT_TRUE(r.ReadFrame(2));
    EXPECT_FALSE(r.ReadFrame(3)) << "short read";
    EXPECT_FALSE(r.ReadFrame(4));
}

// Flipped and cut bytes anywhere in the head of a valid file: Open either refuses or gives a
// reader whose every read stays inside its buffers (the sanitizer builds watch that).
TEST_F(QlVideoReaderTest, RandomDamageNeverCrashes)
{
    DebugCapture debug;
    QlvFixture f;
    f.frameCount = 9;
    f.preTriggerFrames = 5;
    f.ringSize = 5;
    f.ringStart = 3;
    f.tracks = {QlvTrack{.bytes = 24}, QlvTrack{.bytes = 40}};
    f.items = {QlvItem{.type = 1, .name = "TCRadix", .intValue = 30},
               QlvItem{.type = 5, .name = "Memo", .text = u"memo"}};
    const std::vector<uint8_t> good = f.build();
    // Damage lands anywhere from the start of the file to 400 bytes past the record area's offset.
    const size_t head = f.recordAreaOffset() + 400;

    // A fixed seed makes every run damage the same bytes.
    std::mt19937 random(12345);
    int opened = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bytes = good;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) {
            const size_t at = random() % head;
            // One change in seven sets the byte to 0xFF; the rest flip a single bit.
            bytes[at] = static_cast<uint8_t>(random() % 7 == 0 ? 0xFF : bytes[at] ^ (1u << (random() % 8)));
        }
        if (round % 10 == 0)
            bytes.resize(random() % bytes.size());
        ASSERT_TRUE(qltest::writeBytes(m_path, bytes));
        cqlVideoFileReader1 r(widePath());
        if (!r.Open())
            continue;
        ++opened;
        // Frame numbers from -1 up to frameCount are tried, stopping before 64, so out-of-range
        // reads are exercised along with valid ones.
        for (int64_t n = -1; n <= r.Header().frameCount && n < 64; ++n)
            r.ReadFrame(n);
    }
    EXPECT_GT(opened, 0) << "some damage lands in bytes that do not matter";
}

} // namespace
