// The AVI exporter through its class and its flat exports: a run over a range with its status
// events and progress, the custom rate, the lifecycle rules, abort and delete of a running export,
// a full disk, and the size estimate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "avitools/avi_exporter.h"
#include "avitools/crop_exporter.h"
#include "avitools/tests/held_commit.h"
#include "avitools/tests/export_testutil.h"
#include "platform/base/hresult.h"
#include "platform/text/encoding.h"
#include "testsupport/blocking_call.h"
#include "testsupport/child_process.h"

namespace {

using namespace exporttest;
namespace fs = std::filesystem;

// Polls the status until it is final (3 and above) or a minute has passed; answers every value
// read, in order.
template <class Status>
std::vector<int32_t> waitForEnd(Status status)
{
    std::vector<int32_t> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        const int32_t s = status();
        if (seen.empty() || seen.back() != s)
            seen.push_back(s);
        if (s >= 3)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return seen;
}

int32_t waitForEnd(int32_t h) { return waitForEnd([h] { return qlavb6GetAVIExporterStatus(h); }).back(); }

class AviExporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLTEST_REQUIRE_TOOL("ffmpeg");
        QLTEST_REQUIRE_TOOL("ffprobe");
    }

    std::string avi(const std::string& name, qltest::FixtureSpec fixture)
    {
        const std::string path = folder.file(name);
        const auto r = qltest::writeFixtureAvi(path, fixture);
        EXPECT_TRUE(r.ok()) << r.err;
        return path;
    }

    // 64 x 48 raw BGR24 numbered pictures with PCM sound.
    std::string rawAvi(int frames = 30)
    {
        qltest::FixtureSpec fixture;
        fixture.codec = "rawvideo";
        fixture.pixFmt = "bgr24";
        fixture.frames = frames;
        fixture.withPcm = true;
        return avi("raw.avi", fixture);
    }

    std::string mjpegAvi(int frames)
    {
        qltest::FixtureSpec fixture;
        fixture.codec = "mjpeg";
        fixture.pixFmt = "yuvj422p";
        fixture.width = 640;
        fixture.height = 480;
        fixture.frames = frames;
        return avi("big.avi", fixture);
    }

    qltest::TempFolder folder{"exporter_"};
};

TEST_F(AviExporterTest, ExportsTheRangeAndAnnouncesEveryStatus)
{
    const std::string source = rawAvi();
    const std::string out = folder.file("out.avi");
    cAVIExporter exporter;
    const std::u16string from = ql::utf8ToUtf16(source), to = ql::utf8ToUtf16(out);
    ASSERT_EQ(exporter.Initialize(from.c_str(), to.c_str(), 10, 19), S_OK);
    EXPECT_EQ(exporter.GetStatus(), cAVIExporter::kInitialized);
    EXPECT_EQ(exporter.GetVideoStreamCount(), 1u);
    EXPECT_EQ(exporter.GetAudioStreamCount(), 1u);
    exporter.SetVideoStreamOptions(0, 1, 4, 0);
    exporter.SetAudioStreamOptions(0, 1, 0, 0);

    std::atomic<pid_t> waiter{0};
    qltest::BlockingCall wait([&] {
        waiter = qltest::currentThreadId();
        exporter.StatusEvent.Wait(INFINITE);
    });
    ASSERT_TRUE(wait.blocked());
    ASSERT_TRUE(qltest::waitUntilAsleep(waiter));
    exporter.Start();
    wait.join();
    EXPECT_TRUE(wait.done()) << "the waiter was woken";

    const auto seen = waitForEnd([&] { return int32_t(exporter.GetStatus()); });
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "status reads only rise";
    EXPECT_EQ(seen.back(), 3);
    EXPECT_EQ(exporter.GetErrorResult(), S_OK);
    EXPECT_EQ(exporter.GetProgress(), 100);

    const std::string probe = qltest::ffprobeStream(out, "v:0");
    EXPECT_EQ(qltest::probeValue(probe, "codec_name"), "rawvideo");
    EXPECT_EQ(qltest::probeValue(probe, "pix_fmt"), "bgr24");
    EXPECT_EQ(streamCount(out, "a"), 1);
    const auto in = packets(source, "v:0"), got = packets(out, "v:0");
    ASSERT_EQ(got.size(), 10u);
    ASSERT_GE(in.size(), 20u);
    for (size_t k = 0; k < got.size(); ++k)
        EXPECT_EQ(got[k].hash, in[10 + k].hash) << "picture " << k;
}

