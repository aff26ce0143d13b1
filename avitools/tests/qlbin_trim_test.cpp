// Binary sync files: the row layout, the frame segments the marker word draws, and the trim-copy
// of the rows of a frame range, alone and through the trim exports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "avitools/edit_exports.h"
#include "avitools/edit_sync.h"
#include "avitools/qlbin_file.h"
#include "avitools/tests/fileset_fixture.h"
#include "platform/base/diagnostics.h"
#include "platform/kernel/paths.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/child_process.h"
#include "testsupport/qlbin_writer.h"
#include "testsupport/qlvideo_fixture.h"
#include "testsupport/tempfolder.h"

using namespace ql::avitools;
using fstest::bytesOf;
using fstest::exists;

namespace {

// Twelve rows in runs of three whose low bit rises at rows 3 and 9 and falls at row 6. In mode 1
// that gives the segments {0, 3}, {3, 6} and {9, 3}, which several tests below expect.
const std::vector<uint16_t> kMarkers = {0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1};

// Sets only the channel count, mode and markers; every other field keeps the fixture's default.
// Tests change the mask, signature or header fields on the returned copy before writing it.
qltest::QlbinFixture fixture(uint32_t channels = 3, uint16_t mode = 1, std::vector<uint16_t> markers = kMarkers)
{
    qltest::QlbinFixture s;
    s.channels = channels;
    s.mode = mode;
    s.markers = std::move(markers);
    return s;
}

// What a trim of source rows from..to must hold: the header and descriptors, then those rows.
std::string expectedTrim(const qltest::QlbinFixture& s, size_t from, size_t to)
{
    // The bytes come from the fixture's own encoder, not from the written file, so a trim is
    // checked against the generator. The row range is inclusive: rows 3 to 11 with 3 channels are
    // nine rows of 8 bytes starting at head + 24.
    const std::string all = qltest::qlbinBytes(s);
    const size_t head = qltest::qlbinDataOffset(s.channels);
    const size_t stride = qltest::qlbinStride(s.channels);
    return all.substr(0, head) + all.substr(head + from * stride, (to - from + 1) * stride);
}

// Turns a braced list into a vector so EXPECT_EQ can compare it with segments() as one value. An
// empty list gives an empty vector.
std::vector<QlbinSegment> segs(std::initializer_list<QlbinSegment> list) { return list; }

// The trim export of a ".qlvideo" of 20 frames in dir into dir/out, answering the result and the
// message ids shown.
std::pair<int32_t, std::vector<int>> trimQlvideo(qltest::TempFolder& dir, int32_t first, int32_t last)
{
    qltest::QlvFixture f;
    f.frameCount = 20;
    EXPECT_TRUE(f.writeTo(dir.file("X.qlvideo")));
    EXPECT_EQ(ql::createFolder(dir.file("out")), S_OK);
    // Message boxes raised by the export are recorded rather than shown, so their text can be
    // turned into string ids after the call.
    ql::ScopedMessageBoxRecorder boxes;
    qltest::DebugRecorder quiet;
    // All 32 flags are 1. The same array goes in for the video and the audio streams, so every
    // stream is kept, and no crop regions are passed.
    int32_t flags[32];
    std::fill(std::begin(flags), std::end(flags), 1);
    const int32_t result = qlavivb6TrimMovieFile2(0, dir.file("X.qlvideo").c_str(), dir.file("out/Y.qlvideo").c_str(),
                                                  nullptr, first, last, flags, flags);
    std::vector<int> ids;
    for (const ql::MessageBoxRequest& box : boxes->shown())
        ids.push_back(fstest::stringIdOf(box.text));
    return {result, ids};
}

} // namespace

