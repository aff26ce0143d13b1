// The file set of a movie: which editors it holds and in which order, the listing of its inputs,
// the survey of a target folder, name clashes and the file primitives.
#include <gtest/gtest.h>

#include <typeinfo>

#include "avitools/edit_attachments.h"
#include "avitools/edit_movies.h"
#include "avitools/edit_sync.h"
#include "avitools/file_ops.h"
#include "avitools/file_set.h"
#include "avitools/tests/fileset_fixture.h"
#include "testsupport/debug_recorder.h"

using namespace ql::avitools;
using fstest::put;

namespace {

std::vector<std::string> editorKinds(const cMovieFileSet& set)
{
    std::vector<std::string> kinds;
    for (const auto& editor : set.editors()) {
        const iFileEdit& e = *editor;
        if (dynamic_cast<const cEditAVI*>(&e)) kinds.push_back("AVI");
        else if (dynamic_cast<const cEditMV*>(&e)) kinds.push_back("MV");
        else if (dynamic_cast<const cEditCM8*>(&e)) kinds.push_back("CM8");
        else if (dynamic_cast<const cEdit_qlVideo*>(&e)) kinds.push_back("qlVideo");
        else if (dynamic_cast<const cEditKVD2D*>(&e)) kinds.push_back("KVD2D");
        else if (dynamic_cast<const cEditVXF2D*>(&e)) kinds.push_back("VXF2D");
        else if (dynamic_cast<const cEditQLSPE*>(&e)) kinds.push_back("QLSPE");
        else if (dynamic_cast<const cEditComment*>(&e)) kinds.push_back("Comment");
        else if (dynamic_cast<const cEditSyncT*>(&e)) kinds.push_back("SyncT");
        else if (dynamic_cast<const cEditSyncB*>(&e)) kinds.push_back("SyncB");
        else if (dynamic_cast<const cEditSyncLayout*>(&e)) kinds.push_back("SyncLayout");
        else kinds.push_back(typeid(e).name());
    }
    return kinds;
}

using Kinds = std::vector<std::string>;

} // namespace

// Two runs of Collect on one folder. The first block closes its set before more files are added,
// so each set sees only the files present when it is built. Files of another base, here b.avi and
// b.kvd, are never taken in, while A.KVD is found in spite of its case.
TEST(FileSet, CollectsTheEditorsInProcessingOrderAndListsTheInputsOnce)
{
    qltest::TempFolder dir;
    for (const char* name : {"a.avi", "A.KVD", "a.qlcomment", "aqlcomment", "b.avi", "b.kvd"})
        put(dir.file(name));
    {
        cMovieFileSet set(dir.file("a.avi"));
        ASSERT_TRUE(set.Collect());
        // Both a.qlcomment and aqlcomment give a Comment editor, so a comment file matches with or
        // without the dot after the base.
        EXPECT_EQ(editorKinds(set), (Kinds{"AVI", "KVD2D", "Comment", "Comment"}));
    }

    put(dir.file("a.vxf"));
    put(dir.file("DU920P.QLSPE"));
    put(dir.file("sync.txt"), fstest::syncText());
    put(dir.file("x.qlbin"));
    put(dir.file("y.mtvl"), fstest::layoutText("a.avi"));
    // Records the debug output written while the second set collects, so the listing of inputs can
    // be compared byte for byte.
    qltest::DebugRecorder debug;
    cMovieFileSet set(dir.file("a.avi"));
    ASSERT_TRUE(set.Collect());
    // The editors come in a fixed kind order, not in name order: the movie, then its side files,
    // then comments, then the text, binary and layout sync files.
    EXPECT_EQ(editorKinds(set),
              (Kinds{"AVI", "KVD2D", "VXF2D", "QLSPE", "Comment", "Comment", "SyncT", "SyncB", "SyncLayout"}));

    // The expected inputs are in case-insensitive name order, with each file once: A.KVD sorts
    // after a.avi, and a.vxf before aqlcomment because '.' sorts below 'q'.
    const std::vector<std::string> expected = {dir.file("a.avi"),        dir.file("A.KVD"),    dir.file("a.qlcomment"),
                                               dir.file("a.vxf"),        dir.file("aqlcomment"), dir.file("DU920P.QLSPE"),
                                               dir.file("sync.txt"),     dir.file("x.qlbin"),  dir.file("y.mtvl")};
    EXPECT_EQ(set.inputs(), expected);
    // The recorded output must be exactly one heading line followed by each input path, each line
    // ended by CRLF, in the same order as inputs().
    std::string listing = "処理対象となる入力ファイルの一覧\r\n";
    for (const std::string& name : expected)
        listing += name + "\r\n";
    std::string shown;
    for (const std::string& line : debug.lines())
        shown += line;
    EXPECT_EQ(shown, listing);
    // FindInput matches an extension regardless of case, and answers an empty string when no input
    // has it.
    EXPECT_EQ(set.FindInput("VXF"), dir.file("a.vxf"));
    EXPECT_EQ(set.FindInput("mv"), "");
}

