// Sync text files: the rows a trim keeps by their time codes, the header it writes, and the
// files it leaves alone; alone, through the trim export's editor and through the sync export.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "avitools/edit_exports.h"
#include "avitools/edit_sync.h"
#include "avitools/sync_text.h"
#include "avitools/tests/fileset_fixture.h"
#include "platform/base/diagnostics.h"
#include "platform/kernel/files.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/fuse_mount.h"
#include "testsupport/link_at.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/qlvideo_fixture.h"
#include "testsupport/require_tool.h"
#include "testsupport/sync_text_writer.h"
#include "testsupport/tempfolder.h"

using namespace ql::avitools;
using fstest::bytesOf;
using fstest::exists;
using qltest::SyncTextRow;

namespace {

// Takes a by value so the rows of b can be appended to it and the result returned without touching
// the caller's vector.
std::vector<SyncTextRow> concat(std::vector<SyncTextRow> a, const std::vector<SyncTextRow>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Rows for every field of firstFrame..lastFrame at radix 30. The start time code is the first
// row's, and two extra header entries are added that a copy must keep.
qltest::SyncTextFixture fieldFile(long long firstFrame, long long lastFrame, const char* format = "ByFieldTimeCode")
{
    qltest::SyncTextFixture s;
    s.format = format;
    s.rows = qltest::fieldRows(firstFrame, lastFrame, 30);
    s.startTimeCode = s.rows.front().timeCode;
    s.extraHeader = {"測定=ひずみ", "チャンネル=3"};
    return s;
}

// A ".qlvideo" of 300 frames at 30 per second starting at startTimeCode, in dir.
std::string writeMovie(const qltest::TempFolder& dir, const std::u16string& startTimeCode)
{
    // A frame duration of 333333 in 100 ns units is 1/30 s. An empty startTimeCode gives a movie
    // without a time code of its own.
    qltest::QlvFixture f;
    f.frameCount = 300;
    f.frameDuration = 333333;
    f.startTimeCode = startTimeCode;
    EXPECT_TRUE(f.writeTo(dir.file("X.qlvideo")));
    return dir.file("X.qlvideo");
}

} // namespace

TEST(SyncTextTrim, KeepsTheRowsOfTheRangeWithBothFields)
{
    // Both spellings of the format name are accepted and written back unchanged.
    for (const char* format : {"ByFieldTimeCode", "ByFiledTimeCode"}) {
        SCOPED_TRACE(format);
        qltest::TempFolder dir;
        ASSERT_TRUE(qltest::writeSyncText(dir.file("s.txt"), fieldFile(0, 90, format)));
        // The fields of SyncTrimRange are the start, the end, the radix and the rebase flag. At
        // radix 30, 00:00:01:00..00:00:02:00 is frames 30..60, which keep their own times.
        ASSERT_EQ(TrimSyncFile(dir.file("s.txt"), dir.file("t.txt"), {"00:00:01:00", "00:00:02:00", 30, false}), S_OK);
        const std::vector<SyncTextRow> rows = qltest::readSyncRows(dir.file("t.txt"));
        EXPECT_EQ(rows, qltest::fieldRows(30, 60, 30));
        // 31 frames × 2 fields = 62 rows, the count the header must state.
        EXPECT_EQ(qltest::syncHeaderValue(dir.file("t.txt"), "データ数"), "62");
        EXPECT_EQ(qltest::syncHeaderValue(dir.file("t.txt"), "開始タイムコード"), "00:00:00:00:0")
            << "a copy that keeps its rows' times still starts at picture 0";
        // The other header lines are kept, each once.
        EXPECT_EQ(qltest::syncHeaderValue(dir.file("t.txt"), "測定"), "ひずみ");
        EXPECT_EQ(qltest::syncHeaderValue(dir.file("t.txt"), "データフォーマット"), format);
        const std::string bytes = bytesOf(dir.file("t.txt"));
        // No blank line and only one header section. Lines end in CRLF.
        EXPECT_EQ(bytes.find("\n\n"), std::string::npos);
        EXPECT_EQ(bytes.find("[Header Section]"), 0u);
        EXPECT_EQ(bytes.find("[Header Section]", 1), std::string::npos);
        EXPECT_NE(bytes.find("\r\n"), std::string::npos);
    }
}

TEST(SyncTextTrim, RebasedRowsStartAtZero)
{
    qltest::TempFolder dir;
    ASSERT_TRUE(qltest::writeSyncText(dir.file("s.txt"), fieldFile(10, 90)));
    // The file holds frames 10..90. The range is frames 30..39, which are rebased to frames 0..9.
    ASSERT_EQ(TrimSyncFile(dir.file("s.txt"), dir.file("t.txt"), {"00:00:01:00", "00:00:01:09", 30, true}), S_OK);
    std::vector<SyncTextRow> expected = qltest::fieldRows(0, 9, 30);
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i].value = qltest::fieldRows(30, 39, 30)[i].value; // the values as read
    EXPECT_EQ(qltest::readSyncRows(dir.file("t.txt")), expected);
    EXPECT_EQ(qltest::syncHeaderValue(dir.file("t.txt"), "開始タイムコード"), "00:00:00:00:0");
}