TEST_F(AviExporterTest, CustomRateSetsTheStreamRate)
{
    const std::string source = rawAvi();
    const std::string out = folder.file("rate.avi");
    const int32_t h = qlavb6CreateAVIExporter(source.c_str(), out.c_str(), 10, 19);
    ASSERT_NE(h, 0);
    EXPECT_EQ(qlavb6SetAVIExporterVideoStreamOptions(h, 0, 1, 0, 0), 1);
    EXPECT_EQ(qlavb6SetAVIExporterCustomVideoRate(h, 0), 1) << "ignored";
    EXPECT_EQ(qlavb6SetAVIExporterCustomVideoRate(h, -5), 1) << "ignored";
    EXPECT_EQ(qlavb6SetAVIExporterCustomVideoRate(h, 400000), 1);
    EXPECT_EQ(qlavb6StartAVIExporter(h), 1);
    EXPECT_EQ(waitForEnd(h), 3);
    EXPECT_EQ(qlavb6GetAVIExporterProgress(h), 100);
    EXPECT_EQ(qlavb6DeleteAVIExporter(h), 1);
    const std::string probe = qltest::ffprobeStream(out, "v:0");
    EXPECT_EQ(qltest::probeValue(probe, "r_frame_rate"), "25/1");
    EXPECT_EQ(packets(out, "v:0").size(), 10u);
}

TEST_F(AviExporterTest, LifecycleRules)
{
    const std::string source = rawAvi();
    const std::string out = folder.file("life.avi");

    {
        cAVIExporter idle;
        idle.Start();
        EXPECT_EQ(idle.GetStatus(), cAVIExporter::kCreated) << "Start before Initialize";
        idle.Abort();
        EXPECT_EQ(idle.GetStatus(), cAVIExporter::kCreated);
        EXPECT_THROW(idle.SetVideoStreamOptions(0, 1, 0, 0), std::invalid_argument);
    }

    struct Refusal {
        const char* label;
        std::string source;
        int32_t first, last;
    };
    const Refusal refusals[] = {
        {"last before first", source, 5, 4},
        {"unknown extension", folder.file("movie.txt"), 0, 1},
        {"missing source", folder.file("missing.avi"), 0, 1},
    };
    std::ofstream(folder.file("movie.txt")) << "text";
    for (const Refusal& r : refusals)
        EXPECT_EQ(qlavb6CreateAVIExporter(r.source.c_str(), out.c_str(), r.first, r.last), 0) << r.label;
    EXPECT_EQ(qlavb6CreateAVIExporter(nullptr, out.c_str(), 0, 1), 0);

    const int32_t h = qlavb6CreateAVIExporter(source.c_str(), out.c_str(), 3, 3);
    ASSERT_NE(h, 0);
    EXPECT_EQ(qlavb6GetAVIExporterStatus(h), 1);
    EXPECT_EQ(qlavb6AbortAVIExporter(h), 1) << "before Start: at once";
    EXPECT_EQ(qlavb6GetAVIExporterStatus(h), 1);
    // An index equal to the count is refused without an exception crossing the export.
    EXPECT_EQ(qlavb6SetAVIExporterVideoStreamOptions(h, 1, 1, 0, 0), 0);
    EXPECT_EQ(qlavb6SetAVIExporterAudioStreamOptions(h, 1, 1, 0, 0), 0);
    EXPECT_EQ(qlavb6SetAVIExporterVideoStreamOptions(h, -1, 1, 0, 0), 0);
    EXPECT_EQ(qlavb6SetAVIExporterVideoStreamOptions(h, 0, 1, 0, 0), 1);
    EXPECT_EQ(qlavb6GetAVIExporterProgress(h), 0);
    EXPECT_EQ(qlavb6StartAVIExporter(h), 1);
    EXPECT_EQ(qlavb6StartAVIExporter(h), 1) << "a second Start does nothing";
    const auto seen = waitForEnd([h] {
        const int32_t s = qlavb6GetAVIExporterStatus(h);
        // A one-frame range has no span to measure: 0 until it is done.
        if (s < 3) {
            EXPECT_EQ(qlavb6GetAVIExporterProgress(h), 0);
        }
        return s;
    });
    EXPECT_EQ(seen.back(), 3);
    EXPECT_EQ(qlavb6StartAVIExporter(h), 1);
    EXPECT_EQ(qlavb6GetAVIExporterStatus(h), 3) << "the run happens once";
    EXPECT_EQ(qlavb6DeleteAVIExporter(h), 1);
    EXPECT_EQ(packets(out, "v:0").size(), 1u);

    // A null or deleted handle answers 0 everywhere, Delete 1.
    for (int32_t none : {0, h}) {
        SCOPED_TRACE(none);
        EXPECT_EQ(qlavb6GetAVIExporterStatus(none), 0);
        EXPECT_EQ(qlavb6GetAVIExporterProgress(none), 0);
        EXPECT_EQ(qlavb6GetAVIExporterErrorResult(none), 0);
        EXPECT_EQ(qlavb6GetAVIExporterVideoStreamCount(none), 0);
        EXPECT_EQ(qlavb6GetAVIExporterAudioStreamCount(none), 0);
        EXPECT_EQ(qlavb6SetAVIExporterVideoStreamOptions(none, 0, 1, 0, 0), 0);
        EXPECT_EQ(qlavb6SetAVIExporterAudioStreamOptions(none, 0, 1, 0, 0), 0);
        EXPECT_EQ(qlavb6SetAVIExporterCustomVideoRate(none, 400000), 0);
        EXPECT_EQ(qlavb6StartAVIExporter(none), 0);
        EXPECT_EQ(qlavb6AbortAVIExporter(none), 0);
        EXPECT_EQ(qlavb6DeleteAVIExporter(none), 1);
    }
}