// A text file is a sync file only by its content. The section name may differ in case, and spaces
// and quotes around the value are accepted, but the value must be exactly ZEPTRA in upper case.
// The texts are converted to CP932 before writing, and the upper-case .TXT extension is still
// read.
TEST(FileSet, OnlyZeptraTextFilesAreSyncFiles)
{
    struct Case {
        const char* text;
        bool sync;
    } cases[] = {
        {"[Header Section]\r\n識別=ZEPTRA\r\n", true},
        {"[header section]\n識別 = \"ZEPTRA\"\n", true},
        {"[Header Section]\r\n識別=ZEPTRA2\r\n", false},
        {"[Header Section]\r\n識別=zeptra\r\n", false},
        {"[Other]\r\n識別=ZEPTRA\r\n", false},
        {"just some notes", false},
    };
    for (const Case& c : cases) {
        qltest::TempFolder dir;
        put(dir.file("a.avi"));
        put(dir.file("notes.TXT"), ql::utf8ToCp932(c.text));
        cMovieFileSet set(dir.file("a.avi"));
        ASSERT_TRUE(set.Collect());
        EXPECT_EQ(editorKinds(set), c.sync ? (Kinds{"AVI", "SyncT"}) : (Kinds{"AVI"})) << c.text;
    }
}

// None of the movie files is written, so Collect picks the editor from the extension alone,
// ignoring case. Collecting from a .txt fails and leaves no editors, not even for the m.kvd beside
// it.
TEST(FileSet, ChoosesTheMovieEditorByExtensionAndRefusesOtherFiles)
{
    struct Case {
        const char* name;
        const char* kind;
    } cases[] = {{"m.AVI", "AVI"}, {"m.Mv", "MV"}, {"m.cm8", "CM8"}, {"m.QLVideo", "qlVideo"}};
    qltest::TempFolder dir;
    for (const Case& c : cases) {
        cMovieFileSet set(dir.file(c.name));
        ASSERT_TRUE(set.Collect());
        EXPECT_EQ(editorKinds(set), (Kinds{c.kind}));
    }
    put(dir.file("m.kvd"));
    cMovieFileSet other(dir.file("m.txt"));
    EXPECT_FALSE(other.Collect());
    EXPECT_TRUE(other.editors().empty());
}

