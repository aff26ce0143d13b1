// A layout names its movie by file name: after every rename or trim-copy that answers success the
// layout (or its copy) still names the movie, and a name that the layout cannot hold as it is (a
// character a CP932 layout lacks, a line end) is refused with nothing changed, in the movie's own
// folder and into another alike. A movie whose name on disk is CP932 bytes (a card from Windows)
// is the one that a CP932 layout naming it as text names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <optional>

#include "avitools/edit_exports.h"
#include "avitools/edit_sync.h"
#include "avitools/tests/fileset_fixture.h"
#include "platform/base/diagnostics.h"
#include "platform/kernel/files.h"
#include "platform/text/encoding.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/mv_fixture.h"

using namespace ql::avitools;
using fstest::exists;
using fstest::put;

namespace {

const std::string kShowCp932 = "\x95\x5C\x8E\xA6"; // "表示" as a Windows card names it on disk

struct Answer {
    int32_t result = -1;
    std::vector<int> boxes; // string ids of the messages shown
    friend bool operator==(const Answer&, const Answer&) = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& a)
{
    out << "result " << a.result << ", boxes";
    for (int id : a.boxes)
        out << " " << id;
    return out;
}

Answer run(const std::function<int32_t()>& call)
{
    ql::ScopedMessageBoxRecorder boxes;
    qltest::DebugRecorder quiet;
    Answer answer{call(), {}};
    for (const ql::MessageBoxRequest& box : boxes->shown())
        answer.boxes.push_back(fstest::stringIdOf(box.text));
    return answer;
}

// The layout as the sibling viewer writes it (CP932), or as a Linux editor saved it (UTF-8).
std::string layout(const std::string& movieText, bool cp932)
{
    const std::string bytes = fstest::layoutText(movieText);
    return cp932 ? bytes : *ql::cp932ToUtf8(bytes);
}

// The movie's folder and another one.
struct TwoFolders {
    qltest::TempFolder dir;
    std::string src = dir.file("src");
    std::string other = dir.file("other");
    TwoFolders()
    {
        EXPECT_EQ(ql::createFolder(src), S_OK);
        EXPECT_EQ(ql::createFolder(other), S_OK);
    }
};

enum class Operation { renameHere, renameElsewhere, trimElsewhere };

const char* nameOf(Operation operation)
{
    switch (operation) {
    case Operation::renameHere: return "rename in its folder";
    case Operation::renameElsewhere: return "rename into another folder";
    case Operation::trimElsewhere: return "trim-copy into another folder";
    }
    return "";
}

} // namespace

