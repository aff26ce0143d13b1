// The editing exports: the checks of a trim target in their order, the attachment question, and
// trim-copy, rename and delete of a movie with every file that belongs to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include <sys/stat.h>

#include "avitools/edit_attachments.h"
#include "avitools/edit_exports.h"
#include "avitools/edit_sync.h"
#include "avitools/file_ops.h"
#include "avitools/string_table.h"
#include "avitools/tests/fileset_fixture.h"
#include "kvddata/kvddata.h"
#include "kvddata/tracer.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/transaction.h"
#include "platform/base/diagnostics.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/dv_avi.h"
#include "testsupport/fat_image.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/fuse_mount.h"
#include "testsupport/kill_points.h"
#include "testsupport/qlbin_writer.h"
#include "testsupport/qlvideo_fixture.h"
#include "testsupport/require_tool.h"
#include "testsupport/sync_text_writer.h"

using namespace ql::avitools;
using fstest::bytesOf;
using fstest::exists;
using fstest::put;

namespace {

// The string ids of the boxes shown, found from their texts.
struct Shown {
    int32_t result = -1;
    std::vector<int> ids;
    std::vector<int> captions;
    friend bool operator==(const Shown&, const Shown&) = default;
};


template <typename Call>
Shown recordBoxes(std::vector<int> answers, Call call)
{
    ql::ScopedMessageBoxRecorder boxes;
    qltest::DebugRecorder quiet;
    for (int answer : answers)
        boxes->script(answer);
    Shown shown;
    shown.result = call();
    for (const ql::MessageBoxRequest& box : boxes->shown()) {
        shown.ids.push_back(fstest::stringIdOf(box.text));
        shown.captions.push_back(fstest::stringIdOf(box.caption));
    }
    return shown;
}

std::ostream& operator<<(std::ostream& out, const Shown& s)
{
    out << "result " << s.result << ", boxes";
    for (size_t i = 0; i < s.ids.size(); ++i)
        out << " " << s.ids[i] << "/" << s.captions[i];
    return out;
}

using fstest::namesIn;
using fstest::writeKvd;

} // namespace

// ---- the checks of a trim target

struct CheckRow {
    const char* name;
    // Makes the files; answers source and target (relative to the folder).
    std::function<std::pair<std::string, std::string>(const std::string& dir)> setup;
    std::vector<int> answers;
    Shown expected;
    bool unprivileged = false;
};

void PrintTo(const CheckRow& row, std::ostream* out) { *out << row.name; }

class CheckTrim : public ::testing::TestWithParam<CheckRow> {};

TEST_P(CheckTrim, RefusesInOrderAndDeletesNothing)
{
    const CheckRow& row = GetParam();
    qltest::TempFolder dir(qltest::TempFolder::Reach::everyone);
    fstest::openToEveryone(dir.path());
    // Named copies rather than a structured binding: older clang cannot capture bindings.
    const auto paths = row.setup(dir.path());
    const std::string source = paths.first, target = paths.second;
    const std::vector<std::string> before = namesIn(dir.path());
    auto call = [&] { return qlavivb6CheckTrimMovieFile(0, source.c_str(), target.c_str()); };
    if (row.unprivileged) {
        const int ok = fstest::runUnprivileged([&] { return recordBoxes(row.answers, call) == row.expected ? 0 : 1; });
        EXPECT_EQ(ok, 0) << "expected " << row.expected;
    } else {
        EXPECT_EQ(recordBoxes(row.answers, call), row.expected);
    }
    EXPECT_EQ(namesIn(dir.path()), before);
}

