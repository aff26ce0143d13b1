// Trim-copy of ".qlvideo" recordings: the copy's ring and post-trigger parts, its frames, tracks,
// metadata and start time code, and the failures that must leave no file and never hang.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "avitools/edit_exports.h"
#include "avitools/edit_movies.h"
#include "avitools/qlvideo_trimmer.h"
#include "avitools/tests/fileset_fixture.h"
#include "common/qlvideo_reader.h"
#include "platform/kernel/directio.h"
#include "platform/kernel/files.h"
#include "platform/base/diagnostics.h"
#include "platform/text/encoding.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/kill_points.h"
#include "testsupport/qlvideo_fixture.h"
#include "testsupport/tempfolder.h"
#include "testsupport/wav_writer.h"

using namespace ql::avitools;
using fstest::bytesOf;
using fstest::exists;
using fstest::namesIn;
using fstest::put;

namespace {

// T = R = 100 with the ring wrapped at slot 40, then 100 post-trigger frames.
qltest::QlvFixture triggeredSource()
{
    // Two tracks of 40 and 600 bytes, plus one integer item, Gain = 7, that each copy must carry
    // over. The time code is the base that StartTimeCodeAdvancesByTheFirstFrame changes.
    qltest::QlvFixture f;
    f.frameCount = 200;
    f.preTriggerFrames = 100;
    f.ringSize = 100;
    f.ringStart = 40;
    f.startTimeCode = u"01:00:00:00";
    f.tracks = {qltest::QlvTrack{.bytes = 40}, qltest::QlvTrack{.bytes = 600}};
    f.items = {qltest::QlvItem{.type = 1, .name = "Gain", .intValue = 7}};
    return f;
}

// The answer of the call and the message ids it showed.
struct Outcome {
    // Stays -1 until the call answers.
    int32_t result = -1;
    std::vector<int> ids;
};

// Runs the trim export on its own thread: a hang fails the test rather than the whole run.
Outcome trimExport(const std::string& source, const std::string& target, int32_t first, int32_t last,
                   int keptVideo = 32, const std::vector<int32_t>& rects = {})
{
    // The lambda captures by value, so the thread holds its own copies of the paths and
    // rectangles. Video flags are 1 for the first keptVideo streams and 0 after them, and every
    // audio flag is 1. An empty rects passes null, so no regions are given.
    auto run = std::async(std::launch::async, [=] {
        ql::ScopedMessageBoxRecorder boxes;
        qltest::DebugRecorder quiet;
        int32_t video[32] = {};
        int32_t audio[32] = {};
        for (int i = 0; i < 32; ++i) {
            video[i] = i < keptVideo ? 1 : 0;
            audio[i] = 1;
        }
        Outcome o;
        o.result = qlavivb6TrimMovieFile2(0, source.c_str(), target.c_str(), rects.empty() ? nullptr : rects.data(),
                                          first, last, video, audio);
        for (const ql::MessageBoxRequest& box : boxes->shown())
            o.ids.push_back(fstest::stringIdOf(box.text));
        return o;
    });
    // The future returned by std::async waits for its task in its destructor, so a hung call would
    // block here forever; the process exits instead.
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the trim-copy of " << source << " did not return";
        std::_Exit(1); // the hung call holds the test's objects
    }
    return run.get();
}

// The editor's own cropped copy (no export crops), on its own thread like trimExport.
HRESULT croppedCopy(const std::string& source, const std::string& target, const std::vector<int32_t>& rects,
                    int64_t first, int64_t last)
{
    // Uses the same 60-second limit as trimExport; the editor is built and used inside the thread.
    auto run = std::async(std::launch::async, [=] {
        qltest::DebugRecorder quiet;
        // One zero rectangle per stream. rects is read four values at a time, as x, y, width and
        // height, up to the last whole group and at most kMaxStreams groups; 8 values fill the
        // first two rectangles.
        std::vector<CropRect> crops(kMaxStreams, CropRect{0, 0, 0, 0});
        for (size_t i = 0; i + 3 < rects.size() && i / 4 < crops.size(); i += 4)
            crops[i / 4] = {rects[i], rects[i + 1], rects[i + 2], rects[i + 3]};
        cEdit_qlVideo editor(source);
        return editor.TrimCopyCropped(target, crops.data(), first, last);
    });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the cropped copy of " << source << " did not return";
        std::_Exit(1);
    }
    return run.get();
}

// The source frame numbers that the copy holds, in recording order, for its track `track`
// (decoded as source track `sourceTrack`).
std::vector<int64_t> frameNumbers(cqlVideoFileReader1& copy, size_t track, uint32_t sourceTrack)
{
    std::vector<int64_t> numbers;
    // Reads each frame of the copy in order and decodes from its buffer the source frame number
    // the fixture wrote there. Any failed read answers an empty vector, which no expected range
    // below equals.
    for (int64_t k = 0; k < copy.Header().frameCount; ++k) {
        if (!copy.ReadFrame(k))
            return {};
        const auto& b = copy.FrameBuffers()[track];
        numbers.push_back(qltest::decodeFrame(static_cast<const uint8_t*>(b.Data()), copy.Tracks()[track].bytes,
                                              sourceTrack));
    }
    return numbers;
}

