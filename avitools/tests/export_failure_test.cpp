// Out of memory inside the editing exports: the allocations of a call fail in turn; the
// export answers 0 instead of letting the exception through, and leaves no half-made files.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "avitools/avi_exporter.h"
#include "avitools/edit_exports.h"
#include "avitools/extractor_exports.h"
#include "avitools/tests/export_testutil.h"
#include "platform/kernel/files.h"
#include "testsupport/alloc_failure.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/fits_writer.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/qlvideo_fixture.h"
#include "testsupport/sync_text_writer.h"
#include "testsupport/tempfolder.h"

namespace {

TEST(ExportFailure, SyncTrimAnswersZeroAndLeavesWholeFilesOnly)
{
    qltest::TempFolder dir;
    qltest::QlvFixture movie;
    movie.frameCount = 300;
    movie.frameDuration = 333333;
    ASSERT_TRUE(movie.writeTo(dir.file("X.qlvideo")));
    qltest::SyncTextFixture sync;
    sync.rows = qltest::fieldRows(0, 40, 30);
    sync.startTimeCode = sync.rows.front().timeCode;
    ASSERT_TRUE(qltest::writeSyncText(dir.file("s.txt"), sync));
    const std::string out = dir.file("out");
    ASSERT_EQ(ql::createFolder(out), S_OK);

    const std::string moviePath = dir.file("X.qlvideo");
    const std::string copy = out + "/s.txt";
    const auto trim = [&] {
        return qlavivb6TrimSyncDataFiles(moviePath.c_str(), out.c_str(), "00:00:01:00", "00:00:01:04");
    };
    // Each run is two trims with their flushes: a spread of failure points, not every one.
    const uint64_t made = ql::test::failEachAllocationEitherWay(
        trim,
        [&](int32_t result, bool refused, ql::test::Refusal refusal) {
            const bool lasting = refusal == ql::test::Refusal::ThisAndLater;
            // With memory back the trim may get over the failure.
            if (lasting || !refused) {
                EXPECT_EQ(result, refused ? 0 : 1);
            }
            // Before the next trim would tidy up: only what recovery is for.
            EXPECT_EQ(qltest::strayLeftovers(out, refused, lasting), "");
            // The copy is there whole (the failure came after its commit) or not at all.
            if (ql::fileExists(copy)) {
                EXPECT_EQ(qltest::readSyncRows(copy).size(), 10u);
            } else {
                EXPECT_TRUE(refused);
                EXPECT_EQ(result, 0);
            }
            // The next trim into the folder finishes what a failed one left, and nothing else stays.
            ASSERT_EQ(trim(), 1);
            EXPECT_EQ(qltest::readSyncRows(copy).size(), 10u);
            EXPECT_EQ(qltest::transactionLeftovers(out), "");
            ASSERT_EQ(ql::deleteFile(copy), S_OK);
        },
        24);
    EXPECT_GT(made, 1u);
}

TEST(ExportFailure, PathExportsAnswerZero)
{
    qltest::TempFolder dir;
    ASSERT_TRUE(qltest::writeFixtureBytes(dir.file("a.avi"), "RIFF"));
    qltest::QuietDebugOutput quiet;
    const std::string movie = dir.file("a.avi");
    const int32_t attached = qlavivb6ExistsAttachmentFile(movie.c_str());
    ql::test::failEachAllocation([&] { return qlavivb6ExistsAttachmentFile(movie.c_str()); },
                                 [&](int32_t result, bool refused) { EXPECT_EQ(result, refused ? 0 : attached); });
    // No extractor has id 0: the answer is 0 either way, but it must come back, not throw.
    const std::string target = dir.file("b.avi");
    ql::test::failEachAllocation([&] { return qlavivb6SetOutputFileName(0, target.c_str(), 0, 1); },
                                 [](int32_t result, bool) { EXPECT_EQ(result, 0); });
}

// An exporter made, run to its end and deleted in one call: every failure path tears its graph and
// worker down and deleting always removes it. A run that finishes leaves the whole file, the same
// bytes as a run without a shortage; any other leaves the folder as it was.
TEST(ExportFailure, ExporterComesAndGoesInAShortage)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    qltest::TempFolder dir;
    qltest::MvSet set;
    set.frames = 6;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("run"), set));
    const std::string source = dir.file("run.mv");
    const std::string target = dir.file("out.avi");
    const qltest::FolderSnapshot before = qltest::folderSnapshot(dir.path());
    const size_t threadsBefore = exporttest::threadCount();
    qltest::QuietDebugOutput quiet;
    struct Run {
        int32_t handle = 0;
        int32_t status = 0; // the job's last status, 0 when it never ran
        int32_t deleted = 0;
    };
    const auto run = [&] {
        Run r;
        r.handle = qlavb6CreateAVIExporter(source.c_str(), target.c_str(), 0, 5);
        if (!r.handle)
            return r;
        // The picture stream is copied; the exporter enables none of itself.
        if (qlavb6SetAVIExporterVideoStreamOptions(r.handle, 0, 1, 0, 0) && qlavb6StartAVIExporter(r.handle)) {
            while ((r.status = qlavb6GetAVIExporterStatus(r.handle)) == 2)
                std::this_thread::yield();
        }
        r.deleted = qlavb6DeleteAVIExporter(r.handle);
        return r;
    };
    std::string complete;
    const auto check = [&](const Run& r, bool) {
        if (r.handle) {
            EXPECT_EQ(r.deleted, 1);
            EXPECT_EQ(qlavb6GetAVIExporterStatus(r.handle), 0) << "deleted: its handle names nothing";
        }
        EXPECT_EQ(exporttest::threadCountSettledAt(threadsBefore), threadsBefore) << "no exporter thread is left";
        if (r.status == 3) {
            if (complete.empty()) {
                complete = exporttest::readAll(target);
                EXPECT_EQ(exporttest::packets(target, "v:0").size(), 6u) << "every picture, readable";
            }
            EXPECT_TRUE(exporttest::readAll(target) == complete) << "a finished run wrote the whole file";
            ASSERT_EQ(ql::deleteFile(target), S_OK);
        }
        EXPECT_EQ(qltest::folderSnapshot(dir.path()), before) << "status " << r.status << " left nothing behind";
    };
    for (const auto refusal : {ql::test::Refusal::ThisOnly, ql::test::Refusal::ThisAndLater}) {
        const uint64_t made = ql::test::failEachAllocation(run, check, 200, refusal);
        EXPECT_GT(made, 1u);
    }
    EXPECT_FALSE(complete.empty()) << "the free run finished";
}

} // namespace