TEST_F(AviExporterTest, AudioOptionsFollowTheAudioCount)
{
    // One video and two sound streams.
    const std::string source = folder.file("two_sounds.avi");
    const auto r = qltest::makeWithTool({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                         "testsrc=size=64x48:rate=25:duration=1", "-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=8000:duration=1", "-map", "0:v",
                                         "-map", "1:a", "-map", "1:a", "-c:v", "rawvideo", "-pix_fmt",
                                         "bgr24", "-c:a", "pcm_s16le", "-y", "<output>"},
                                        source);
    ASSERT_TRUE(r.ok()) << r.err;
    const int32_t h = qlavb6CreateAVIExporter(source.c_str(), folder.file("o.avi").c_str(), 0, 4);
    ASSERT_NE(h, 0);
    EXPECT_EQ(qlavb6GetAVIExporterVideoStreamCount(h), 1);
    EXPECT_EQ(qlavb6GetAVIExporterAudioStreamCount(h), 2);
    EXPECT_EQ(qlavb6SetAVIExporterAudioStreamOptions(h, 0, 1, 0, 0), 1);
    EXPECT_EQ(qlavb6SetAVIExporterAudioStreamOptions(h, 1, 1, 0, 0), 1);
    EXPECT_EQ(qlavb6SetAVIExporterAudioStreamOptions(h, 2, 1, 0, 0), 0);
    EXPECT_EQ(qlavb6SetAVIExporterVideoStreamOptions(h, 1, 1, 0, 0), 0);
    qlavb6DeleteAVIExporter(h);
}