namespace {

std::pair<std::string, std::string> movieAnd(const std::string& dir, const std::string& target)
{
    put(dir + "/take1.avi");
    return {dir + "/take1.avi", dir + "/" + target};
}

std::string subFolder(const std::string& dir, const char* name, std::initializer_list<const char*> files)
{
    const std::string sub = dir + "/" + name;
    ql::createFolder(sub);
    ::chmod(sub.c_str(), 0777);
    for (const char* file : files)
        put(sub + "/" + file, std::string_view(file).ends_with(".mtvl") ? fstest::layoutText("x.avi") : "x");
    return sub;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Rows, CheckTrim,
    ::testing::Values(
        CheckRow{"SameNameOtherCase", [](const std::string& d) { return movieAnd(d, "TAKE1.AVI"); }, {}, {0, {102}, {0}}},
        CheckRow{"SameFileThroughSymlinkedFolder",
                 [](const std::string& d) {
                     std::filesystem::create_directory_symlink(d, d + "/link");
                     return movieAnd(d, "link/take1.avi");
                 },
                 {}, {0, {102}, {0}}},
        CheckRow{"SameFileThroughDot", [](const std::string& d) { return movieAnd(d, "./take1.avi"); }, {}, {0, {102}, {0}}},
        CheckRow{"SameFileThroughHardLink",
                 [](const std::string& d) {
                     auto paths = movieAnd(d, "hard.avi");
                     ql::linkFile(paths.first, paths.second);
                     return paths;
                 },
                 {}, {0, {102}, {0}}},
        CheckRow{"ExistingTargetNo",
                 [](const std::string& d) {
                     put(d + "/t.avi");
                     return movieAnd(d, "t.avi");
                 },
                 {IDNO}, {0, {201}, {105}}},
        CheckRow{"ExistingTargetYes",
                 [](const std::string& d) {
                     put(d + "/t.avi");
                     return movieAnd(d, "t.avi");
                 },
                 {IDYES}, {1, {201}, {105}}},
        CheckRow{"ExistingTargetWeMayNotWrite",
                 [](const std::string& d) {
                     put(d + "/t.avi");
                     ::chmod((d + "/t.avi").c_str(), 0444);
                     return movieAnd(d, "t.avi");
                 },
                 {IDYES}, {0, {201, 309}, {105, 0}}, true},
        CheckRow{"MissingFolder", [](const std::string& d) { return movieAnd(d, "gone/t.avi"); }, {}, {0, {304}, {0}}},
        CheckRow{"FolderWeMayNotWrite",
                 [](const std::string& d) {
                     const std::string sub = subFolder(d, "ro", {});
                     ::chmod(sub.c_str(), 0555);
                     return movieAnd(d, "ro/t.avi");
                 },
                 {}, {0, {305}, {0}}, true},
        CheckRow{"LayoutInTargetFolder",
                 [](const std::string& d) {
                     subFolder(d, "out", {"L.mtvl"});
                     return movieAnd(d, "out/t.avi");
                 },
                 {}, {0, {202}, {0}}},
        CheckRow{"SyncSourceIntoFolderWithAvi",
                 [](const std::string& d) {
                     put(d + "/s.txt", fstest::syncText());
                     subFolder(d, "out", {"other.AVI"});
                     return movieAnd(d, "out/t.avi");
                 },
                 {}, {0, {203}, {0}}},
        CheckRow{"SyncSourceIntoFolderWithOnlyQlvideo",
                 [](const std::string& d) {
                     put(d + "/x.qlbin");
                     subFolder(d, "out", {"v.qlvideo"});
                     return movieAnd(d, "out/t.avi");
                 },
                 {}, {1, {}, {}}},
        // A name clash is for the save to refuse (see TrimMovieFile.AnMvSaveRefusesANameClash).
        CheckRow{"MvIntoFolderWithNumberedPicture",
                 [](const std::string& d) {
                     put(d + "/src.mv");
                     subFolder(d, "out", {"clip00017.bmp"});
                     return std::pair(d + "/src.mv", d + "/out/clip.mv");
                 },
                 {}, {1, {}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AttachmentQuestion, DependsOnlyOnTheFoldersSyncFiles)
{
    qltest::TempFolder dir;
    put(dir.file("a.avi"));
    put(dir.file("a.kvd"));
    put(dir.file("a.vxf"));
    qltest::DebugRecorder quiet;
    EXPECT_EQ(qlavivb6ExistsAttachmentFile(dir.file("a.avi").c_str()), 1);
    put(dir.file("sync.txt"), fstest::syncText());
    EXPECT_EQ(qlavivb6ExistsAttachmentFile(dir.file("a.avi").c_str()), 0);
    EXPECT_EQ(qlavivb6ExistsAttachmentFile(dir.file("a.unknown").c_str()), 0);
    EXPECT_EQ(qlavivb6ExistsAttachmentFile(nullptr), 0);
}

// ---- trim-copy of the side files

class TrimSideFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        src = dir.file("src");
        out = dir.file("out");
        ASSERT_EQ(ql::createFolder(src), S_OK);
        ASSERT_EQ(ql::createFolder(out), S_OK);
        put(src + "/a.avi");
        writeKvd(src + "/a.kvd");
        put(src + "/a.vxf", "vxf data");
        for (int n = 10; n <= 12; ++n)
            put(NumberedPath(src + "/a", n, "csv"), "csv " + std::to_string(n));
        put(src + "/a.qlcomment", "comment");
        put(src + "/DU920P.QLSPE", "spectra");
        put(src + "/DU920P_SYNC", std::string(16, '\0') + "tail");
        put(src + "/f1.fits", "fits 1");
        put(src + "/f2.FITS", "fits 2");
        put(src + "/L.mtvl", fstest::layoutText("D:\\rec\\a.avi"));
        put(src + "/M.mtvl", fstest::layoutText("other.avi"));
    }

    // The side files of a.avi as b.avi's after a trim-copy of 10..12 into the empty folder.
    void expectSideFilesOfB();

    // 30 raw pictures, each carrying its number, from the ffmpeg tool.
    void writeNumberedAvi(const std::string& path, bool withPcm)
    {
        m_fixture.codec = "rawvideo";
        m_fixture.pixFmt = "bgr24";
        m_fixture.frames = 30;
        m_fixture.withPcm = withPcm;
        ASSERT_TRUE(qltest::writeFixtureAvi(path, m_fixture).ok());
    }
    // The AVI holds exactly the pictures first .. first + count - 1.
    void expectFrames(const std::string& path, int first, int count)
    {
        const int w = m_fixture.width, h = m_fixture.height;
        const auto frames = qltest::ffmpegDecodeFramesBgra(path, w, h);
        ASSERT_TRUE(frames);
        ASSERT_EQ(frames->size(), size_t(count));
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(qltest::readFrameNumber((*frames)[i].data(), w, h, 4, w * 4, false), first + i);
    }
    qltest::FixtureSpec m_fixture;

    qltest::TempFolder dir;
    qltest::DebugRecorder quiet;
    std::string src, out;
};

// The copy's data file is already another name of the source's (a hard link, a backup made by
// links): the trim replaces that name with the copy, as every staged file replaces its name, so
// nothing it writes reaches the source; it runs, and the source keeps its bytes.
TEST_F(TrimSideFiles, ACopyNameThatIsAHardLinkOfTheSourceIsReplaced)
{
    for (const auto& [from, to] : {std::pair{"a.kvd", "b.kvd"}, std::pair{"a.vxf", "b.vxf"}}) {
        SCOPED_TRACE(to);
        std::filesystem::remove_all(out);
        ASSERT_EQ(ql::createFolder(out), S_OK);
        ASSERT_EQ(ql::linkFile(src + "/" + from, out + "/" + to), S_OK);
        const qltest::FolderSnapshot source = qltest::folderSnapshot(src);
        const Shown shown = recordBoxes({}, [&] {
            return qlavivb6TrimDataFile(0, (src + "/a.avi").c_str(), (out + "/b.avi").c_str(), 10, 12);
        });
        EXPECT_EQ(shown, (Shown{1, {}, {}})) << "refused, though no write reaches the source";
        EXPECT_EQ(qltest::folderSnapshot(src), source);
    }
}

TEST_F(TrimSideFiles, FollowTheMovieIntoAnEmptyFolder)
{
    Shown shown = recordBoxes({}, [&] {
        return qlavivb6TrimDataFile(0, (src + "/a.avi").c_str(), (out + "/b.avi").c_str(), 10, 12);
    });
    EXPECT_EQ(shown, (Shown{1, {}, {}}));
    expectSideFilesOfB();
    EXPECT_FALSE(exists(out + "/b.avi")); // the movie itself is not the data files' business
}

TEST_F(TrimSideFiles, AnAviIsTrimmedThroughTheExtractorWithItsSideFiles)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    QLTEST_REQUIRE_TOOL("ffprobe");
    ASSERT_EQ(ForceDeleteFile(src + "/a.avi"), S_OK);
    writeNumberedAvi(src + "/a.avi", true);
    int32_t rects[33 * 4] = {};
    int32_t video[33] = {1};
    int32_t audio[33] = {1};
    Shown shown = recordBoxes({}, [&] {
        return qlavivb6TrimMovieFile2(0, (src + "/a.avi").c_str(), (out + "/b.avi").c_str(), rects, 10, 12, video,
                                      audio);
    });
    EXPECT_EQ(shown, (Shown{1, {}, {}}));
    expectFrames(out + "/b.avi", 10, 3);
    EXPECT_FALSE(qltest::ffprobeStream(out + "/b.avi", "a:0").empty());
    expectSideFilesOfB();

    // The copied layout now makes the folder the sibling viewer's: no second movie goes there.
    shown = recordBoxes({}, [&] {
        return qlavivb6TrimMovieFile(0, (src + "/a.avi").c_str(), (out + "/c.avi").c_str(), 10, 12, video, audio);
    });
    EXPECT_EQ(shown, (Shown{0, {202}, {0}}));

    // Without its video stream the copy holds only the sound.
    const std::string other = dir.file("other");
    ASSERT_EQ(ql::createFolder(other), S_OK);
    video[0] = 0;
    shown = recordBoxes({}, [&] {
        return qlavivb6TrimMovieFile(0, (src + "/a.avi").c_str(), (other + "/c.avi").c_str(), 10, 12, video, audio);
    });
    EXPECT_EQ(shown, (Shown{1, {}, {}}));
    EXPECT_TRUE(qltest::ffprobeStream(other + "/c.avi", "v:0").empty());
    EXPECT_FALSE(qltest::ffprobeStream(other + "/c.avi", "a:0").empty());
}

// A range with nothing of the movie in it writes nothing and leaves an old target's set as it
// was; one that runs past the end is cut there and replaces the old set.
TEST_F(TrimSideFiles, AnAviSaveRefusesEmptyRangesAndCutsALongOne)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    QLTEST_REQUIRE_TOOL("ffprobe");
    const std::string movie = dir.file("m.avi");
    writeNumberedAvi(movie, false);
    put(out + "/b.avi", "old movie");
    put(out + "/b.kvd", "old tracking data");
    const std::vector<std::string> old = {"b.avi", "b.kvd"};
    struct Case {
        int32_t first, last;
        Shown shown;
        int frames; // of the copy
    };
    for (const Case& c : {Case{10, 5, {0, {307}, {0}}, 0}, Case{40, 50, {0, {307}, {0}}, 0}, Case{25, 40, {1, {}, {}}, 5}}) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
        int32_t flags[33] = {1};
        EXPECT_EQ(recordBoxes({}, [&] {
                      return qlavivb6TrimMovieFile(0, movie.c_str(), (out + "/b.avi").c_str(), c.first, c.last, flags,
                                                   flags);
                  }),
                  c.shown);
        if (c.frames == 0) {
            EXPECT_EQ(namesIn(out), old);
            EXPECT_EQ(bytesOf(out + "/b.avi"), "old movie");
            EXPECT_EQ(bytesOf(out + "/b.kvd"), "old tracking data");
            continue;
        }
        expectFrames(out + "/b.avi", c.first, c.frames);
        EXPECT_EQ(namesIn(out), std::vector<std::string>{"b.avi"}) << "the old set went as a whole";
    }
}

void TrimSideFiles::expectSideFilesOfB()
{
    cKvdData kvd;
    ASSERT_TRUE(kvd.Load((out + "/b.kvd").c_str()));
    EXPECT_EQ(kvd.GetFrameCount(), 3u);
    auto* tracer = dynamic_cast<cTracer*>(kvd.Find("t"));
    ASSERT_NE(tracer, nullptr);
    for (int f = 0; f < 3; ++f) {
        double x = -1, y = -1;
        ASSERT_TRUE(tracer->GetPosition(f, &x, &y));
        EXPECT_EQ(x, 10.0 + f);
        EXPECT_EQ(y, 2 * (10.0 + f));
    }
    EXPECT_EQ(bytesOf(out + "/b.vxf"), "vxf data");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bytesOf(NumberedPath(out + "/b", i, "csv")), "csv " + std::to_string(10 + i));
    EXPECT_FALSE(exists(out + "/b.qlcomment"));

    const std::string sync = bytesOf(out + "/DU920P_SYNC");
    ASSERT_EQ(sync.size(), 20u);
    int64_t range[2];
    std::memcpy(range, sync.data(), sizeof range);
    EXPECT_EQ(range[0], 10);
    EXPECT_EQ(range[1], 12);
    EXPECT_EQ(sync.substr(16), "tail");
    EXPECT_EQ(bytesOf(out + "/f1.fits"), "fits 1");
    EXPECT_EQ(bytesOf(out + "/f2.FITS"), "fits 2");
    EXPECT_FALSE(exists(out + "/DU920P.QLSPE"));

    EXPECT_EQ(fstest::iniValue(out + "/L.mtvl", "AVIファイル", "パス"), ".\\b.avi");
    EXPECT_EQ(fstest::iniValue(out + "/L.mtvl", "再生範囲", "開始番号"), "1");
    EXPECT_EQ(fstest::iniValue(out + "/L.mtvl", "再生範囲", "終了番号"), "2");
    EXPECT_EQ(fstest::iniValue(out + "/L.mtvl", "全般", "名前"), "L"); // other lines are kept
    EXPECT_FALSE(exists(out + "/M.mtvl"));                            // names another movie
    EXPECT_EQ(bytesOf(src + "/L.mtvl"), fstest::layoutText("D:\\rec\\a.avi"));
}