TEST(LayoutNames, ALayoutNamesItsMovieAfterEverySuccessAndARefusalChangesNothing)
{
    const struct {
        const char* name;
        std::string movie;      // the movie's name on disk
        std::string layoutText; // the name the layout holds, as text
        bool cp932;             // the layout's encoding
        std::string newName;
        bool refused;
    } cases[] = {
        {"an emoji into a CP932 layout", "a.avi", "a.avi", true, "\xF0\x9F\x98\x80.avi", true},
        {"an emoji into a UTF-8 layout", "a.avi", "a.avi", false, "\xF0\x9F\x98\x80.avi", false},
        {"a line end", "a.avi", "a.avi", true, "x\r\ny.avi", true},
        {"blanks at the end", "a.avi", "a.avi", true, "b.avi ", true},
        {"a movie of CP932 bytes on disk", kShowCp932 + ".avi", "表示.avi", true, "b.avi", false},
        {"kana into a CP932 layout", "a.avi", "a.avi", true, "表示.avi", false},
    };
    for (const auto& c : cases) {
        for (Operation operation : {Operation::renameHere, Operation::renameElsewhere, Operation::trimElsewhere}) {
            SCOPED_TRACE(std::string(c.name) + ", " + nameOf(operation));
            const TwoFolders folders;
            const std::string &src = folders.src, &other = folders.other;
            const std::string movie = src + "/" + c.movie;
            put(movie, "avi");
            put(src + "/L.mtvl", layout(c.layoutText, c.cp932));
            const std::string target = (operation == Operation::renameHere ? src : other) + "/" + c.newName;
            const qltest::FolderSnapshot before = qltest::folderSnapshot(folders.dir.path());

            const bool trim = operation == Operation::trimElsewhere;
            const Answer answer = run([&] {
                return trim ? qlavivb6TrimDataFile(0, movie.c_str(), target.c_str(), 0, 0)
                            : qlavivb6RenameMovieFile(0, movie.c_str(), target.c_str());
            });
            if (c.refused) {
                EXPECT_EQ(answer, (Answer{0, {trim ? 307 : 306}}));
                EXPECT_EQ(qltest::folderSnapshot(folders.dir.path()), before);
                continue;
            }
            EXPECT_EQ(answer, (Answer{1, {}}));
            if (!trim) {
                EXPECT_TRUE(exists(target));
            }
            // The layout naming the movie: the source's, rewritten, or the copy beside the new one.
            const std::string named = trim ? other + "/L.mtvl" : src + "/L.mtvl";
            EXPECT_EQ(LayoutMoviePath(named), ".\\" + c.newName);
            EXPECT_TRUE(cEditSyncLayout(target).RefersToMovie(named));
        }
    }
}

TEST(LayoutNames, ACp932LayoutGoesWithTheMovieOfCp932BytesItNames)
{
    qltest::TempFolder dir;
    const std::string movie = dir.file(kShowCp932 + ".avi");
    put(movie, "avi");
    put(dir.file("other.avi"), "avi");
    put(dir.file("L.mtvl"), layout("表示.avi", true));
    put(dir.file("M.mtvl"), layout("other.avi", true));
    EXPECT_TRUE(cEditSyncLayout(movie).RefersToMovie(dir.file("L.mtvl")));
    EXPECT_FALSE(cEditSyncLayout(dir.file("other.avi")).RefersToMovie(dir.file("L.mtvl")));
    EXPECT_EQ(run([&] { return qlavivb6DeleteMovieFile(0, movie.c_str()); }), (Answer{1, {}}));
    EXPECT_EQ(fstest::namesIn(dir.path()), (std::vector<std::string>{"M.mtvl", "other.avi"}));
}

// A target folder that holds a symbolic link to the source's layout under the copy's name: the
// trim-copy is refused (the name is taken) and never writes through the link, so both folders keep
// every byte and the link stays a link.
TEST(LayoutNames, ATrimCopyNeverWritesThroughALinkToTheSourcesLayout)
{
    const TwoFolders folders;
    const std::string &src = folders.src, &other = folders.other;
    const std::string movie = src + "/a.avi";
    put(movie, "avi");
    put(src + "/L.mtvl", layout("a.avi", true));
    ASSERT_EQ(::symlink("../src/L.mtvl", (other + "/L.mtvl").c_str()), 0);
    const qltest::FolderSnapshot before = qltest::folderSnapshot(folders.dir.path());
    const std::string target = other + "/b.avi";
    EXPECT_EQ(run([&] { return qlavivb6TrimDataFile(0, movie.c_str(), target.c_str(), 0, 0); }), (Answer{0, {307}}));
    EXPECT_EQ(qltest::folderSnapshot(folders.dir.path()), before);
    const std::optional<ql::EntryInfo> link = ql::entryInfo(other + "/L.mtvl");
    ASSERT_TRUE(link.has_value());
    EXPECT_FALSE(link->regularFile);
}

