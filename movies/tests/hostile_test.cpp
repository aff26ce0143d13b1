// Hostile files through the exports: files cut short while open, AVIs without or with a damaged
// index, a header that claims 2^31-1 frames, FIFOs where a file is expected. A seek answers the
// requested frame's picture or 0 (the stream keeps its last good picture), and nothing hangs.
//
// Each case runs in a forked child under a deadline, so that a hang fails the case instead of
// the run. The child loads the library itself; the parent only writes the fixtures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "movies/tests/movie_test_util.h"
#include "testsupport/avi_surgery.h"
#include "testsupport/qlvideo_recording.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/qlvideo_fixture.h"
#include "testsupport/file_bytes.h"

namespace {

// Generous for a loaded machine; a refusal needs far less, and a run of hung refusals must still
// end within ctest's own time-out.
constexpr auto kDeadline = std::chrono::seconds(20);
constexpr auto kRefusalDeadline = std::chrono::seconds(5);

// Runs body in a forked child; its answer ("" = passed, else what went wrong) comes back through
// a pipe. A child that outlives the deadline is killed and the answer says it hung.
std::string runIsolated(const std::function<std::string()>& body,
                        std::chrono::seconds limit = kDeadline)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid < 0)
        return "no fork";
    if (pid == 0) {
        ::close(fds[0]);
        std::string answer;
        try {
            answer = body();
        } catch (...) {
            answer = "exception";
        }
        if (answer.empty())
            answer = "ok";
        (void)!::write(fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool hung = true;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            hung = false; // the child closed its end
            break;
        }
        answer.append(buffer, size_t(n));
    }
    ::close(fds[0]);
    if (hung)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (hung)
        return "hung";
    if (WIFSIGNALED(status))
        return "died of signal " + std::to_string(WTERMSIG(status));
    return answer == "ok" ? "" : answer.empty() ? "no answer" : answer;
}

// ---- the exports, looked up in the child

template <class F>
F exportNamed(const char* name)
{
    void* symbol = movietest::moviesLibrary().symbol(name);
    if (!symbol)
        throw std::runtime_error(name);
    return reinterpret_cast<F>(symbol);
}

using PathFn = int32_t (*)(const char*);
using HandleFn = int32_t (*)(int32_t);
using HandleIntFn = int32_t (*)(int32_t, int32_t);
using DibPtr2Fn = int32_t (*)(int32_t, int32_t, BITMAPINFOHEADER**, BYTE**);

struct Movie {
    HandleFn release = exportNamed<HandleFn>("qlmRelease2");
    HandleFn frameCount = exportNamed<HandleFn>("qlmGetFrameCount2");
    HandleIntFn seek = exportNamed<HandleIntFn>("qlmSeek2");
    DibPtr2Fn dibPtr = exportNamed<DibPtr2Fn>("qlmGetDibPtr2");
    int32_t handle = 0;

    explicit Movie(const std::string& path)
    {
        exportNamed<int32_t (*)()>("qlmInitialize")();
        handle = exportNamed<PathFn>("qlmMovieFromFile2")(path.c_str());
    }
    ~Movie()
    {
        if (handle)
            release(handle);
    }
    // The number in stream 0's picture, -1 without one.
    int shown() const
    {
        BITMAPINFOHEADER* header = nullptr;
        BYTE* bits = nullptr;
        if (!dibPtr(handle, 0, &header, &bits))
            return -1;
        return qltest::readFrameNumber(bits, header->biWidth, std::abs(header->biHeight), 4, header->biWidth * 4,
                                       header->biHeight > 0);
    }
};