TEST_F(TrimSideFiles, SpectrumFilesStayAsTheyAreWithinTheirOwnFolder)
{
    const std::string before = bytesOf(src + "/DU920P_SYNC");
    cEditQLSPE editor(src + "/a.avi");
    EXPECT_EQ(editor.TrimCopy(src + "/c.avi", 10, 12), S_OK);
    EXPECT_EQ(bytesOf(src + "/DU920P_SYNC"), before);
    EXPECT_EQ(bytesOf(src + "/f1.fits"), "fits 1");
    EXPECT_FALSE(exists(src + "/c.kvd"));
}

TEST_F(TrimSideFiles, AFailingEditorStopsTheCopyWithItsMessage)
{
    put(src + "/a.kvd", "not tracking data");
    Shown shown = recordBoxes({}, [&] {
        return qlavivb6TrimDataFile(0, (src + "/a.avi").c_str(), (out + "/b.avi").c_str(), 10, 12);
    });
    EXPECT_EQ(shown, (Shown{0, {307}, {0}}));
    EXPECT_FALSE(exists(out + "/b.vxf")); // the editors after the failing one did not run
}

// A side file lost on a share that reports failed writes only at close (the copies of a00011.csv
// and f1.fits): the trim-copy fails with its message through either door, and the target folder
// keeps exactly what it held, its spectrum sync file included, with no part of the copy left.
TEST_F(TrimSideFiles, ASideFileLostOnAShareFailsTheTrimAndLeavesTheFolderAsItWas)
{
    qltest::ShareBehaviour lossy;
    lossy.lateWriteErrors = {"00001.csv", "f1.fits"};
    qltest::FuseMount share(lossy);
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    qltest::MvSet movie;
    movie.frames = 15;
    ASSERT_TRUE(qltest::writeMvSet(src + "/a", movie));
    const std::string target = share.file("out");
    ASSERT_EQ(ql::createFolder(target), S_OK);
    put(target + "/DU920P_SYNC", "their sync");
    put(target + "/notes.txt", "the user's");
    int32_t flags[33] = {1};
    const std::pair<const char*, std::function<int32_t()>> doors[] = {
        {"side files", [&] { return qlavivb6TrimDataFile(0, (src + "/a.avi").c_str(), (target + "/b.avi").c_str(), 10, 12); }},
        {"an MV movie", [&] {
             return qlavivb6TrimMovieFile(0, (src + "/a.mv").c_str(), (target + "/b.mv").c_str(), 10, 12, flags, flags);
         }},
    };
    for (const auto& [door, call] : doors) {
        SCOPED_TRACE(door);
        const qltest::FolderSnapshot before = qltest::folderSnapshot(target);
        EXPECT_EQ(recordBoxes({}, call), (Shown{0, {307}, {0}}));
        EXPECT_EQ(qltest::folderSnapshot(target), before);
    }
}

