// An export's target that names a file its source reads, on a camera card whose file system
// ignores case, mounted through FUSE: each spelling of a name has its own inode there, so a target
// whose folder is spelt in another case passes for another file by its inode. Every door refuses
// it and the card stays as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "avitools/avi_exporter.h"
#include "avitools/crop_export.h"
#include "avitools/crop_exporter.h"
#include "avitools/export_graph.h"
#include "avitools/extractor_exports.h"
#include "movies/qlmovies.h"
#include "platform/base/guid.h"
#include "platform/media/mediatype.h"
#include "platform/text/encoding.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/fat_image.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/qlvideo_fixture.h"
#include "testsupport/require_tool.h"

namespace {

TEST(ExportTargetsOnACard, ATargetThatNamesTheSourceThroughAFolderInAnotherCaseIsRefused)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    qltest::FatImage card;
    QLTEST_REQUIRE_FAT_IMAGE(card);
    qltest::DebugRecorder quiet;
    ASSERT_EQ(::mkdir(card.file("DCIM").c_str(), 0777), 0);
    const auto made = qltest::writeFixtureAvi(card.file("DCIM/TAKE1.AVI"), qltest::rawFixture(16, 8, 6, true));
    ASSERT_TRUE(made.ok()) << made.err;
    qltest::MvSet set;
    set.frames = 4;
    ASSERT_TRUE(qltest::writeMvSet(card.file("DCIM/RUN"), set));
    ASSERT_TRUE(qltest::writeMvSound(card.file("DCIM/RUN.WAV"), 200));
    qltest::QlvFixture clip;
    clip.tracks = {qltest::QlvTrack{u"A", 32, 8, 4, 8, ql::guidToBytes(MEDIASUBTYPE_RGB8)}};
    ASSERT_TRUE(clip.writeTo(card.file("DCIM/CLIP.QLVIDEO")));
    ASSERT_TRUE(qltest::writeMvSound(card.file("DCIM/CLIP.WAV"), 200));
    const qltest::FolderSnapshot before = qltest::folderSnapshot(card.path());

    // Who reads the target's file: the movie object too, or the export graphs alone (an MV set's
    // sound); a ".qlvideo" movie's sound only the exporters' graph reads, not the extractor's.
    enum Readers { all, graphs, exporters };
    struct Row {
        const char* source;
        const char* target;
        Readers readers;
    };
    const Row rows[] = {
        {"DCIM/TAKE1.AVI", "dcim/TAKE1.AVI", all},
        {"DCIM/TAKE1.AVI", "Dcim/take1.avi", all},
        {"DCIM/RUN.MV", "dcim/RUN.MV", all},
        {"DCIM/RUN.MV", "dcim/run00002.bmp", all},
        {"DCIM/RUN.MV", "dcim/RUN.WAV", graphs},
        {"DCIM/CLIP.QLVIDEO", "dcim/CLIP.QLVIDEO", all},
        {"DCIM/CLIP.QLVIDEO", "dcim/clip.wav", exporters},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.source) + " -> " + row.target);
        const std::string source = card.file(row.source), target = card.file(row.target);

        if (row.readers != exporters) {
            const int32_t h = qlavivb6CreateHandle(source.c_str());
            ASSERT_NE(h, 0);
            EXPECT_EQ(qlavivb6SetOutputFileName(h, target.c_str(), 0, 1), 0) << "the stream extractor";
            qlavivb6CloseHandle(h);
        }

        cAVIExporter exporter;
        const std::u16string from = ql::utf8ToUtf16(source), to = ql::utf8ToUtf16(target);
        EXPECT_EQ(exporter.Initialize(from.c_str(), to.c_str(), 0, 1), cExportGraph::kOutputIsSource);
        EXPECT_EQ(qlavb6CreateAVIExporter(source.c_str(), target.c_str(), 0, 1), 0) << "the AVI exporter";
        EXPECT_EQ(qlavb6CreateAVICropExporter(source.c_str(), target.c_str(), 0, 1), 0) << "the crop exporter";

        if (row.readers == all) {
            const int32_t movie = qlmMovieFromFile2(source.c_str());
            ASSERT_NE(movie, 0);
            EXPECT_EQ(qlavivb6CropVideoAndExportAVI2(0, movie, target.c_str(), 1, 0, 1, 333667), -3)
                << "the crop export of the movie object";
            EXPECT_EQ(qlavivb6CropVideoAndExportAVI(0, movie, 0, target.c_str(), 0, 0, 8, 4, 0, 1, 333667), -3);
            const int32_t crop = qlmCreateVideoProcessingMovie2Ex();
            ASSERT_EQ(qlmInitializeVideoProcessingMovie2Ex(crop, movie, 0), 1);
            EXPECT_EQ(qlavivb6CropVideoAndExportAVI2(0, crop, target.c_str(), 1, 0, 1, 333667), -3)
                << "through the crop decorator";
            qlmRelease2(crop);
            qlmRelease2(movie);
        }
    }
    EXPECT_EQ(qltest::folderSnapshot(card.path()), before) << "no file of the card changed";

    // The folder's other spelling is no refusal in itself: a free name there is taken.
    const int32_t h = qlavivb6CreateHandle(card.file("DCIM/TAKE1.AVI").c_str());
    ASSERT_NE(h, 0);
    EXPECT_EQ(qlavivb6SetOutputFileName(h, card.file("dcim/copy.avi").c_str(), 0, 1), 1);
    qlavivb6CloseHandle(h);
}

} // namespace