TEST_F(AviExporterTest, AbortAndDeleteOfARunningExportLeaveNoFile)
{
    const std::string source = mjpegAvi(300);
    const std::string out = folder.file("out.avi");
    for (const bool byDelete : {false, true}) {
        SCOPED_TRACE(byDelete ? "delete" : "abort");
        std::ofstream(out, std::ios::binary) << "older";
        const size_t threadsBefore = threadCount();
        const int32_t h = qlavb6CreateAVIExporter(source.c_str(), out.c_str(), 0, 299);
        ASSERT_NE(h, 0);
        // Re-encoding 300 pictures takes far longer than the next calls.
        ASSERT_EQ(qlavb6SetAVIExporterVideoStreamOptions(h, 0, 1, 3, 100), 1);
        ASSERT_EQ(qlavb6StartAVIExporter(h), 1);
        EXPECT_EQ(qlavb6GetAVIExporterStatus(h), 2);
        if (!byDelete) {
            EXPECT_EQ(qlavb6AbortAVIExporter(h), 1);
            EXPECT_EQ(qlavb6GetAVIExporterStatus(h), 4);
            EXPECT_LT(qlavb6GetAVIExporterProgress(h), 100);
            EXPECT_EQ(qlavb6AbortAVIExporter(h), 1) << "after the run: at once";
            EXPECT_EQ(qlavb6GetAVIExporterStatus(h), 4) << "final";
        }
        EXPECT_EQ(qlavb6DeleteAVIExporter(h), 1);
        EXPECT_EQ(readAll(out), "older");
        EXPECT_TRUE(noTemporaryFiles(folder.path()));
        EXPECT_EQ(threadCount(), threadsBefore) << "no exporter thread is left";
    }
}

// The cancel and the commit are decided once. An older file is replaced by an export cancelled
// while the job is held before its decision, just after its commit, and at moments spread around
// the end of a run: each run ends cancelled (4) with the older file byte for byte, or finished (3)
// with the whole new file; never the one with the other.
TEST_F(AviExporterTest, ACancelAroundTheCommitLeavesTheOlderFileOrFinishes)
{
    const std::string source = rawAvi();
    const std::string out = folder.file("out.avi");
    const std::string older = "older file";
    const auto start = [&] {
        const int32_t h = qlavb6CreateAVIExporter(source.c_str(), out.c_str(), 0, 29);
        EXPECT_NE(h, 0);
        EXPECT_EQ(qlavb6SetAVIExporterVideoStreamOptions(h, 0, 1, 0, 0), 1);
        EXPECT_EQ(qlavb6SetAVIExporterAudioStreamOptions(h, 0, 1, 0, 0), 1);
        std::ofstream(out, std::ios::binary | std::ios::trunc) << older;
        EXPECT_EQ(qlavb6StartAVIExporter(h), 1);
        return h;
    };
    auto whole = std::chrono::steady_clock::now();
    const int32_t reference = start();
    ASSERT_EQ(waitForEnd(reference), 3);
    const auto runTime = std::chrono::steady_clock::now() - whole;
    qlavb6DeleteAVIExporter(reference);
    const std::string complete = readAll(out);
    ASSERT_EQ(packets(out, "v:0").size(), 30u);

    // What a run left: 4 with the older file, or 3 with the complete one.
    const auto ended = [&](int32_t h) {
        const int32_t status = qlavb6GetAVIExporterStatus(h);
        const int32_t error = qlavb6GetAVIExporterErrorResult(h);
        qlavb6DeleteAVIExporter(h);
        EXPECT_TRUE(noTemporaryFiles(folder.path()));
        const std::string now = readAll(out);
        if (status == 4) {
            EXPECT_EQ(now, older) << "a cancelled export changed the older file";
        } else {
            EXPECT_EQ(status, 3);
            EXPECT_EQ(error, S_OK);
            EXPECT_TRUE(now == complete) << "a finished export left " << now.size() << " bytes";
        }
        return status;
    };

    for (const auto& [at, expected] : {std::pair{ExportCommitPoint::kBeforeDecision, 4},
                                       std::pair{ExportCommitPoint::kAfterCommit, 3}}) {
        SCOPED_TRACE(expected == 4 ? "held before the decision" : "held after the commit");
        HeldCommit held(at);
        const int32_t h = start();
        ASSERT_TRUE(held.waitReached());
        EXPECT_EQ(qlavb6AbortAVIExporter(h), 1);
        EXPECT_EQ(ended(h), expected);
    }

    // Cancels from two thirds of a run's time to past its end.
    for (int tenth = 6; tenth <= 14; ++tenth) {
        SCOPED_TRACE(tenth);
        const int32_t h = start();
        std::this_thread::sleep_for(runTime * tenth / 10);
        EXPECT_EQ(qlavb6AbortAVIExporter(h), 1);
        ended(h);
    }
}