// For an AVI set every flag follows its array entry being nonzero, including the high index 31.
// The MV editor accepts disabling stream 0 but refuses enabling video 1 and disabling audio 1.
TEST(FileSet, StreamFlagsStopAtTheFirstIndexTheEditorRefuses)
{
    qltest::TempFolder dir;
    int32_t video[33] = {};
    int32_t audio[33] = {};
    video[1] = video[31] = 5;
    audio[2] = 1;
    cMovieFileSet avi(dir.file("m.avi"));
    ASSERT_TRUE(avi.Collect());
    avi.SetStreamFlags(video, audio);
    const auto& flags = dynamic_cast<const cEditAVI&>(*avi.editors()[0]);
    for (int i = 0; i < kMaxStreams; ++i) {
        EXPECT_EQ(flags.videoFlag(i), video[i] != 0) << i;
        EXPECT_EQ(flags.audioFlag(i), audio[i] != 0) << i;
    }

    cEditMV mv(dir.file("m.mv"));
    EXPECT_FALSE(mv.EnableVideoStream(1));
    EXPECT_FALSE(mv.DisableAudioStream(1));
    EXPECT_TRUE(mv.DisableVideoStream(0));

    // The CM8 editor keeps no flags: only EnableVideoStream answers true, so both loops end early.
    cEditCM8 cm8(dir.file("m.cm8"));
    EXPECT_TRUE(cm8.EnableVideoStream(7));
    EXPECT_FALSE(cm8.DisableVideoStream(0));
    EXPECT_FALSE(cm8.EnableAudioStream(0));
    EXPECT_FALSE(cm8.DisableAudioStream(0));
    // SetStreamFlags on the CM8 set, once with arrays and once with null pointers, must return
    // without touching the editor list.
    cMovieFileSet set(dir.file("m.cm8"));
    ASSERT_TRUE(set.Collect());
    set.SetStreamFlags(video, audio);
    set.SetStreamFlags(nullptr, nullptr);
    EXPECT_EQ(set.editors().size(), 1u);
}

