// Where a write lands as its writer follows links, and the files a writer following a link refuses.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/kernel/write_target.h"
#include "testsupport/file_bytes.h"
#include "testsupport/tempfolder.h"

namespace fs = std::filesystem;

namespace {

// f a file; h a hard link of it; s our link to it, s2 our link to s; o another user's link to it;
// d our link to a free name.
struct Links {
    qltest::TempFolder dir;
    Links()
    {
        qltest::putFile(dir.file("f"), "f");
        fs::create_hard_link(dir.file("f"), dir.file("h"));
        fs::create_symlink("f", dir.file("s"));
        fs::create_symlink("s", dir.file("s2"));
        fs::create_symlink("f", dir.file("o"));
        EXPECT_EQ(::lchown(dir.file("o").c_str(), 47102, 47102), 0);
        fs::create_symlink("free", dir.file("d"));
    }
};

} // namespace

TEST(WriteTarget, FollowsLinksAsItsWriterDoes)
{
    Links links;
    const struct Case {
        const char* name;
        ql::Writer writer;
        const char* lands; // the entry written
        bool throughLink;
        bool exists;
    } cases[] = {
        {"h", ql::Writer::replacesEntry, "h", false, true},
        {"s", ql::Writer::replacesEntry, "s", false, true},
        {"h", ql::Writer::followsOwnLinks, "h", false, true},
        {"s2", ql::Writer::followsOwnLinks, "f", true, true},
        {"o", ql::Writer::followsOwnLinks, "o", false, true},
        {"d", ql::Writer::followsOwnLinks, "free", true, false},
        {"o", ql::Writer::writesThrough, "f", true, true},
        {"h", ql::Writer::writesThrough, "h", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " writer " + std::to_string(int(c.writer)));
        ql::WriteTarget target;
        ASSERT_EQ(ql::writeTargetOf(links.dir.file(c.name), c.writer, target), S_OK);
        EXPECT_EQ(fs::path(target.path).lexically_normal(), fs::path(links.dir.file(c.lands)).lexically_normal());
        EXPECT_EQ(target.throughLink, c.throughLink);
        EXPECT_EQ(target.exists, c.exists);
    }
    ql::WriteTarget foreign;
    ASSERT_EQ(ql::writeTargetOf(links.dir.file("o"), ql::Writer::followsOwnLinks, foreign), S_OK);
    EXPECT_TRUE(S_ISLNK(foreign.mode)) << "another user's link is replaced itself";

    fs::create_symlink("loop2", links.dir.file("loop1"));
    fs::create_symlink("loop1", links.dir.file("loop2"));
    ql::WriteTarget loop;
    EXPECT_EQ(ql::writeTargetOf(links.dir.file("loop1"), ql::Writer::followsOwnLinks, loop), ql::hresultFromErrno(ELOOP));
}

// A writer that replaces the entry reaches a kept file by its own name only; one that writes
// through reaches every name of it.
TEST(WriteTarget, ReachesAKeptFileByEntryOrByFile)
{
    Links links;
    const std::string kept[] = {links.dir.file("f")};
    const struct Case {
        const char* name;
        ql::Writer writer;
        bool reaches;
    } cases[] = {
        {"f", ql::Writer::replacesEntry, true},      {"h", ql::Writer::replacesEntry, false},
        {"s", ql::Writer::replacesEntry, false},     {"h", ql::Writer::followsOwnLinks, false},
        {"s2", ql::Writer::followsOwnLinks, true},   {"o", ql::Writer::followsOwnLinks, false},
        {"h", ql::Writer::writesThrough, true},      {"o", ql::Writer::writesThrough, true},
        {"d", ql::Writer::writesThrough, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " writer " + std::to_string(int(c.writer)));
        ql::WriteTarget target;
        ASSERT_EQ(ql::writeTargetOf(links.dir.file(c.name), c.writer, target), S_OK);
        EXPECT_EQ(ql::writeReaches(target, kept), c.reaches);
    }
}

TEST(WriteTarget, AMoviesFilesAndTheFolderSharedOnesAreRefusedThroughALink)
{
    qltest::TempFolder dir;
    for (const char* name : {"run.mv", "run00000.bmp", "take1.avi", "take1.kvd", "notes.txt", "zz.txt"})
        qltest::putFile(dir.file(name), "x");
    qltest::putFile(dir.file("sync.txt"), "[Header Section]\r\n識別=ZEPTRA\r\n");
    fs::create_directory(dir.file("other"));
    const std::string_view comments[] = {".qlcomment"};
    const struct Case {
        const char* name;
        bool movieFile;
        bool withOwnEndings;
    } cases[] = {
        {"run.mv", true, true},          {"run00000.bmp", true, true},   {"run00001.bmp", true, true},
        {"take1.kvd", true, true},       {"take1.wav", true, true},      {"new.avi", true, true},
        {"DU920P.QLSPE", true, true},    {"du920p_sync", true, true},    {"f9.FITS", true, true},
        {"sync.txt", true, true},        {"l.mtvl", true, true},         {"run.qlcomment", true, false},
        {"notes.txt", false, false},     {"free.txt", false, false},     {"other/run.mv", true, true},
        {"other/run00000.bmp", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ql::isMovieOrSharedFile(dir.file(c.name)), c.movieFile);
        EXPECT_EQ(ql::isMovieOrSharedFile(dir.file(c.name), comments), c.withOwnEndings);
        // Only a link leads a writer there: the name itself is the caller's to write.
        fs::create_symlink(c.name, dir.file("link"));
        EXPECT_EQ(ql::checkLinkedWrite(dir.file("link"), ql::Writer::followsOwnLinks),
                  c.movieFile ? E_ACCESSDENIED : S_OK);
        EXPECT_EQ(ql::checkLinkedWrite(dir.file("link"), ql::Writer::replacesEntry), S_OK);
        fs::remove(dir.file("link"));
    }
    EXPECT_EQ(ql::checkLinkedWrite(dir.file("run00000.bmp"), ql::Writer::followsOwnLinks), S_OK);
}

TEST(WriteTarget, ALinkNeverCreatesAFileInTheSourcesFolder)
{
    qltest::TempFolder dir;
    fs::create_directory(dir.file("src"));
    fs::create_directory(dir.file("out"));
    fs::create_directory(dir.file("elsewhere"));
    qltest::putFile(dir.file("src/notes.txt"), "x");
    const std::string sources[] = {dir.file("src")};
    const struct Case {
        const char* link;
        HRESULT answer;
    } cases[] = {
        {"../src/zz.txt", E_ACCESSDENIED}, // a new file beside the source
        {"../src/notes.txt", S_OK},        // a user's file there is the one the name names
        {"../elsewhere/zz.txt", S_OK},     // a new file in another folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        fs::create_symlink(c.link, dir.file("out/t.txt"));
        EXPECT_EQ(ql::checkLinkedWrite(dir.file("out/t.txt"), ql::Writer::followsOwnLinks, {}, sources), c.answer);
        // Without a source, only a movie's names are refused.
        EXPECT_EQ(ql::checkLinkedWrite(dir.file("out/t.txt"), ql::Writer::followsOwnLinks), S_OK);
        fs::remove(dir.file("out/t.txt"));
    }
    // The source folder spelt through another path is the same folder.
    fs::create_symlink(dir.file("src"), dir.file("alias"));
    fs::create_symlink("../alias/zz.txt", dir.file("out/t.txt"));
    EXPECT_EQ(ql::checkLinkedWrite(dir.file("out/t.txt"), ql::Writer::followsOwnLinks, {}, sources), E_ACCESSDENIED);
}