namespace {

// "餌" and "陰" as a Windows card names them: the same lead byte, trail bytes 'a' and 'A'.
const std::string kBait = "\x89\x61";
const std::string kShade = "\x89\x41";

struct LayoutFile {
    const char* file;
    std::string movieText; // the name the layout holds, as text
    bool cp932;            // the layout's encoding
    bool namesMovie;       // names the movie operated on
};

// A movie on disk: an MV set with its pictures, or a file that stands for the movie.
void putMovie(const std::string& path)
{
    if (path.ends_with(".MV")) {
        const std::string base = path.substr(0, path.size() - 3);
        put(path, qltest::mvVersion3Text(8, 4, 3, "0.1", false, 0, 30, "00:00:00:00", 30));
        ASSERT_TRUE(qltest::writeMvPictures(base, 0, 3));
        return;
    }
    put(path, "movie");
}

// The name as a layout holds it: the text that CP932 bytes on disk stand for.
std::string textOf(const std::string& name) { return ql::isValidUtf8(name) ? name : *ql::cp932ToUtf8(name); }

} // namespace

// Each name kind through every operation: after delete, rename or trim-copy each layout follows
// exactly the movie it names (gone, rewritten or copied with it, and naming none of the others),
// every other layout keeps its bytes, and a name a layout would read back as another is refused
// with nothing changed.
TEST(LayoutNames, ALayoutFollowsExactlyTheMovieItNamesThroughEveryOperation)
{
    const struct {
        const char* name;
        std::string movie;               // the movie operated on, its name on disk
        std::vector<std::string> others; // the folder's other movies besides "other.avi"
        std::vector<LayoutFile> layouts;
        std::string newName;
        bool refused;
    } cases[] = {
        {"a kanji whose trail byte is a letter, beside the kanji it would fold to in UTF-8",
         kBait + ".avi",
         {"陰.avi"},
         {{"L.mtvl", "陰.avi", true, false}, {"M.mtvl", "餌.AVI", true, true}},
         "b.avi",
         false},
        {"a kanji whose trail byte is a letter, a letter in another case, beside the kanji it would fold to",
         kBait + "x.avi",
         {kShade + "x.avi"},
         {{"L.mtvl", "陰x.avi", true, false}, {"M.mtvl", "餌X.AVI", true, true}},
         "b.avi",
         false},
        {"the kanji a layout names, beside its twin",
         kShade + ".avi",
         {kBait + ".avi"},
         {{"L.mtvl", "陰.avi", true, true}, {"M.mtvl", "餌.avi", false, false}},
         "b.avi",
         false},
        {"a backslash in the new name",
         "a.avi",
         {"y.avi"},
         {{"L.mtvl", "a.avi", true, true}, {"M.mtvl", "y.avi", true, false}},
         "x\\y.avi",
         true},
        {"a backslash in the new name of an MV set",
         "a.MV",
         {"y.MV"},
         {{"L.mtvl", "a.MV", true, true}},
         "x\\y.MV",
         true},
        {"an MV set", "a.MV", {}, {{"L.mtvl", "a.mv", true, true}}, "b.MV", false},
        {"CP932 bytes to others, CP932 layout",
         kShowCp932 + ".avi",
         {},
         {{"L.mtvl", "表示.avi", true, true}, {"M.mtvl", "other.avi", true, false}},
         "\x83\x5C\x83\x74\x83\x67.avi", // "ソフト", 0x5C in it
         false},
        {"CP932 bytes to others, UTF-8 layout, a .qlvideo movie",
         kShowCp932 + ".qlvideo",
         {},
         {{"L.mtvl", "表示.qlvideo", false, true}},
         kShade + ".qlvideo",
         false},
        {"CP932 bytes that no text gives back",
         kShowCp932 + ".avi",
         {},
         {{"L.mtvl", "表示.avi", true, true}},
         "\xED\x40.avi",
         true},
        {"ASCII in another case",
         "Take.avi",
         {"take2.avi"},
         {{"L.mtvl", "TAKE.AVI", true, true}, {"M.mtvl", "take2.avi", true, false}},
         "b.avi",
         false},
        {"ASCII in another case beside a twin",
         "Take.avi",
         {"take.avi"},
         {{"L.mtvl", "TAKE.AVI", true, false}, {"M.mtvl", "take.avi", true, false}},
         "b.avi",
         false},
    };
    enum class Op { remove, renameHere, renameElsewhere, trimElsewhere };
    const std::pair<Op, const char*> ops[] = {{Op::remove, "delete"},
                                              {Op::renameHere, nameOf(Operation::renameHere)},
                                              {Op::renameElsewhere, nameOf(Operation::renameElsewhere)},
                                              {Op::trimElsewhere, nameOf(Operation::trimElsewhere)}};
    for (const auto& c : cases) {
        for (const auto& [op, opName] : ops) {
            SCOPED_TRACE(std::string(c.name) + ", " + opName);
            const TwoFolders folders;
            const std::string &src = folders.src, &out = folders.other;
            const std::string movie = src + "/" + c.movie;
            std::vector<std::string> others{"other.avi"};
            others.insert(others.end(), c.others.begin(), c.others.end());
            for (const std::string& name : others)
                putMovie(src + "/" + name);
            putMovie(movie);
            for (const LayoutFile& l : c.layouts)
                put(src + "/" + l.file, layout(l.movieText, l.cp932));
            for (const LayoutFile& l : c.layouts)
                EXPECT_EQ(cEditSyncLayout(movie).RefersToMovie(src + "/" + l.file), l.namesMovie) << l.file;
            const qltest::FolderSnapshot before = qltest::folderSnapshot(folders.dir.path());
            const std::string target = (op == Op::renameHere ? src : out) + "/" + c.newName;

            int refusal = 0;
            Answer answer;
            switch (op) {
            case Op::remove:
                answer = run([&] { return qlavivb6DeleteMovieFile(0, movie.c_str()); });
                break;
            case Op::renameHere:
            case Op::renameElsewhere:
                refusal = 306;
                answer = run([&] { return qlavivb6RenameMovieFile(0, movie.c_str(), target.c_str()); });
                break;
            case Op::trimElsewhere:
                refusal = 307;
                answer = run([&] { return qlavivb6TrimDataFile(0, movie.c_str(), target.c_str(), 0, 0); });
                break;
            }
            if (op != Op::remove && c.refused) {
                EXPECT_EQ(answer, (Answer{0, {refusal}}));
                EXPECT_EQ(qltest::folderSnapshot(folders.dir.path()), before);
                continue;
            }
            EXPECT_EQ(answer, (Answer{1, {}}));
            if (answer.result != 1)
                continue;
            EXPECT_EQ(exists(movie), op == Op::trimElsewhere);
            for (const LayoutFile& l : c.layouts) {
                SCOPED_TRACE(l.file);
                const std::string own = src + "/" + l.file;
                const std::string copy = out + "/" + l.file;
                const std::string original = layout(l.movieText, l.cp932);
                if (!l.namesMovie || op == Op::trimElsewhere) {
                    EXPECT_EQ(fstest::bytesOf(own), original);
                }
                if (!l.namesMovie || op == Op::remove) {
                    EXPECT_EQ(exists(own), !l.namesMovie);
                    EXPECT_FALSE(exists(copy));
                    continue;
                }
                // Rewritten in place, or copied beside the trimmed movie: it names the new one, in
                // the bytes of the name on disk where the layout is CP932, and no other.
                const std::string named = op == Op::trimElsewhere ? copy : own;
                const std::string value = ".\\" + textOf(c.newName);
                EXPECT_EQ(LayoutMoviePath(named), value);
                EXPECT_NE(fstest::bytesOf(named).find(l.cp932 ? ql::utf8ToCp932(value) : value), std::string::npos);
                EXPECT_TRUE(cEditSyncLayout(target).RefersToMovie(named));
                for (const std::string& name : others)
                    EXPECT_FALSE(cEditSyncLayout(src + "/" + name).RefersToMovie(named)) << name;
            }
        }
    }
}