// The export runs in a child process whose files may not grow past 64 KiB, as on a full disk.
TEST_F(AviExporterTest, FullDiskFailsWithItsResultAndLeavesNoFile)
{
    const std::string source = rawAvi();
    const std::string out = folder.file("full.avi");
    const int code = qltest::runWithFileSizeLimit(64 * 1024, [&] {
        const int32_t h = qlavb6CreateAVIExporter(source.c_str(), out.c_str(), 0, 29);
        if (!h || qlavb6SetAVIExporterVideoStreamOptions(h, 0, 1, 0, 0) != 1 ||
            qlavb6SetAVIExporterAudioStreamOptions(h, 0, 1, 0, 0) != 1 || qlavb6StartAVIExporter(h) != 1)
            return 10;
        int code = 0;
        if (waitForEnd(h) != 5)
            code |= 1;
        if (uint32_t(qlavb6GetAVIExporterErrorResult(h)) != 0x80070070u)
            code |= 2;
        qlavb6DeleteAVIExporter(h);
        return code;
    });
    ASSERT_GE(code, 0) << "the child did not end normally";
    EXPECT_NE(code, 10) << "set-up failed";
    EXPECT_EQ(code & 1, 0) << "the status is not 5";
    EXPECT_EQ(code & 2, 0) << "the error result is not the disk-full result";
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(noTemporaryFiles(folder.path()));
}

// An Abort before Start changes nothing: the run that follows, whichever exporter runs it, ends
// failed (5) with its result when it fails, in its set-up or while the graph runs.
template <class Exporter>
int32_t abortThenRun(const std::string& source, const std::string& target, const std::function<void()>& beforeStart,
                     HRESULT* error)
{
    Exporter exporter;
    const std::u16string from = ql::utf8ToUtf16(source), to = ql::utf8ToUtf16(target);
    if (FAILED(exporter.Initialize(from.c_str(), to.c_str(), 0, 29)))
        return -1;
    exporter.SetVideoStreamOptions(0, 1, 0, 0);
    exporter.Abort();
    if (exporter.GetStatus() != Exporter::kInitialized)
        return -2;
    beforeStart();
    exporter.Start();
    const int32_t end = waitForEnd([&] { return int32_t(exporter.GetStatus()); }).back();
    *error = exporter.GetErrorResult();
    return end;
}

using AbortThenRun = int32_t (*)(const std::string&, const std::string&, const std::function<void()>&, HRESULT*);
const struct {
    const char* name;
    AbortThenRun run;
} kExporters[] = {{"AVI exporter", abortThenRun<cAVIExporter>}, {"crop exporter", abortThenRun<cAVICropExporter>}};

TEST_F(AviExporterTest, AnAbortBeforeStartLeavesAFailingRunFailed)
{
    const std::string whole = rawAvi();
    const std::string source = folder.file("source.avi");
    for (const auto& kind : kExporters) {
        SCOPED_TRACE(kind.name);
        fs::copy_file(whole, source, fs::copy_options::overwrite_existing);
        // The folder of the target is a file: the set-up fails.
        std::ofstream(folder.file("plain")) << "a file";
        HRESULT error = S_OK;
        EXPECT_EQ(kind.run(source, folder.file("plain/out.avi"), [] {}, &error), 5) << "target in a file";
        EXPECT_LT(error, 0);
        // The source is cut short once opened: the graph fails while it runs.
        error = S_OK;
        EXPECT_EQ(kind.run(source, folder.file("out.avi"),
                           [&] { fs::resize_file(source, uint64_t(pictureOffset(whole, 10))); }, &error),
                  5)
            << "source cut short";
        EXPECT_LT(error, 0);
        EXPECT_FALSE(fs::exists(folder.file("out.avi")));
    }
    // A full disk, in a child whose files may not grow past 64 KiB.
    const int code = qltest::runWithFileSizeLimit(64 * 1024, [&] {
        int code = 0;
        for (size_t i = 0; i < std::size(kExporters); ++i) {
            HRESULT error = S_OK;
            if (kExporters[i].run(whole, folder.file("full.avi"), [] {}, &error) != 5 || uint32_t(error) != 0x80070070u)
                code |= 1 << i;
        }
        return code;
    });
    EXPECT_EQ(code, 0) << "bit i: exporter i did not end with 5 and the disk-full result";
    EXPECT_FALSE(fs::exists(folder.file("full.avi")));
    EXPECT_TRUE(noTemporaryFiles(folder.path()));
}