TEST(QlbinFile, RowStrideFollowsTheChannelCount)
{
    // The expected strides match two bytes a channel plus the two-byte marker, rounded up to a
    // multiple of four. For example, 2 channels give 4 + 2 = 6, so 8; 4 channels give 8 + 2 = 10,
    // so 12.
    const struct {
        uint32_t channels;
        uint32_t stride;
    } cases[] = {{3, 8}, {2, 8}, {1, 4}, {0, 4}, {4, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        qltest::TempFolder dir;
        ASSERT_TRUE(qltest::writeQlbin(dir.file("s.qlbin"), fixture(c.channels)));
        cQlbinFile file;
        // A capacity of 100 is far above the three segments, so none is dropped.
        ASSERT_TRUE(file.Load(dir.file("s.qlbin"), 100));
        EXPECT_EQ(file.stride(), c.stride);
        // The row count does not depend on the padding: 12 rows for every channel count.
        EXPECT_EQ(file.rowCount(), kMarkers.size());
        EXPECT_EQ(file.channels().size(), c.channels);
        // The marker sits at the end of the row whatever the padding: the segments come out alike.
        EXPECT_EQ(file.segments(), segs({{0, 3}, {3, 6}, {9, 3}}));
    }
}

TEST(QlbinFile, ChannelsDecodeVoltsAndUserValues)
{
    qltest::TempFolder dir;
    ASSERT_TRUE(qltest::writeQlbin(dir.file("s.qlbin"), fixture(2)));
    cQlbinFile file;
    ASSERT_TRUE(file.Load(dir.file("s.qlbin"), 100));
    // Index 1, the second of the two channels, with the fixture's default name, unit and scales.
    const cQlbinChannel& ch = file.channels()[1];
    EXPECT_EQ(ch.index, 1);
    EXPECT_EQ(ch.name, "channel 1");
    EXPECT_EQ(ch.user.unit, "mm");
    // Codes 0..65536 span -10..10 V; the user scale maps 0..10 V to 0..100 mm, without limits.
    EXPECT_DOUBLE_EQ(ch.volts.apply(32768), 0.0);
    // Code 49152 is three quarters of the span: -10 + 0.75 x 20 = 5 V, which the user scale turns
    // into 50 mm. Code 0 is -10 V and gives -100 mm, below the scale's 0..10 V range.
    EXPECT_DOUBLE_EQ(ch.value(49152), 50.0);
    EXPECT_DOUBLE_EQ(ch.value(0), -100.0);
}

TEST(QlbinFile, SegmentsFollowTheMaskedMarkerByMode)
{
    // In mode 2 segments start at falling edges, so rows 0..5 before the single fall at row 6 form
    // the first segment. Mode 7 splits at each of the three changes. The masked case has the same
    // low bits as kMarkers, so only bit 0 counts. The capacity case keeps the first two of four
    // segments.
    const struct {
        const char* name;
        uint16_t mode, mask;
        std::vector<uint16_t> markers;
        uint64_t capacity;
        std::vector<QlbinSegment> segments;
    } cases[] = {
        {"mode 1: rising", 1, 1, kMarkers, 100, segs({{0, 3}, {3, 6}, {9, 3}})},
        {"mode 2: falling", 2, 1, kMarkers, 100, segs({{0, 6}, {6, 6}})},
        {"other modes: every change", 7, 1, kMarkers, 100, segs({{0, 3}, {3, 3}, {6, 3}, {9, 3}})},
        {"bits outside the mask are ignored", 1, 1, {4, 4, 0, 5, 1, 5, 2, 0, 6, 1, 1, 1}, 100,
         segs({{0, 3}, {3, 6}, {9, 3}})},
        {"capacity drops the later segments", 7, 1, kMarkers, 2, segs({{0, 3}, {3, 3}})},
        {"no change: one segment", 1, 1, std::vector<uint16_t>(5, 1), 100, segs({{0, 5}})},
        {"no rows: no segment", 1, 1, {}, 100, segs({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qltest::TempFolder dir;
        qltest::QlbinFixture s = fixture(3, c.mode, c.markers);
        // The mask is not a parameter of fixture(), so it is set on the copy before writing.
        s.mask = c.mask;
        ASSERT_TRUE(qltest::writeQlbin(dir.file("s.qlbin"), s));
        cQlbinFile file;
        ASSERT_TRUE(file.Load(dir.file("s.qlbin"), c.capacity));
        EXPECT_EQ(file.segments(), c.segments);
    }
}

TEST(QlbinFile, FramesPastTheRecordingAreExtrapolatedFinitely)
{
    const struct {
        const char* name;
        std::vector<uint16_t> markers;
        uint32_t frame;
        // The first row and the row count that FrameRows answers for frame.
        QlbinSegment rows;
    } cases[] = {
        // Span 12 rows over 3 segments: 4 rows a frame, following the last segment.
        {"recorded", kMarkers, 1, {3, 6}},
        {"first past", kMarkers, 3, {12, 4}},
        {"further", kMarkers, 5, {20, 4}},
        {"one segment: its length", {1, 1, 1, 1, 1}, 2, {10, 5}},
        // 7 rows over 2 segments: 3.5 rounds up to 4.
        {"half rounds up", {0, 0, 0, 1, 1, 1, 1}, 2, {7, 4}},
        {"no segment: no rows", {}, 3, {0, 0}},
        {"the last frame number", kMarkers, UINT32_MAX, {12 + (int64_t(UINT32_MAX) - 3) * 4, 4}},
    };
    // Frame 3 is the first frame past the three recorded ones, so it starts at row 12, the end of
    // the last segment. Frame 5 starts two frames later, at 12 + 2 x 4 = 20. The last case
    // computes its start in int64_t so the expected value cannot overflow.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qltest::TempFolder dir;
        ASSERT_TRUE(qltest::writeQlbin(dir.file("s.qlbin"), fixture(1, 1, c.markers)));
        cQlbinFile file;
        ASSERT_TRUE(file.Load(dir.file("s.qlbin"), 100));
        EXPECT_EQ(file.FrameRows(c.frame), c.rows);
    }
}

TEST(QlbinFile, WriteTrimmedCopiesTheRowsOfTheKeptFrames)
{
    // Rows run from the first row of frame first to the last row of frame last. With mode 1's
    // segments {0, 3}, {3, 6}, {9, 3}, frames 1..2 give rows 3..11 and frame 0 gives rows 0..2.
    // With mode 2's segments {0, 6}, {6, 6}, frame 1 gives rows 6..11.
    const struct {
        const char* name;
        uint16_t mode;
        int64_t first, last;
        size_t fromRow, toRow;
    } cases[] = {
        {"frames 1..2 through the last kept frame", 1, 1, 2, 3, 11},
        {"one frame", 1, 0, 0, 0, 2},
        {"the last frame", 1, 2, 2, 9, 11},
        {"past the recording is cut at the file's end", 1, 1, 50, 3, 11},
        {"mode 2", 2, 1, 1, 6, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qltest::TempFolder dir;
        const qltest::QlbinFixture s = fixture(3, c.mode);
        ASSERT_TRUE(qltest::writeQlbin(dir.file("s.qlbin"), s));
        ASSERT_EQ(ql::createFolder(dir.file("out")), S_OK);
        cQlbinFile file;
        ASSERT_TRUE(file.Load(dir.file("s.qlbin"), 100));
        // The copy keeps the source's file name inside the given folder.
        ASSERT_EQ(file.WriteTrimmed(dir.file("out"), c.first, c.last), S_OK);
        EXPECT_EQ(bytesOf(dir.file("out/s.qlbin")), expectedTrim(s, c.fromRow, c.toRow));
        // The source file stays as written.
        EXPECT_EQ(bytesOf(dir.file("s.qlbin")), qltest::qlbinBytes(s));
    }
}

TEST(QlbinFile, WriteTrimmedRefusesBadRangesAndItsOwnFolder)
{
    qltest::TempFolder dir;
    const qltest::QlbinFixture s = fixture();
    ASSERT_TRUE(qltest::writeQlbin(dir.file("s.qlbin"), s));
    ASSERT_EQ(ql::createFolder(dir.file("out")), S_OK);
    cQlbinFile file;
    ASSERT_TRUE(file.Load(dir.file("s.qlbin"), 100));
    // A negative first or last frame, or a first frame after the last, is refused with
    // E_INVALIDARG and nothing is written.
    EXPECT_EQ(file.WriteTrimmed(dir.file("out"), -1, 2), E_INVALIDARG);
    EXPECT_EQ(file.WriteTrimmed(dir.file("out"), 0, -2), E_INVALIDARG);
    EXPECT_EQ(file.WriteTrimmed(dir.file("out"), 2, 1), E_INVALIDARG);
    EXPECT_FALSE(exists(dir.file("out/s.qlbin")));
    // Into its own folder (also through another spelling of it) the source would be replaced.
    EXPECT_EQ(file.WriteTrimmed(dir.path(), 1, 2), S_FALSE);
    EXPECT_EQ(file.WriteTrimmed(dir.file("out/.."), 1, 2), S_FALSE);
    EXPECT_EQ(bytesOf(dir.file("s.qlbin")), qltest::qlbinBytes(s));
}

TEST(QlbinFile, ReadOrWriteFailureLeavesNoPartialTarget)
{
    qltest::TempFolder dir;
    // 40000 one-channel rows whose marker rises once, at row 20000. Mode 1 then gives two segments
    // of 20000 rows, so frames 0..1 copy every row: 160000 bytes at 4 bytes a row, far past the
    // 1000-byte limit below.
    qltest::QlbinFixture s = fixture(1, 1, std::vector<uint16_t>(40000, 0));
    for (size_t i = 20000; i < 40000; ++i)
        s.markers[i] = 1;
    ASSERT_TRUE(qltest::writeQlbin(dir.file("s.qlbin"), s));
    ASSERT_EQ(ql::createFolder(dir.file("out")), S_OK);
    // An older file at the target, which each failure must leave as it was.
    fstest::put(dir.file("out/s.qlbin"), "older target");

    {
        SCOPED_TRACE("write fails part way");
        cQlbinFile file;
        ASSERT_TRUE(file.Load(dir.file("s.qlbin"), 100));
        // A write fails once the copy passes 1000 bytes.
        HRESULT hr;
        {
            // The limit holds only inside this scope, so the later steps write without it.
            qltest::ScopedFileSizeLimit limit(1000);
            ASSERT_TRUE(limit.ok());
            hr = file.WriteTrimmed(dir.file("out"), 0, 1);
        }
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(bytesOf(dir.file("out/s.qlbin")), "older target");
    }
    {
        SCOPED_TRACE("source cut short after loading");
        cQlbinFile file;
        ASSERT_TRUE(file.Load(dir.file("s.qlbin"), 100));
        // The file is cut after Load, so the rows Load counted are no longer all in the file when
        // the copy reads them.
        ASSERT_EQ(truncate(dir.file("s.qlbin").c_str(), 600), 0);
        EXPECT_EQ(file.WriteTrimmed(dir.file("out"), 0, 1), E_FAIL);
        EXPECT_EQ(bytesOf(dir.file("out/s.qlbin")), "older target");
    }
    std::vector<std::string> names;
    // Only the older target remains: neither failed copy left a file of its own beside it.
    ASSERT_EQ(ql::listFolderFiles(dir.file("out"), names), S_OK);
    EXPECT_EQ(names, std::vector<std::string>{"s.qlbin"}) << "no temporary file is left";
}

TEST(QlbinFile, DamagedFilesAreSkipped)
{
    const struct {
        const char* name;
        qltest::QlbinFixture fixture;
        size_t cutTo; // 0: whole file
    } cases[] = {
        {"another signature", [] { auto s = fixture(); s.badSignature = true; return s; }(), 0},
        {"channel count 0x7FFFFFFF", [] { auto s = fixture(); s.channelCountField = 0x7FFFFFFF; return s; }(), 0},
        {"channel count 0xFFFFFFFF", [] { auto s = fixture(); s.channelCountField = 0xFFFFFFFF; return s; }(), 0},
        {"data offset past the end", [] { auto s = fixture(); s.dataOffsetField = 1 << 30; return s; }(), 0},
        {"data offset not after the descriptors", [] { auto s = fixture(); s.dataOffsetField = 76; return s; }(), 0},
        {"header cut short", fixture(), 40},
        {"descriptors cut short", fixture(), 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qltest::TempFolder dir;
        std::string bytes = qltest::qlbinBytes(c.fixture);
        if (c.cutTo)
            bytes.resize(c.cutTo);
        fstest::put(dir.file("bad.qlbin"), bytes);
        ASSERT_TRUE(qltest::writeQlbin(dir.file("good.qlbin"), fixture()));
        cQlbinFile file;
        // Each damaged file fails Load on its own.
        EXPECT_FALSE(file.Load(dir.file("bad.qlbin"), 100));
        // Given a path in dir, the loader answers good.qlbin alone: the damaged file beside it is
        // skipped instead of failing the whole set.
        const auto loaded = LoadQlbinFiles(dir.file("X.qlvideo"), 100);
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0]->path(), dir.file("good.qlbin"));
    }
}

TEST(QlbinTrimExport, EveryBinarySyncFileIsCutBesideTheCopy)
{
    qltest::TempFolder dir;
    // B.QLBIN has an upper-case extension and is still cut, under its own name.
    const qltest::QlbinFixture a = fixture(3);
    const qltest::QlbinFixture b = fixture(2, 2);
    ASSERT_TRUE(qltest::writeQlbin(dir.file("a.qlbin"), a));
    ASSERT_TRUE(qltest::writeQlbin(dir.file("B.QLBIN"), b));
    // Frames 1..2 of a mode-1 fixture are rows 3..11.
    const auto [result, ids] = trimQlvideo(dir, 1, 2);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(exists(dir.file("out/Y.qlvideo")));
    EXPECT_EQ(bytesOf(dir.file("out/a.qlbin")), expectedTrim(a, 3, 11));
    // Mode 2 holds two frames: frame 2 is past them and the copy stops at the file's end.
    EXPECT_EQ(bytesOf(dir.file("out/B.QLBIN")), expectedTrim(b, 6, 11));
}

TEST(QlbinTrimExport, AFolderWhoseOnlyBinarySyncFileDoesNotLoadFails)
{
    qltest::TempFolder dir;
    qltest::QlbinFixture s = fixture();
    s.badSignature = true;
    ASSERT_TRUE(qltest::writeQlbin(dir.file("s.qlbin"), s));
    const auto [result, ids] = trimQlvideo(dir, 1, 2);
    // The export answers 0 with one message and writes no trimmed qlbin.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ids, std::vector<int>{307});
    EXPECT_FALSE(exists(dir.file("out/s.qlbin")));
}

TEST(QlbinTrimExport, DataTrimIntoTheSourceFolderLeavesTheFileAlone)
{
    qltest::TempFolder dir;
    const qltest::QlbinFixture s = fixture();
    ASSERT_TRUE(qltest::writeQlbin(dir.file("s.qlbin"), s));
    qltest::QlvFixture f;
    f.frameCount = 20;
    ASSERT_TRUE(f.writeTo(dir.file("X.qlvideo")));
    ql::ScopedMessageBoxRecorder boxes;
    qltest::DebugRecorder quiet;
    // The data trim writes Y.avi into the source folder itself and answers 1, while s.qlbin stays
    // byte for byte as written.
    EXPECT_EQ(qlavivb6TrimDataFile(0, dir.file("X.qlvideo").c_str(), dir.file("Y.avi").c_str(), 1, 2), 1);
    EXPECT_EQ(bytesOf(dir.file("s.qlbin")), qltest::qlbinBytes(s));
}

TEST(QlbinTrimExport, EditorRefusesNegativeFrames)
{
    qltest::TempFolder dir;
    ASSERT_TRUE(qltest::writeQlbin(dir.file("s.qlbin"), fixture()));
    // The editor is built on a path whose movie was never written. CanTrimCopy still answers S_OK,
    // and the negative frames are refused before anything is written.
    cEditSyncB editor(dir.file("X.qlvideo"));
    EXPECT_EQ(editor.CanTrimCopy(), S_OK);
    EXPECT_EQ(editor.TrimCopy(dir.file("out/Y.qlvideo"), -1, 2), E_INVALIDARG);
    EXPECT_EQ(editor.TrimCopy(dir.file("out/Y.qlvideo"), 0, -1), E_INVALIDARG);
}
