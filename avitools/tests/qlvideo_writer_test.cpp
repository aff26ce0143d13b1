/*
 * Tests cqlVideoFileWriter1 by recording frames through it and reading the result back with
 * cqlVideoFileReader1. Each test keeps the same call order: AddTrack and Metadata writes, then
 * SetupBuffer, Start and a wait for Writing. Only then does the test thread act as producer with
 * AppendFrame and Trigger, and it ends with Stop and Result. Result 1 means a file was written, 3
 * means there was nothing to keep, and -1 means the run failed. Scoped fault injectors change
 * sector size, direct I/O, unnamed-file support or the outcome of each write, and each test then
 * checks the folder for leftover or overwritten files.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "testsupport/tempfolder.h"
#include "avitools/qlvideo_writer.h"
#include "common/qlvideo_reader.h"
#include "platform/base/diagnostics.h"
#include "platform/kernel/directio.h"
#include "platform/kernel/files.h"
#include "testsupport/kill_points.h"
#include "platform/text/encoding.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/qlvideo_fixture.h"
#include "testsupport/file_bytes.h"

namespace {

namespace fs = std::filesystem;

// Byte sizes of the two tracks every test frame carries; the stride check below expects at least 8
// + 37 + 3000 bytes per frame record.
const std::vector<uint32_t> kTrackBytes = {37, 3000};

// Builds a track descriptor whose width equals its byte count and whose height is -1; the name is
// copied into the 64-character name field.
qlVideoTrackRecord1 trackRecord(uint32_t bytes, const char16_t* name)
{
    qlVideoTrackRecord1 t{};
    qlVideoSetFieldText(t.name, 64, name);
    t.width = static_cast<int32_t>(bytes);
    t.height = -1;
    t.bitsPerPixel = 8;
    t.bytes = bytes;
    return t;
}

// The producer's side: appends frames numbered from..from+count-1, waiting for space as it must.
void appendFrames(cqlVideoFileWriter1& w, int64_t from, int64_t count)
{
    // One buffer per track; the pointers taken next stay valid because the vectors are never
    // resized after this loop.
    std::vector<std::vector<uint8_t>> data;
    for (uint32_t bytes : kTrackBytes)
        data.emplace_back(bytes);
    std::vector<const void*> pointers;
    for (const auto& d : data)
        pointers.push_back(d.data());
    for (int64_t n = from; n < from + count; ++n) {
        for (size_t t = 0; t < data.size(); ++t)
            qltest::encodeFrame(data[t].data(), data[t].size(), n, static_cast<uint32_t>(t));
        // AppendFrame fails when no FIFO block is free (see MisuseIsReported), so the producer
        // blocks on SpaceFree before each frame.
        ASSERT_EQ(w.FIFO().SpaceFree().Wait(INFINITE), WAIT_OBJECT_0);
        ASSERT_TRUE(w.AppendFrame(pointers.data()));
    }
}

// Waits until the run writes or has ended; true when it writes.
bool waitForWriting(const cqlVideoFileWriter1& w)
{
    // Index 0 is Writing; a run that fails before it starts writing sets only Done, and the wait
    // then returns false.
    ql::Event* events[2] = {w.Writing().Handle(), w.Done().Handle()};
    return ql::waitForAny(events, 2, INFINITE) == WAIT_OBJECT_0;
}

class WriterFolder : public ::testing::Test {
protected:
    // Clears injected direct-I/O faults so that none carry over into the next test.
    void TearDown() override { ql::clearDirectIoFaults(); }
    std::u16string widePath() const { return ql::utf8ToUtf16(m_path); }
    std::vector<std::string> folderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // Puts a marker file at the target path, so tests can prove that a failed or empty run leaves
    // the older file untouched.
    void writeText(const std::string& text) const { std::ofstream(m_path) << text; }
    std::string readText() const { return qltest::fileBytes(m_path); }

    qltest::TempFolder m_temp{"qlvwriter"};
    std::string m_folder = m_temp.path();
    std::string m_path = m_temp.file("out.qlvideo");
};

// One recording: ring is the number of pre-trigger frames kept (header ringSize), and capacity is
// the post-trigger limit (header postTriggerCapacity).
struct Scenario {
    const char* name;
    int64_t ring;
    int64_t capacity;
    int64_t before; // frames appended before the trigger (or the stop)
    bool trigger;
    int64_t after;  // frames appended after the trigger
};

// direct lets direct I/O succeed; the other two refuse it at open or at the first write, which
// forces the writer onto buffered I/O.
enum class IoPath { direct, bufferedFromOpen, bufferedFromFirstWrite };

using RoundTripParam = std::tuple<Scenario, uint32_t, IoPath>;

class WriterRoundTrip : public WriterFolder, public ::testing::WithParamInterface<RoundTripParam> {};

TEST_P(WriterRoundTrip, FramesReadBackInRecordingOrder)
{
    const auto& [s, sector, path] = GetParam();
    ql::ScopedSectorSize sectorSize(sector);
    ql::DirectIoFaults faults;
    faults.refuseDirectOpen = path == IoPath::bufferedFromOpen;
    faults.refuseDirectWrite = path == IoPath::bufferedFromFirstWrite;
    ql::ScopedDirectIoFaults injected(faults);

    {
        // Arguments are the path, a frame duration of 333333, the ring size and the post-trigger
        // capacity.
        cqlVideoFileWriter1 w(widePath(), 333333, s.ring, s.capacity);
        EXPECT_EQ(w.SectorSize(), sector);
        w.AddTrack(trackRecord(kTrackBytes[0], u"Main"));
        // An empty name is stored as the writer's default, read back below as "Video Track 01".
        w.AddTrack(trackRecord(kTrackBytes[1], u""));
        ASSERT_TRUE(w.Metadata().Write("TCRadix", 30));
        ASSERT_TRUE(w.Metadata().Write("Memo", u"試験"));
        // Room for a few blocks only, so that the producer waits and the FIFO wraps.
        ASSERT_TRUE(w.SetupBuffer(4 * 4096, 2));
        w.Start();
        // Frames are appended only once the run writes; an assertion failure here means the run
        // ended first.
        ASSERT_TRUE(waitForWriting(w));
        appendFrames(w, 0, s.before);
        if (s.trigger) {
            ASSERT_TRUE(w.Trigger(s.before));
            appendFrames(w, s.before, s.after);
        }
        w.Stop();
        ASSERT_EQ(w.Result(), 1);
        // Complete is expected only with no post-trigger limit or a filled one. For example,
        // RingFilledExactly has 3 frames after the trigger and a capacity of 3.
        EXPECT_EQ(w.Complete().IsSet(), s.capacity == 0 || s.after == s.capacity);
        EXPECT_EQ(w.TriggerAccepted().IsSet(), s.trigger);
        EXPECT_FALSE(w.Writing().IsSet());
    }
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"out.qlvideo"}) << "no temporary file left";

    // Appended frame numbers in the order the file must hold them.
    std::vector<int64_t> expected;
    // Only the last min(before, ring) pre-trigger frames survive. With RingWrappedStartNot0 (ring
    // 4, before 7), kept is 4 and the file holds 3, 4, 5, 6, 7, 8.
    const int64_t kept = s.ring > 0 ? std::min(s.before, s.ring) : 0;
    for (int64_t n = s.before - kept; n < s.before; ++n)
        expected.push_back(n);
    if (s.trigger) {
        for (int64_t n = s.before; n < s.before + s.after; ++n)
            expected.push_back(n);
    }
    const auto frames = static_cast<int64_t>(expected.size());

    cqlVideoFileReader1 r(widePath());
    ASSERT_TRUE(r.Open());
    const qlVideoFileHeader1& h = r.Header();
    EXPECT_EQ(h.frameCount, frames);
    EXPECT_EQ(h.preTriggerFrames, kept);
    EXPECT_EQ(h.ringSize, s.ring);
    EXPECT_EQ(h.postTriggerCapacity, s.capacity);
    EXPECT_EQ(h.postTriggerFrames, frames - kept);
    if (kept > 0) {
        // A wrapped ring starts at before % ring; for ring 4 and before 7 that is slot 3. A ring
        // that never filled starts at 0.
        EXPECT_EQ(h.ringStart, s.before >= s.ring ? s.before % s.ring : 0);
    }
    if (frames > kept) {
        // Post-trigger frames follow the kept ring frames directly, so the first of them sits at
        // slot kept.
        EXPECT_EQ(h.firstPostTriggerSlot, kept);
    }
    // Stride and data offset are multiples of the sector size. Stride must also fit the 8-byte
    // common block plus both tracks.
    EXPECT_EQ(h.stride % sector, 0u);
    EXPECT_GE(h.stride, 8u + 37 + 3000);
    EXPECT_EQ(h.dataOffset % sector, 0u);
    EXPECT_GE(h.dataOffset, 0x10000u);
    // The file ends exactly after the last written frame, so no pre-sized space for unrecorded
    // frames remains.
    EXPECT_EQ(fs::file_size(m_path), h.dataOffset + static_cast<uint64_t>(frames) * h.stride);
    EXPECT_EQ(qlVideoFieldText(h.startTime, 32).size(), 19u);
    EXPECT_EQ(qlVideoFieldText(h.endTime, 32).size(), 19u);
    EXPECT_EQ(qlVideoFieldText(h.triggerTime, 32).empty(), !s.trigger);
    EXPECT_EQ(qlVideoFieldText(r.Tracks()[0].name, 64), u"Main");
    EXPECT_EQ(qlVideoFieldText(r.Tracks()[1].name, 64), u"Video Track 01");

    int radix = 0;
    EXPECT_TRUE(r.Metadata().Read("TCRadix", radix));
    EXPECT_EQ(radix, 30);
    char16_t memo[8];
    EXPECT_TRUE(r.Metadata().Read("Memo", memo, 8));
    EXPECT_EQ(std::u16string(memo), u"試験");

    for (int64_t n = 0; n < frames; ++n) {
        ASSERT_TRUE(r.ReadFrame(n));
        int64_t sequence = -1;
        // The first 8 bytes of each frame's common block hold the number the producer appended it
        // under.
        std::memcpy(&sequence, r.CommonBlock().Data(), 8);
        EXPECT_EQ(sequence, expected[n]) << "frame " << n;
        for (size_t t = 0; t < kTrackBytes.size(); ++t) {
            EXPECT_EQ(qltest::decodeFrame(r.FrameBuffers()[t].Bytes(), kTrackBytes[t], static_cast<uint32_t>(t)),
                      expected[n])
                << "frame " << n << " track " << t;
        }
    }
}

// The last two scenarios check edge cases. With ring 0, all three frames before the trigger are
// lost. With ring 10 and only 3 frames, all three are kept with ringStart 0.
const Scenario kScenarios[] = {
    {"NoRing", 0, 6, 0, true, 6},
    {"RingFilledExactly", 5, 3, 5, true, 3},
    {"RingWrappedStartNot0", 4, 4, 7, true, 2},
    {"StopWithoutTrigger", 6, 0, 4, false, 0},
    {"StopWithoutTriggerAfterWrapping", 3, 5, 8, false, 0},
    {"NoRingDropsFramesBeforeTheTrigger", 0, 2, 3, true, 2},
    {"RingLargerThanTheRecording", 10, 2, 3, true, 2},
};

// Builds names such as NoRing_512_Direct; the paths array is indexed by the IoPath value, so its
// order must match the enum.
std::string roundTripName(const ::testing::TestParamInfo<RoundTripParam>& info)
{
    static const char* const paths[] = {"Direct", "BufferedFromOpen", "BufferedFromFirstWrite"};
    return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param)) + "_" +
           paths[static_cast<int>(std::get<2>(info.param))];
}

// 7 scenarios × 2 sector sizes × 3 I/O paths give 42 instances.
INSTANTIATE_TEST_SUITE_P(Recordings, WriterRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kScenarios), ::testing::Values(512u, 4096u),
                                            ::testing::Values(IoPath::direct, IoPath::bufferedFromOpen,
                                                              IoPath::bufferedFromFirstWrite)),
                         roundTripName);

TEST_F(WriterFolder, NoFrameLeavesNothingAndKeepsAnOlderFile)
{
    struct Case {
        const char* what;
        int64_t ring;
        int64_t appended; // before the stop, never triggered
    };
    // In both cases no frame can reach the file: either none is appended, or all of them fall
    // outside a ring of 0.
    const Case cases[] = {{"nothing appended", 4, 0}, {"frames dropped without a ring", 0, 3}};
    for (const Case& c : cases) {
        writeText("older file");
        cqlVideoFileWriter1 w(widePath(), 333333, c.ring, 4);
        w.AddTrack(trackRecord(kTrackBytes[0], u"A"));
        w.AddTrack(trackRecord(kTrackBytes[1], u"B"));
        ASSERT_TRUE(w.SetupBuffer(1 << 16, 1));
        w.Start();
        ASSERT_TRUE(waitForWriting(w));
        appendFrames(w, 0, c.appended);
        w.Stop();
        // Result 3 marks a run with nothing to keep; the older file stays as it was and is the
        // only folder entry.
        EXPECT_EQ(w.Result(), 3) << c.what;
        EXPECT_EQ(readText(), "older file") << c.what;
        EXPECT_EQ(folderEntries().size(), 1u) << c.what;
    }
}

// Records 5 frames into a ring of 3, triggers and records 12 more; answers the writer's Result().
int recordFifteenFrames(const std::u16string& path)
{
    // Ring 3 keeps frames 2..4 of the first 5, and the 12 post-trigger frames 5..16 fill the
    // capacity, giving 15 frames in all.
    cqlVideoFileWriter1 w(path, 333333, 3, 12);
    w.AddTrack(trackRecord(kTrackBytes[0], u"A"));
    w.AddTrack(trackRecord(kTrackBytes[1], u"B"));
    if (!w.SetupBuffer(2 * 4096, 1))
        return 0;
    w.Start();
    if (waitForWriting(w)) {
        appendFrames(w, 0, 5);
        // A refused trigger means the run has ended, and skipping the appends keeps the producer
        // from waiting on SpaceFree for ever.
        if (w.Trigger(5))
            appendFrames(w, 5, 12);
    }
    w.Stop();
    return w.Result();
}

// Each write of a run fails in turn: every one ends in -1 with nothing left behind, and the
// producer is never left waiting for space. The first k past the last write gives a file.
TEST_F(WriterFolder, EveryWriteIsChecked)
{
    const qltest::DebugRecorder quiet;
    uint32_t k = 1;
    // k is the number of the write made to fail; the loop stops at the first k the run never
    // reaches, where the run succeeds.
    for (; k < 200; ++k) {
        writeText("older file");
        ql::DirectIoFaults faults;
        faults.failWriteNumber = k;
        ql::ScopedDirectIoFaults injected(faults);
        const int result = recordFifteenFrames(widePath());
        if (result == 1)
            break;
        EXPECT_EQ(result, -1) << "write " << k;
        EXPECT_EQ(readText(), "older file") << "write " << k;
        EXPECT_EQ(folderEntries().size(), 1u) << "write " << k;
    }
    // More than four writes must be counted before success; otherwise fewer failure points were
    // checked than the comment names.
    EXPECT_GT(k, 4u) << "header, frames and the final header are separate writes";
    EXPECT_LT(k, 200u);
    cqlVideoFileReader1 r(widePath());
    EXPECT_TRUE(r.Open());
    EXPECT_EQ(r.Header().frameCount, 15);
}

// A recording killed at any write leaves the older file or the complete new one, nothing else:
// above all not the hidden file pre-sized for the whole recording.
TEST_F(WriterFolder, KilledRecordingLeavesNoFileBehind)
{
    // The first callback restores the older file and the second runs the recording. The third
    // checks the folder, and finished tells whether the recording completed.
    killtest::atEveryWritePoint([&] { writeText("older file"); }, [&] { return recordFifteenFrames(widePath()) == 1; },
                                [&](bool finished) {
                                    EXPECT_EQ(folderEntries(), std::vector<std::string>{"out.qlvideo"});
                                    if (!finished) {
                                        EXPECT_EQ(readText(), "older file");
                                        return;
                                    }
                                    cqlVideoFileReader1 r(widePath());
                                    ASSERT_TRUE(r.Open());
                                    EXPECT_EQ(r.Header().frameCount, 15);
                                });
}

// Where the file system cannot create unnamed files the recording still gets its name.
TEST_F(WriterFolder, RecordsWithoutUnnamedFiles)
{
    ql::FileIoFaults faults;
    faults.noUnnamedFiles = true;
    ql::ScopedFileIoFaults injected(faults);
    writeText("older file");
    ASSERT_EQ(recordFifteenFrames(widePath()), 1);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"out.qlvideo"});
    cqlVideoFileReader1 r(widePath());
    ASSERT_TRUE(r.Open());
    EXPECT_EQ(r.Header().frameCount, 15);
    ASSERT_TRUE(r.ReadFrame(14));
    // Slots 0..2 hold ring frames 2..4 and slots 3..14 hold 5..16, so the last slot, 14, decodes
    // to 16.
    EXPECT_EQ(qltest::decodeFrame(r.FrameBuffers()[0].Bytes(), kTrackBytes[0], 0), 16) << "the ring kept 2 .. 4";
}

// A producer that asks for more pre-trigger frames than it appended must not wait for ever.
TEST_F(WriterFolder, TriggerTargetBeyondTheAppendedFrames)
{
    // Ring 5 and capacity 4, with a trigger target of 10 frames while only 3 are appended.
    cqlVideoFileWriter1 w(widePath(), 333333, 5, 4);
    w.AddTrack(trackRecord(kTrackBytes[0], u"A"));
    w.AddTrack(trackRecord(kTrackBytes[1], u"B"));
    ASSERT_TRUE(w.SetupBuffer(1 << 16, 8));
    w.Start();
    ASSERT_TRUE(waitForWriting(w));
    appendFrames(w, 0, 3);
    // Trigger must return even though frames 3..9 never arrive; the header then reports only the 3
    // frames actually appended before it.
    ASSERT_TRUE(w.Trigger(10));
    appendFrames(w, 3, 2);
    w.Stop();
    ASSERT_EQ(w.Result(), 1);
    cqlVideoFileReader1 r(widePath());
    ASSERT_TRUE(r.Open());
    EXPECT_EQ(r.Header().preTriggerFrames, 3);
    EXPECT_EQ(r.Header().frameCount, 5);
    ASSERT_TRUE(r.ReadFrame(4));
    // Slots 0..2 hold frames 0..2 and the two post-trigger frames follow, so slot 4 decodes to 4.
    EXPECT_EQ(qltest::decodeFrame(r.FrameBuffers()[0].Bytes(), kTrackBytes[0], 0), 4);
}

TEST_F(WriterFolder, FileThatCannotBeCreated)
{
    const qltest::DebugRecorder quiet;
    struct Case {
        const char* what;
        std::string path;
        int64_t capacity;
    };
    // One path fails at creation, and the other asks for 2^50 post-trigger frames, a size the
    // writer's file cannot take on any disk.
    const Case cases[] = {
        {"missing folder", m_folder + "/missing/out.qlvideo", 4},
        {"recording larger than any disk", m_path, int64_t{1} << 50},
    };
    for (const Case& c : cases) {
        cqlVideoFileWriter1 w(ql::utf8ToUtf16(c.path), 333333, 0, c.capacity);
        w.AddTrack(trackRecord(100, u"A"));
        ASSERT_TRUE(w.SetupBuffer(1 << 16, 1));
        w.Start();
        // The run ends before Writing, so only Done is set.
        EXPECT_FALSE(waitForWriting(w)) << c.what;
        EXPECT_EQ(w.Result(), -1) << c.what;
        EXPECT_FALSE(w.Trigger(0)) << "a trigger after the end does not wait";
        w.Stop();
        EXPECT_TRUE(folderEntries().empty()) << c.what;
    }
}

TEST_F(WriterFolder, SetupBufferRefusals)
{
    const qltest::DebugRecorder quiet;
    struct Case {
        const char* what;
        std::vector<uint32_t> tracks;
        int64_t duration;
        size_t memory;
    };
    // Each layout is refused: no track, 17 tracks, an empty track, a zero frame duration, a frame
    // record whose size passes 32 bits, or too little memory for even one record.
    const Case cases[] = {
        {"no track", {}, 333333, 1 << 16},
        {"17 tracks", std::vector<uint32_t>(17, 10), 333333, 1 << 20},
        {"track of 0 bytes", {10, 0}, 333333, 1 << 16},
        {"frame duration 0", {10}, 0, 1 << 16},
        {"frame record beyond 4 GiB", {0xFFFFFFF0u, 100}, 333333, 1 << 16},
        {"memory for less than one record", {8192}, 333333, 4096},
        {"no memory at all", {10}, 333333, 0},
    };
    for (const Case& c : cases) {
        cqlVideoFileWriter1 w(widePath(), c.duration, 0, 4);
        for (uint32_t bytes : c.tracks)
            w.AddTrack(trackRecord(bytes, u"T"));
        EXPECT_FALSE(w.SetupBuffer(c.memory, 1)) << c.what;
        // A run without a layout ends at once and writes nothing.
        w.Start();
        w.Stop();
        EXPECT_EQ(w.Result(), -1) << c.what;
    }
    EXPECT_TRUE(folderEntries().empty());
}

TEST_F(WriterFolder, MisuseIsReported)
{
    ql::ScopedMessageBoxRecorder boxes;
    ql::ScopedSectorSize sector(512);
    // With a 512-byte sector, one 500-byte track plus the 8-byte common block fits in one sector.
    // SetupBuffer(512, 1) therefore yields a FIFO of exactly one block.
    cqlVideoFileWriter1 w(widePath(), 333333, 0, 4);
    w.AddTrack(trackRecord(500, u"A"));
    ASSERT_TRUE(w.SetupBuffer(512, 1));
    ASSERT_EQ(w.FIFO().Capacity(), 1u);
    const void* data[1] = {nullptr};
    EXPECT_TRUE(w.AppendFrame(data));
    // With no run consuming blocks, the second append finds no free block and fails with a message
    // box.
    EXPECT_FALSE(w.AppendFrame(data)) << "the only block is taken";
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].caption, "cFIFOBuffer::NotifyAppending()");

    w.Start();
    ASSERT_TRUE(waitForWriting(w));
    // A second Start on a running writer is refused and reported under the cThreadField_base
    // caption.
    w.Start();
    ASSERT_EQ(boxes->shown().size(), 2u);
    EXPECT_EQ(boxes->shown()[1].caption, "cThreadField_base");
    w.Stop();
    // The frame appended before Start is not kept, since the ring is 0 and there was no trigger.
    EXPECT_EQ(w.Result(), 3) << "no ring and no trigger: nothing to keep";
}

} // namespace