// A graph's error notice sets the error result whatever its sign: a negative one fails the run (5,
// its result kept); another is told while the run goes on, which then finishes (3, result 0).
TEST_F(AviExporterTest, AnErrorNoticeSetsTheErrorResultWhateverItsSign)
{
    const std::string source = rawAvi();
    const std::string out = folder.file("out.avi");
    std::atomic<HRESULT> notice{S_OK};
    std::atomic<bool> sent{false}, release{false};
    SetExportRunHook([&](IGraphBuilder* graph) {
        ql::ComPtr<IMediaEventSink> sink;
        if (SUCCEEDED(graph->QueryInterface(IMediaEventSink::iid, sink.putVoid())))
            sink->Notify(EC_ERRORABORT, notice.load(), 0);
        sent = true;
        // The run is held here until the test has read its error result.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!release && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    struct HookReset {
        ~HookReset() { SetExportRunHook({}); }
    } reset;
    for (const HRESULT sentNotice : {HRESULT(E_FAIL), HRESULT(S_FALSE), HRESULT(0x1234)}) {
        SCOPED_TRACE(sentNotice);
        notice = sentNotice;
        sent = release = false;
        // The exporter goes before the next notice: its worker has left the hook.
        cAVIExporter exporter;
        const std::u16string from = ql::utf8ToUtf16(source), to = ql::utf8ToUtf16(out);
        ASSERT_EQ(exporter.Initialize(from.c_str(), to.c_str(), 0, 29), S_OK);
        exporter.SetVideoStreamOptions(0, 1, 0, 0);
        exporter.Start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((!sent || exporter.GetErrorResult() != sentNotice) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(exporter.GetErrorResult(), sentNotice) << "while the run goes on";
        EXPECT_EQ(exporter.GetStatus(), sentNotice < 0 ? cAVIExporter::kFailed : cAVIExporter::kRunning);
        release = true;
        EXPECT_EQ(waitForEnd([&] { return int32_t(exporter.GetStatus()); }).back(), sentNotice < 0 ? 5 : 3);
        EXPECT_EQ(exporter.GetErrorResult(), sentNotice < 0 ? sentNotice : S_OK);
        EXPECT_EQ(fs::exists(out), sentNotice >= 0);
    }
}

// exit() on the worker itself (a hook calls it, as a library the worker calls could): the program
// leaves without waiting for that thread, and the folder keeps the older file or, once committed,
// the new one, with no staging folder.
TEST_F(AviExporterTest, ExitOnTheWorkerLeavesNothingBehind)
{
    const std::string source = rawAvi();
    const std::string out = folder.file("out.avi");
    enum class At { run, beforeDecision, afterCommit };
    for (const At at : {At::run, At::beforeDecision, At::afterCommit}) {
        SCOPED_TRACE(int(at));
        std::ofstream(out, std::ios::binary) << "older";
        const int code = qltest::runInChild([&] {
            ::alarm(20); // a hang ends the child by its signal: -1
            if (at == At::run) {
                SetExportRunHook([](IGraphBuilder*) { std::exit(7); });
            } else {
                SetExportCommitHook([at](ExportCommitPoint point, const cSignalHandle&) {
                    if ((point == ExportCommitPoint::kBeforeDecision) == (at == At::beforeDecision))
                        std::exit(7);
                });
            }
            cAVIExporter exporter;
            const std::u16string from = ql::utf8ToUtf16(source), to = ql::utf8ToUtf16(out);
            if (exporter.Initialize(from.c_str(), to.c_str(), 0, 29) != S_OK)
                return 10;
            exporter.SetVideoStreamOptions(0, 1, 0, 0);
            exporter.Start();
            for (;;)
                ::pause(); // only the worker's exit() ends the child
        });
        EXPECT_EQ(code, 7);
        EXPECT_TRUE(noTemporaryFiles(folder.path()));
        if (at == At::afterCommit) {
            EXPECT_EQ(packets(out, "v:0").size(), 30u);
        } else {
            EXPECT_EQ(readAll(out), "older");
        }
    }
}

TEST_F(AviExporterTest, EstimatesThePayloadOfUncompressedStreams)
{
    const std::string source = mjpegAvi(100);
    cAVIExporter exporter;
    const std::u16string from = ql::utf8ToUtf16(source), to = ql::utf8ToUtf16(folder.file("e.avi"));
    ASSERT_EQ(exporter.Initialize(from.c_str(), to.c_str(), 0, 99), S_OK);
    const struct {
        uint32_t compressor;
        int64_t bytes;
    } cases[] = {{5, 61440000}, {4, 92160000}, {6, 30720000}, {0, -1}, {3, -1}};
    for (const auto& c : cases) {
        exporter.SetVideoStreamOptions(0, 1, c.compressor, 100);
        EXPECT_EQ(exporter.GetEstimatedFileSize(), c.bytes) << c.compressor;
    }
    exporter.SetVideoStreamOptions(0, 0, 0, 0);
    EXPECT_EQ(exporter.GetEstimatedFileSize(), 0) << "nothing enabled";
}

// A source that ends before the range does: cut short before the run (at a chunk's start or inside
// a picture) or while it runs. The export fails and the older file stays, with nothing beside it.
TEST_F(AviExporterTest, SourceThatEndsEarlyFailsAndLeavesTheOlderFile)
{
    const std::string source = folder.file("source.avi"), out = folder.file("out.avi");
    exportEachEarlyEnd(mjpegAvi(300), 40, source, out, {"big.avi", "source.avi", "out.avi"}, [&](auto cutNow) {
        const int32_t h = qlavb6CreateAVIExporter(source.c_str(), out.c_str(), 0, 299);
        // Re-encoded, so that the run is still going when the source is cut.
        if (!h || qlavb6SetAVIExporterVideoStreamOptions(h, 0, 1, 3, 100) != 1 || qlavb6StartAVIExporter(h) != 1)
            return false;
        cutNow();
        const bool failed = waitForEnd(h) == 5 && qlavb6GetAVIExporterErrorResult(h) != 0;
        qlavb6DeleteAVIExporter(h);
        return failed;
    });
}

// Recordings of other programs re-timed to 25 frames per second: copied as they are and decoded
// to RGB24, with the sound beside them.
class OutsideExportTest : public OutsideAviTest {};

TEST_P(OutsideExportTest, RetimedCopyAndDecode)
{
    const int last = fixture.frames - 1;
    for (const int codec : {0, 4}) {
        SCOPED_TRACE(codec);
        const std::string out = folder.file("c" + std::to_string(codec) + ".avi");
        const int32_t h = qlavb6CreateAVIExporter(source.c_str(), out.c_str(), 0, last);
        ASSERT_NE(h, 0);
        ASSERT_EQ(qlavb6SetAVIExporterVideoStreamOptions(h, 0, 1, codec, 100), 1);
        ASSERT_EQ(qlavb6SetAVIExporterAudioStreamOptions(h, 0, 1, 0, 0), 1);
        ASSERT_EQ(qlavb6SetAVIExporterCustomVideoRate(h, 400000), 1);
        ASSERT_EQ(qlavb6StartAVIExporter(h), 1);
        EXPECT_EQ(waitForEnd(h), 3);
        EXPECT_EQ(qlavb6GetAVIExporterErrorResult(h), 0);
        qlavb6DeleteAVIExporter(h);
        const std::string video = qltest::ffprobeStream(out, "v:0");
        EXPECT_EQ(qltest::probeValue(video, "r_frame_rate"), "25/1");
        EXPECT_EQ(qltest::probeValue(qltest::ffprobeStream(out, "a:0"), "codec_name"), fixture.pcmCodec);
        if (codec == 0) {
            const auto in = packets(source, "v:0"), got = packets(out, "v:0");
            ASSERT_EQ(got.size(), in.size());
            for (size_t k = 0; k < got.size(); ++k)
                EXPECT_EQ(got[k].hash, in[k].hash) << "picture " << k;
        } else {
            EXPECT_GE(qltest::worstPsnrOfCrop(source, fixture.width, fixture.height, out, 0, 0, fixture.width,
                                              fixture.height, 0, fixture.frames),
                      30.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, OutsideExportTest, ::testing::ValuesIn(qltest::outsideAvis()),
                         [](const auto& info) { return info.param.name; });

} // namespace
