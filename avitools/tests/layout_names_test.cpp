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
            qltest::TempFolder dir;
            const std::string src = dir.file("src");
            const std::string other = dir.file("other");
            ASSERT_EQ(ql::createFolder(src), S_OK);
            ASSERT_EQ(ql::createFolder(other), S_OK);
            const std::string movie = src + "/" + c.movie;
            put(movie, "avi");
            put(src + "/L.mtvl", layout(c.layoutText, c.cp932));
            const std::string target = (operation == Operation::renameHere ? src : other) + "/" + c.newName;
            const qltest::FolderSnapshot before = qltest::folderSnapshot(dir.path());

            const bool trim = operation == Operation::trimElsewhere;
            const Answer answer = run([&] {
                return trim ? qlavivb6TrimDataFile(0, movie.c_str(), target.c_str(), 0, 0)
                            : qlavivb6RenameMovieFile(0, movie.c_str(), target.c_str());
            });
            if (c.refused) {
                EXPECT_EQ(answer, (Answer{0, {trim ? 307 : 306}}));
                EXPECT_EQ(qltest::folderSnapshot(dir.path()), before);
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
    qltest::TempFolder dir;
    const std::string src = dir.file("src");
    const std::string other = dir.file("other");
    ASSERT_EQ(ql::createFolder(src), S_OK);
    ASSERT_EQ(ql::createFolder(other), S_OK);
    const std::string movie = src + "/a.avi";
    put(movie, "avi");
    put(src + "/L.mtvl", layout("a.avi", true));
    ASSERT_EQ(::symlink("../src/L.mtvl", (other + "/L.mtvl").c_str()), 0);
    const qltest::FolderSnapshot before = qltest::folderSnapshot(dir.path());
    const std::string target = other + "/b.avi";
    EXPECT_EQ(run([&] { return qlavivb6TrimDataFile(0, movie.c_str(), target.c_str(), 0, 0); }), (Answer{0, {307}}));
    EXPECT_EQ(qltest::folderSnapshot(dir.path()), before);
    const std::optional<ql::EntryInfo> link = ql::entryInfo(other + "/L.mtvl");
    ASSERT_TRUE(link.has_value());
    EXPECT_FALSE(link->regularFile);
}