// Seeks the frames in order: each seek answers 1 with frame n shown, or (unless it must succeed)
// 0 with the picture of the last good seek kept. must lists the frames that have to succeed,
// mustFail those that have to fail. The answer describes the first fault.
std::string seekChecks(const Movie& m, const std::vector<int>& frames, const std::vector<int>& must,
                       const std::vector<int>& mustFail)
{
    std::ostringstream faults;
    int kept = m.shown();
    for (int n : frames) {
        const int32_t answer = m.seek(m.handle, n);
        const int now = m.shown();
        const bool required = std::find(must.begin(), must.end(), n) != must.end();
        const bool refused = std::find(mustFail.begin(), mustFail.end(), n) != mustFail.end();
        if (answer == 1 && now != n)
            faults << "seek " << n << " answered 1 showing " << now << "; ";
        else if (answer == 0 && now != kept)
            faults << "seek " << n << " answered 0 but the picture changed from " << kept << " to " << now << "; ";
        else if (answer == 0 && required)
            faults << "seek " << n << " failed; ";
        else if (answer == 1 && refused)
            faults << "seek " << n << " succeeded past the data; ";
        if (answer == 1)
            kept = n;
    }
    return faults.str();
}

// ---- AVI surgery: chunks walked from the RIFF header, never searched for in pixel data

constexpr auto& readAll = qltest::fileByteVector;

uint32_t get32(const std::vector<uint8_t>& b, size_t at) { return qltest::get32(b, at); }

using qltest::walkAviChunks;

void renameChunk(std::vector<uint8_t>& b, size_t data) { std::memcpy(&b[data - 8], "JUNK", 4); }

// Only "idx1" is left, and its entries from `from` on point past the end of the file; entry
// `inside` points into its own picture's data instead of at its chunk.
void damageIndex(std::vector<uint8_t>& b, uint32_t from, uint32_t inside)
{
    walkAviChunks(b, 0, b.size(), [&](const std::string& id, size_t data, uint32_t size) {
        if (id == "indx")
            renameChunk(b, data);
        if (id != "idx1")
            return;
        for (uint32_t k = 0; k < size / 16; ++k) {
            const size_t entry = data + size_t(k) * 16;
            if (k >= from)
                qltest::put32(b, entry + 8, 0x7FFFFF00u);
            else if (k == inside)
                qltest::put32(b, entry + 8, get32(b, entry + 8) + 24);
        }
    });
}

// Every frame count of the headers says 2^31-1.
void claimHugeLength(std::vector<uint8_t>& b) { qltest::claimAviFrames(b, 0x7FFFFFFFu); }

bool truncateFile(const std::string& path, uint64_t size) { return ::truncate(path.c_str(), off_t(size)) == 0; }

class HostileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qltest::toolAvailable("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
    }
    // An AVI of kFrames numbered 64 x 48 pictures.
    std::string writeAvi(const std::string& name, const char* codec, const char* pixFmt, bool pcm = false)
    {
        qltest::FixtureSpec desc;
        desc.codec = codec;
        desc.pixFmt = pixFmt;
        desc.frames = kFrames;
        desc.withPcm = pcm;
        if (std::string(codec) == "mjpeg")
            desc.extraArgs = {"-q:v", "2"};
        const std::string path = m_dir.file(name);
        const qltest::ToolResult made = qltest::writeFixtureAvi(path, desc);
        EXPECT_TRUE(made.ok()) << made.err;
        return path;
    }
    std::string rewriteAvi(const std::string& name, const char* codec, const std::function<void(std::vector<uint8_t>&)>& edit)
    {
        const std::string path = writeAvi(name, codec, std::string(codec) == "mjpeg" ? "yuvj422p" : "bgr24");
        std::vector<uint8_t> bytes = readAll(path);
        edit(bytes);
        EXPECT_TRUE(qltest::writeBytes(path, bytes));
        return path;
    }

    static constexpr int kFrames = 16;
    movietest::TempDir m_dir;
};

// The same random order every time; frames repeat so that earlier seeks could leave traces.
const std::vector<int> kScattered{9, 3, 14, 0, 7, 15, 1, 12, 5, 9, 2, 11, 6, 13, 4, 8, 10, 3};

struct IndexCase {
    const char* name;
    const char* codec;
};