// from, from + 1, ..., to.
template <class T = int64_t>
std::vector<T> range(std::type_identity_t<T> from, std::type_identity_t<T> to)
{
    // Inclusive at both ends and empty when from is past to. type_identity_t keeps T from being
    // deduced from the arguments, so range(50, 149) gives int64_t values and range<int32_t> must
    // be asked for explicitly.
    std::vector<T> v;
    for (T n = from; n <= to; ++n)
        v.push_back(n);
    return v;
}

// One trim of a 200-frame source whose pre-trigger part and ring have equal size; the expected
// counts are those of the copy.
struct RangeCase {
    const char* name;
    int64_t preTrigger; // of a source of 200 frames, ring size = preTrigger
    int32_t first, last;
    int64_t ring, post;  // the copy's pre- and post-trigger frame counts
    int64_t lastCopied;  // last source frame in the copy
};

TEST(QlvideoTrimCopy, KeepsTheRingAndPostTriggerPartsOfTheRange)
{
    // With 100 pre-trigger frames, frames 50..149 split into ring frames 50..99 and post-trigger
    // frames 100..149. Frames 10..59 lie wholly before the trigger. A last frame of 500 is cut at
    // frame 199, leaving post-trigger frames 150..199. Without a ring, frames 3..12 are all
    // post-trigger.
    const RangeCase cases[] = {
        {"across the trigger", 100, 50, 149, 50, 50, 149},
        {"no ring", 0, 3, 12, 0, 10, 12},
        {"before the trigger", 100, 10, 59, 50, 0, 59},
        {"last past the end", 100, 150, 500, 0, 50, 199},
        {"whole recording", 100, 0, 199, 100, 100, 199},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        qltest::TempFolder dir;
        qltest::QlvFixture f = triggeredSource();
        // The ring start of 40 from triggeredSource stays, so a ring of 100 slots is read across
        // its wrap.
        f.preTriggerFrames = f.ringSize = c.preTrigger;
        ASSERT_TRUE(f.writeTo(dir.file("X.qlvideo")));

        const Outcome o = trimExport(dir.file("X.qlvideo"), dir.file("Y.qlvideo"), c.first, c.last);
        ASSERT_EQ(o.result, 1);
        EXPECT_TRUE(o.ids.empty());

        cqlVideoFileReader1 copy(ql::utf8ToUtf16(dir.file("Y.qlvideo")));
        ASSERT_TRUE(copy.Open());
        const qlVideoFileHeader1& h = copy.Header();
        EXPECT_EQ(h.preTriggerFrames, c.ring);
        EXPECT_EQ(h.ringSize, c.ring);
        EXPECT_EQ(h.postTriggerFrames, c.post);
        EXPECT_EQ(h.frameDuration, f.frameDuration);
        // A copy without a post-trigger part was never triggered.
        EXPECT_EQ(std::u16string(h.triggerTime).empty(), c.post == 0);
        ASSERT_EQ(copy.Tracks().size(), 2u);
        // Both tracks hold first..lastCopied in order, each decoded as its own source track.
        EXPECT_EQ(frameNumbers(copy, 0, 0), range(c.first, c.lastCopied));
        EXPECT_EQ(frameNumbers(copy, 1, 1), range(c.first, c.lastCopied));
        int gain = 0;
        // The source's metadata item is carried over to the copy.
        EXPECT_TRUE(copy.Metadata().Read("Gain", gain));
        EXPECT_EQ(gain, 7);
    }
}

