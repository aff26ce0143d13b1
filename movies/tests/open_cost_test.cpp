// What opening a movie costs: a huge picture is held no more often than the movie needs it (its
// sample and its stream buffer), and one open does not open the file over and over.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "movies/movie.h"
#include "movies/qlmovies.h"
#include "platform/kernel/files.h"
#include "platform/media/mediatype.h"
#include "testsupport/child_process.h"
#include "testsupport/qlvideo_fixture.h"
#include "testsupport/require_tool.h"
#include "testsupport/tempfolder.h"

namespace {

// The largest square 32-bit picture whose size still fits in a sample's 32-bit length.
constexpr int32_t kSide = 23170;
constexpr uint64_t kPictureBytes = uint64_t(kSide) * kSide * 4;
// The movie's graph and the graph that loads the information (length, time code), once each.
constexpr uint64_t kOpensPerAviMovie = 2;

// A ".qlvideo" of side x side RGB32 pictures whose frame data is a hole: it takes no disk blocks,
// and every picture reads as zeros.
bool writeSparseRecording(const std::string& path, int32_t side = kSide, int frames = 2)
{
    const uint64_t pictureBytes = uint64_t(side) * uint64_t(side) * 4;
    qltest::QlvFixture f;
    f.frameCount = frames;
    f.tracks[0].bitsPerPixel = 32;
    std::memcpy(f.tracks[0].subtype.data(), &MEDIASUBTYPE_RGB32, 16);
    std::vector<uint8_t> bytes = f.build();
    bytes.resize(f.dataOffset);
    const uint32_t stride = uint32_t((f.commonBlockSize + pictureBytes + 4095) / 4096 * 4096);
    namespace qlv = qltest::qlv;
    qltest::put32(bytes, qlv::kHeaderSize + qlv::kTrackWidth, uint32_t(side));
    qltest::put32(bytes, qlv::kHeaderSize + qlv::kTrackHeight, uint32_t(side));
    qltest::put32(bytes, qlv::kHeaderSize + qlv::kTrackBytes, uint32_t(pictureBytes));
    qltest::put32(bytes, qlv::kStride, stride);
    return qltest::writeBytes(path, bytes) && ::truncate(path.c_str(), off_t(f.dataOffset) + frames * off_t(stride)) == 0;
}

// Runs body in a forked child (exit status 0 = success) and answers its peak resident bytes, or
// 0 when it failed.
template <typename Body>
uint64_t childPeakBytes(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(120); // a hang fails the test instead of stalling it
        ::_exit(body() ? 0 : 1);
    }
    if (pid < 0)
        return 0;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;
    return uint64_t(usage.ru_maxrss) * 1024;
}

TEST(OpenCost, HugeRecordingHoldsItsPictureOnlyInTheSampleAndTheStreamBuffer)
{
    qltest::TempFolder temp;
    const std::string path = temp.path() + "/huge.qlvideo";
    ASSERT_TRUE(writeSparseRecording(path));

    const uint64_t peak = childPeakBytes([&] {
        IqlMovie2* movie = MovieFromFile2(path.c_str());
        if (!movie)
            return false;
        BITMAPINFOHEADER* header = nullptr;
        BYTE* bits = nullptr;
        int64_t frames = 0;
        const bool ok = movie->GetFrameCount(&frames) && frames == 2 && movie->GetDibPtr(0, &header, &bits) &&
                        header->biWidth == kSide && bits[0] == 0 && bits[kPictureBytes - 1] == 0;
        movie->Release();
        return ok;
    });
    ASSERT_GT(peak, 0u) << "the movie did not open in the child";
    EXPECT_LT(peak, 3 * kPictureBytes) << "peak " << peak / (1 << 20) << " MiB for pictures of "
                                       << kPictureBytes / (1 << 20) << " MiB";
}

// Resident bytes of this process now.
uint64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * uint64_t(::sysconf(_SC_PAGESIZE));
}

// Seek after seek, the picture goes into the same sample again: the movie stays resident with two
// pictures (the sample and the stream buffer), not one more per buffer of its allocator.
TEST(OpenCost, SeeksReadEveryPictureIntoTheSameSample)
{
    constexpr int32_t side = 4096;
    constexpr uint64_t picture = uint64_t(side) * side * 4;
    qltest::TempFolder temp;
    const std::string path = temp.path() + "/big.qlvideo";
    ASSERT_TRUE(writeSparseRecording(path, side, 3));

    // Growth in quarters of a picture; 255 when the movie failed.
    const int quarters = qltest::runInChild([&] {
        const uint64_t before = residentBytes();
        IqlMovie2* movie = MovieFromFile2(path.c_str());
        if (!movie)
            return 255;
        const bool ok = movie->Seek(1) && movie->Seek(2) && movie->Seek(0);
        const uint64_t after = residentBytes();
        const uint64_t grown = after > before ? after - before : 0;
        movie->Release();
        return ok ? int(std::min<uint64_t>(grown * 4 / picture, 254)) : 255;
    });
    ASSERT_GE(quarters, 0) << "the child did not end";
    ASSERT_NE(quarters, 255) << "the movie did not open or seek in the child";
    EXPECT_LT(quarters, 10) << "grew by " << quarters / 4.0 << " pictures";
}

} // namespace

TEST(OpenCost, AviOpensItsFileOncePerGraph)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    qltest::TempFolder temp;
    qltest::FixtureSpec desc;
    desc.codec = "rawvideo";
    desc.pixFmt = "bgr24";
    desc.frames = 4;
    desc.withPcm = true;
    const std::string warmPath = temp.path() + "/warm.avi", path = temp.path() + "/movie.avi";
    ASSERT_TRUE(qltest::writeFixtureAvi(warmPath, desc).ok());
    ASSERT_TRUE(qltest::writeFixtureAvi(path, desc).ok());
    // The first open also reads the class registrations; only the movie's own opens count.
    if (IqlMovie2* warm = MovieFromFile2(warmPath.c_str()))
        warm->Release();

    const uint64_t before = ql::regularFileOpens();
    IqlMovie2* movie = MovieFromFile2(path.c_str());
    const uint64_t opens = ql::regularFileOpens() - before;
    ASSERT_NE(movie, nullptr);
    movie->Release();
    EXPECT_EQ(opens, kOpensPerAviMovie);
}