class IndexlessAviTest : public HostileTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(IndexlessAviTest, RandomSeeksShowTheRequestedFrames)
{
    const std::string path = rewriteAvi("noindex.avi", GetParam().codec, qltest::dropAviIndex);
    EXPECT_EQ(runIsolated([&] {
                  Movie m(path);
                  if (!m.handle)
                      return std::string("does not open");
                  if (m.frameCount(m.handle) != kFrames)
                      return "frame count " + std::to_string(m.frameCount(m.handle));
                  return seekChecks(m, kScattered, kScattered, {});
              }),
              "");
}

INSTANTIATE_TEST_SUITE_P(Codecs, IndexlessAviTest,
                         ::testing::Values(IndexCase{"Raw", "rawvideo"}, IndexCase{"Mjpeg", "mjpeg"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileTest, DamagedIndexAnswersZeroWhereItLeadsNowhere)
{
    const std::string path = rewriteAvi("damaged.avi", "rawvideo",
                                        [](std::vector<uint8_t>& b) { damageIndex(b, 10, 4); });
    EXPECT_EQ(runIsolated([&] {
                  Movie m(path);
                  if (!m.handle)
                      return std::string("does not open");
                  return seekChecks(m, {2, 12, 15, 4, 11, 8, 13, 0, 10, 9}, {2, 8, 0, 9}, {12, 15, 11, 13, 10});
              }),
              "");
}

TEST_F(HostileTest, HeaderClaimingHugeLengthAnswersZeroPastTheData)
{
    const std::string path = rewriteAvi("huge.avi", "rawvideo", claimHugeLength);
    EXPECT_EQ(runIsolated([&] {
                  Movie m(path);
                  if (!m.handle)
                      return std::string("does not open");
                  return seekChecks(m, {5, kFrames, 1000000, 0x7FFFFFFE, kFrames - 1, 0x7FFFFFFF, 3},
                                    {5, kFrames - 1, 3}, {kFrames, 1000000, 0x7FFFFFFE, 0x7FFFFFFF});
              }),
              "");
}

TEST_F(HostileTest, AviCutShortWhileOpen)
{
    const std::string path = writeAvi("cut.avi", "rawvideo", "bgr24");
    const uint64_t size = readAll(path).size();
    EXPECT_EQ(runIsolated([&] {
                  Movie m(path);
                  if (!m.handle)
                      return std::string("does not open");
                  if (m.seek(m.handle, 1) != 1)
                      return std::string("seek before the cut failed");
                  if (!truncateFile(path, size / 2))
                      return std::string("cannot cut the file");
                  return seekChecks(m, {kFrames - 1, 0, 14, 3, 12, 2, kFrames - 1}, {0, 3, 2}, {kFrames - 1, 14, 12});
              }),
              "");
}

TEST_F(HostileTest, QlVideoCutShortWhileOpen)
{
    const std::string path = m_dir.file("cut.qlvideo");
    movietest::Recording recording;
    recording.capacity = kFrames;
    recording.after = kFrames;
    ASSERT_TRUE(movietest::writeRecording(path, recording));
    const std::vector<uint8_t> bytes = readAll(path);
    ASSERT_GT(bytes.size(), qltest::qlv::kHeaderSize);
    const uint64_t dataOffset = qltest::get32(bytes, qltest::qlv::kDataOffset);
    const uint64_t stride = qltest::get32(bytes, qltest::qlv::kStride);
    // Frames 0 to 5 stay whole, frame 6 is cut in its middle.
    const uint64_t cut = dataOffset + 6 * stride + stride / 2;
    ASSERT_LT(cut, bytes.size());
    EXPECT_EQ(runIsolated([&] {
                  Movie m(path);
                  if (!m.handle)
                      return std::string("does not open");
                  if (!truncateFile(path, cut))
                      return std::string("cannot cut the file");
                  return seekChecks(m, {3, 6, 15, 5, 9, 0, 7}, {3, 5, 0}, {6, 15, 9, 7});
              }),
              "");
}

// A copy cut short before it is opened: it opens with the length its header gives, the
// information export answers, and only the frames past the cut fail.
TEST_F(HostileTest, QlVideoCutShortBeforeOpenKeepsItsGoodFrames)
{
    const std::string whole = m_dir.file("whole.qlvideo");
    movietest::Recording recording;
    recording.capacity = kFrames;
    recording.after = kFrames;
    ASSERT_TRUE(movietest::writeRecording(whole, recording));
    const std::vector<uint8_t> written = readAll(whole);
    const uint64_t dataOffset = qltest::get32(written, qltest::qlv::kDataOffset);
    const uint64_t data = qltest::get32(written, qltest::qlv::kStride);
    ASSERT_EQ(written.size(), dataOffset + kFrames * data);
    // The same records, each followed by padding as on a volume with larger sectors.
    const uint64_t stride = data + 512;
    std::vector<uint8_t> bytes(written.begin(), written.begin() + ptrdiff_t(dataOffset));
    qltest::put32(bytes, qltest::qlv::kStride, uint32_t(stride));
    for (int k = 0; k < kFrames; ++k) {
        const auto record = written.begin() + ptrdiff_t(dataOffset + k * data);
        bytes.insert(bytes.end(), record, record + ptrdiff_t(data));
        bytes.resize(bytes.size() + 512, 0);
    }
    struct Cut {
        const char* what;
        uint64_t size;
        std::vector<int> good, bad;
    };
    const Cut cuts[] = {
        {"one padding byte missing", bytes.size() - 1, {15, 0, 14, 3}, {}},
        {"frame 6 cut in its picture", dataOffset + 6 * stride + data / 2, {3, 5, 0}, {6, 15, 9, 7}},
    };
    for (const Cut& c : cuts) {
        const std::string path = m_dir.file("cut.qlvideo");
        ASSERT_TRUE(qltest::writeBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(c.size))));
        std::vector<int> order = c.good;
        order.insert(order.end(), c.bad.begin(), c.bad.end());
        order.push_back(c.good.front());
        EXPECT_EQ(runIsolated([&] {
                      double frames = 0;
                      const auto info = exportNamed<int32_t (*)(const char*, double*, double*, int32_t*, int32_t*, char*)>(
                          "qlmGetAVIInfo");
                      if (info(path.c_str(), nullptr, &frames, nullptr, nullptr, nullptr) != 1 || frames != kFrames)
                          return std::string("the information export refused it");
                      Movie m(path);
                      if (!m.handle)
                          return std::string("does not open");
                      if (m.frameCount(m.handle) != kFrames)
                          return "frame count " + std::to_string(m.frameCount(m.handle));
                      return seekChecks(m, order, c.good, c.bad);
                  }),
                  "")
            << c.what;
    }
}