// A side file that cannot be copied (its source is no file) or put in place (a folder holds its
// name, with the user's file in it) fails the trim-copy the same way on a local disk.
TEST_F(TrimSideFiles, ASideFileThatCannotBeWrittenFailsTheTrimAndLeavesTheFolderAsItWas)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& target)> spoil;
    };
    const Case cases[] = {
        {"a folder at a copy's name",
         [](const std::string& target) {
             ASSERT_EQ(ql::createFolder(target + "/b00001.csv"), S_OK);
             put(target + "/b00001.csv/kept.txt", "the user's");
         }},
        {"a FITS source that is a pipe",
         [this](const std::string&) {
             ASSERT_EQ(ForceDeleteFile(src + "/f1.fits"), S_OK);
             ASSERT_EQ(::mkfifo((src + "/f1.fits").c_str(), 0600), 0);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.file("out" + std::to_string(++n));
        ASSERT_EQ(ql::createFolder(target), S_OK);
        put(target + "/DU920P_SYNC", "their sync");
        c.spoil(target);
        const qltest::FolderSnapshot before = qltest::folderSnapshot(target);
        EXPECT_EQ(recordBoxes({}, [&] {
                      return qlavivb6TrimDataFile(0, (src + "/a.avi").c_str(), (target + "/b.avi").c_str(), 10, 12);
                  }),
                  (Shown{0, {307}, {0}}));
        EXPECT_EQ(qltest::folderSnapshot(target), before);
    }
}

// qlavivb6TrimDataFile of frames 2..5 with the boxes it showed.
Shown trimDataFile(const std::string& source, const std::string& target)
{
    return recordBoxes({}, [&] { return qlavivb6TrimDataFile(0, source.c_str(), target.c_str(), 2, 5); });
}

TEST(TrimDataFile, NeverCopiesASideFileOverItself)
{
    qltest::TempFolder dir;
    qltest::DebugRecorder quiet;
    put(dir.file("take1.qlvideo"));
    writeKvd(dir.file("take1.kvd"));
    const std::string kvd = bytesOf(dir.file("take1.kvd"));
    Shown shown = trimDataFile(dir.file("take1.qlvideo"), dir.file("take1.avi"));
    EXPECT_EQ(shown, (Shown{0, {307}, {0}}));
    EXPECT_EQ(bytesOf(dir.file("take1.kvd")), kvd);

    ASSERT_EQ(ForceDeleteFile(dir.file("take1.kvd")), S_OK);
    put(dir.file("L.mtvl"), fstest::layoutText("take1.qlvideo"));
    shown = trimDataFile(dir.file("take1.qlvideo"), dir.file("take1.avi"));
    EXPECT_EQ(shown, (Shown{1, {}, {}}));
    EXPECT_EQ(bytesOf(dir.file("L.mtvl")), fstest::layoutText("take1.qlvideo"));

    // A target that differs only in case is another file where the file system keeps the two
    // apart: the side files follow it, the source's stay as they were.
    writeKvd(dir.file("take1.kvd"));
    const std::string data = bytesOf(dir.file("take1.kvd"));
    EXPECT_EQ(trimDataFile(dir.file("take1.qlvideo"), dir.file("Take1.avi")), (Shown{1, {}, {}}));
    EXPECT_TRUE(exists(dir.file("Take1.kvd")));
    EXPECT_NE(bytesOf(dir.file("Take1.kvd")), data) << "cut to the frames";
    EXPECT_EQ(bytesOf(dir.file("take1.kvd")), data);
}

// The card through FUSE gives each spelling of a name its own inode, as other mounts of file
// systems and shares that ignore case do. A target that names the source through its name or a
// folder in another case is the source: each editor refuses it or leaves its file alone, and the
// card stays byte for byte as it was. Movies and their files moved or removed through such a spelling are
// found as the folder holds them.
struct CardRow {
    const char* name;
    // Makes the files in src (as the camera spelt its folder); answers the movie's name.
    std::function<std::string(const std::string& src)> setup;
    // same: src spelt with a folder in another case.
    std::function<Shown(const std::string& src, const std::string& same, const std::string& movie)> call;
    Shown expected;
    // What src then holds; unset: everything as it was.
    std::function<void(const std::string& src)> after = {};
};

namespace {

// An AVI of six gray 8 x 4 pictures.
std::string grayAvi()
{
    std::vector<std::string> pictures;
    for (int n = 0; n < 6; ++n)
        pictures.push_back(std::string(32, char(40 * n)));
    return qltest::grayTopDownAvi(8, 4, pictures);
}

std::string writeQlvideo(const std::string& path)
{
    qltest::QlvFixture movie;
    movie.frameCount = 30;
    EXPECT_TRUE(movie.writeTo(path));
    return std::string(ql::fileNamePart(path));
}

// A ".qlvideo" beside a sync text file whose rows cover its 30 frames.
std::string qlvideoWithSyncText(const std::string& src)
{
    qltest::SyncTextFixture sync;
    sync.rows = qltest::fieldRows(0, 29, 30);
    sync.startTimeCode = sync.rows.front().timeCode;
    EXPECT_TRUE(qltest::writeSyncText(src + "/s.txt", sync));
    return writeQlvideo(src + "/take1.qlvideo");
}

std::string aviWith(const std::string& src, std::initializer_list<const char*> files)
{
    put(src + "/take1.avi", grayAvi());
    for (const char* file : files) {
        const std::string path = src + "/" + file;
        if (std::string_view(file).ends_with(".kvd"))
            writeKvd(path);
        else if (std::string_view(file).ends_with(".mtvl"))
            put(path, fstest::layoutText("take1.avi"));
        else
            put(path, std::string("data of ") + file);
    }
    return "take1.avi";
}

using CardCall = std::function<Shown(const std::string&, const std::string&, const std::string&)>;

Shown trimDataIntoSame(const std::string& src, const std::string& same, const std::string& movie)
{
    return trimDataFile(src + "/" + movie, same + "/take1.avi");
}

// Renames the movie to target in the folder spelt otherwise.
CardCall renameTo(const char* target)
{
    return [target](const std::string& src, const std::string& same, const std::string& movie) {
        return recordBoxes({}, [&] {
            return qlavivb6RenameMovieFile(0, (src + "/" + movie).c_str(), (same + "/" + target).c_str());
        });
    };
}

CardCall trimMovieOnto()
{
    return [](const std::string& src, const std::string& same, const std::string& movie) {
        int32_t flags[33];
        std::fill(std::begin(flags), std::end(flags), 1);
        return recordBoxes({}, [&] {
            return qlavivb6TrimMovieFile(0, (src + "/" + movie).c_str(), (same + "/./" + movie).c_str(), 1, 3, flags,
                                         flags);
        });
    };
}

} // namespace

TEST(EditingOnACard, AFolderInAnotherCaseIsTheSameFolder)
{
    qltest::FatImage card;
    QLTEST_REQUIRE_FAT_IMAGE(card);
    const CardRow rows[] = {
        {"kvd", [](const std::string& src) { return aviWith(src, {"take1.kvd"}); }, trimDataIntoSame,
         {0, {307}, {0}}},
        {"kvd, the movie's name in another case", [](const std::string& src) { return aviWith(src, {"take1.kvd"}); },
         [](const std::string& src, const std::string&, const std::string& movie) {
             return trimDataFile(src + "/" + movie, src + "/Take1.avi");
         },
         {0, {307}, {0}}},
        {"vxf and its CSV files", [](const std::string& src) { return aviWith(src, {"take1.vxf", "take100002.csv"}); },
         trimDataIntoSame, {0, {307}, {0}}},
        {"layout", [](const std::string& src) { return aviWith(src, {"L.mtvl"}); }, trimDataIntoSame, {1, {}, {}}},
        {"spectrum files",
         [](const std::string& src) {
             aviWith(src, {"f1.fits"});
             put(src + "/DU920P.QLSPE", "spectra");
             put(src + "/DU920P_SYNC", std::string(16, '\0') + "tail");
             return std::string("take1.avi");
         },
         trimDataIntoSame, {1, {}, {}}},
        {"binary sync file",
         [](const std::string& src) {
             qltest::QlbinFixture qlbin;
             qlbin.channels = 2;
             qlbin.markers = {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1};
             EXPECT_TRUE(qltest::writeQlbin(src + "/s.qlbin", qlbin));
             return aviWith(src, {});
         },
         trimDataIntoSame, {1, {}, {}}},
        {"sync text file", qlvideoWithSyncText, trimDataIntoSame, {1, {}, {}}},
        {"sync text export",
         qlvideoWithSyncText,
         [](const std::string& src, const std::string& same, const std::string& movie) {
             return recordBoxes({}, [&] {
                 return qlavivb6TrimSyncDataFiles((src + "/" + movie).c_str(), same.c_str(), "00:00:00:02:0",
                                                  "00:00:00:05:0");
             });
         },
         {1, {}, {}}},
        {"trim-copy of an AVI", [](const std::string& src) { return aviWith(src, {"take1.kvd", "take1.qlcomment"}); },
         trimMovieOnto(), {0, {102}, {0}}},
        {"trim-copy of a .qlvideo",
         [](const std::string& src) {
             writeKvd(src + "/take1.kvd");
             return writeQlvideo(src + "/take1.qlvideo");
         },
         trimMovieOnto(), {0, {102}, {0}}},
        {"check of a trim target", [](const std::string& src) { return aviWith(src, {"take1.kvd"}); },
         [](const std::string& src, const std::string& same, const std::string& movie) {
             return recordBoxes({IDYES}, [&] {
                 return qlavivb6CheckTrimMovieFile(0, (src + "/" + movie).c_str(), (same + "/./" + movie).c_str());
             });
         },
         {0, {102}, {0}}},
        {"rename onto itself",
         [](const std::string& src) { return aviWith(src, {"take1.kvd", "take1.qlcomment", "L.mtvl"}); },
         renameTo("./take1.avi"), {0, {306}, {0}}},
        {"rename within the folder spelt otherwise",
         [](const std::string& src) { return aviWith(src, {"take1.kvd", "take1.qlcomment", "L.mtvl"}); },
         renameTo("take2.avi"), {1, {}, {}},
         [](const std::string& src) {
             EXPECT_EQ(namesIn(src), (std::vector<std::string>{"L.mtvl", "take2.avi", "take2.kvd", "take2.qlcomment"}));
             EXPECT_EQ(bytesOf(src + "/take2.avi"), grayAvi());
             EXPECT_EQ(bytesOf(src + "/take2.qlcomment"), "data of take1.qlcomment");
             EXPECT_EQ(fstest::iniValue(src + "/L.mtvl", "AVIファイル", "パス"), ".\\take2.avi");
         }},
        {"rename to a name its own files start with",
         [](const std::string& src) { return aviWith(src, {"take1.vxf", "take100002.csv"}); },
         renameTo("take.avi"), {1, {}, {}},
         [](const std::string& src) {
             EXPECT_EQ(namesIn(src), (std::vector<std::string>{"take.avi", "take.vxf", "take00002.csv"}));
             EXPECT_EQ(bytesOf(src + "/take00002.csv"), "data of take100002.csv");
         }},
        {"delete of the folder's last movie spelt otherwise",
         [](const std::string& src) {
             EXPECT_TRUE(qltest::writeQlbin(src + "/s.qlbin", qltest::QlbinFixture{}));
             return aviWith(src, {"take1.kvd", "take1.vxf", "take100002.csv", "take1.qlcomment", "L.mtvl"});
         },
         [](const std::string&, const std::string& same, const std::string&) {
             return recordBoxes({IDNO}, [&] { return qlavivb6DeleteMovieFile(0, (same + "/TAKE1.AVI").c_str()); });
         },
         {1, {200}, {100}}, [](const std::string& src) { EXPECT_EQ(namesIn(src), std::vector<std::string>{}); }},
    };
    int n = 0;
    for (const CardRow& row : rows) {
        SCOPED_TRACE(row.name);
        qltest::DebugRecorder quiet;
        // Fresh folders each: the kernel keeps each spelling's inode on its own.
        const std::string root = card.file(std::to_string(++n));
        const std::string src = root + "/DCIM/100QL";
        ASSERT_TRUE(std::filesystem::create_directories(src));
        const std::string movie = row.setup(src);
        const qltest::FolderSnapshot before = qltest::folderSnapshot(root);
        EXPECT_EQ(row.call(src, root + "/dcim/100QL", movie), row.expected);
        if (row.after)
            row.after(src);
        else
            EXPECT_EQ(qltest::folderSnapshot(root), before);
        EXPECT_EQ(qltest::transactionLeftovers(src), "");
    }

    // The old set that a rename replaces, found as the folder lists it, frees its names however
    // the new ones are spelt.
    const std::string src = card.file("old/DCIM");
    ASSERT_TRUE(std::filesystem::create_directories(src));
    put(src + "/TAKE2.KVD");
    EXPECT_EQ(FirstTakenName({{src + "/take1.kvd", card.file("old/dcim/take2.kvd")}}, {src + "/TAKE2.KVD"}), "");
    EXPECT_EQ(FirstTakenName({{src + "/take1.kvd", card.file("old/dcim/take2.kvd")}}, {}),
              card.file("old/dcim/take2.kvd"));
}

// The exports' own check of a target naming the source: one file, or equal text ignoring case.
TEST(SameMovieName, IsOneFileOrOneTextIgnoringCase)
{
    qltest::TempFolder dir;
    put(dir.file("take1.avi"), "lower");
    put(dir.file("Take1.avi"), "upper");
    put(dir.file("take2.avi"), "other");
    ASSERT_EQ(ql::linkFile(dir.file("take1.avi"), dir.file("linked.avi")), S_OK);
    EXPECT_TRUE(SameMovieName(dir.file("take1.avi"), dir.file("TAKE1.AVI")));
    EXPECT_TRUE(SameMovieName(dir.file("take1.avi"), dir.file("Take1.avi")));
    EXPECT_TRUE(SameMovieName(dir.file("take1.avi"), dir.file("linked.avi")));
    EXPECT_TRUE(SameMovieName(dir.file("take1.avi"), dir.path() + "/./take1.avi"));
    EXPECT_FALSE(SameMovieName(dir.file("take1.avi"), dir.file("take2.avi")));
}

TEST(TrimMovieFile, RefusesBeforeTheOldTargetIsDeleted)
{
    qltest::TempFolder dir;
    qltest::DebugRecorder quiet;
    put(dir.file("m.cm8"));
    put(dir.file("t.cm8"), "old target");
    put(dir.file("t.kvd"), "old target data");
    int32_t flags[33] = {1};
    Shown shown = recordBoxes({}, [&] {
        return qlavivb6TrimMovieFile(0, dir.file("m.cm8").c_str(), dir.file("t.cm8").c_str(), 0, 1, flags, flags);
    });
    EXPECT_EQ(shown, (Shown{0, {308}, {0}}));
    EXPECT_EQ(bytesOf(dir.file("t.cm8")), "old target");
    EXPECT_EQ(bytesOf(dir.file("t.kvd")), "old target data");

    // Onto its own source: nothing is deleted.
    shown = recordBoxes({}, [&] {
        return qlavivb6TrimMovieFile2(0, dir.file("m.cm8").c_str(), dir.file("./m.cm8").c_str(), nullptr, 0, 1, flags,
                                      flags);
    });
    EXPECT_EQ(shown, (Shown{0, {102}, {0}}));
    EXPECT_TRUE(exists(dir.file("m.cm8")));
}

// Saving an MV movie as clip.mv beside another MV movie or a numbered picture of that name.
TEST(TrimMovieFile, AnMvSaveRefusesANameClash)
{
    for (const char* other : {"clip2.mv", "clip00017.bmp"}) {
        qltest::TempFolder dir;
        put(dir.file("src.mv"));
        ASSERT_EQ(ql::createFolder(dir.file("out")), S_OK);
        put(dir.file("out/") + other, "other");
        int32_t flags[33] = {1};
        const Shown shown = recordBoxes({}, [&] {
            return qlavivb6TrimMovieFile(0, dir.file("src.mv").c_str(), dir.file("out/clip.mv").c_str(), 0, 1, flags,
                                         flags);
        });
        EXPECT_EQ(shown, (Shown{0, {204}, {0}})) << other;
        EXPECT_EQ(namesIn(dir.file("out")), std::vector<std::string>{other});
    }
}

// ---- rename

// The movie a.avi with side files, numbered CSV files and a layout, beside the movie c.avi.
void writeRenameSets(const qltest::TempFolder& dir)
{
    for (const char* name : {"a.avi", "a.kvd", "a.vxf", "a.qlcomment", "aqlcomment", "c.avi", "c.qlcomment"})
        put(dir.file(name), name);
    for (int n = 10; n <= 12; ++n)
        put(NumberedPath(dir.file("a"), n, "csv"), "csv");
    put(dir.file("La.mtvl"), fstest::layoutText("a.avi"));
    put(dir.file("Lc.mtvl"), fstest::layoutText("c.avi"));
}

Shown renameA(const qltest::TempFolder& dir, const std::string& to)
{
    return recordBoxes({}, [&] { return qlavivb6RenameMovieFile(0, dir.file("a.avi").c_str(), dir.file(to).c_str()); });
}

// The set of a.avi stands whole under its old name, its layout unchanged.
void expectSetOfAUntouched(const qltest::TempFolder& dir)
{
    for (const char* name : {"a.avi", "a.kvd", "a.vxf", "a.qlcomment", "aqlcomment"})
        EXPECT_EQ(bytesOf(dir.file(name)), name) << name;
    EXPECT_EQ(bytesOf(dir.file("La.mtvl")), fstest::layoutText("a.avi"));
}

class RenameSet : public ::testing::Test {
protected:
    void SetUp() override { writeRenameSets(dir); }
    Shown rename(const std::string& to) { return renameA(dir, to); }

    qltest::TempFolder dir{qltest::TempFolder::Reach::everyone};
};

TEST_F(RenameSet, EveryFileFollowsTheNewName)
{
    EXPECT_EQ(rename("b.avi"), (Shown{1, {}, {}}));
    for (const char* name : {"b.avi", "b.kvd", "b.vxf", "b00010.csv", "b00011.csv", "b00012.csv", "b.qlcomment"})
        EXPECT_TRUE(exists(dir.file(name))) << name;
    for (const char* name : {"a.avi", "a.kvd", "a.vxf", "a00010.csv", "a.qlcomment"})
        EXPECT_FALSE(exists(dir.file(name))) << name;
    EXPECT_EQ(bytesOf(dir.file("b.qlcomment")), "a.qlcomment");
    EXPECT_EQ(bytesOf(dir.file("aqlcomment")), "aqlcomment");
    EXPECT_EQ(fstest::iniValue(dir.file("La.mtvl"), "AVIファイル", "パス"), ".\\b.avi");
    EXPECT_EQ(bytesOf(dir.file("Lc.mtvl")), fstest::layoutText("c.avi"));
    EXPECT_EQ(bytesOf(dir.file("c.avi")), "c.avi");
    EXPECT_EQ(bytesOf(dir.file("c.qlcomment")), "c.qlcomment");
}

TEST_F(RenameSet, AnExistingSetIsReplacedOnlyAfterTheChecks)
{
    put(dir.file("d.avi"), "old d");
    put(dir.file("d.kvd"), "old d data");
    put(dir.file("dx.vxf"), "another movie's data");
    EXPECT_EQ(rename("d.avi"), (Shown{0, {204}, {0}}));
    EXPECT_EQ(bytesOf(dir.file("d.avi")), "old d");
    EXPECT_EQ(bytesOf(dir.file("d.kvd")), "old d data");
    EXPECT_TRUE(exists(dir.file("a.avi")));

    ASSERT_EQ(ForceDeleteFile(dir.file("dx.vxf")), S_OK);
    EXPECT_EQ(rename("d.avi"), (Shown{1, {}, {}}));
    EXPECT_EQ(bytesOf(dir.file("d.avi")), "a.avi");
    EXPECT_EQ(bytesOf(dir.file("d.kvd")), "a.kvd");
}

// The movie renamed onto goes with every file of its set, the layouts naming it too: left, they
// would name the renamed movie with the old movie's play range.
TEST_F(RenameSet, AMovieRenamedOntoGoesWithItsLayouts)
{
    put(dir.file("d.avi"), "old d");
    put(dir.file("d.kvd"), "old d data");
    put(dir.file("Ld.mtvl"), fstest::layoutText("d.avi", "300", "400"));
    put(dir.file("Ld.mtavi"), fstest::layoutText("D:\\rec\\d.avi", "5", "9", true));
    EXPECT_EQ(rename("d.avi"), (Shown{1, {}, {}}));
    EXPECT_EQ(bytesOf(dir.file("d.avi")), "a.avi");
    EXPECT_EQ(bytesOf(dir.file("d.kvd")), "a.kvd");
    EXPECT_FALSE(exists(dir.file("Ld.mtvl")));
    EXPECT_FALSE(exists(dir.file("Ld.mtavi")));
    EXPECT_EQ(fstest::iniValue(dir.file("La.mtvl"), "AVIファイル", "パス"), ".\\d.avi");
    EXPECT_EQ(fstest::iniValue(dir.file("La.mtvl"), "再生範囲", "開始番号"), "11");
    EXPECT_EQ(bytesOf(dir.file("Lc.mtvl")), fstest::layoutText("c.avi"));
}

TEST_F(RenameSet, OntoItselfNothingHappens)
{
    const std::vector<std::string> before = namesIn(dir.path());
    EXPECT_EQ(rename("A.AVI"), (Shown{0, {306}, {0}}));
    EXPECT_EQ(rename("./a.avi"), (Shown{0, {306}, {0}}));
    EXPECT_EQ(namesIn(dir.path()), before);
}

TEST_F(RenameSet, RefusesAMissingFolder)
{
    EXPECT_EQ(rename("gone/b.avi"), (Shown{0, {304}, {0}}));
    EXPECT_TRUE(exists(dir.file("a.avi")));
}

// The movie a.avi with its data and a layout naming it in src, and an empty folder dst, for moves.
void writeMoveFolders(const std::string& src, const std::string& dst)
{
    ASSERT_EQ(ql::createFolder(src), S_OK);
    ASSERT_EQ(ql::createFolder(dst), S_OK);
    put(src + "/a.avi", "movie");
    put(src + "/a.kvd", "data");
    put(src + "/La.mtvl", fstest::layoutText("a.avi"));
}

Shown moveAToB(const std::string& src, const std::string& dst)
{
    return recordBoxes({}, [&] { return qlavivb6RenameMovieFile(0, (src + "/a.avi").c_str(), (dst + "/b.avi").c_str()); });
}

// A move into another folder on a share that refuses to remove a file held open, with a file of
// the movie held open in the old folder: the move is refused with both folders as they were, or
// made whole; never a failure with the movie's files split between the folders.
TEST(RenameSetTargets, AMovedFileHeldOpenLeavesTheSetInOneFolder)
{
    for (const bool links : {true, false}) {
        for (const char* held : {"a.avi", "a.kvd"}) {
            SCOPED_TRACE(std::string(links ? "links, " : "no links, ") + "held open: " + held);
            qltest::ShareBehaviour behaviour;
            behaviour.busyOpen = true;
            behaviour.noLinks = !links;
            qltest::FuseMount share(behaviour);
            QLTEST_REQUIRE_FUSE_MOUNT(share);
            qltest::DebugRecorder quiet;
            const std::string src = share.file("src"), dst = share.file("dst");
            ASSERT_EQ(ql::createFolder(src), S_OK);
            ASSERT_EQ(ql::createFolder(dst), S_OK);
            put(src + "/a.avi", "movie");
            put(src + "/a.kvd", "data");
            put(src + "/a.qlcomment", "comment");
            const qltest::FolderSnapshot before = qltest::folderSnapshot(src);
            ql::File reader;
            ASSERT_EQ(reader.open(src + "/" + held), S_OK);
            const Shown shown = moveAToB(src, dst);
            reader.close();
            if (shown.result == 1) {
                EXPECT_EQ(namesIn(src), std::vector<std::string>{});
                EXPECT_EQ(namesIn(dst), (std::vector<std::string>{"b.avi", "b.kvd", "b.qlcomment"}));
            } else {
                EXPECT_EQ(namesIn(dst), std::vector<std::string>{});
                EXPECT_EQ(namesIn(src), (std::vector<std::string>{"a.avi", "a.kvd", "a.qlcomment"}));
            }
        }
    }
}

// A move into another folder on a share that cannot replace a file open elsewhere, with the
// movie's layout held open in the old folder: the movie moves, the layout cannot follow, and the
// rename says it failed instead of answering success with a layout naming a movie that is gone.
TEST(RenameSetTargets, ALayoutLeftNamingTheOldMovieIsReported)
{
    qltest::ShareBehaviour smb;
    smb.busyOpen = true;
    qltest::FuseMount share(smb);
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    qltest::DebugRecorder quiet;
    const std::string src = share.file("src"), dst = share.file("dst");
    writeMoveFolders(src, dst);
    ql::File reader;
    ASSERT_EQ(reader.open(src + "/La.mtvl"), S_OK);
    EXPECT_EQ(moveAToB(src, dst), (Shown{0, {306}, {0}}));
    EXPECT_EQ(bytesOf(dst + "/b.avi"), "movie");
    EXPECT_EQ(bytesOf(src + "/La.mtvl"), fstest::layoutText("a.avi"));
    EXPECT_EQ(qltest::transactionLeftovers(src), "");
    EXPECT_EQ(qltest::transactionLeftovers(dst), "");
}

// A move into another folder whose layout in the old folder the rights keep (another user's file
// in a sticky folder): refused before the movie moves, both folders as they were.
TEST(RenameSetTargets, ALayoutTheOldFolderKeepsRefusesTheMoveBeforeAnythingMoves)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give one file another owner";
    qltest::TempFolder dir{qltest::TempFolder::Reach::everyone};
    const std::string src = dir.file("src"), dst = dir.file("dst");
    writeMoveFolders(src, dst);
    for (const std::string& path : {src + "/a.avi", src + "/a.kvd", dst})
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
    ASSERT_EQ(::chmod(src.c_str(), 01777), 0);
    EXPECT_EQ(fstest::runUnprivileged([&] { return moveAToB(src, dst) == Shown{0, {309}, {0}} ? 0 : 1; }), 0);
    EXPECT_EQ(namesIn(src), (std::vector<std::string>{"La.mtvl", "a.avi", "a.kvd"}));
    EXPECT_EQ(namesIn(dst), std::vector<std::string>{});
    EXPECT_EQ(bytesOf(src + "/a.avi"), "movie");
    EXPECT_EQ(bytesOf(src + "/La.mtvl"), fstest::layoutText("a.avi"));
    EXPECT_EQ(qltest::transactionLeftovers(src), "");
    EXPECT_EQ(qltest::transactionLeftovers(dst), "");
}

