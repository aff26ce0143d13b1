// The "KRVL" chunk appended to RIFF files: its exact bytes, what it leaves of the file, and the
// files and conditions under which nothing may change.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstring>

#include "avitools/korvel_chunk.h"
#include "avitools/tests/export_testutil.h"
#include "testsupport/bmp_writer.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/child_process.h"
#include "testsupport/require_tool.h"
#include "testsupport/tempfolder.h"
#include "testsupport/wav_writer.h"

namespace {

namespace fs = std::filesystem;
using exporttest::readAll;

// The chunk for 29.97, written out by hand.
const std::string kChunk2997 = std::string(
    "RIFF\x30\x00\x00\x00KRVL"
    "LIST\x24\x00\x00\x00INFO"
    "v1h \x18\x00\x00\x00"
    "\xEC\xAA\x77\xC7\xAF\xC1\x55\x4B\xB2\xC7\x45\xEE\x33\x68\x5B\x3B",
    48) + [] {
        // memcpy takes the bit pattern of the double, and the shifts emit it low byte first
        // whatever the host's byte order. These 8 bytes after the 48 written out above make the 56
        // bytes the append tests expect.
        const double v = 29.97;
        std::string bytes(8, '\0');
        uint64_t bits = 0;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i)
            bytes[size_t(i)] = char(bits >> (8 * i));
        return bytes;
    }();

class KorvelChunkTest : public ::testing::Test {
protected:
    // An AVI of three raw pictures from the ffmpeg tool; empty when the tool is missing.
    std::string riffAvi()
    {
        // Callers check for the tool first, so the empty result only guards direct use.
        if (!qltest::toolAvailable("ffmpeg"))
            return {};
        const std::string path = folder.file("movie.avi");
        qltest::FixtureSpec fixture;
        fixture.codec = "rawvideo";
        fixture.pixFmt = "bgr24";
        fixture.frames = 3;
        const auto r = qltest::writeFixtureAvi(path, fixture);
        // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
        // value. The path is returned even when writing failed.
        EXPECT_TRUE(r.ok()) << r.err;
        return path;
    }

    qltest::TempFolder folder{"korvel_"};
};

TEST_F(KorvelChunkTest, ChunkBytesMatchTheLayout)
{
    // The chunk builder must match the hand-written bytes exactly, value bytes included.
    const auto bytes = ql::avitools::korvelChunk(29.97);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kChunk2997);
}

TEST_F(KorvelChunkTest, AppendsToAnAviAndKeepsWhatWasThere)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    const std::string path = riffAvi();
    const std::string before = readAll(path);
    // A file of more than 12 bytes has room for a whole RIFF header before anything is appended.
    ASSERT_GT(before.size(), 12u);
    // The function answers 1 on success and 0 on refusal or failure.
    ASSERT_EQ(qlavivb6AppendKorvelChunkV1(path.c_str(), 29.97), 1);
    const std::string after = readAll(path);
    // The append adds exactly 56 bytes at the end and leaves every earlier byte as it was.
    ASSERT_EQ(after.size(), before.size() + 56);
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(after.substr(before.size()), kChunk2997);
    QLTEST_REQUIRE_TOOL("ffprobe");
    // ffprobe must still read the stream after the appended bytes.
    EXPECT_EQ(qltest::probeValue(qltest::ffprobeStream(path, "v:0"), "codec_name"), "rawvideo");

    // A second append adds a second chunk after the first rather than replacing it.
    ASSERT_EQ(qlavivb6AppendKorvelChunkV1(path.c_str(), 29.97), 1);
    EXPECT_EQ(readAll(path), before + kChunk2997 + kChunk2997) << "two complete chunks, one after the other";
}

TEST_F(KorvelChunkTest, OnlyRiffFilesTakeIt)
{
    const std::string wav = folder.file("sound.wav");
    qltest::WavSpec fixture;
    ASSERT_TRUE(qltest::writeWav(wav, fixture, qltest::frameSamples(10, fixture.channels, fixture.bitsPerSample)));
    const size_t wavSize = fs::file_size(wav);
    // A WAV file is also RIFF, so it takes the chunk and grows by 56 bytes.
    EXPECT_EQ(qlavivb6AppendKorvelChunkV1(wav.c_str(), 1.5), 1);
    EXPECT_EQ(fs::file_size(wav), wavSize + 56);

    const std::string bmp = folder.file("picture.bmp");
    qltest::BmpImage image;
    image.width = 2;
    image.height = 2;
    image.pixels = {1, 2, 3, 4};
    ASSERT_TRUE(qltest::writeBmp(bmp, image));
    const std::string bmpBefore = readAll(bmp);
    // A BMP is not RIFF, so the call refuses with 0 and leaves its bytes untouched.
    EXPECT_EQ(qlavivb6AppendKorvelChunkV1(bmp.c_str(), 1.5), 0);
    EXPECT_EQ(readAll(bmp), bmpBefore);

    const std::string shortFile = folder.file("short.avi");
    // Three bytes cannot hold the four-byte RIFF tag, so the file must be refused.
    std::ofstream(shortFile, std::ios::binary) << "RIF";
    EXPECT_EQ(qlavivb6AppendKorvelChunkV1(shortFile.c_str(), 1.5), 0);
    EXPECT_EQ(readAll(shortFile), "RIF");

    const std::string missing = folder.file("missing.avi");
    // A missing path is refused without being created. A null path and a folder are refused too.
    EXPECT_EQ(qlavivb6AppendKorvelChunkV1(missing.c_str(), 1.5), 0);
    EXPECT_FALSE(fs::exists(missing)) << "nothing is created";
    EXPECT_EQ(qlavivb6AppendKorvelChunkV1(nullptr, 1.5), 0);
    EXPECT_EQ(qlavivb6AppendKorvelChunkV1(folder.path().c_str(), 1.5), 0) << "a folder";
}

TEST_F(KorvelChunkTest, ReadOnlyFileStaysAsItWas)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    const std::string path = riffAvi();
    const std::string before = readAll(path);
    // The file is made read-only, while its folder stays reachable so the unprivileged user can
    // open it.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    // Root may write anything: the check needs a user the mode applies to.
    const int code = qltest::runUnprivileged([&] {
        if (::access(path.c_str(), R_OK) != 0)
            return 11; // the user could not even see the file: no test of the mode
        return qlavivb6AppendKorvelChunkV1(path.c_str(), 2.0);
    });
    if (code == 11)
        GTEST_SKIP() << "the temp folder cannot be reached by an unprivileged user";
    // A read-only target must be refused with no bytes added.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readAll(path), before);
}

TEST_F(KorvelChunkTest, FailedWriteIsCutBack)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    const std::string path = riffAvi();
    const std::string before = readAll(path);
    // Room for part of the chunk only, so the write fails after some bytes went out.
    const int code = qltest::runWithFileSizeLimit(rlim_t(before.size() + 20),
                                                  [&] { return qlavivb6AppendKorvelChunkV1(path.c_str(), 2.0); });
    // The failed append answers 0, and the partial bytes are cut off, restoring the original file
    // length and contents.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readAll(path), before);
}

} // namespace