// ---- paths that are not regular files

void makeFifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

struct PathExport {
    const char* name;
    // Calls the export on the path and answers what it gave.
    int32_t (*call)(const char* path);
};

int32_t callMovie2(const char* p) { return exportNamed<PathFn>("qlmMovieFromFile2")(p); }
int32_t callMovie1(const char* p) { return exportNamed<PathFn>("qlmMovieFromFile")(p); }
int32_t callAviInfo(const char* p)
{
    double seconds = 0, frames = 0;
    int32_t width = 0, height = 0;
    char text[64] = {};
    return exportNamed<int32_t (*)(const char*, double*, double*, int32_t*, int32_t*, char*)>("qlmGetAVIInfo")(
        p, &seconds, &frames, &width, &height, text);
}
int32_t callTimecodeInfo(const char* p)
{
    int32_t radix = 0, interval = 0;
    char text[64] = {};
    return exportNamed<int32_t (*)(const char*, int32_t*, int32_t*, char*)>("qlmGetTimecodeInfo")(p, &radix, &interval,
                                                                                                 text);
}
int32_t callAudio(const char* p) { return exportNamed<PathFn>("qlmaFromFile")(p); }
int32_t callAudio2(const char* p) { return exportNamed<PathFn>("qlmaFromFile2")(p); }
int32_t callSoundPlayer(const char* p) { return exportNamed<PathFn>("qlmspFromFile")(p); }