// A move into another folder killed at every write point, each folder then recovered: the movie is
// whole in one folder, and its layout in the old folder names it, or (killed between the move's
// commit and the layouts') still the old path; nothing of the transactions is left.
TEST(RenameSetTargets, AMoveKilledAnywhereLeavesTheMovieWholeInOneFolder)
{
    qltest::TempFolder dir;
    const std::string src = dir.file("src"), dst = dir.file("dst");
    const std::string oldLayout = fstest::layoutText("a.avi");
    bool between = false;
    killtest::atEveryWritePoint(
        [&] {
            std::filesystem::remove_all(src);
            std::filesystem::remove_all(dst);
            writeMoveFolders(src, dst);
        },
        [&] { return moveAToB(src, dst).result == 1; },
        [&](bool finished) {
            qltest::DebugRecorder quiet;
            ql::FolderTransaction::recover(src);
            ql::FolderTransaction::recover(dst);
            EXPECT_EQ(qltest::transactionLeftovers(src), "");
            EXPECT_EQ(qltest::transactionLeftovers(dst), "");
            const bool moved = exists(dst + "/b.avi");
            const bool rewritten = bytesOf(src + "/La.mtvl") != oldLayout;
            if (moved) {
                EXPECT_EQ(namesIn(src), std::vector<std::string>{"La.mtvl"});
                EXPECT_EQ(namesIn(dst), (std::vector<std::string>{"b.avi", "b.kvd"}));
                EXPECT_EQ(bytesOf(dst + "/b.avi"), "movie");
            } else {
                EXPECT_EQ(namesIn(src), (std::vector<std::string>{"La.mtvl", "a.avi", "a.kvd"}));
                EXPECT_EQ(namesIn(dst), std::vector<std::string>{});
                EXPECT_FALSE(rewritten);
            }
            if (rewritten) {
                EXPECT_TRUE(fstest::iniValue(src + "/La.mtvl", "AVIファイル", "パス").ends_with("b.avi"));
            }
            EXPECT_TRUE(rewritten || !finished);
            between = between || (moved && !rewritten);
        });
    EXPECT_TRUE(between) << "no kill fell between the two commits";
}