TEST(SyncTextTrim, ComparesTimesNumerically)
{
    struct Case {
        const char* name;
        qltest::SyncTextFixture fixture;
        SyncTrimRange range;
        std::vector<SyncTextRow> expected;
    };
    qltest::SyncTextFixture radix120;
    radix120.format = "ByTimeCode_HMSF";
    radix120.radix = 120;
    radix120.rows = qltest::frameRows(0, 359, 120);
    qltest::SyncTextFixture oe = fieldFile(0, 90);
    oe.rows = qltest::fieldRows(0, 90, 30, "oe");
    // Each case pins a point where comparing the time codes as text would pick the wrong rows.
    const Case cases[] = {
        // The limits come with two frame digits, the rows with three: "00:00:00:100" sorts before "00:00:00:90".
        {"3-digit frames", radix120, {"00:00:00:90", "00:00:01:10", 120, false}, qltest::frameRows(90, 130, 120)},
        // "e" sorts before "o": a text comparison loses the first field of the start and the second of the end.
        // The copy writes its fields as 0/1.
        {"o/e marks", oe, {"00:00:01:00", "00:00:01:05", 30, false}, qltest::fieldRows(30, 35, 30)},
        // Limits at a movie radix of 60 against rows at 30: 00:00:01:20 at 60 is frame 40 at 30, and
        // 00:00:01:31 at 60 ends with frame 45 at 30.
        {"movie radix differs from the file's", fieldFile(0, 90), {"00:00:01:20", "00:00:01:31", 60, false},
         qltest::fieldRows(40, 45, 30)},
        {"limits with their own fields", fieldFile(0, 90), {"00:00:01:00:1", "00:00:01:02:0", 30, false},
         concat({qltest::fieldRows(30, 30, 30)[1]}, concat(qltest::fieldRows(31, 31, 30), {qltest::fieldRows(32, 32, 30)[0]}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qltest::TempFolder dir;
        ASSERT_TRUE(qltest::writeSyncText(dir.file("s.txt"), c.fixture));
        ASSERT_EQ(TrimSyncFile(dir.file("s.txt"), dir.file("t.txt"), c.range), S_OK);
        EXPECT_EQ(qltest::readSyncRows(dir.file("t.txt")), c.expected);
    }
}

// Each of these must answer S_FALSE and leave no output file, without a radix to read frames by or
// with no row inside the range.
TEST(SyncTextTrim, WritesNothingWithoutARadixOrRows)
{
    qltest::SyncTextFixture noRadix;
    noRadix.format = "ByTimeCode_HMSF";
    noRadix.rows = qltest::frameRows(0, 90, 30);
    const struct {
        const char* name;
        qltest::SyncTextFixture fixture;
        SyncTrimRange range;
    } cases[] = {
        {"frames format without a radix", noRadix, {"00:00:01:00", "00:00:02:00", 30, false}},
        {"first row above the end", fieldFile(100, 120), {"00:00:01:00", "00:00:02:00", 30, false}},
        {"last row below the start", fieldFile(0, 20), {"00:00:01:00", "00:00:02:00", 30, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qltest::TempFolder dir;
        ASSERT_TRUE(qltest::writeSyncText(dir.file("s.txt"), c.fixture));
        EXPECT_EQ(TrimSyncFile(dir.file("s.txt"), dir.file("t.txt"), c.range), S_FALSE);
        EXPECT_FALSE(exists(dir.file("t.txt")));
    }
}

TEST(SyncTextTrim, NeverOverwritesAFileThatIsNotASyncFile)
{
    qltest::TempFolder dir;
    qltest::DebugRecorder reports;
    ASSERT_TRUE(qltest::writeSyncText(dir.file("notes.txt"), fieldFile(0, 90)));
    ASSERT_EQ(ql::createFolder(dir.file("out")), S_OK);
    fstest::put(dir.file("out/notes.txt"), "my notes");
    ASSERT_TRUE(qltest::writeSyncText(dir.file("out/old.txt"), fieldFile(0, 3)));
    const SyncTrimRange range{"00:00:01:00", "00:00:02:00", 30, false};
    // The target exists but is not a sync file, so the trim answers S_FALSE, leaves the bytes
    // alone and records a diagnostic report.
    EXPECT_EQ(TrimSyncFile(dir.file("notes.txt"), dir.file("out/notes.txt"), range), S_FALSE);
    EXPECT_EQ(bytesOf(dir.file("out/notes.txt")), "my notes");
    EXPECT_FALSE(reports.lines().empty());
    // An older sync file of the name is replaced.
    EXPECT_EQ(TrimSyncFile(dir.file("notes.txt"), dir.file("out/old.txt"), range), S_OK);
    // An existing sync file under the target name is replaced by the rows for frames 30..60.
    EXPECT_EQ(qltest::readSyncRows(dir.file("out/old.txt")), qltest::fieldRows(30, 60, 30));
}

TEST(SyncTextTrim, TrimmerSkipsItsOwnFolderAndOtherTexts)
{
    qltest::TempFolder dir;
    const std::string movie = writeMovie(dir, u"");
    ASSERT_TRUE(qltest::writeSyncText(dir.file("a.txt"), fieldFile(0, 90)));
    qltest::SyncTextFixture unknown = fieldFile(0, 90, "ByNothing");
    ASSERT_TRUE(qltest::writeSyncText(dir.file("b.txt"), unknown));
    fstest::put(dir.file("c.txt"), "plain text");
    cSyncDataTrimmer trimmer(movie);
    // Of the three texts beside the movie, only a.txt is collected. The unknown format and the
    // plain text are left out.
    EXPECT_EQ(trimmer.files(), std::vector<std::string>{dir.file("a.txt")});

    const std::string before = bytesOf(dir.file("a.txt"));
    ASSERT_EQ(ql::createFolder(dir.file("sub")), S_OK);
    // The movie's own folder, written with a trailing slash, a trailing backslash or through a
    // sub/.. detour, must be recognised each time, so a.txt keeps its bytes.
    for (const std::string& self : {dir.path(), dir.path() + "/", dir.path() + "\\", dir.file("sub/..")}) {
        trimmer.Trim(self, "00:00:01:00", "00:00:02:00");
        EXPECT_EQ(bytesOf(dir.file("a.txt")), before) << self;
    }
}

// The copy's name in the destination, as its writer (a transaction that replaces the name and
// follows only this user's links) reaches it: a hard link is replaced and keeps the other name's
// bytes; this user's link is followed, but never back into the movie's folder, where the whole
// trim is refused with nothing written; another user's link is replaced itself. The export
// answers 1 in every case.
TEST(SyncTextExport, TheCopyReachesItsNameAsItsWriterDoes)
{
    namespace fs = std::filesystem;
    using Kind = qltest::LinkKind;
    using Outcome = qltest::LinkOutcome;
    // to: from out/, a file of src/ or elsewhere/, or a free name
    const qltest::LinkCase cases[] = {
        {"a hard link of the source's file", Kind::hardLink, "../src/s.txt", Outcome::replaced},
        {"a hard link of a user's file", Kind::hardLink, "../elsewhere/e.txt", Outcome::replaced},
        {"our link to the source's file", Kind::ownLink, "../src/s.txt", Outcome::refused},
        {"our link to another text of the source's folder", Kind::ownLink, "../src/u.txt", Outcome::refused},
        {"our link to a free name in the source's folder", Kind::ownLink, "../src/zz.txt", Outcome::refused},
        {"our link to a user's file", Kind::ownLink, "../elsewhere/e.txt", Outcome::followed},
        {"our link to a free name elsewhere", Kind::ownLink, "../elsewhere/zz.txt", Outcome::followed},
        {"another user's link to the source's file", Kind::othersLink, "../src/s.txt", Outcome::replaced},
    };
    for (const qltest::LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh tree: src holds the movie, s.txt and u.txt, which has an unknown
        // format. elsewhere holds another sync file, and out is the destination.
        qltest::TempFolder dir;
        ASSERT_EQ(ql::createFolder(dir.file("src")), S_OK);
        qltest::QlvFixture f;
        f.frameCount = 300;
        f.frameDuration = 333333;
        ASSERT_TRUE(f.writeTo(dir.file("src/a.qlvideo")));
        ASSERT_TRUE(qltest::writeSyncText(dir.file("src/s.txt"), fieldFile(0, 90)));
        ASSERT_TRUE(qltest::writeSyncText(dir.file("src/u.txt"), fieldFile(0, 90, "ByNothing")));
        ASSERT_EQ(ql::createFolder(dir.file("out")), S_OK);
        ASSERT_EQ(ql::createFolder(dir.file("elsewhere")), S_OK);
        ASSERT_TRUE(qltest::writeSyncText(dir.file("elsewhere/e.txt"), fieldFile(0, 3)));
        const std::string name = dir.file("out/s.txt");
        const std::string linked = dir.file("out/") + c.to;
        // Places the case's link at out/s.txt pointing to c.to. linked is the same target seen
        // from the test.
        ASSERT_TRUE(qltest::makeLinkAt(name, c.to, c.kind));
        // Snapshots taken before both trims, so the checks after them see any change either trim
        // made.
        const qltest::FolderSnapshot source = qltest::folderSnapshot(dir.file("src"));
        const qltest::FolderSnapshot others = qltest::folderSnapshot(dir.file("elsewhere"));
        const qltest::FolderSnapshot out = qltest::folderSnapshot(dir.file("out"));

        qltest::DebugRecorder quiet;
        // The class trim and then the flat export run on the same tree, so the checks below see
        // the state after both. Only the class trim's HRESULT is kept.
        const HRESULT hr = cSyncDataTrimmer(dir.file("src/a.qlvideo")).Trim(dir.file("out"), "00:00:01:00", "00:00:01:04");
        EXPECT_EQ(qlavivb6TrimSyncDataFiles(dir.file("src/a.qlvideo").c_str(), dir.file("out").c_str(), "00:00:01:00",
                                            "00:00:01:04"),
                  1);
        // The source folder never changes, whatever the case.
        EXPECT_EQ(qltest::folderSnapshot(dir.file("src")), source);
        switch (c.outcome) {
        case Outcome::replaced:
            EXPECT_EQ(hr, S_OK);
            EXPECT_FALSE(fs::is_symlink(name));
            // 00:00:01:00..00:00:01:04 is frames 30..34, which gives 5 frames × 2 fields = 10
            // rows.
            EXPECT_EQ(qltest::readSyncRows(name).size(), 10u);
            EXPECT_EQ(qltest::folderSnapshot(dir.file("elsewhere")), others);
            break;
        case Outcome::followed:
            EXPECT_EQ(hr, S_OK);
            EXPECT_TRUE(fs::is_symlink(name));
            EXPECT_EQ(qltest::readSyncRows(linked).size(), 10u);
            break;
        case Outcome::refused:
            // Refused: the link stays, and neither out nor elsewhere changes.
            EXPECT_EQ(hr, E_ACCESSDENIED);
            EXPECT_TRUE(fs::is_symlink(name));
            EXPECT_EQ(qltest::folderSnapshot(dir.file("out")), out);
            EXPECT_EQ(qltest::folderSnapshot(dir.file("elsewhere")), others);
            break;
        }
    }
}

// "ソ" in CP932 ends in the byte 0x5C: no separator to cut off a folder's name on disk.
TEST(SyncTextExport, CutsIntoTheDestinationWithOrWithoutASeparator)
{
    // The loop variable copies each spelling. The byte strings are the ソ folder of the comment,
    // with and without a trailing slash.
    for (const std::string folder : {"out", "out/", "\x83\x5C", "\x83\x5C/"}) {
        SCOPED_TRACE(folder);
        qltest::TempFolder dir;
        const std::string movie = writeMovie(dir, u"");
        ASSERT_TRUE(qltest::writeSyncText(dir.file("s.txt"), fieldFile(0, 90)));
        const std::string out = dir.file(folder);
        ASSERT_EQ(ql::createFolder(out), S_OK);
        EXPECT_EQ(qlavivb6TrimSyncDataFiles(movie.c_str(), out.c_str(), "00:00:01:00", "00:00:01:04"), 1);
        // A movie without a time code of its own: the copy's rows count from zero.
        std::vector<SyncTextRow> rows = qltest::readSyncRows(out + "/s.txt");
        ASSERT_EQ(rows.size(), 10u);
        // The rows keep the values of frames 30 and 34 while their time codes restart at frame 0.
        EXPECT_EQ(rows.front(), (SyncTextRow{"30.0", "00:00:00:00:0"}));
        EXPECT_EQ(rows.back(), (SyncTextRow{"34.5", "00:00:00:04:1"}));
    }
}

TEST(SyncTextExport, NullArgumentsAnswerZero)
{
    qltest::TempFolder dir;
    const std::string movie = writeMovie(dir, u"");
    ASSERT_TRUE(qltest::writeSyncText(dir.file("s.txt"), fieldFile(0, 90)));
    const std::string out = dir.file("out");
    ASSERT_EQ(ql::createFolder(out), S_OK);
    // Each argument is null in turn, and each call answers 0 without writing s.txt.
    EXPECT_EQ(qlavivb6TrimSyncDataFiles(nullptr, out.c_str(), "00:00:01:00", "00:00:02:00"), 0);
    EXPECT_EQ(qlavivb6TrimSyncDataFiles(movie.c_str(), nullptr, "00:00:01:00", "00:00:02:00"), 0);
    EXPECT_EQ(qlavivb6TrimSyncDataFiles(movie.c_str(), out.c_str(), nullptr, "00:00:02:00"), 0);
    EXPECT_EQ(qlavivb6TrimSyncDataFiles(movie.c_str(), out.c_str(), "00:00:01:00", nullptr), 0);
    EXPECT_FALSE(exists(out + "/s.txt"));
}

TEST(SyncTextExport, TrimCopyFollowsTheMoviesTimeCode)
{
    const struct {
        const char* name;
        std::u16string movieStart;
        long long firstRowFrame; // the rows' first frame in the copy
        const char* start;       // the copy's "開始タイムコード"
    } cases[] = {
        {"no time code: rebased", u"", 0, "00:00:00:00:0"},
        {"at 01:00:00:00: row times kept", u"01:00:00:00", 108000 + 30, "00:00:00:00:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qltest::TempFolder dir;
        const std::string movie = writeMovie(dir, c.movieStart);
        // 01:00:00:00 at 30 per second is 3600 × 30 = 108000 frames. The rows are written from
        // that origin so they match the movie's own time line.
        const long long origin = c.movieStart.empty() ? 0 : 108000;
        ASSERT_TRUE(qltest::writeSyncText(dir.file("s.txt"), fieldFile(origin, origin + 90)));
        ASSERT_EQ(ql::createFolder(dir.file("out")), S_OK);
        ql::ScopedMessageBoxRecorder boxes;
        qltest::DebugRecorder quiet;
        // Every entry is set to 1, and the same array is passed for both flag arguments.
        int32_t flags[32];
        std::fill(std::begin(flags), std::end(flags), 1);
        ASSERT_EQ(qlavivb6TrimMovieFile2(0, movie.c_str(), dir.file("out/Y.qlvideo").c_str(), nullptr, 30, 39, flags,
                                         flags),
                  1);
        // The run must finish without showing a message box.
        EXPECT_TRUE(boxes->shown().empty());
        // The movie is cut at frames 30..39. Without a time code the rows are rebased to 0..9, and
        // with one they keep 108030..108039. Either way the values are those of the source's
        // frames 30..39.
        std::vector<SyncTextRow> expected = qltest::fieldRows(c.firstRowFrame, c.firstRowFrame + 9, 30);
        const std::vector<SyncTextRow> source = qltest::fieldRows(origin + 30, origin + 39, 30);
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i].value = source[i].value;
        EXPECT_EQ(qltest::readSyncRows(dir.file("out/s.txt")), expected);
        EXPECT_EQ(qltest::syncHeaderValue(dir.file("out/s.txt"), "開始タイムコード"), c.start);
    }
}

// An MV set's frames are found in its own time line: file n lies n intervals after the start
// (pictures are fields in the field modes), or, in a discontinuous field set, files come in pairs of
// neighbouring fields, one pair per interval. Rows keep their times.
TEST(SyncTextExport, TrimCopyOfAnMvSetFollowsItsFieldsAndInterval)
{
    const struct {
        const char* name;
        const char* info;           // the information file, lines split at '|'
        long long first, last;      // the frames cut
        long long fromPicture;      // the rows kept: pictures (fields, or frames for a frame set)
        long long toPicture;
        const char* start;          // the copy's "開始タイムコード"
    } cases[] = {
        {"odd field: every other field", "[BitmapInfomation]|BitmapSize_X=8|BitmapSize_Y=4|BitmapStartNumber=0|"
         "BitmapEndNumber=9|[TimeInfomation]|FrameFieldMode=odd-field|StartTimeCode=00:00:01:05|IntervalTimeCode=00:00:00:01",
         2, 4, 74, 78, "00:00:00:00:0"},
        {"both fields: every field", "[BitmapInfomation]|BitmapStartNumber=0|BitmapEndNumber=9|[TimeInfomation]|"
         "FrameFieldMode=BOTH-FIELD|StartTimeCode=00:00:01:05|IntervalTimeCode=00:00:00:01|FrameRate=30",
         2, 4, 72, 74, "00:00:00:00:0"},
        {"discontinuous: pairs of fields", "[BitmapInfomation]|BitmapStartNumber=0|BitmapEndNumber=9|[TimeInfomation]|"
         "FrameFieldMode=even-odd-field|StartTimeCode=00:00:01:00|IntervalTimeCode=00:00:00:02|FrameRate=30",
         2, 5, 65, 70, "00:00:00:00:0"},
        {"frames, interval 2, radix 25", "[Format Version]|FormatVersion=3|[Motion Information]|NumberOfPictureFile=11|"
         "Duration=2.1|[Video Sampling Information]|PictureInterval=1|[TimeCode]|RadixOfFrame=25|StartTimeCode=00:00:01:00",
         2, 4, 29, 33, "00:00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qltest::TempFolder dir;
        std::string info = c.info;
        // Each '|' becomes CRLF. The search resumes at the inserted '\r', so no separator is
        // skipped.
        for (size_t at = info.find('|'); at != std::string::npos; at = info.find('|', at))
            info.replace(at, 1, "\r\n");
        ASSERT_TRUE(qltest::writeTextFile(dir.file("X.mv"), info + "\r\n"));
        // A start code of 11 characters, hh:mm:ss:ff, marks the frame-set case. The field cases
        // use a trailing field digit.
        const bool frames = std::string(c.start).size() == 11;
        qltest::SyncTextFixture file;
        long long origin; // the picture of the file's first row
        if (frames) {
            file.format = "ByTimeCode_HMSF";
            file.radix = 25;
            file.rows = qltest::frameRows(20, 60, 25);
            origin = 20;
        } else {
            file.rows = qltest::fieldRows(30, 60, 30);
            // The field rows start at frame 30 field 0, which is picture 60, and the frame rows
            // start at frame 20, which is picture 20.
            origin = 60;
        }
        file.startTimeCode = file.rows.front().timeCode;
        ASSERT_TRUE(qltest::writeSyncText(dir.file("s.txt"), file));
        ASSERT_EQ(ql::createFolder(dir.file("out")), S_OK);

        EXPECT_EQ(cEditSyncT(dir.file("X.mv")).TrimCopy(dir.file("out/Y.mv"), c.first, c.last), S_OK);
        // Pictures are turned into row offsets from origin. In the odd-field case, pictures 74..78
        // are rows 14..18, five rows.
        const std::vector<SyncTextRow> expected(file.rows.begin() + (c.fromPicture - origin),
                                                file.rows.begin() + (c.toPicture - origin + 1));
        EXPECT_EQ(qltest::readSyncRows(dir.file("out/s.txt")), expected);
        EXPECT_EQ(qltest::syncHeaderValue(dir.file("out/s.txt"), "開始タイムコード"), c.start);
    }
}

// A copy lost on a share that reports failed writes only at close fails the trim-copy that
// carries the sync file, which answered success without it before, and leaves nothing behind.
TEST(SyncTextExport, ACopyLostOnAShareFailsTheTrimCopy)
{
    qltest::ShareBehaviour lossy;
    // Writes to names containing ".qltmp." or "s.txt" fail only when the file is closed.
    lossy.lateWriteErrors = {".qltmp.", "s.txt"};
    qltest::FuseMount share(lossy);
    // The test depends on the FUSE share and cannot run without it.
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    qltest::TempFolder dir;
    ASSERT_TRUE(qltest::writeTextFile(dir.file("X.mv"), "[BitmapInfomation]\r\nBitmapStartNumber=0\r\n"
                                                        "BitmapEndNumber=9\r\n[TimeInfomation]\r\n"
                                                        "FrameFieldMode=BOTH-FIELD\r\nStartTimeCode=00:00:01:05\r\n"
                                                        "IntervalTimeCode=00:00:00:01\r\nFrameRate=30\r\n"));
    ASSERT_TRUE(qltest::writeSyncText(dir.file("s.txt"), fieldFile(30, 60)));
    const std::string out = share.file("out");
    ASSERT_EQ(ql::createFolder(out), S_OK);
    ql::ScopedMessageBoxRecorder boxes;
    qltest::DebugRecorder quiet;
    // The trim-copy must answer 0 and show exactly one message box, with string id 307. The
    // share's out folder must end empty.
    EXPECT_EQ(qlavivb6TrimDataFile(0, dir.file("X.mv").c_str(), (out + "/Y.mv").c_str(), 2, 4), 0);
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(fstest::stringIdOf(boxes->shown().front().text), 307);
    EXPECT_EQ(qltest::folderSnapshot(out), qltest::FolderSnapshot{});
}

TEST(SyncTextExport, EditorRefusesBadRangesAndMoviesWithoutDuration)
{
    qltest::TempFolder dir;
    ASSERT_TRUE(qltest::writeSyncText(dir.file("s.txt"), fieldFile(0, 90)));
    fstest::put(dir.file("X.avi"), "not a movie");
    cEditSyncT editor(dir.file("X.avi"));
    // CanTrimCopy answers S_OK even though X.avi is not a movie. Only TrimCopy reads the file.
    EXPECT_EQ(editor.CanTrimCopy(), S_OK);
    // A negative first frame or a first frame above the last is refused with E_INVALIDARG. A valid
    // range fails with E_FAIL once the file turns out not to be a movie.
    EXPECT_EQ(editor.TrimCopy(dir.file("out/Y.avi"), -1, 2), E_INVALIDARG);
    EXPECT_EQ(editor.TrimCopy(dir.file("out/Y.avi"), 3, 2), E_INVALIDARG);
    EXPECT_EQ(editor.TrimCopy(dir.file("out/Y.avi"), 0, 2), E_FAIL);
}

TEST(SyncTextExport, AviWithoutTimeCodeCountsFromZero)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    qltest::TempFolder dir;
    qltest::FixtureSpec fixture;
    fixture.codec = "rawvideo";
    fixture.pixFmt = "bgr24";
    fixture.frames = 60;
    fixture.rate = "30";
    ASSERT_TRUE(qltest::writeFixtureAvi(dir.file("X.avi"), fixture).ok());
    ASSERT_TRUE(qltest::writeSyncText(dir.file("s.txt"), fieldFile(0, 59)));
    ASSERT_EQ(ql::createFolder(dir.file("out")), S_OK);
    cEditSyncT editor(dir.file("X.avi"));
    // Frames 30..31 of an AVI with no time code give 2 frames × 2 fields = 4 rows, counted from
    // 00:00:00:00.
    ASSERT_EQ(editor.TrimCopy(dir.file("out/Y.avi"), 30, 31), S_OK);
    const std::vector<SyncTextRow> rows = qltest::readSyncRows(dir.file("out/s.txt"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows.front(), (SyncTextRow{"30.0", "00:00:00:00:0"}));
    EXPECT_EQ(rows.back(), (SyncTextRow{"31.5", "00:00:00:01:1"}));
}

TEST(SyncTextTrim, LongLinesAndManyFilesAreKeptWhole)
{
    qltest::TempFolder dir;
    const std::string movie = writeMovie(dir, u"");
    qltest::SyncTextFixture s = fieldFile(0, 90);
    s.extraHeader.push_back("コメント=" + std::string(3000, 'c'));
    // Row 61 is field 1 of frame 30, the second row inside the one-frame range below.
    s.rows[61].value = std::string(2000, '7');
    ASSERT_TRUE(qltest::writeSyncText(dir.file("long.txt"), s));
    // More files than a fixed table of names would hold.
    for (int i = 0; i < 1100; ++i)
        ASSERT_TRUE(qltest::writeSyncText(dir.file("f" + std::to_string(i) + ".txt"), fieldFile(29, 31)));
    ASSERT_EQ(ql::createFolder(dir.file("out")), S_OK);
    // A range of a single frame, 00:00:01:00, is frame 30, so each copy has 2 rows. The
    // 3000-character header value and the 2000-character row value must survive whole.
    EXPECT_EQ(qlavivb6TrimSyncDataFiles(movie.c_str(), dir.file("out").c_str(), "00:00:01:00", "00:00:01:00"), 1);
    EXPECT_EQ(qltest::syncHeaderValue(dir.file("out/long.txt"), "コメント"), std::string(3000, 'c'));
    const std::vector<SyncTextRow> rows = qltest::readSyncRows(dir.file("out/long.txt"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].value, std::string(2000, '7'));
    EXPECT_EQ(qltest::readSyncRows(dir.file("out/f1099.txt")).size(), 2u);
}