TEST(QlvideoTrimCopy, StartTimeCodeAdvancesByTheFirstFrame)
{
    struct Case {
        const char* name;
        std::u16string source;
        std::vector<qltest::QlvItem> items;
        std::u16string copy;
    };
    // In the first case, frame 50 at radix 30 is 1 second and 20 frames after 01:00:00:00. In the
    // second, each frame advances the code by the interval of 2, so 50 frames add 100 counts,
    // which is 4 seconds at radix 25: 00:00:59:20 becomes 00:01:03:20.
    const Case cases[] = {
        // 333333 x 100 ns frames: radix 30.
        {"radix from the frame rate", u"01:00:00:00", {}, u"01:00:01:20"},
        {"radix and interval items", u"00:00:59:20",
         {{.type = 1, .name = "TCRadix", .intValue = 25}, {.type = 1, .name = "TCInterval", .intValue = 2}},
         u"00:01:03:20"},
        {"empty stays empty", u"", {}, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qltest::TempFolder dir;
        qltest::QlvFixture f = triggeredSource();
        f.startTimeCode = c.source;
        f.items = c.items;
        ASSERT_TRUE(f.writeTo(dir.file("X.qlvideo")));
        ASSERT_EQ(trimExport(dir.file("X.qlvideo"), dir.file("Y.qlvideo"), 50, 149).result, 1);
        // The start time code is read from the copy's raw bytes: 128 bytes at its offset, which
        // are 64 UTF-16 units, cut at the first NUL.
        const std::string bytes = bytesOf(dir.file("Y.qlvideo"));
        ASSERT_GE(bytes.size(), qltest::qlv::kStartTimeCode + 128);
        std::u16string text(64, u'\0');
        std::memcpy(text.data(), bytes.data() + qltest::qlv::kStartTimeCode, 128);
        text.resize(text.find(u'\0'));
        EXPECT_EQ(text, c.copy);
    }
}

TEST(QlvideoTrimCopy, ClearedVideoFlagDropsTheTrack)
{
    qltest::TempFolder dir;
    qltest::QlvFixture f = triggeredSource();
    f.tracks[1].bytes = 5000; // past one 4 KiB sector with track 0
    ASSERT_TRUE(f.writeTo(dir.file("X.qlvideo")));
    ASSERT_EQ(trimExport(dir.file("X.qlvideo"), dir.file("Both.qlvideo"), 50, 149).result, 1);
    // keptVideo 1 sets only the first video flag, so track 1 is left out.
    ASSERT_EQ(trimExport(dir.file("X.qlvideo"), dir.file("One.qlvideo"), 50, 149, 1).result, 1);

    cqlVideoFileReader1 source(ql::utf8ToUtf16(dir.file("X.qlvideo")));
    cqlVideoFileReader1 both(ql::utf8ToUtf16(dir.file("Both.qlvideo")));
    cqlVideoFileReader1 one(ql::utf8ToUtf16(dir.file("One.qlvideo")));
    ASSERT_TRUE(source.Open());
    ASSERT_TRUE(both.Open());
    ASSERT_TRUE(one.Open());
    ASSERT_EQ(one.Tracks().size(), 1u);
    // The kept track's record is byte for byte the source's track 0.
    EXPECT_EQ(std::memcmp(&one.Tracks()[0], &source.Tracks()[0], sizeof(qlVideoTrackRecord1)), 0);
    // Without the 5000-byte track each frame needs fewer bytes, so the stride shrinks.
    EXPECT_LT(one.Header().stride, both.Header().stride);
    EXPECT_EQ(frameNumbers(one, 0, 0), range(50, 149));
}

TEST(QlvideoTrimCopy, BadRangesFailWithoutAFile)
{
    struct Case {
        const char* name;
        int32_t first, last;
    };
    // Frame 200 is past the last frame, 199, of the 200-frame source.
    for (const Case& c : {Case{"first after last", 20, 10}, Case{"first negative", -1, 10},
                          Case{"first past the end", 200, 300}}) {
        SCOPED_TRACE(c.name);
        qltest::TempFolder dir;
        ASSERT_TRUE(triggeredSource().writeTo(dir.file("X.qlvideo")));
        const Outcome o = trimExport(dir.file("X.qlvideo"), dir.file("Y.qlvideo"), c.first, c.last);
        // Each export answers 0 with one message and leaves no target.
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.ids, std::vector<int>{307});
        EXPECT_FALSE(exists(dir.file("Y.qlvideo")));
    }
    // The editor's own answers.
    qltest::TempFolder dir;
    qltest::DebugRecorder quiet;
    ASSERT_TRUE(triggeredSource().writeTo(dir.file("X.qlvideo")));
    cEdit_qlVideo editor(dir.file("X.qlvideo"));
    // The editor tells the two refusals apart: a negative frame gives E_INVALIDARG and a first
    // frame after the last gives E_UNEXPECTED. Neither stops CanTrimCopy from answering S_OK.
    EXPECT_EQ(editor.TrimCopy(dir.file("Y.qlvideo"), -1, 10), E_INVALIDARG);
    EXPECT_EQ(editor.TrimCopy(dir.file("Y.qlvideo"), 20, 10), E_UNEXPECTED);
    EXPECT_EQ(editor.CanTrimCopy(), S_OK);
}

// A write failure at the first or a middle block fails the copy; an older file at the target is
// left as it was (the export itself removes it first, so this is the editor's own promise).
TEST(QlvideoTrimCopy, WriteFailureLeavesNoFileAndKeepsAnOlderTarget)
{
    // A value of 1 fails the first write and 3 fails one in the middle.
    for (uint32_t failingWrite : {1u, 3u}) {
        SCOPED_TRACE(failingWrite);
        qltest::TempFolder dir;
        qltest::DebugRecorder quiet;
        // Frames of 8 MiB: one frame a FIFO block, so the copy takes several writes.
        qltest::QlvFixture f = triggeredSource();
        // Six frames with a ring of three: a copy of frames 1..4 takes ring frames 1..2 and
        // post-trigger frames 3..4.
        f.frameCount = 6;
        f.preTriggerFrames = f.ringSize = 3;
        f.ringStart = 1;
        f.tracks = {qltest::QlvTrack{.bytes = 8u << 20}};
        ASSERT_TRUE(f.writeTo(dir.file("X.qlvideo")));
        put(dir.file("Y.qlvideo"), "older target");

        ql::DirectIoFaults faults;
        faults.failWriteNumber = failingWrite;
        {
            ql::ScopedDirectIoFaults injected(faults);
            auto run = std::async(std::launch::async, [&] {
                cEdit_qlVideo editor(dir.file("X.qlvideo"));
                return editor.TrimCopy(dir.file("Y.qlvideo"), 1, 4);
            });
            ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "hung";
            EXPECT_EQ(run.get(), E_FAIL);
        }
        // The editor's failure leaves the older target untouched.
        EXPECT_EQ(bytesOf(dir.file("Y.qlvideo")), "older target");

        // The first injection ended with its scope, so the same fault is installed again for the
        // export into Z.
        faults.failWriteNumber = failingWrite;
        ql::ScopedDirectIoFaults injected(faults);
        const Outcome o = trimExport(dir.file("X.qlvideo"), dir.file("Z.qlvideo"), 1, 4);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.ids, std::vector<int>{307});
        EXPECT_FALSE(exists(dir.file("Z.qlvideo")));
    }
}