// A numbered CSV file that only shares the new base name is no file of the set being replaced
// (f.avi has no ".vxf" that would make it one): it clashes, and nothing changes.
TEST(RenameClash, OnlyTheReplacedSetsOwnFilesAreIgnored)
{
    qltest::TempFolder dir;
    for (const char* name : {"e.avi", "e.vxf", "e00001.csv", "f.avi", "f00017.csv"})
        put(dir.file(name), name);
    std::map<std::string, std::string> before;
    for (const std::string& name : namesIn(dir.path()))
        before[name] = bytesOf(dir.file(name));
    auto rename = [&] {
        return recordBoxes({}, [&] { return qlavivb6RenameMovieFile(0, dir.file("e.avi").c_str(), dir.file("f.avi").c_str()); });
    };
    EXPECT_EQ(rename(), (Shown{0, {204}, {0}}));
    std::map<std::string, std::string> after;
    for (const std::string& name : namesIn(dir.path()))
        after[name] = bytesOf(dir.file(name));
    EXPECT_EQ(after, before);

    // With f.vxf the CSV file is f's own: the old set goes and e's takes its names.
    put(dir.file("f.vxf"), "f.vxf");
    EXPECT_EQ(rename(), (Shown{1, {}, {}}));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"f.avi", "f.vxf", "f00001.csv"}));
    EXPECT_EQ(bytesOf(dir.file("f.vxf")), "e.vxf");
    EXPECT_EQ(bytesOf(dir.file("f00001.csv")), "e00001.csv");
}

// Every new name of the set is looked at before anything moves: a file or folder of another
// movie under a member's new name refuses the rename, and nothing of either set changes.
TEST(RenameSetTargets, ATakenNameOfAnyMemberRefusesBeforeAnythingMoves)
{
    struct Row {
        const char* taken;
        bool folder;
    };
    for (const Row& row : {Row{"e.kvd", false}, Row{"e.qlcomment", false}, Row{"e.kvd", true}, Row{"e.avi", true}}) {
        SCOPED_TRACE(row.taken);
        qltest::TempFolder dir;
        writeRenameSets(dir);
        if (row.folder) {
            ASSERT_EQ(ql::createFolder(dir.file(row.taken)), S_OK);
        } else {
            put(dir.file(row.taken), "another movie's file");
        }
        const std::vector<std::string> before = namesIn(dir.path());
        EXPECT_EQ(renameA(dir, "e.avi"), (Shown{0, {204}, {0}}));
        EXPECT_EQ(namesIn(dir.path()), before);
        expectSetOfAUntouched(dir);
        if (row.folder) {
            EXPECT_TRUE(ql::folderExists(dir.file(row.taken)));
        } else {
            EXPECT_EQ(bytesOf(dir.file(row.taken)), "another movie's file");
        }
    }
}

// New names taken only in another spelling are free (the folder tells names apart by case): the
// set takes them beside the other files, which keep their bytes.
TEST(RenameSetTargets, ANameTakenOnlyInAnotherCaseIsFree)
{
    qltest::TempFolder dir;
    writeRenameSets(dir);
    for (const char* name : {"E.KVD", "E.qlcomment", "e.AVI"})
        put(dir.file(name), "another movie's file");
    EXPECT_EQ(renameA(dir, "e.avi"), (Shown{1, {}, {}}));
    for (const char* name : {"avi", "kvd", "qlcomment"})
        EXPECT_EQ(bytesOf(dir.file(std::string("e.") + name)), std::string("a.") + name);
    for (const char* name : {"E.KVD", "E.qlcomment", "e.AVI"})
        EXPECT_EQ(bytesOf(dir.file(name)), "another movie's file") << name;
}

