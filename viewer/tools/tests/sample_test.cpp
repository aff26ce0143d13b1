// The viewer's sample movie, made by running the generator as users do and opened through the
// movie library: three 640 x 480 streams that each carry the frame number (the Bayer track
// developed to colour by the codec the build registered), the trigger where asked, and a
// stereo sound.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/qlvideo_reader.h"
#include "movies/qlmovies.h"
#include "platform/text/encoding.h"
#include "testsupport/tempfolder.h"
#include "viewer/tools/sample_picture.h"
#include "viewer/tools/sample_writer.h"

extern char** environ;

namespace {

int makeSample(const std::vector<std::string>& args)
{
    std::vector<char*> argv{const_cast<char*>(QL_MAKE_SAMPLE)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, QL_MAKE_SAMPLE, nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// R G B of the picture's pixel (x, y counted from the top) in any DIB the movie hands out.
struct Rgb {
    int r = 0, g = 0, b = 0;
};
Rgb pixel(const BITMAPINFOHEADER* h, const BYTE* bits, int x, int y)
{
    const int height = std::abs(h->biHeight);
    const int row = h->biHeight > 0 ? height - 1 - y : y;
    const size_t stride = (size_t(h->biWidth) * h->biBitCount / 8 + 3) & ~size_t{3};
    const BYTE* p = bits + size_t(row) * stride + size_t(x) * h->biBitCount / 8;
    if (h->biBitCount == 8) {
        const auto* palette = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(h) + h->biSize);
        return {palette[*p].rgbRed, palette[*p].rgbGreen, palette[*p].rgbBlue};
    }
    return {p[2], p[1], p[0]};
}

class SampleMovie : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the build tree's registry: nothing of the user's.
        unsetenv("QL_COM_REGISTRY");
        setenv("XDG_CONFIG_HOME", m_config.path().c_str(), 1);
        qlmInitialize();
    }
    qltest::TempFolder m_folder{"qlsample"};
    qltest::TempFolder m_config{"qlsampleconfig"};
};

TEST_F(SampleMovie, OpensWithThreeNumberedStreamsATriggerAndStereoSound)
{
    const std::string path = m_folder.path() + "/sample.qlvideo";
    ASSERT_EQ(makeSample({"--frames", "12", "--pre-trigger", "4", path}), 0);

    cqlVideoFileReader1 reader(ql::utf8ToUtf16(path));
    ASSERT_TRUE(reader.Open());
    EXPECT_EQ(reader.Header().preTriggerFrames, 4);
    EXPECT_EQ(reader.Header().frameCount, 12);

    const int32_t movie = qlmMovieFromFile2(path.c_str());
    ASSERT_NE(movie, 0);
    ASSERT_EQ(qlmGetStreamCount2(movie), 3);
    ASSERT_EQ(qlmGetFrameCount2(movie), 12);
    for (int32_t stream = 0; stream < 3; ++stream) {
        EXPECT_EQ(qlmGetWidth2(movie, stream), qlsample::kWidth);
        EXPECT_EQ(qlmGetHeight2(movie, stream), qlsample::kHeight);
    }
    for (int32_t frame : {11, 0, 5}) {
        ASSERT_EQ(qlmSeek2(movie, frame), 1);
        for (int32_t stream = 0; stream < 3; ++stream) {
            SCOPED_TRACE(testing::Message() << "frame " << frame << " stream " << stream);
            BITMAPINFOHEADER* h = nullptr;
            BYTE* bits = nullptr;
            ASSERT_EQ(qlmGetDibPtr2(movie, stream, &h, &bits), 1);
            const int number = qlsample::readBandNumber([&](double u, double v) {
                return pixel(h, bits, int(u * qlsample::kWidth), int(v * qlsample::kBandHeight)).g > 128;
            });
            EXPECT_EQ(number, frame);
            // The band between two cells: magenta in colour (the Bayer track too), flat grey else.
            const Rgb band = pixel(h, bits, qlsample::kCellPitch, 4);
            if (stream == 1) {
                EXPECT_EQ(band.r, band.g);
                EXPECT_EQ(band.b, band.g);
            } else {
                EXPECT_GT(band.r, 200);
                EXPECT_LT(band.g, 50);
                EXPECT_GT(band.b, 200);
            }
        }
    }
    qlmRelease2(movie);

    EXPECT_TRUE(std::filesystem::exists(qlsample::soundPathOf(path)));
    const int32_t sound = qlmaFromFile2(path.c_str());
    ASSERT_NE(sound, 0);
    EXPECT_EQ(qlmaGetChannelCount2(sound), 2);
    qlmaDelete2(sound);
}

TEST_F(SampleMovie, BadArgumentsWriteNothing)
{
    const std::string path = m_folder.path() + "/bad.qlvideo";
    const std::vector<std::vector<std::string>> cases = {
        {}, {"--frames", "0", path}, {"--frames", "x", path}, {"--rate", "0", path}, {"--bogus", path}, {path, path}};
    for (const auto& args : cases) {
        const int status = makeSample(args);
        EXPECT_NE(status, 0) << testing::PrintToString(args);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(qlsample::soundPathOf(path)));
}

} // namespace