TEST(QlvideoTrimCopy, SourceCutShortFails)
{
    qltest::TempFolder dir;
    qltest::QlvFixture f = triggeredSource();
    f.fileSize = f.dataOffset + 10ull * f.effectiveStride(); // the header claims 200 frames
    ASSERT_TRUE(f.writeTo(dir.file("X.qlvideo")));
    // Copying every frame needs the 190 frames past the file's end, so the export fails.
    const Outcome o = trimExport(dir.file("X.qlvideo"), dir.file("Y.qlvideo"), 0, 199);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.ids, std::vector<int>{307});
    EXPECT_FALSE(exists(dir.file("Y.qlvideo")));
}

// A range the cut copy no longer holds is refused before the writer reserves room for it on the
// target's volume; a range of frames it still holds copies.
TEST(QlvideoTrimCopy, SourceCutShortRefusesOnlyRangesPastItsCut)
{
    qltest::TempFolder dir;
    qltest::DebugRecorder quiet;
    qltest::QlvFixture f = triggeredSource();
    // Slots 0..49 stay: the ring's frames 60..99 (slots 0..39) and 0..9 (slots 40..49).
    f.fileSize = f.dataOffset + 50ull * f.effectiveStride();
    ASSERT_TRUE(f.writeTo(dir.file("X.qlvideo")));
    const std::u16string source = ql::utf8ToUtf16(dir.file("X.qlvideo"));
    const std::u16string target = ql::utf8ToUtf16(dir.file("Y.qlvideo"));
    // Each refused range needs a lost frame. Frame 10 is in slot 50, frames 10..59 are in slots
    // 50..99, and frame 100 starts the post-trigger part after the ring's 100 slots.
    for (const auto& [first, last] : {std::pair{0, 199}, {0, 10}, {5, 65}, {60, 100}})
        EXPECT_TRUE(FAILED(cqlVideoFileTrimmer1(source, target, first, last).Prepared())) << first << ".." << last;
    // These ranges lie wholly within slots 40..49 or slots 0..39.
    for (const auto& [first, last] : {std::pair{0, 9}, {60, 99}, {95, 99}})
        EXPECT_EQ(cqlVideoFileTrimmer1(source, target, first, last).Prepared(), S_OK) << first << ".." << last;
    // Exporting 60..99 copies forty frames.
    EXPECT_EQ(trimExport(dir.file("X.qlvideo"), dir.file("Y.qlvideo"), 60, 99).result, 1);
    cqlVideoFileReader1 copy(target);
    ASSERT_TRUE(copy.OpenHeaders());
    EXPECT_EQ(copy.Header().frameCount, 40);
}

