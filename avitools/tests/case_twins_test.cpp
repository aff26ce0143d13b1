// Two movies whose names differ only in letter case ("run.mv" and "Run.mv") share a folder: delete,
// rename and trim-copy of either twin touch only its own files, and the other twin's files keep
// their names and bytes.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "avitools/edit_exports.h"
#include "avitools/file_ops.h"
#include "avitools/tests/fileset_fixture.h"
#include "platform/base/diagnostics.h"
#include "platform/kernel/paths.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/qlvideo_fixture.h"
#include "testsupport/require_tool.h"

using namespace ql::avitools;
using fstest::bytesOf;
using fstest::namesIn;
using fstest::put;

namespace {

using Files = std::map<std::string, std::string>; // name -> bytes

Files filesOf(const std::string& folder)
{
    Files files;
    for (const std::string& name : namesIn(folder))
        files[name] = bytesOf(folder + "/" + name);
    return files;
}

// An MV set base.mv of `frames` pictures sized width x 4 (so the twins' pictures differ), with a
// sound.
void writeMv(const std::string& base, int frames, int32_t width)
{
    put(base + ".mv", qltest::mvVersion3Text(width, 4, frames, "0.1", false, 0, 30, "00:00:00:00", 30));
    ASSERT_TRUE(qltest::writeMvPictures(base, 0, frames, ".bmp", width, 4));
    ASSERT_TRUE(qltest::writeMvSound(base + ".wav", 200));
}

// An AVI of 10 numbered pictures; the bare twin of a delete or rename needs only a name.
void writeAvi(const std::string& path, bool real)
{
    if (!real) {
        put(path, path);
        return;
    }
    qltest::FixtureSpec fixture;
    fixture.codec = "rawvideo";
    fixture.pixFmt = "bgr24";
    fixture.frames = 10;
    ASSERT_TRUE(qltest::writeFixtureAvi(path, fixture).ok());
}

// The side files of an AVI: tracking data, the sibling product's data with two CSV files, a
// comment; each file's bytes name it.
void writeAviSideFiles(const std::string& base)
{
    fstest::writeKvd(base + ".kvd");
    for (const char* ending : {".vxf", "00001.csv", "00002.csv", ".qlcomment"})
        put(base + ending, base + ending);
}

void writeQlvideo(const std::string& path)
{
    qltest::QlvFixture f;
    f.frameCount = 10;
    ASSERT_TRUE(f.writeTo(path));
}

enum class Op { Delete, Rename, Trim };

struct TwinRow {
    const char* name;
    // Writes both twins into the folder; real: the acting twin's movie must be trimmable.
    std::function<void(const std::string& dir, bool real)> setup;
    std::string twin;                  // the movie acted on
    std::vector<std::string> own;      // its files (the movie included)
    int32_t last;                      // of the trim, which starts at frame 0
    std::vector<std::string> copy;     // what the trim writes as "t"
    std::map<std::string, std::string> copiedAsIs; // copy name -> own name with the same bytes
    bool needsFfmpeg = false;
};

struct TwinCase {
    TwinRow row;
    Op op;
};

void PrintTo(const TwinCase& c, std::ostream* out)
{
    *out << c.row.name << (c.op == Op::Delete ? " delete" : c.op == Op::Rename ? " rename" : " trim");
}

class CaseTwins : public ::testing::TestWithParam<TwinCase> {};

TEST_P(CaseTwins, TouchOnlyTheTwinsOwnFiles)
{
    const TwinRow& row = GetParam().row;
    const Op op = GetParam().op;
    if (op == Op::Trim && row.needsFfmpeg)
        QLTEST_REQUIRE_TOOL("ffmpeg");
    qltest::TempFolder parent;
    const std::string dir = parent.file("rec");
    const std::string out = parent.file("out");
    ASSERT_EQ(ql::createFolder(dir), S_OK);
    ASSERT_EQ(ql::createFolder(out), S_OK);
    row.setup(dir, op == Op::Trim);
    const Files before = filesOf(dir);
    Files other = before;
    for (const std::string& name : row.own) {
        ASSERT_EQ(other.count(name), 1u) << name;
        other.erase(name);
    }

    ql::ScopedMessageBoxRecorder boxes;
    qltest::DebugRecorder quiet;
    const std::string movie = dir + "/" + row.twin;
    const std::string base = BaseName(movie);
    const std::string ext = "." + std::string(ql::extensionPart(movie));
    int32_t flags[33] = {1};
    switch (op) {
    case Op::Delete:
        EXPECT_EQ(qlavivb6DeleteMovieFile(0, movie.c_str()), 1);
        EXPECT_EQ(filesOf(dir), other);
        break;
    case Op::Rename: {
        EXPECT_EQ(qlavivb6RenameMovieFile(0, movie.c_str(), (dir + "/moved" + ext).c_str()), 1);
        Files expected = other;
        for (const std::string& name : row.own)
            expected["moved" + name.substr(base.size())] = before.at(name);
        EXPECT_EQ(filesOf(dir), expected);
        break;
    }
    case Op::Trim: {
        EXPECT_EQ(qlavivb6TrimMovieFile(0, movie.c_str(), (out + "/t" + ext).c_str(), 0, row.last, flags, flags), 1);
        EXPECT_EQ(filesOf(dir), before);
        EXPECT_EQ(namesIn(out), row.copy);
        for (const auto& [copy, own] : row.copiedAsIs)
            EXPECT_EQ(bytesOf(out + "/" + copy), before.at(own)) << copy;
        break;
    }
    }
    for (const ql::MessageBoxRequest& box : boxes->shown())
        ADD_FAILURE() << "box " << fstest::stringIdOf(box.text);
}

std::vector<TwinCase> twinCases()
{
    const auto mvTwins = [](const std::string& dir, bool) {
        writeMv(dir + "/run", 3, 8);
        writeMv(dir + "/Run", 5, 12);
    };
    const auto aviSidesOf = [](const char* sides) {
        return [sides](const std::string& dir, bool real) {
            writeAvi(dir + "/run.avi", real);
            writeAvi(dir + "/Run.avi", real);
            for (const char* base : {"run", "Run"}) {
                if (std::string_view(sides).find(base) != std::string_view::npos)
                    writeAviSideFiles(dir + "/" + base);
            }
        };
    };
    const std::vector<std::string> aviCopy = {"t.avi", "t.kvd", "t.vxf", "t00001.csv", "t00002.csv"};
    const std::map<std::string, std::string> runCsv = {
        {"t.vxf", "run.vxf"}, {"t00001.csv", "run00001.csv"}, {"t00002.csv", "run00002.csv"}};
    const std::map<std::string, std::string> RunCsv = {
        {"t.vxf", "Run.vxf"}, {"t00001.csv", "Run00001.csv"}, {"t00002.csv", "Run00002.csv"}};
    const auto qlvideoTwins = [](const std::string& dir, bool) {
        writeQlvideo(dir + "/X.qlvideo");
        ASSERT_TRUE(qltest::writeMvSound(dir + "/X.WAV", 400));
        writeQlvideo(dir + "/x.qlvideo");
    };
    // The only name in another case is an AVI, which owns no pictures: the set's pictures in
    // capitals are its own.
    const auto mvBesideAnAvi = [](const std::string& dir, bool) {
        put(dir + "/run.mv", qltest::mvVersion3Text(8, 4, 3, "0.1", false, 0, 30, "00:00:00:00", 30));
        ASSERT_TRUE(qltest::writeMvPictures(dir + "/RUN", 0, 3, ".bmp", 8, 4));
        ASSERT_TRUE(qltest::writeMvSound(dir + "/run.wav", 200));
        writeAvi(dir + "/RUN.AVI", false);
    };
    const std::vector<TwinRow> rows = {
        {"MvLower", mvTwins, "run.mv", {"run.mv", "run.wav", "run00000.bmp", "run00001.bmp", "run00002.bmp"}, 2,
         {"t.mv", "t.wav", "t00000.bmp", "t00001.bmp", "t00002.bmp"},
         {{"t00000.bmp", "run00000.bmp"}, {"t00002.bmp", "run00002.bmp"}}},
        {"MvUpper", mvTwins, "Run.mv",
         {"Run.mv", "Run.wav", "Run00000.bmp", "Run00001.bmp", "Run00002.bmp", "Run00003.bmp", "Run00004.bmp"}, 4,
         {"t.mv", "t.wav", "t00000.bmp", "t00001.bmp", "t00002.bmp", "t00003.bmp", "t00004.bmp"},
         {{"t00000.bmp", "Run00000.bmp"}, {"t00004.bmp", "Run00004.bmp"}}},
        {"MvInCapitalsBesideAnAvi", mvBesideAnAvi, "run.mv",
         {"run.mv", "run.wav", "RUN00000.bmp", "RUN00001.bmp", "RUN00002.bmp"}, 2,
         {"t.mv", "t.wav", "t00000.bmp", "t00001.bmp", "t00002.bmp"},
         {{"t00000.bmp", "RUN00000.bmp"}, {"t00002.bmp", "RUN00002.bmp"}}},
        {"AviBareBesideSideFiles", aviSidesOf("run"), "Run.avi", {"Run.avi"}, 9, {"t.avi"}, {}, true},
        {"AviWithSideFilesBesideABareTwin", aviSidesOf("Run"), "run.avi", {"run.avi"}, 9, {"t.avi"}, {}, true},
        {"AviBothWithSideFiles", aviSidesOf("run Run"), "run.avi",
         {"run.avi", "run.kvd", "run.vxf", "run00001.csv", "run00002.csv", "run.qlcomment"}, 9, aviCopy, runCsv, true},
        {"AviBothWithSideFilesUpper", aviSidesOf("run Run"), "Run.avi",
         {"Run.avi", "Run.kvd", "Run.vxf", "Run00001.csv", "Run00002.csv", "Run.qlcomment"}, 9, aviCopy, RunCsv, true},
        {"QlvideoWithoutSoundBesideOneWith", qlvideoTwins, "x.qlvideo", {"x.qlvideo"}, 9, {"t.qlvideo"}, {}},
        {"QlvideoWithSound", qlvideoTwins, "X.qlvideo", {"X.WAV", "X.qlvideo"}, 9, {"t.WAV", "t.qlvideo"}, {}},
    };
    std::vector<TwinCase> cases;
    for (const TwinRow& row : rows) {
        for (Op op : {Op::Delete, Op::Rename, Op::Trim})
            cases.push_back({row, op});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Folders, CaseTwins, ::testing::ValuesIn(twinCases()), [](const auto& info) {
    const Op op = info.param.op;
    return std::string(info.param.row.name) + (op == Op::Delete ? "Delete" : op == Op::Rename ? "Rename" : "Trim");
});

// A layout names its movie by file name: a rename of one twin rewrites only the layouts naming it
// as spelt. A name in a third spelling may be either twin's and follows neither; without a twin it
// is the movie's.
TEST(CaseTwinLayouts, FollowOnlyTheMovieTheyName)
{
    qltest::TempFolder dir;
    put(dir.file("run.avi"));
    put(dir.file("Run.avi"));
    put(dir.file("Lrun.mtvl"), fstest::layoutText("run.avi"));
    put(dir.file("LRun.mtvl"), fstest::layoutText("D:\\rec\\Run.avi"));
    put(dir.file("LRUN.mtvl"), fstest::layoutText("RUN.AVI"));
    ql::ScopedMessageBoxRecorder boxes;
    qltest::DebugRecorder quiet;
    ASSERT_EQ(qlavivb6RenameMovieFile(0, dir.file("Run.avi").c_str(), dir.file("moved.avi").c_str()), 1);
    EXPECT_EQ(bytesOf(dir.file("Lrun.mtvl")), fstest::layoutText("run.avi"));
    EXPECT_EQ(fstest::iniValue(dir.file("LRun.mtvl"), "AVIファイル", "パス"), ".\\moved.avi");
    EXPECT_EQ(bytesOf(dir.file("LRUN.mtvl")), fstest::layoutText("RUN.AVI"));
    ASSERT_EQ(qlavivb6DeleteMovieFile(0, dir.file("moved.avi").c_str()), 1);
    ASSERT_EQ(qlavivb6RenameMovieFile(0, dir.file("run.avi").c_str(), dir.file("kept.avi").c_str()), 1);
    EXPECT_EQ(fstest::iniValue(dir.file("Lrun.mtvl"), "AVIファイル", "パス"), ".\\kept.avi");
    EXPECT_EQ(fstest::iniValue(dir.file("LRUN.mtvl"), "AVIファイル", "パス"), ".\\kept.avi");
    EXPECT_TRUE(boxes->shown().empty());
}

// Only another spelling of a movie's name could be the movie a layout names: beside "run.avi" and
// an MV set "Run.mv", a layout naming "RUN.AVI" names run.avi and follows its rename.
TEST(CaseTwinLayouts, AMovieOfAnotherKindIsNoOtherSpelling)
{
    qltest::TempFolder dir;
    put(dir.file("run.avi"));
    put(dir.file("Run.mv"));
    put(dir.file("LRUN.mtvl"), fstest::layoutText("RUN.AVI"));
    ql::ScopedMessageBoxRecorder boxes;
    qltest::DebugRecorder quiet;
    ASSERT_EQ(qlavivb6RenameMovieFile(0, dir.file("run.avi").c_str(), dir.file("moved.avi").c_str()), 1);
    EXPECT_EQ(fstest::iniValue(dir.file("LRUN.mtvl"), "AVIファイル", "パス"), ".\\moved.avi");
    EXPECT_TRUE(boxes->shown().empty());
}

} // namespace