// RenameAll itself refuses a taken new name, a dangling link included, before anything moves.
TEST(FileSet, RenameAllRefusesATakenNewNameBeforeAnythingMoves)
{
    qltest::TempFolder dir;
    qltest::DebugRecorder quiet;
    for (const char* name : {"a.avi", "a.kvd", "a.qlcomment"})
        put(dir.file(name));
    // A symbolic link to a missing target makes e.qlcomment a taken name even though no file is
    // reached through it.
    ASSERT_EQ(::symlink("gone", dir.file("e.qlcomment").c_str()), 0);
    cMovieFileSet set(dir.file("a.avi"));
    ASSERT_TRUE(set.Collect());
    // RenameMoves plans the moves for the new name, and FirstTakenName picks the first destination
    // already present: the comment file's, not the movie's.
    EXPECT_EQ(FirstTakenName(set.RenameMoves(dir.file("e.avi"))), dir.file("e.qlcomment"));
    EXPECT_EQ(set.RenameAll(dir.file("e.avi")), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
    // After the refused rename every source file is still in place, and no new movie name was
    // created.
    for (const char* name : {"a.avi", "a.kvd", "a.qlcomment"})
        EXPECT_TRUE(fstest::exists(dir.file(name))) << name;
    EXPECT_FALSE(PathTaken(dir.file("e.avi")));
}

// Only a.kvd and a layout naming a.avi exist; the movie file itself is never written. Dropping the
// movie editor keeps the KVD2D and SyncLayout editors in their order.
TEST(FileSet, DropMovieEditorLeavesSideAndSyncFiles)
{
    qltest::TempFolder dir;
    put(dir.file("a.kvd"));
    put(dir.file("l.mtavi"), fstest::layoutText("a.avi"));
    cMovieFileSet set(dir.file("a.avi"));
    ASSERT_TRUE(set.Collect());
    set.DropMovieEditor();
    EXPECT_EQ(editorKinds(set), (Kinds{"KVD2D", "SyncLayout"}));
}

// The cases cover both backslash and slash paths, a letter after the digits, a six-digit number
// and a name with no extension.
TEST(FileNames, EndsInFrameNumber)
{
    struct Case {
        const char* path;
        bool numbered;
    } cases[] = {
        {"D:\\v\\clip00012.bmp", true}, {"/v/clip00012.bmp", true}, {"clip0012a.bmp", false},
        {"D:\\v\\clip0012a.bmp", false}, {"/v/12.csv", false},      {"D:\\v\\12.csv", false},
        {"12.csv", true},               {"clip123456.bmp", true},   {"clip", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EndsInFrameNumber(c.path), c.numbered) << c.path;
}

// The base and extension are compared regardless of case ("a00017.BMP" gives 17). The number must
// be exactly five digits: four or six digits give no number. A different base or extension, or
// extra characters between base and digits, also give none.
TEST(FileNames, NumberedNamesAreALiteralBaseAndExactlyFiveDigits)
{
    struct Case {
        const char* name;
        int number; // -1: not numbered
    } cases[] = {
        {"A00017.bmp", 17}, {"a00017.BMP", 17}, {"A12345.bmp", 12345}, {"A12x45.bmp", -1},
        {"A0001.bmp", -1},  {"A000017.bmp", -1}, {"B00017.bmp", -1},   {"A00017.csv", -1},
        {"A[0]00017.bmp", -1},
    };
    for (const Case& c : cases) {
        const std::optional<int> n = NumberedName(c.name, "A", "bmp");
        EXPECT_EQ(n.value_or(-1), c.number) << c.name;
    }
    // A base holding pattern characters is compared literally.
    EXPECT_EQ(NumberedName("a*b00003.bmp", "a*b", "bmp").value_or(-1), 3);
    EXPECT_FALSE(NumberedName("axxb00003.bmp", "a*b", "bmp"));
}

// Whose side file and numbered files are whose when names differ only in case: the movie's own
// spelling always; another spelling only when no other movie's base differs from the movie's just
// in case (that file may be the other's).
TEST(FileNames, SideFilesOfCaseTwinsStayTheirOwn)
{
    struct Case {
        const char* name;
        std::vector<const char*> files;
        const char* movie;
        // An empty string stands for "no side file expected", checked at the EXPECT below through
        // *c.kvd.
        const char* kvd;              // the movie's ".kvd", "" for none
        std::vector<const char*> csv; // its numbered CSV files in number order
    } cases[] = {
        {"exact spelling", {"run.avi", "run.kvd", "RUN.KVD", "run00001.csv"}, "run.avi", "run.kvd", {"run00001.csv"}},
        {"own base, extension in another case", {"run.avi", "run.KVD", "RUN.kvd"}, "run.avi", "run.KVD", {}},
        {"another case without a twin", {"run.avi", "RUN.KVD", "RUN00001.CSV", "run00002.csv"}, "run.avi", "RUN.KVD",
         {"RUN00001.CSV", "run00002.csv"}},
        {"the twin's spelling", {"run.avi", "Run.mv", "Run.kvd", "Run00001.csv"}, "run.avi", "", {}},
        {"per number the own spelling", {"run.avi", "Run.avi", "Run00001.csv", "run00001.csv", "Run00002.csv"},
         "run.avi", "", {"run00001.csv"}},
        {"a third spelling beside twins", {"run.avi", "Run.qlvideo", "RUN.kvd", "RUN00001.csv"}, "Run.qlvideo", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qltest::TempFolder dir;
        for (const char* file : c.files)
            put(dir.file(file));
        const std::optional<std::string> kvd = FindSideFile(dir.file(c.movie), ".kvd");
        EXPECT_EQ(kvd.value_or(""), *c.kvd ? dir.file(c.kvd) : "");
        std::vector<std::string> csv;
        // ListNumberedFiles answers a map from number to path, so this loop yields the paths in
        // number order.
        for (const auto& [n, path] : ListNumberedFiles(dir.path(), BaseName(c.movie), "csv"))
            csv.push_back(path);
        std::vector<std::string> expected;
        for (const char* name : c.csv)
            expected.push_back(dir.file(name));
        EXPECT_EQ(csv, expected);
    }
}

// The same look-ups answered from one listing of the folder give the folder's answers: a side
// file in another case is found from it, an exact name that is a folder is passed over, a link to
// nothing is an entry, and a listing of another folder is never used.
TEST(FileNames, OneListingAnswersAsTheFolderDoes)
{
    struct Case {
        const char* name;
        std::vector<const char*> files; // "x/": a folder, "x>": a link to nothing
        const char* movie;
        const char* kvd;
        std::vector<const char*> csv;
    } cases[] = {
        {"another case without a twin", {"run.avi", "RUN.KVD", "RUN00001.CSV", "run00002.csv"}, "run.avi", "RUN.KVD",
         {"RUN00001.CSV", "run00002.csv"}},
        {"the twin's spelling", {"run.avi", "Run.mv", "Run.kvd", "Run00001.csv"}, "run.avi", "", {}},
        {"per number the own spelling", {"run.avi", "Run.avi", "Run00001.csv", "run00001.csv", "Run00002.csv"},
         "run.avi", "", {"run00001.csv"}},
        {"the exact name a folder", {"run.avi", "run.kvd/", "RUN.KVD", "run00001.csv/"}, "run.avi", "RUN.KVD", {}},
        {"the exact name a link to nothing", {"run.avi", "run.kvd>", "RUN.KVD"}, "run.avi", "run.kvd", {}},
        {"nothing of the movie", {"run.avi", "other.kvd", "other00001.csv"}, "run.avi", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qltest::TempFolder dir;
        for (std::string_view file : c.files) {
            // Strips a trailing '/' or '>' marker; find_first_of gives npos for a plain name, and
            // substr then keeps all of it.
            const std::string path = dir.file(std::string(file.substr(0, file.find_first_of("/>"))));
            if (file.ends_with('/'))
                ASSERT_EQ(ql::createFolder(path), S_OK);
            else if (file.ends_with('>'))
                ASSERT_EQ(::symlink("gone", path.c_str()), 0);
            else
                put(path);
        }
        // Take fills the listing from the folder, and Of must return a listing for that same
        // folder before it is used for look-ups.
        FolderListing listing(dir.path());
        listing.Take();
        ASSERT_NE(listing.Of(dir.path()), nullptr);
        const std::string movie = dir.file(c.movie);
        const std::optional<std::string> kvd = FindSideFile(movie, ".kvd", &listing);
        // Each answer from the listing must equal the one from a fresh look at the folder.
        EXPECT_EQ(kvd, FindSideFile(movie, ".kvd"));
        EXPECT_EQ(kvd.value_or(""), *c.kvd ? dir.file(c.kvd) : "");
        const std::map<int, std::string> csv = ListNumberedFiles(dir.path(), BaseName(movie), "csv", &listing);
        EXPECT_EQ(csv, ListNumberedFiles(dir.path(), BaseName(movie), "csv"));
        std::vector<std::string> paths, expected;
        for (const auto& [n, path] : csv)
            paths.push_back(path);
        for (const char* name : c.csv)
            expected.push_back(dir.file(name));
        EXPECT_EQ(paths, expected);
    }

    // The listing is taken of an empty folder but the look-up is in another folder, so the answer
    // must still come from that folder and find run.kvd.
    qltest::TempFolder empty, other;
    put(other.file("run.kvd"));
    FolderListing listing(empty.path());
    listing.Take();
    EXPECT_EQ(FindSideFile(other.file("run.avi"), ".kvd", &listing), other.file("run.kvd"));
}

// A folder holding only a .qlvideo counts as having a movie only when any is asked with true. A
// .txt without the tag is not counted as a sync file.
TEST(FolderSurvey, CountsMoviesAndSyncFilesButNotQlvideoMovies)
{
    qltest::TempFolder dir;
    put(dir.file("v.qlvideo"));
    put(dir.file("notes.txt"), "no tag");
    cFolderSurvey survey;
    survey.Scan(dir.file("new.avi"));
    EXPECT_EQ(survey.m_folder, dir.path());
    EXPECT_FALSE(survey.m_movies.any(false));
    EXPECT_TRUE(survey.m_movies.any(true));
    EXPECT_FALSE(survey.m_sync.any());

    for (const char* name : {"a.AVI", "b.mv", "c.Cm8", "s.txt", "b.QLBIN", "l.mtvl", "l2.MTAVI"})
        put(dir.file(name), std::string_view(name) == "s.txt" ? fstest::syncText() : "x");
    // Scanning the same survey again reflects the new files. Extensions are matched regardless of
    // case, and the two layout files count by extension even though their content is just "x".
    survey.Scan(dir.file("new.avi"));
    EXPECT_EQ(survey.m_movies.avi.size() + survey.m_movies.mv.size() + survey.m_movies.cm8.size(), 3u);
    EXPECT_EQ(survey.m_sync.text, std::vector<std::string>{dir.file("s.txt")});
    EXPECT_EQ(survey.m_sync.binary.size(), 1u);
    EXPECT_EQ(survey.m_sync.layout.size(), 2u);
}

// IsWritable must leave the folder empty after its check, and reports false when the target's
// folder does not exist.
TEST(FolderSurvey, IsWritableLeavesNoProbeBehind)
{
    qltest::TempFolder dir;
    cFolderSurvey survey;
    survey.Scan(dir.file("new.avi"));
    EXPECT_TRUE(survey.IsWritable());
    EXPECT_TRUE(FolderFiles(dir.path()).empty());
    survey.Scan(dir.file("missing/new.avi"));
    EXPECT_FALSE(survey.IsWritable());
}

// For Mv targets an existing .mv starting with the base clashes in any case, and so does a
// five-digit numbered .bmp of the base. A .vxf or a non-numbered name does not. For Vxf targets
// the base's .vxf and its numbered CSV files clash, while other bases do not.
TEST(FolderSurvey, NameClashes)
{
    struct Case {
        const char* existing;
        const char* target;
        ClashKind kind;
        bool clash;
    } cases[] = {
        {"clip2.mv", "clip.mv", ClashKind::Mv, true},
        {"CLIP2.MV", "clip.mv", ClashKind::Mv, true},
        {"clip00017.bmp", "clip.mv", ClashKind::Mv, true},
        {"clipx.bmp", "clip.mv", ClashKind::Mv, false},
        {"other.mv", "clip.mv", ClashKind::Mv, false},
        {"clip2.vxf", "clip.mv", ClashKind::Mv, false},
        {"b.vxf", "b.avi", ClashKind::Vxf, true},
        {"b00001.csv", "b.avi", ClashKind::Vxf, true},
        {"bx.csv", "b.avi", ClashKind::Vxf, false},
        {"c00001.csv", "b.avi", ClashKind::Vxf, false},
    };
    for (const Case& c : cases) {
        qltest::TempFolder dir;
        put(dir.file(c.existing));
        cFolderSurvey survey;
        survey.Scan(dir.file(c.target));
        EXPECT_EQ(HasNameClash(survey, dir.file(c.target), c.kind), c.clash) << c.existing << " / " << c.target;
        // The files of the set that the new one replaces never clash.
        EXPECT_FALSE(HasNameClash(survey, dir.file(c.target), c.kind, {dir.file(c.existing)})) << c.existing;
    }
}

// The target is the first argument and the source the second. A shorter source must replace a
// longer target completely, leaving no old tail.
TEST(FilePrimitives, CopyReplacesThroughATemporaryFileAndNeverOntoItself)
{
    qltest::TempFolder dir;
    put(dir.file("s"), "source");
    put(dir.file("t"), "old target, longer");
    EXPECT_EQ(ForceCopyFile(dir.file("t"), dir.file("s")), S_OK);
    EXPECT_EQ(fstest::bytesOf(dir.file("t")), "source");
    EXPECT_EQ(ForceCopyFile(dir.file("s"), dir.file("s")), E_INVALIDARG);
    EXPECT_EQ(fstest::bytesOf(dir.file("s")), "source");
    // A hard link names the same file as s, so copying s onto it is refused like copying s onto
    // itself.
    ASSERT_EQ(ql::linkFile(dir.file("s"), dir.file("hard")), S_OK);
    EXPECT_EQ(ForceCopyFile(dir.file("hard"), dir.file("s")), E_INVALIDARG);
    EXPECT_TRUE(FAILED(ForceCopyFile(dir.file("u"), dir.file("missing"))));
    EXPECT_EQ(FolderFiles(dir.path()).size(), 3u); // s, t, hard: no temporary file is left
}

// MovePath takes the destination first. It fails when the destination already exists, and the
// existing file then keeps its bytes.
TEST(FilePrimitives, MoveNeverReplacesAndDeleteAndRemoveReportFailures)
{
    qltest::TempFolder dir;
    put(dir.file("a"), "a");
    put(dir.file("b"), "b");
    EXPECT_TRUE(FAILED(MovePath(dir.file("b"), dir.file("a"))));
    EXPECT_EQ(fstest::bytesOf(dir.file("b")), "b");
    EXPECT_EQ(MovePath(dir.file("c"), dir.file("a")), S_OK);
    EXPECT_FALSE(fstest::exists(dir.file("a")));
    EXPECT_EQ(ForceDeleteFile(dir.file("c")), S_OK);
    EXPECT_TRUE(FAILED(ForceDeleteFile(dir.file("c"))));
    ASSERT_EQ(ql::createFolder(dir.file("sub")), S_OK);
    put(dir.file("sub/f"));
    // A folder that still holds a file cannot be removed; it can be once the file is deleted.
    EXPECT_TRUE(FAILED(ForceRemoveFolder(dir.file("sub"))));
    ASSERT_EQ(ForceDeleteFile(dir.file("sub/f")), S_OK);
    EXPECT_EQ(ForceRemoveFolder(dir.file("sub")), S_OK);
}

// An editor renamed on its own moves all of its files or none: a CSV file whose new name is taken
// stops the rename, the files moved before it go back, and the failure is answered.
TEST(FilePrimitives, AnEditorsRenameTakesItsMovesBackAtAFailure)
{
    qltest::TempFolder dir;
    // Each file holds its own name as content, so a later check can tell whether any file was
    // overwritten.
    for (const char* name : {"a.avi", "a.vxf", "a00010.csv", "a00011.csv", "a00012.csv", "b00011.csv"})
        put(dir.file(name), name);
    const std::vector<std::string> before = fstest::namesIn(dir.path());
    // b00011.csv is already taken, so the rename fails, every name is back as before, and the
    // existing b00011.csv keeps its content.
    EXPECT_TRUE(FAILED(cEditVXF2D(dir.file("a.avi")).Rename(dir.file("b.avi"))));
    EXPECT_EQ(fstest::namesIn(dir.path()), before);
    EXPECT_EQ(fstest::bytesOf(dir.file("b00011.csv")), "b00011.csv");

    ASSERT_EQ(ForceDeleteFile(dir.file("b00011.csv")), S_OK);
    EXPECT_EQ(cEditVXF2D(dir.file("a.avi")).Rename(dir.file("b.avi")), S_OK);
    // The VXF editor moves only the .vxf and the numbered CSV files; a.avi keeps its name. namesIn
    // answers in byte order.
    EXPECT_EQ(fstest::namesIn(dir.path()),
              (std::vector<std::string>{"a.avi", "b.vxf", "b00010.csv", "b00011.csv", "b00012.csv"}));
}

// The check runs in a child without root's rights, since root can write read-only files anyway.
// Each failing step returns its own code from 1 to 3. The final check expects mode 0644, which is
// 0444 plus the owner's write bit 0200.
TEST(FilePrimitives, ReadOnlyFilesAreGivenTheirOwnersWriteBit)
{
    qltest::TempFolder dir(qltest::TempFolder::Reach::everyone);
    fstest::openToEveryone(dir.path());
    const std::string path = dir.file("ro");
    const int result = fstest::runUnprivileged([&] {
        if (!qltest::writeTextFile(path, "old") || ::chmod(path.c_str(), 0444) != 0)
            return 1;
        if (SUCCEEDED(ql::replaceFileContents(path, "refused while read-only")))
            return 2;
        if (FAILED(ClearReadOnly(path)) || FAILED(ql::replaceFileContents(path, "new")))
            return 3;
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0644 ? 0 : 4;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fstest::bytesOf(path), "new");
}