TEST(QlvideoTrimCopy, PermissionDeniedIsReportedAsSuch)
{
    // The folder is reachable by every user, so the unprivileged child can read the source.
    qltest::TempFolder dir(qltest::TempFolder::Reach::everyone);
    qltest::DebugRecorder quiet;
    fstest::openToEveryone(dir.path());
    ASSERT_TRUE(triggeredSource().writeTo(dir.file("X.qlvideo")));
    ASSERT_EQ(chmod(dir.file("X.qlvideo").c_str(), 0644), 0);
    const std::string locked = dir.file("locked");
    ASSERT_EQ(ql::createFolder(locked), S_OK);
    // Read and search only, so creating Y.qlvideo inside it is denied.
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    // The call runs without privileges because a privileged user is not held back by the folder's
    // mode. The child answers 0 only when the editor reports E_ACCESSDENIED.
    const int result = fstest::runUnprivileged([&] {
        cEdit_qlVideo editor(dir.file("X.qlvideo"));
        return editor.TrimCopy(locked + "/Y.qlvideo", 50, 149) == E_ACCESSDENIED ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(exists(locked + "/Y.qlvideo"));
}

// The FIFO's blocks are the writer's records: small frames on large sectors must still fit.
TEST(QlvideoTrimCopy, CompletesForEverySectorAndFrameSize)
{
    // Both sector sizes are crossed with a frame smaller than a 4096-byte sector and a frame of 1
    // MiB.
    for (uint32_t sector : {512u, 4096u}) {
        for (uint32_t bytes : {1000u, 1u << 20}) {
            SCOPED_TRACE(testing::Message() << sector << "-byte sectors, " << bytes << "-byte frames");
            qltest::TempFolder dir;
            ql::ScopedSectorSize sectorSize(sector);
            qltest::QlvFixture f = triggeredSource();
            // 24 frames with a ring of 12 wrapped at slot 5. Frames 4..19 take ring frames 4..11
            // and post-trigger frames 12..19.
            f.frameCount = 24;
            f.preTriggerFrames = f.ringSize = 12;
            f.ringStart = 5;
            f.tracks = {qltest::QlvTrack{.bytes = bytes}};
            ASSERT_TRUE(f.writeTo(dir.file("X.qlvideo")));
            ASSERT_EQ(trimExport(dir.file("X.qlvideo"), dir.file("Y.qlvideo"), 4, 19).result, 1);
            cqlVideoFileReader1 copy(ql::utf8ToUtf16(dir.file("Y.qlvideo")));
            ASSERT_TRUE(copy.Open());
            // The copy's frame stride stays a whole number of sectors.
            EXPECT_EQ(copy.Header().stride % sector, 0u);
            EXPECT_EQ(frameNumbers(copy, 0, 0), range(4, 19));
        }
    }
}

// A pixel's byte b at picture position (x, y) of frame n, and the bytes of a 44-byte prefix.
uint8_t pixelByte(int32_t x, int32_t y, uint32_t b, int64_t n)
{
    // Each byte depends on its position, byte index and frame number, cut to 8 bits, so a byte
    // taken from the wrong place, order or frame will usually differ.
    return static_cast<uint8_t>(x * 7 + y * 13 + static_cast<int32_t>(b) * 29 + n);
}
// Prefix bytes vary with their index and frame in the same way.
uint8_t prefixByte(size_t i, int64_t n) { return static_cast<uint8_t>(i * 3 + 101 + n); }

constexpr std::array<uint8_t, 16> kRgb8Subtype = {0x7A, 0xEB, 0x36, 0xE4, 0x4F, 0x52, 0xCE, 0x11,
                                                  0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70};
constexpr std::array<uint8_t, 16> kQlb8Subtype = {'Q', 'L', 'B', '8', 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// rect is the rectangle asked for and used is the one the copy must hold, both as x, y, width and
// height.
struct CropCase {
    const char* name;
    int32_t bits;
    int32_t height;   // of a 20-pixel-wide picture; negative: top-down
    bool rgb;         // an RGB subtype (bottom-up when the height is positive)
    bool prefix;      // a 44-byte block before the pixels
    std::array<int32_t, 4> rect;
    std::array<int32_t, 4> used; // after the widening and the clip
};

TEST(QlvideoTrimCopy, CropsEachTrackInPictureOrder)
{
    // For every depth, the asked 10 by 7 rectangle at (5, 6) is widened to 12 by 10 at (4, 4). The
    // last case starts at (16, 12) on the 20 by 16 picture, so only 20 - 16 = 4 columns and 16 -
    // 12 = 4 rows remain.
    const CropCase cases[] = {
        {"8-bit top-down", 8, -16, true, false, {5, 6, 10, 7}, {4, 4, 12, 10}},
        {"8-bit bottom-up", 8, 16, true, false, {5, 6, 10, 7}, {4, 4, 12, 10}},
        {"24-bit bottom-up", 24, 16, true, false, {5, 6, 10, 7}, {4, 4, 12, 10}},
        {"32-bit top-down", 32, -16, true, false, {5, 6, 10, 7}, {4, 4, 12, 10}},
        {"QLB8 with its prefix", 8, 16, false, true, {5, 6, 10, 7}, {4, 4, 12, 10}},
        {"clipped to the picture", 16, 16, true, false, {16, 12, 10, 10}, {16, 12, 4, 4}},
    };
    for (const CropCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes a pixel: 1, 2, 3 or 4 in these cases.
        const uint32_t bpp = static_cast<uint32_t>(c.bits) / 8;
        const int32_t width = 20;
        const int32_t rows = std::abs(c.height);
        // QLB8 tracks are stored top-down even with a positive height. Only RGB ones flip, placing
        // picture row y at stored row rows - 1 - y.
        const bool bottomUp = c.rgb && c.height > 0;
        const uint32_t prefix = c.prefix ? 44 : 0;
        qltest::QlvFixture f = triggeredSource();
        f.tracks = {qltest::QlvTrack{.bytes = prefix + width * rows * bpp, .width = width, .height = c.height,
                                     .bitsPerPixel = c.bits, .subtype = c.rgb ? kRgb8Subtype : kQlb8Subtype}};
        // The fixture calls this for each frame n to fill its buffer: first the prefix, then each
        // pixel at its stored row.
        f.trackContent = [&](uint8_t* data, size_t, int64_t n, uint32_t) {
            for (size_t i = 0; i < prefix; ++i)
                data[i] = prefixByte(i, n);
            for (int32_t y = 0; y < rows; ++y) {
                const int32_t stored = bottomUp ? rows - 1 - y : y;
                for (int32_t x = 0; x < width; ++x) {
                    for (uint32_t b = 0; b < bpp; ++b)
                        data[prefix + (static_cast<size_t>(stored) * width + x) * bpp + b] = pixelByte(x, y, b, n);
                }
            }
        };
        qltest::TempFolder dir;
        ASSERT_TRUE(f.writeTo(dir.file("X.qlvideo")));
        // 32 streams of four values each; only track 0 gets a rectangle.
        std::vector<int32_t> rects(32 * 4, 0);
        std::copy(c.rect.begin(), c.rect.end(), rects.begin());
        // Frames 98..101 span the trigger, which follows frame 99.
        ASSERT_EQ(croppedCopy(dir.file("X.qlvideo"), dir.file("Y.qlvideo"), rects, 98, 101), S_OK);

        cqlVideoFileReader1 copy(ql::utf8ToUtf16(dir.file("Y.qlvideo")));
        ASSERT_TRUE(copy.Open());
        ASSERT_EQ(copy.Tracks().size(), 1u);
        const qlVideoTrackRecord1& t = copy.Tracks()[0];
        const auto [x0, y0, w, h] = c.used;
        EXPECT_EQ(t.width, w);
        // The copy is top-down whatever the source's order, so its stored rows are picture rows.
        EXPECT_EQ(t.height, -h);
        // The prefix stays in front of the cropped pixels.
        ASSERT_EQ(t.bytes, prefix + static_cast<uint32_t>(w * h) * bpp);
        ASSERT_EQ(copy.Header().frameCount, 4);
        for (int64_t k = 0; k < 4; ++k) {
            ASSERT_TRUE(copy.ReadFrame(k));
            const auto* data = static_cast<const uint8_t*>(copy.FrameBuffers()[0].Data());
            const int64_t n = 98 + k;
            int wrong = 0;
            for (size_t i = 0; i < prefix; ++i)
                wrong += data[i] != prefixByte(i, n);
            for (int32_t j = 0; j < h; ++j) {
                for (int32_t i = 0; i < w; ++i) {
                    for (uint32_t b = 0; b < bpp; ++b)
                        wrong += data[prefix + (static_cast<size_t>(j) * w + i) * bpp + b] != pixelByte(x0 + i, y0 + j, b, n);
                }
            }
            EXPECT_EQ(wrong, 0) << "frame " << k;
        }
    }
}

TEST(QlvideoTrimCopy, CropOfAnUnsupportedDepthIsRefused)
{
    qltest::TempFolder dir;
    qltest::QlvFixture f = triggeredSource();
    // A 12-bit track of 20 by 16 pixels, which is 480 bytes.
    f.tracks = {qltest::QlvTrack{.bytes = 20 * 16 * 12 / 8, .width = 20, .height = -16, .bitsPerPixel = 12}};
    ASSERT_TRUE(f.writeTo(dir.file("X.qlvideo")));
    std::vector<int32_t> rects(32 * 4, 0);
    // An 8 by 8 rectangle at (0, 0) for track 0.
    rects[2] = rects[3] = 8;
    // Refused with E_NOTIMPL, and no target exists afterwards.
    EXPECT_EQ(croppedCopy(dir.file("X.qlvideo"), dir.file("Y.qlvideo"), rects, 0, 9), E_NOTIMPL);
    EXPECT_FALSE(exists(dir.file("Y.qlvideo")));
    // Without a rectangle the same track is copied as it is.
    rects.assign(32 * 4, 0);
    EXPECT_EQ(croppedCopy(dir.file("X.qlvideo"), dir.file("Y.qlvideo"), rects, 0, 9), S_OK);
}

// The save takes the panes' regions and never reads them: every track keeps its whole picture,
// whatever its depth.
TEST(QlvideoTrimCopy, TheSaveKeepsTheWholePictureWhateverThePaneRegions)
{
    qltest::TempFolder dir;
    qltest::QlvFixture f = triggeredSource();
    f.tracks = {qltest::QlvTrack{.bytes = 20 * 16, .width = 20, .height = -16, .subtype = kRgb8Subtype},
                qltest::QlvTrack{.bytes = 20 * 16 * 12 / 8, .width = 20, .height = -16, .bitsPerPixel = 12}};
    ASSERT_TRUE(f.writeTo(dir.file("X.qlvideo")));
    // Rectangles for both tracks, the second on the 12-bit track that croppedCopy refuses to crop.
    const std::vector<int32_t> rects = {5, 6, 10, 7, 0, 0, 8, 8};
    const Outcome o = trimExport(dir.file("X.qlvideo"), dir.file("Y.qlvideo"), 98, 101, 32, rects);
    ASSERT_EQ(o.result, 1);
    EXPECT_TRUE(o.ids.empty());
    cqlVideoFileReader1 source(ql::utf8ToUtf16(dir.file("X.qlvideo")));
    cqlVideoFileReader1 copy(ql::utf8ToUtf16(dir.file("Y.qlvideo")));
    ASSERT_TRUE(source.Open());
    ASSERT_TRUE(copy.Open());
    ASSERT_EQ(copy.Tracks().size(), 2u);
    for (size_t t = 0; t < 2; ++t) {
        // Each track record and its frames 98..101 match the source.
        EXPECT_EQ(std::memcmp(&copy.Tracks()[t], &source.Tracks()[t], sizeof(qlVideoTrackRecord1)), 0) << t;
        EXPECT_EQ(frameNumbers(copy, t, static_cast<uint32_t>(t)), range(98, 101)) << t;
    }
}

// A 16-bit mono sound whose sample i holds i: at 1000 Hz one sample a millisecond.
bool writeNumberedSound(const std::string& path, int32_t samples, uint32_t rate = 1000)
{
    // Sample i holds i for i in 0..samples - 1. 200 samples at 1000 Hz last 200 ms, as long as
    // tenMsSource's 20 frames.
    const std::vector<int32_t> values = range<int32_t>(0, samples - 1);
    qltest::WavSpec fixture;
    fixture.sampleRate = rate;
    return qltest::writeWav(path, fixture, values);
}

// The samples of the data chunk of a 16-bit mono sound; empty when there is none.
std::vector<int32_t> soundSamples(const std::string& path)
{
    const std::string bytes = bytesOf(path);
    // The search starts past the 12-byte RIFF and WAVE header.
    const size_t data = bytes.find("data", 12);
    if (data == std::string::npos || data + 8 > bytes.size())
        return {};
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + data + 4, 4);
    std::vector<int32_t> samples;
    // Reads 16-bit samples only while both the chunk's size and the file's bytes last, so a size
    // running past the end is not followed.
    for (size_t i = 0; i + 1 < size && data + 8 + i + 1 < bytes.size(); i += 2) {
        int16_t v = 0;
        std::memcpy(&v, bytes.data() + data + 8 + i, 2);
        samples.push_back(v);
    }
    return samples;
}

// 10 ms frames: frame n plays the sound's samples 10n..10n+9.
qltest::QlvFixture tenMsSource()
{
    qltest::QlvFixture f;
    f.frameCount = 20;
    // 100000 units of 100 ns make 10 ms a frame, so 20 frames cover the 200 samples of
    // writeNumberedSound.
    f.frameDuration = 100000;
    return f;
}

TEST(QlvideoTrimSound, CutToTheFramesOfTheRange)
{
    struct Case {
        const char* name;
        const char* sound; // beside X.qlvideo
        int32_t first, last;
        std::vector<int32_t> kept;
        int64_t frameDuration = 100000;
        uint32_t soundRate = 1000;
    };
    // Frames 15..40 ask for samples 150..409, but the sound's last sample is 199, so the cut stops
    // there. The sound is found as X.WAV, x.wav or sound.WAV beside the movie.
    const Case cases[] = {
        {"head and tail", "X.WAV", 5, 9, range<int32_t>(50, 99)},
        {"from frame 0 no head cut", "X.WAV", 0, 9, range<int32_t>(0, 99)},
        {"extension in another case", "x.wav", 5, 9, range<int32_t>(50, 99)},
        {"the folder's Sound.wav", "sound.WAV", 5, 9, range<int32_t>(50, 99)},
        {"range past the sound's end", "X.WAV", 15, 40, range<int32_t>(150, 199)},
        // 5000 frames a second at 44.1 kHz: 8.82 samples a frame, frames 3..7 from 26.46 to 70.56.
        {"frames shorter than a millisecond", "X.WAV", 3, 7, range<int32_t>(26, 70), 2000, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qltest::TempFolder dir;
        qltest::QlvFixture source = tenMsSource();
        source.frameDuration = c.frameDuration;
        ASSERT_TRUE(source.writeTo(dir.file("X.qlvideo")));
        ASSERT_TRUE(writeNumberedSound(dir.file(c.sound), 200, c.soundRate));
        const std::string out = dir.file("out");
        ASSERT_EQ(ql::createFolder(out), S_OK);
        ASSERT_EQ(trimExport(dir.file("X.qlvideo"), out + "/Y.qlvideo", c.first, c.last).result, 1);
        // The cut sound is named after the target movie, Y.WAV, whatever the source sound's name.
        EXPECT_EQ(soundSamples(out + "/Y.WAV"), c.kept);
        EXPECT_FALSE(exists(out + "/Sound.wav"));
        EXPECT_EQ(soundSamples(dir.file(c.sound)), range<int32_t>(0, 199)) << "the source sound is untouched";
    }
}

TEST(QlvideoTrimSound, TwoSavesIntoOneFolderKeepTheirOwnSounds)
{
    // Both saves cut the same Sound.wav, and each writes its own A.WAV or B.WAV: frames 2..3 are
    // samples 20..39 and frames 6..7 are samples 60..79.
    qltest::TempFolder dir;
    ASSERT_TRUE(tenMsSource().writeTo(dir.file("X.qlvideo")));
    ASSERT_TRUE(writeNumberedSound(dir.file("Sound.wav"), 200));
    const std::string out = dir.file("out");
    ASSERT_EQ(ql::createFolder(out), S_OK);
    ASSERT_EQ(trimExport(dir.file("X.qlvideo"), out + "/A.qlvideo", 2, 3).result, 1);
    ASSERT_EQ(trimExport(dir.file("X.qlvideo"), out + "/B.qlvideo", 6, 7).result, 1);
    EXPECT_EQ(soundSamples(out + "/A.WAV"), range<int32_t>(20, 39));
    EXPECT_EQ(soundSamples(out + "/B.WAV"), range<int32_t>(60, 79));
}

TEST(QlvideoTrimSound, DamagedSoundFailsTheSaveAndLeavesNothingNew)
{
    qltest::TempFolder dir;
    ASSERT_TRUE(tenMsSource().writeTo(dir.file("X.qlvideo")));
    // RIFF and WAVE tags with no valid chunks after them.
    put(dir.file("X.WAV"), "RIFF....WAVEnot a sound");
    const std::string out = dir.file("out");
    ASSERT_EQ(ql::createFolder(out), S_OK);
    const Outcome o = trimExport(dir.file("X.qlvideo"), out + "/Y.qlvideo", 5, 9);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.ids, std::vector<int>{307});
    EXPECT_EQ(namesIn(out), std::vector<std::string>{}) << "the movie was said not to be written";
}

// A save that fails over an existing target leaves the old set as it was, byte for byte, and
// nothing new beside it.
TEST(QlvideoTrimCopy, AFailedSaveKeepsTheOldTargetWhole)
{
    struct Case {
        const char* name;
        int32_t first, last;
        bool cutShort;     // the source's file ends after 10 of its 20 frames
        bool damagedSound;
    };
    // A bad range, a source that ends after 10 of the 20 frames it claims, and a sound that cannot
    // be cut each fail the save.
    for (const Case& c : {Case{"first after last", 30, 10, false, false}, Case{"source cut short", 0, 19, true, false},
                          Case{"sound that cannot be cut", 5, 9, false, true}}) {
        SCOPED_TRACE(c.name);
        qltest::TempFolder dir;
        qltest::QlvFixture f = tenMsSource();
        if (c.cutShort)
            f.fileSize = f.dataOffset + 10ull * f.effectiveStride();
        ASSERT_TRUE(f.writeTo(dir.file("X.qlvideo")));
        if (c.damagedSound)
            put(dir.file("X.WAV"), "RIFF....WAVEnot a sound");
        // An older set of four files sharing the target's base name t.
        const std::map<std::string, std::string> old = {
            {"t.qlvideo", "old movie"}, {"t.kvd", "old tracking data"}, {"t.WAV", "old sound"}, {"t.qlcomment", "old"}};
        const std::string out = dir.file("out");
        ASSERT_EQ(ql::createFolder(out), S_OK);
        for (const auto& [name, bytes] : old)
            put(out + "/" + name, bytes);

        const Outcome o = trimExport(dir.file("X.qlvideo"), out + "/t.qlvideo", c.first, c.last);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.ids, std::vector<int>{307});
        std::map<std::string, std::string> now;
        for (const std::string& name : namesIn(out))
            now[name] = bytesOf(out + "/" + name);
        // No name is added or removed, and each old file keeps its bytes.
        EXPECT_EQ(now, old);
    }
}

// A save killed at any point leaves what it staged only until the next save into the folder.
TEST(QlvideoTrimCopy, TheNextSaveRemovesWhatAKilledOneStaged)
{
    qltest::TempFolder dir;
    ASSERT_TRUE(tenMsSource().writeTo(dir.file("X.qlvideo")));
    ASSERT_TRUE(writeNumberedSound(dir.file("X.WAV"), 200));
    const std::string out = dir.file("out");
    // Staged names are those containing a '~' or starting with a dot.
    const auto staged = [&] {
        std::vector<std::string> names;
        for (const std::string& name : namesIn(out)) {
            if (name.find('~') != std::string::npos || name.starts_with('.'))
                names.push_back(name);
        }
        return names;
    };
    int abandoned = 0;
    // Each round starts from a fresh out folder holding an old t.qlvideo, runs the save, then
    // checks what it left; the last callback is given whether the save finished.
    killtest::atEveryWritePoint(
        [&] {
            std::filesystem::remove_all(out);
            ASSERT_EQ(ql::createFolder(out), S_OK);
            put(out + "/t.qlvideo", "old movie");
        },
        [&] { return trimExport(dir.file("X.qlvideo"), out + "/t.qlvideo", 2, 7).result == 1; },
        [&](bool finished) {
            // A save that did not finish and left staged names is followed by a second save of
            // frames 2..3 into the same folder, which must succeed.
            if (!finished && !staged().empty()) {
                ++abandoned;
                ASSERT_EQ(trimExport(dir.file("X.qlvideo"), out + "/u.qlvideo", 2, 3).result, 1);
            }
            // Whichever way the round went, nothing staged remains.
            EXPECT_EQ(staged(), std::vector<std::string>{});
        });
    EXPECT_GT(abandoned, 0) << "no kill left staged files behind, so nothing was shown";
}

} // namespace