const PathExport kPathExports[] = {
    {"qlmMovieFromFile2", callMovie2},   {"qlmMovieFromFile", callMovie1},
    {"qlmGetAVIInfo", callAviInfo},      {"qlmGetTimecodeInfo", callTimecodeInfo},
    {"qlmaFromFile", callAudio},         {"qlmaFromFile2", callAudio2},
    {"qlmspFromFile", callSoundPlayer},
};

TEST_F(HostileTest, FifoInPlaceOfAFileIsRefusedAtOnce)
{
    for (const char* name : {"movie.avi", "movie.qlvideo", "movie.mv", "movie.tif", "movie.wav"}) {
        const std::string path = m_dir.file(name);
        makeFifo(path);
        for (const PathExport& e : kPathExports) {
            EXPECT_EQ(runIsolated([&] {
                          exportNamed<int32_t (*)()>("qlmInitialize")();
                          const int32_t answer = e.call(path.c_str());
                          return answer == 0 ? std::string() : "answered " + std::to_string(answer);
                      }, kRefusalDeadline),
                      "")
                << e.name << " on " << name;
        }
    }
}

TEST_F(HostileTest, FifoBesideAMovieIsRefusedAtOnce)
{
    // A ".qlvideo" movie whose sound and comment files are FIFOs.
    const std::string movie = m_dir.file("rec.qlvideo");
    movietest::Recording recording;
    recording.capacity = 4;
    recording.after = 4;
    ASSERT_TRUE(movietest::writeRecording(movie, recording));
    makeFifo(m_dir.file("rec.WAV"));
    makeFifo(m_dir.file("rec.qlcomment"));
    // An MV set whose second picture is a FIFO.
    qltest::MvSet set;
    set.frames = 3;
    ASSERT_TRUE(qltest::writeMvSet(m_dir.file("pics"), set));
    const std::string second = m_dir.file("pics00001.bmp");
    ASSERT_TRUE(std::filesystem::remove(second));
    makeFifo(second);

    EXPECT_EQ(runIsolated([&] {
                  const int32_t sound = callAudio2(movie.c_str());
                  if (sound != 0)
                      return "the FIFO sound file gave " + std::to_string(sound);
                  Movie m(movie);
                  if (!m.handle || m.seek(m.handle, 2) != 1)
                      return std::string("the movie beside the FIFOs does not seek");
                  return std::string();
              }),
              "");
    EXPECT_EQ(runIsolated([&] {
                  Movie m(m_dir.file("pics.mv"));
                  if (!m.handle)
                      return std::string("the MV set does not open");
                  if (m.seek(m.handle, 1) != 0)
                      return std::string("the FIFO picture was sought");
                  return m.seek(m.handle, 2) == 1 ? std::string() : std::string("the picture after it fails");
              }),
              "");
}

TEST_F(HostileTest, SoundOfAnAviWithoutSoundCompletes)
{
    const std::string path = writeAvi("silent.avi", "rawvideo", "bgr24");
    EXPECT_EQ(runIsolated([&] {
                  const int32_t handle = callAudio(path.c_str());
                  if (handle == 0)
                      return std::string(); // refusing at once is as good as completing
                  const auto progress = exportNamed<HandleFn>("qlmaGetProgress");
                  const auto start = std::chrono::steady_clock::now();
                  while (progress(handle) != 1000) {
                      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10))
                          return std::string("never completes");
                      std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  }
                  if (exportNamed<HandleFn>("qlmaGetChannelCount")(handle) != 0)
                      return std::string("channels without sound");
                  return exportNamed<HandleFn>("qlmaDelete")(handle) == 1 ? std::string() : std::string("delete failed");
              }),
              "");
}

} // namespace