// A share that keeps case and lists a folder only to a caller with read rights on it.
qltest::ShareBehaviour listingRights()
{
    qltest::ShareBehaviour share;
    share.listingRights = true;
    return share;
}

// P with the folders D and d, alike but for case, in it.
void makeAlikeFolders(const qltest::FuseMount& share)
{
    for (const char* folder : {"P", "P/D", "P/d"})
        ASSERT_EQ(ql::createFolder(share.file(folder)), S_OK);
}

// P made another user's 0711 folder: this user may search it but not list it.
void shutParent(const qltest::FuseMount& share)
{
    ASSERT_EQ(::chown(share.backingFile("P").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(share.file("P").c_str(), 0711), 0);
    std::vector<std::string> names;
    ASSERT_NE(ql::listFolderFiles(share.file("P"), names), S_OK) << "P must not be listable";
}

// Two folders D and d alike but for case on a share that keeps case, under a folder P that this
// user may search but not list (another user's 0711 folder): nothing tells whether they are one
// folder, so a move from d to D takes d's files, never D's files of the same names.
TEST(RenameSetTargets, AMoveUnderAFolderThatCannotBeListedTakesTheNamedFiles)
{
    qltest::FuseMount share(listingRights());
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    qltest::DebugRecorder quiet;
    makeAlikeFolders(share);
    for (const char* folder : {"D", "d"}) {
        for (const char* name : {"x.avi", "x.kvd", "z.avi"})
            put(share.file(std::string("P/") + folder + "/" + name), std::string(folder) + "'s " + name);
    }
    shutParent(share);

    const Shown shown = recordBoxes({}, [&] {
        return qlavivb6RenameMovieFile(0, share.file("P/d/x.avi").c_str(), share.file("P/D/y.avi").c_str());
    });
    ASSERT_EQ(::chmod(share.file("P").c_str(), 0755), 0);
    EXPECT_EQ(shown, (Shown{1, {}, {}}));
    EXPECT_EQ(namesIn(share.file("P/D")), (std::vector<std::string>{"x.avi", "x.kvd", "y.avi", "y.kvd", "z.avi"}));
    EXPECT_EQ(namesIn(share.file("P/d")), std::vector<std::string>{"z.avi"});
    for (const char* name : {"x.avi", "x.kvd"})
        EXPECT_EQ(bytesOf(share.file(std::string("P/D/") + name)), std::string("D's ") + name);
    EXPECT_EQ(bytesOf(share.file("P/D/y.avi")), "d's x.avi");
    EXPECT_EQ(bytesOf(share.file("P/D/y.kvd")), "d's x.kvd");
    EXPECT_EQ(qltest::transactionLeftovers(share.file("P/D")), "");
    EXPECT_EQ(qltest::transactionLeftovers(share.file("P/d")), "");
}

// P/D and P/d (makeAlikeFolders), and in P/D a movie with data, spectra, sync, FITS and layout
// files to trim.
void putTrimSource(const qltest::FuseMount& share)
{
    makeAlikeFolders(share);
    const std::string src = share.file("P/D");
    put(src + "/a.avi");
    writeKvd(src + "/a.kvd");
    put(src + "/DU920P.QLSPE", "spectra");
    put(src + "/DU920P_SYNC", std::string(16, '\0') + "tail");
    put(src + "/f1.fits", "fits 1");
    put(src + "/L.mtvl", fstest::layoutText("a.avi"));
}

// Trims P/D/a.avi into P/d/b.avi with P shut (shutParent), then opens P again.
Shown trimUnderShutParent(const qltest::FuseMount& share)
{
    shutParent(share);
    const Shown shown = recordBoxes({}, [&] {
        return qlavivb6TrimDataFile(0, share.file("P/D/a.avi").c_str(), share.file("P/d/b.avi").c_str(), 10, 12);
    });
    EXPECT_EQ(::chmod(share.file("P").c_str(), 0755), 0);
    return shown;
}

// A trim of the data files from P/D into P/d, two folders alike but for case on a share that keeps
// case, under a folder P this user may search but not list: nothing shows them to be one folder,
// so the copy gets every side file the trim gives a copy in another folder, or the trim is refused
// with P/d as it was; never success with the folder's files left behind.
TEST(TrimSideFilesOnShares, ATrimUnderAFolderThatCannotBeListedCopiesEverySideFile)
{
    qltest::FuseMount share(listingRights());
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    qltest::DebugRecorder quiet;
    putTrimSource(share);
    const std::string src = share.file("P/D"), out = share.file("P/d");
    const Shown shown = trimUnderShutParent(share);
    if (shown.result == 1) {
        EXPECT_EQ(namesIn(out), (std::vector<std::string>{"DU920P_SYNC", "L.mtvl", "b.kvd", "f1.fits"}))
            << "success, yet the copy lacks the side files a trim into another folder gives";
    } else {
        EXPECT_EQ(namesIn(out), std::vector<std::string>{});
    }
    EXPECT_EQ(namesIn(src), (std::vector<std::string>{"DU920P.QLSPE", "DU920P_SYNC", "L.mtvl", "a.avi", "a.kvd", "f1.fits"}));
    EXPECT_EQ(qltest::transactionLeftovers(src), "");
    EXPECT_EQ(qltest::transactionLeftovers(out), "");
}

// The same trim where P/d already holds side files of the names the copy gets: nothing shows that
// they are not the source's own, so the trim is refused with both folders as they were.
TEST(TrimSideFilesOnShares, ATrimUnderAFolderThatCannotBeListedNeverReplacesANameItCannotTellApart)
{
    for (const char* held : {"L.mtvl", "DU920P_SYNC", "f1.fits", "s.qlbin"}) {
        SCOPED_TRACE(held);
        qltest::FuseMount share(listingRights());
        QLTEST_REQUIRE_FUSE_MOUNT(share);
        qltest::DebugRecorder quiet;
        putTrimSource(share);
        const std::string src = share.file("P/D"), out = share.file("P/d");
        qltest::QlbinFixture qlbin;
        qlbin.markers = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
        ASSERT_TRUE(qltest::writeQlbin(src + "/s.qlbin", qlbin));
        put(out + "/" + held, "P/d's own");
        const qltest::FolderSnapshot source = qltest::folderSnapshot(src), target = qltest::folderSnapshot(out);
        EXPECT_NE(trimUnderShutParent(share).result, 1);
        EXPECT_EQ(qltest::folderSnapshot(src), source);
        EXPECT_EQ(qltest::folderSnapshot(out), target);
    }
}

// A member that fails after others have moved (the ".vxf" editor refuses a ".vxf" without CSV
// files once it has moved the ".vxf") takes the whole set back to its old name.
TEST_F(RenameSet, AFailurePartWayMovesTheRenamedMembersBack)
{
    for (int n = 10; n <= 12; ++n)
        ASSERT_EQ(ForceDeleteFile(NumberedPath(dir.file("a"), n, "csv")), S_OK);
    const std::vector<std::string> before = namesIn(dir.path());
    EXPECT_EQ(rename("e.avi"), (Shown{0, {306}, {0}}));
    EXPECT_EQ(namesIn(dir.path()), before);
    expectSetOfAUntouched(dir);
}

// A member that cannot go (the unprivileged user may not remove root's file from a sticky folder)
// refuses the rename before anything moves, the layout included.
TEST_F(RenameSet, AMemberThatCannotGoRefusesTheRenameBeforeAnythingMoves)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give one file another owner";
    for (const std::string& name : namesIn(dir.path()))
        ASSERT_EQ(::chown(dir.file(name).c_str(), 65534, 65534), 0) << name;
    ASSERT_EQ(::chown(dir.file("a00011.csv").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    const std::vector<std::string> before = namesIn(dir.path());
    EXPECT_EQ(fstest::runUnprivileged([&] { return rename("e.avi") == Shown{0, {309}, {0}} ? 0 : 1; }), 0);
    EXPECT_EQ(namesIn(dir.path()), before);
    expectSetOfAUntouched(dir);
}

// ---- the sound of a ".qlvideo" movie

TEST(QlvideoSound, FollowsItsMovieAndGoesWithIt)
{
    qltest::TempFolder dir;
    for (const char* name : {"X.qlvideo", "X.wav", "Sound.wav", "Y.qlvideo"})
        put(dir.file(name), name);
    EXPECT_EQ(recordBoxes({}, [&] {
                  return qlavivb6RenameMovieFile(0, dir.file("X.qlvideo").c_str(), dir.file("Z.qlvideo").c_str());
              }),
              (Shown{1, {}, {}}));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"Sound.wav", "Y.qlvideo", "Z.qlvideo", "Z.wav"}));
    EXPECT_EQ(bytesOf(dir.file("Z.wav")), "X.wav");

    EXPECT_EQ(recordBoxes({}, [&] { return qlavivb6DeleteMovieFile(0, dir.file("Z.qlvideo").c_str()); }),
              (Shown{1, {}, {}}));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"Sound.wav", "Y.qlvideo"}));
    // Y has no sound of its own: the folder's shared one is not Y's to take.
    EXPECT_EQ(recordBoxes({}, [&] { return qlavivb6DeleteMovieFile(0, dir.file("Y.qlvideo").c_str()); }),
              (Shown{1, {}, {}}));
    EXPECT_EQ(bytesOf(dir.file("Sound.wav")), "Sound.wav");
}

