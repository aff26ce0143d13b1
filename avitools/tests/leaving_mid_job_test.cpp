// A program that returns from main while an export, a stream copy or a spectrum index is being
// written leaves the target's folder as it was: the job is cancelled at exit and its staging folder
// with the part written goes; the program still exits 0.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "avitools/tests/export_testutil.h"
#include "testsupport/du920p_sync.h"
#include "testsupport/fits_writer.h"

namespace {

using exporttest::folderNames;

TEST(LeavingMidJob, TheJobIsCancelledAndLeavesNothingInTheTargetFolder)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    qltest::TempFolder sources;
    qltest::FixtureSpec mjpeg;
    mjpeg.codec = "mjpeg";
    mjpeg.pixFmt = "yuvj422p";
    mjpeg.width = 640;
    mjpeg.height = 480;
    mjpeg.frames = 300; // re-encoding them takes far longer than reaching the first percent
    const std::string movie = sources.file("big.avi");
    ASSERT_TRUE(qltest::writeFixtureAvi(movie, mjpeg).ok());

    // The index of 20,001 video frames, written beside its FITS file and sync file.
    qltest::TempFolder spectra;
    const std::vector<int64_t> axes{64, 2};
    const std::vector<double> samples(128, 1.0);
    const std::vector<qltest::FitsCard> cards{{"HEAD", "'DU920P_BV'", ""}};
    const std::string fits = spectra.file("spectra.fits");
    ASSERT_TRUE(qltest::writeFixtureBytes(fits, qltest::fitsFile(-64, axes, cards, qltest::fitsFloatData(-64, samples))));
    const std::vector<uint32_t> exposures{0, 20000};
    ASSERT_TRUE(qltest::writeFixtureBytes(spectra.file("DU920P_SYNC"), qltest::du920pSyncFile(0, 0, exposures)));
    const std::set<std::string> spectraBefore = folderNames(spectra.path());

    for (const char* mode : {"export", "extract"}) {
        SCOPED_TRACE(mode);
        qltest::TempFolder target;
        const qltest::ToolResult run = qltest::runTool({QL_JOB_EXIT_HOST, mode, movie, target.file("out.avi")});
        EXPECT_EQ(run.exitCode, 0) << "(4: the job ended before the program left; -1: it aborted or crashed)\n" << run.err;
        EXPECT_EQ(folderNames(target.path()), std::set<std::string>{}) << "no staging folder, no partial file";
    }
    const qltest::ToolResult run = qltest::runTool({QL_JOB_EXIT_HOST, "spectrum", fits});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(folderNames(spectra.path()), spectraBefore);
}

} // namespace
