// A program that leaves with movies, waveforms and a playing sound still open exits cleanly,
// whatever order its static objects go in: linked to the library, or loading it as a script does
// (and even closing it first), leaving by return from main or by exit().
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/ffmpeg_tool.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/qlvideo_recording.h"
#include "testsupport/require_tool.h"
#include "testsupport/tempfolder.h"
#include "testsupport/tiff_writer.h"

namespace {

TEST(LeavingWithMoviesOpen, ExitsWithStatusZero)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    qltest::TempFolder dir;
    qltest::MvSet mv;
    mv.frames = 4;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("run"), mv));
    qltest::TiffSpec tiff;
    tiff.pages = 4;
    ASSERT_TRUE(qltest::writeTiff(dir.file("andor.tif"), qltest::tiffBytes(tiff)));
    qltest::FixtureSpec avi;
    avi.codec = "rawvideo";
    avi.pixFmt = "bgr24";
    avi.withPcm = true;
    ASSERT_TRUE(qltest::writeFixtureAvi(dir.file("take.avi"), avi).ok());
    movietest::Recording recording;
    recording.after = 4;
    ASSERT_TRUE(movietest::writeRecording(dir.file("rec.qlvideo"), recording));

    // The MV set first: its table entry is made before the TIFF's graph is parked.
    const std::vector<std::string> movies{dir.file("run.mv"), dir.file("andor.tif"), dir.file("take.avi"),
                                          dir.file("rec.qlvideo")};
    const struct {
        const char* host;
        const char* mode;
    } runs[] = {
        {QL_MOVIES_EXIT_HOST, "return"},   {QL_MOVIES_EXIT_HOST, "exit"},
        {QL_MOVIES_EXIT_SCRIPT, "return"}, {QL_MOVIES_EXIT_SCRIPT, "exit"},
        {QL_MOVIES_EXIT_SCRIPT, "dlclose"},
    };
    for (const auto& run : runs) {
        std::vector<std::string> argv{run.host, run.mode};
        argv.insert(argv.end(), movies.begin(), movies.end());
        const qltest::ToolResult result = qltest::runTool(argv);
        EXPECT_EQ(result.exitCode, 0) << run.host << " " << run.mode << " (-1: it aborted or crashed)\n" << result.err;
    }
}

} // namespace