// ---- delete

TEST(DeleteSet, SyncFilesGoOnlyWithTheFoldersLastMovie)
{
    for (int answer : {IDNO, IDYES}) {
        qltest::TempFolder parent;
        const std::string dir = parent.file("rec");
        ASSERT_EQ(ql::createFolder(dir), S_OK);
        for (const char* name : {"a.avi", "a.kvd", "v.qlvideo", "x.qlbin", "DU920P.QLSPE", "DU920P_SYNC", "s.fits"})
            put(dir + "/" + name);
        put(dir + "/s.txt", fstest::syncText());
        put(dir + "/La.mtvl", fstest::layoutText("a.avi"));
        put(dir + "/Lv.mtavi", fstest::layoutText("v.qlvideo"));

        EXPECT_EQ(recordBoxes({}, [&] { return qlavivb6DeleteMovieFile(0, (dir + "/a.avi").c_str()); }),
                  (Shown{1, {}, {}}));
        EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"DU920P.QLSPE", "DU920P_SYNC", "Lv.mtavi", "s.fits", "s.txt",
                                                          "v.qlvideo", "x.qlbin"}));

        EXPECT_EQ(recordBoxes({answer}, [&] { return qlavivb6DeleteMovieFile(0, (dir + "/v.qlvideo").c_str()); }),
                  (Shown{1, {200}, {100}}));
        if (answer == IDNO) {
            EXPECT_TRUE(ql::folderExists(dir));
            EXPECT_TRUE(namesIn(dir).empty());
        } else {
            EXPECT_FALSE(ql::folderExists(dir));
        }
    }
}

// A second name of the movie beside it is a movie that stays: a delete, rename or move takes the
// movie's name and its own files, and the folder's shared files (a layout naming the other name,
// sync and spectrum files) stay. A symbolic link left dangling is still a movie name: its files
// stay, as nothing tells that it will not be pointed again.
TEST(SecondName, TheFoldersSharedFilesStayWhileAnotherMovieNameStays)
{
    enum class Change { remove, rename, moveAway };
    const struct {
        const char* other; // the second name
        bool symbolic;
        Change change;
        std::vector<std::string> ownAfter; // take1's files in the folder afterwards
    } cases[] = {
        {"copy.avi", false, Change::remove, {}},
        {"latest.avi", true, Change::remove, {}},
        {"copy.avi", false, Change::rename, {"take2.avi", "take2.kvd"}},
        {"latest.avi", true, Change::rename, {"take2.avi", "take2.kvd"}},
        {"copy.avi", false, Change::moveAway, {}},
        {"latest.avi", true, Change::moveAway, {}},
    };
    const std::vector<std::string> shared{"DU920P.QLSPE", "DU920P_SYNC", "L.mtvl", "s.qlbin"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.other) + " change " + std::to_string(int(c.change)));
        qltest::TempFolder dir;
        ASSERT_EQ(ql::createFolder(dir.file("out")), S_OK);
        for (const char* name : {"take1.avi", "take1.kvd", "s.qlbin", "DU920P.QLSPE", "DU920P_SYNC"})
            put(dir.file(name), name);
        put(dir.file("L.mtvl"), fstest::layoutText(c.other));
        if (c.symbolic)
            std::filesystem::create_symlink("take1.avi", dir.file(c.other));
        else
            ASSERT_EQ(ql::linkFile(dir.file("take1.avi"), dir.file(c.other)), S_OK);

        const std::string take1 = dir.file("take1.avi");
        EXPECT_EQ(recordBoxes({}, [&] {
                      switch (c.change) {
                      case Change::remove: return qlavivb6DeleteMovieFile(0, take1.c_str());
                      case Change::rename: return qlavivb6RenameMovieFile(0, take1.c_str(), dir.file("take2.avi").c_str());
                      case Change::moveAway:
                          return qlavivb6RenameMovieFile(0, take1.c_str(), dir.file("out/take1.avi").c_str());
                      }
                      return 0;
                  }),
                  (Shown{1, {}, {}}));
        std::vector<std::string> expected = shared;
        expected.insert(expected.end(), c.ownAfter.begin(), c.ownAfter.end());
        expected.push_back(c.other);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(namesIn(dir.path()), expected);
        EXPECT_EQ(bytesOf(dir.file("L.mtvl")), fstest::layoutText(c.other));
        for (const char* name : {"s.qlbin", "DU920P.QLSPE", "DU920P_SYNC"})
            EXPECT_EQ(bytesOf(dir.file(name)), name);
        EXPECT_EQ(namesIn(dir.file("out")), c.change == Change::moveAway
                                                ? (std::vector<std::string>{"take1.avi", "take1.kvd"})
                                                : std::vector<std::string>{});
        if (!c.symbolic) {
            EXPECT_EQ(bytesOf(dir.file(c.other)), "take1.avi");
        }
    }
}

TEST(DeleteSet, AFolderThatStillHoldsSomethingIsNotOffered)
{
    qltest::TempFolder dir;
    put(dir.file("a.avi"));
    put(dir.file("readme"));
    EXPECT_EQ(recordBoxes({}, [&] { return qlavivb6DeleteMovieFile(0, dir.file("a.avi").c_str()); }),
              (Shown{1, {}, {}}));
    EXPECT_EQ(recordBoxes({}, [&] { return qlavivb6DeleteMovieFile(0, dir.file("a.avi").c_str()); }),
              (Shown{0, {302}, {0}}));
    EXPECT_EQ(recordBoxes({}, [&] { return qlavivb6DeleteMovieFile(0, dir.file("readme").c_str()); }),
              (Shown{0, {303}, {0}}));
    EXPECT_TRUE(exists(dir.file("readme")));
}

// A ".vxf" without CSV files cannot be deleted: the set refuses before its first file goes, as
// the delete of an old set that a rename would replace does.
TEST(DeleteSet, AnEditorsRefusalComesBeforeAnythingIsDeleted)
{
    qltest::TempFolder dir;
    for (const char* name : {"a.avi", "a.kvd", "a.vxf", "a.qlcomment", "b.avi"})
        put(dir.file(name), name);
    const std::vector<std::string> before = namesIn(dir.path());
    EXPECT_EQ(recordBoxes({}, [&] { return qlavivb6DeleteMovieFile(0, dir.file("a.avi").c_str()); }),
              (Shown{0, {302}, {0}}));
    EXPECT_EQ(namesIn(dir.path()), before);

    EXPECT_EQ(recordBoxes({}, [&] {
                  return qlavivb6RenameMovieFile(0, dir.file("b.avi").c_str(), dir.file("a.avi").c_str());
              }),
              (Shown{0, {302}, {0}}));
    EXPECT_EQ(namesIn(dir.path()), before);
}

// A high-rate recording: every picture of a large set follows the rename and goes with the
// delete, and the files that only look alike stay.
TEST(WholeSet, TwentyThousandPicturesAreRenamedAndDeletedToTheLast)
{
    constexpr int32_t kPictures = 20000;
    qltest::TempFolder dir;
    // 16 pixels wide: room for the 15 bits of every number.
    ASSERT_TRUE(qltest::writeMvPictures(dir.file("run"), 0, kPictures, ".bmp", 16, 4));
    put(dir.file("run.mv"), qltest::mvVersion3Text(16, 4, kPictures, "0.2", false, 0, 30, "00:00:00:00", 100000));
    ASSERT_TRUE(qltest::writeMvSound(dir.file("run.wav"), 200));
    const std::vector<std::string> others = {"other00001.bmp", "run000001.bmp", "run0001.bmp"}; // sorted
    for (const std::string& name : others)
        put(dir.file(name));

    EXPECT_EQ(recordBoxes({}, [&] {
                  return qlavivb6RenameMovieFile(0, dir.file("run.mv").c_str(), dir.file("shot.mv").c_str());
              }),
              (Shown{1, {}, {}}));
    std::vector<std::string> expected = others;
    for (int32_t n = 0; n < kPictures; ++n)
        expected.push_back(qltest::mvPictureName("shot", n));
    expected.insert(expected.end(), {"shot.mv", "shot.wav"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(dir.path()), expected);
    for (int32_t n : {0, 12345, kPictures - 1})
        EXPECT_EQ(qltest::mvPictureNumber(dir.file(qltest::mvPictureName("shot", n))), n);

    EXPECT_EQ(recordBoxes({}, [&] { return qlavivb6DeleteMovieFile(0, dir.file("shot.mv").c_str()); }),
              (Shown{1, {}, {}}));
    EXPECT_EQ(namesIn(dir.path()), others);
}
