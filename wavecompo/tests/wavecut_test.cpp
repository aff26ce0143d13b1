/*
 * Tests the WAV cut. frameAtMs turns a time into the sample frame that plays then, and CutWaveFile
 * removes a millisecond range from a PCM file. The parameterised CutFormats suite writes a sound
 * of known samples with extra chunks around the data, cuts it, and checks the header, every
 * remaining sample and the untouched chunks. The Cut tests cover refused files and ranges, empty
 * ranges, a trailing partial frame, replacement of the file instead of rewriting it, a failed
 * save, and concurrent cuts on one file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

#include "platform/kernel/files.h"
#include "testfiles.h"
#include "testsupport/wav_writer.h"
#include "wavecompo/wavecompo.h"

namespace {

using qltest::WavContent;
using qltest::WavSpec;

// Expected frames round down: 333 ms at 44100 is 14685.3, so 14685; a negative time answers 0; the
// last case checks that 2^50 ms at 192000 comes out as exactly computed in 128 bits.
TEST(FrameAtMs, IsTheFrameThatPlaysAtThatTime)
{
    struct Case {
        int64_t ms;
        uint32_t rate;
        int64_t frame;
    } cases[] = {
        {0, 44100, 0},          {1, 8000, 8},           {333, 44100, 14685}, // 14685.3
        {367, 44100, 16184},    {1000, 44100, 44100},   {50, 22050, 1102},   // 1102.5
        {999, 1, 0},            {1000, 1, 1},           {-5, 44100, 0},
        {int64_t(1) << 50, 192000, int64_t((__int128(1) << 50) * 192000 / 1000)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ql::wave::frameAtMs(c.ms, c.rate), c.frame) << c.ms << " ms at " << c.rate;
}

struct Format {
    uint16_t bits;
    uint16_t channels;
    // Format{16, 1, 4} pads each 2-byte mono frame out to 4 bytes.
    uint16_t blockAlign; // 0: packed
};

// Names each instance, such as "16bit2ch" or "16bit1chpadded".
std::string describe(const ::testing::TestParamInfo<Format>& info)
{
    return std::to_string(info.param.bits) + "bit" + std::to_string(info.param.channels) + "ch" +
           (info.param.blockAlign ? "padded" : "");
}

class CutFormats : public wavetest::TempFolder, public ::testing::WithParamInterface<Format> {
protected:
    static constexpr uint32_t kRate = 8000; // 8 frames per millisecond
    // 801 frames of 8-bit mono make 801 data bytes, an odd count.
    static constexpr uint32_t kFrames = 801; // odd, so that 8-bit mono data needs its pad byte

    WavSpec desc() const
    {
        WavSpec s;
        s.bitsPerSample = GetParam().bits;
        s.channels = GetParam().channels;
        s.blockAlign = GetParam().blockAlign;
        s.sampleRate = kRate;
        // A LIST chunk before the data and a "cue " chunk after it; the checks on chunks 1 and 3
        // below rely on this order around fmt and data.
        s.before.push_back({"LIST", std::string("INFOISFT\x05\0\0\0test\0", 17)});
        s.after.push_back({"cue ", "abc"});
        return s;
    }

    // Cuts [from, to) ms and checks that exactly the frames outside it stay, in order.
    void expectCut(int32_t fromMs, int32_t toMs, uint32_t firstCut, uint32_t endCut)
    {
        SCOPED_TRACE("cut " + std::to_string(fromMs) + " .. " + std::to_string(toMs));
        const std::string path = pathOf("sound.wav");
        const WavSpec s = desc();
        const auto samples = qltest::frameSamples(kFrames, s.channels, s.bitsPerSample);
        ASSERT_TRUE(qltest::writeWav(path, s, samples));
        WavContent before;
        ASSERT_TRUE(qltest::parseWav(readAll(path), before));

        ASSERT_EQ(CutWaveFile(path.c_str(), fromMs, toMs), 0);

        WavContent after;
        ASSERT_TRUE(qltest::parseWav(readAll(path), after)) << "sizes must add up";
        EXPECT_EQ(after.formatTag, 1);
        EXPECT_EQ(after.channels, s.channels);
        EXPECT_EQ(after.sampleRate, kRate);
        EXPECT_EQ(after.avgBytesPerSec, before.avgBytesPerSec);
        EXPECT_EQ(after.blockAlign, before.blockAlign);
        EXPECT_EQ(after.bitsPerSample, s.bitsPerSample);
        // Frames are 8 per millisecond, so [firstCut, endCut) is the cut range in frames.
        const uint32_t removed = endCut - firstCut;
        ASSERT_EQ(after.data.size(), size_t(kFrames - removed) * before.blockAlign);
        for (uint32_t k = 0; k < kFrames - removed; ++k) {
            // Frames before the cut keep their index, later ones shift by removed: cutting 10 to
            // 40 ms removes 240 frames, so result frame 80 is source frame 320.
            const uint32_t source = k < firstCut ? k : k + removed;
            for (uint16_t c = 0; c < s.channels; ++c)
                ASSERT_EQ(qltest::wavSample(after, k, c), qltest::frameSample(source, c, s.bitsPerSample))
                    << "frame " << k << " channel " << c;
        }
        // The other chunks stay as they were, in their places.
        ASSERT_EQ(after.chunks.size(), 4u);
        EXPECT_EQ(after.chunks[1].id, "LIST");
        EXPECT_EQ(after.chunks[1].payload, before.chunks[1].payload);
        EXPECT_EQ(after.chunks[3].id, "cue ");
        EXPECT_EQ(after.chunks[3].payload, "abc");
        EXPECT_EQ(entryCount(), 1u) << "no temporary file is left";
    }
};

TEST_P(CutFormats, HeadTailAndMiddle)
{
    // 25 ms at 8 frames a millisecond is 200 frames.
    expectCut(0, 25, 0, 200);        // the first 25 ms
    // to = -1 means the end of the sound; 60 ms is frame 480.
    expectCut(60, -1, 480, kFrames); // from 60 ms to the end
    expectCut(10, 40, 80, 320);      // a middle range
    // 801 frames last about 100 ms, so 5000 ms lies past the end and the cut stops at kFrames.
    expectCut(90, 5000, 720, kFrames); // an end past the sound is the end
}

// Covers 8 to 32 bits in mono and stereo, a 12-bit depth, and a padded block align.
INSTANTIATE_TEST_SUITE_P(Pcm, CutFormats,
                         ::testing::Values(Format{8, 1, 0}, Format{8, 2, 0}, Format{16, 1, 0}, Format{16, 2, 0},
                                           Format{24, 1, 0}, Format{24, 2, 0}, Format{32, 1, 0}, Format{32, 2, 0},
                                           Format{12, 2, 0}, Format{16, 1, 4}),
                         describe);

class Cut : public wavetest::TempFolder {
protected:
    // Writes the bytes straight into the folder, with no parsing, and returns the path.
    std::string writeSound(const WavSpec& desc, uint32_t frames)
    {
        const std::string path = pathOf("sound.wav");
        writeAll(path, qltest::wavBytes(desc, qltest::frameSamples(frames, desc.channels, desc.bitsPerSample)));
        return path;
    }
};

TEST_F(Cut, RefusedFilesAndRangesStayUntouched)
{
    const WavSpec pcm = wavetest::wavSpec(1, 2, 1000, 16);
    const std::string good = qltest::wavBytes(pcm, qltest::frameSamples(100, 2, 16));
    // Copies the good file and overwrites bytes little-endian bytes at offset at: patched(32, 0,
    // 2) sets block align to 0.
    auto patched = [&good](size_t at, uint32_t value, int bytes) {
        std::string s = good;
        for (int i = 0; i < bytes; ++i)
            s[at + size_t(i)] = char((value >> (8 * i)) & 0xFF);
        return s;
    };
    const WavSpec floatSpec = wavetest::wavSpec(3, 2, 1000, 32);
    const WavSpec extensible = wavetest::wavSpec(0xFFFE, 2, 1000, 16);
    const auto samples = qltest::frameSamples(100, 2, 16);
    // Offsets in our writer's files: "fmt " payload at 20, "data" header at 36.
    struct Case {
        const char* what;
        std::string bytes;
        int32_t from, to;
    } cases[] = {
        {"float", qltest::wavBytes(floatSpec, samples), 0, 10},
        {"extensible", qltest::wavBytes(extensible, samples), 0, 10},
        {"block align 0", patched(32, 0, 2), 0, 10},
        {"block align below channels x bytes", patched(32, 2, 2), 0, 10},
        {"more than 32 bits", patched(34, 40, 2), 0, 10},
        {"no channels", patched(22, 0, 2), 0, 10},
        {"data past the end", patched(40, 1000000, 4), 0, 10},
        {"truncated data", good.substr(0, good.size() - 7), 0, 10},
        {"short fmt", patched(16, 12, 4), 0, 10},
        {"RIFX", "RIFX" + good.substr(4), 0, 10},
        {"not RIFF", "JUNK" + good.substr(4), 0, 10},
        {"empty", "", 0, 10},
        {"from past the end", good, 150, -1},
        {"to before from", good, 50, 20},
        {"negative from", good, -1, 20},
        {"to below -1", good, 0, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = pathOf("sound.wav");
        writeAll(path, c.bytes);
        EXPECT_EQ(CutWaveFile(path.c_str(), c.from, c.to), -1);
        // A refused cut must keep the file's bytes and leave no other entry in the folder.
        EXPECT_EQ(readAll(path), c.bytes);
        EXPECT_EQ(entryCount(), 1u);
    }
    EXPECT_EQ(CutWaveFile(nullptr, 0, 10), -1);
    EXPECT_EQ(CutWaveFile(pathOf("missing.wav").c_str(), 0, 10), -1);
    // The HRESULT form gives the cause, where CutWaveFile answers -1 for every failure.
    EXPECT_EQ(ql::wave::cutWaveFile(pathOf("missing.wav").c_str(), 0, 10), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(Cut, TellsDamagedFromUnsupported)
{
    const std::string path = pathOf("sound.wav");
    const auto samples = qltest::frameSamples(100, 1, 16);
    writeAll(path, qltest::wavBytes(wavetest::wavSpec(3, 1, 8000, 32), samples));
    // Float data is answered as unsupported, a file ending after 50 bytes as damaged, each with
    // its own code.
    EXPECT_EQ(ql::wave::cutWaveFile(path.c_str(), 0, 1), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    writeAll(path, qltest::wavBytes(WavSpec{}, samples).substr(0, 50));
    EXPECT_EQ(ql::wave::cutWaveFile(path.c_str(), 0, 1), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
}

TEST_F(Cut, EmptyRangeLeavesTheFileAsItIs)
{
    const std::string path = writeSound(wavetest::wavSpec(1, 1, 1000, 16), 100);
    const std::string before = readAll(path);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // S_FALSE marks a range that removes nothing: 100 ms into a 100-frame, 1000 Hz sound is its
    // end.
    EXPECT_EQ(ql::wave::cutWaveFile(path.c_str(), 100, -1), S_FALSE) << "from = the end";
    EXPECT_EQ(ql::wave::cutWaveFile(path.c_str(), 30, 30), S_FALSE);
    EXPECT_EQ(CutWaveFile(path.c_str(), 30, 30), 0);
    struct stat after{};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // An unchanged inode shows the file was neither replaced nor rewritten.
    EXPECT_EQ(after.st_ino, st.st_ino) << "not rewritten";
    EXPECT_EQ(readAll(path), before);
}

TEST_F(Cut, PartialLastFrameIsDropped)
{
    // 16-bit stereo with three stray bytes after the last whole frame.
    WavSpec desc = wavetest::wavSpec(1, 2, 1000, 16);
    std::string bytes = qltest::wavBytes(desc, qltest::frameSamples(100, 2, 16));
    bytes += "xyz";
    // Adds 3 to the low byte of the data size: 400 becomes 403, with no carry since 400's low byte
    // is 0x90.
    bytes[40] = char(uint8_t(bytes[40]) + 3); // data size 403
    // The RIFF size grows by the 3 stray bytes plus the pad byte that must follow odd-sized data.
    bytes[4] = char(uint8_t(bytes[4]) + 4);   // RIFF size with pad byte
    bytes += '\0';
    const std::string path = pathOf("sound.wav");
    writeAll(path, bytes);
    ASSERT_EQ(CutWaveFile(path.c_str(), 0, 10), 0);
    WavContent after;
    ASSERT_TRUE(qltest::parseWav(readAll(path), after));
    // 100 frames at 1 per millisecond, less the first 10, leave 90 frames of 4 bytes; the 3 stray
    // bytes are gone.
    EXPECT_EQ(after.data.size(), 90u * 4u);
    EXPECT_EQ(qltest::wavSample(after, 0, 0), qltest::frameSample(10, 0, 16));
}

TEST_F(Cut, ReplacesTheFileInsteadOfRewritingIt)
{
    const std::string path = writeSound(wavetest::wavSpec(1, 1, 1000, 16), 100);
    const std::string before = readAll(path);
    // A reader that has the old file open keeps seeing the old content.
    ql::File reader;
    ASSERT_EQ(reader.open(path), S_OK);
    ASSERT_EQ(CutWaveFile(path.c_str(), 0, 50), 0);
    std::string old(before.size(), '\0');
    // The handle opened before the cut still reads the old bytes, so the cut put a new file in
    // place instead of writing into the old one.
    EXPECT_EQ(reader.readAt(old.data(), old.size(), 0), S_OK);
    EXPECT_EQ(old, before);
    EXPECT_LT(readAll(path).size(), before.size());
}

TEST_F(Cut, FailedSaveLeavesTheFile)
{
    const std::string path = writeSound(wavetest::wavSpec(1, 1, 1000, 16), 100);
    const std::string before = readAll(path);
    // A read-only file makes the save fail; the file must stay as it was and no other entry may
    // appear.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(CutWaveFile(path.c_str(), 0, 50), -1);
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(entryCount(), 1u);
}

TEST_F(Cut, ConcurrentCutsAllTakeEffect)
{
    // Each cut removes the first 10 ms of what the previous cuts left; a lost update would
    // leave more frames than the sum says.
    const std::string path = writeSound(wavetest::wavSpec(1, 1, 1000, 16), 1000);
    // 8 threads of 5 cuts each remove 40 times 10 frames.
    constexpr int kThreads = 8, kCutsEach = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&path] {
            for (int i = 0; i < kCutsEach; ++i)
                EXPECT_EQ(CutWaveFile(path.c_str(), 0, 10), 0);
        });
    for (auto& t : threads)
        t.join();
    WavContent after;
    ASSERT_TRUE(qltest::parseWav(readAll(path), after));
    // 1000 frames less 400 leave 600 frames of 2 bytes.
    EXPECT_EQ(after.data.size(), size_t(1000 - 10 * kThreads * kCutsEach) * 2);
    // The first remaining sample must be source frame 400.
    EXPECT_EQ(qltest::wavSample(after, 0, 0), qltest::frameSample(10 * kThreads * kCutsEach, 0, 16));
}

} // namespace
