// Files, paths and special folders of the kernel layer.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/directio.h"
#include "platform/kernel/files.h"
#include "platform/kernel/folders.h"
#include "platform/kernel/movie_files.h"
#include "platform/kernel/paths.h"
#include "testsupport/child_process.h"
#include "testsupport/fat_image.h"
#include "testsupport/tempfolder.h"
#include "testsupport/file_bytes.h"

namespace fs = std::filesystem;

namespace {

constexpr auto& readAll = qltest::fileBytes;

void writeAll(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> entriesOf(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

mode_t modeOf(const std::string& path)
{
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A fresh folder per test, removed with everything in it.
class FilesTest : public ::testing::Test {
protected:
    std::string at(std::string_view name) const { return dir + "/" + std::string(name); }

    qltest::TempFolder folder{"ql-files-"};
    std::string dir = folder.path();
};

// Sets (or unsets, for nullopt) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// ---- paths

struct PathCase {
    const char* path;
    const char* folder;
    const char* name;
    const char* extension;
    const char* base;
};

TEST(PathsTest, TakesPathsApartAtSlashesOnly)
{
    // "表示.avi" and "ソフト" in CP932 hold the byte 0x5C; so may any Linux name.
    const PathCase cases[] = {
        {"/home/u/clip.tar.gz", "/home/u", "clip.tar.gz", "gz", "clip.tar"},
        {"dir.d/readme", "dir.d", "readme", "", "readme"},
        {"/rec/\x95\x5C\x8E\xA6.avi", "/rec", "\x95\x5C\x8E\xA6.avi", "avi", "\x95\x5C\x8E\xA6"},
        {"/rec/\x83\x5C\x83\x74\x83\x67.MV", "/rec", "\x83\x5C\x83\x74\x83\x67.MV", "MV", "\x83\x5C\x83\x74\x83\x67"},
        {"/a.d/b\\c", "/a.d", "b\\c", "", "b\\c"},
        {"C:\\rec\\a.avi", "", "C:\\rec\\a.avi", "avi", "C:\\rec\\a"},
        {"/top.ini", "/", "top.ini", "ini", "top"},
        {"name.", "", "name.", "", "name"},
        {"plain", "", "plain", "", "plain"},
        {"folder/", "folder", "", "", ""},
        {"a//b.c", "a", "b.c", "c", "b"},
        {"", "", "", "", ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ql::parentFolder(c.path), c.folder);
        EXPECT_EQ(ql::fileNamePart(c.path), c.name);
        EXPECT_EQ(ql::extensionPart(c.path), c.extension);
        EXPECT_EQ(ql::baseName(c.path), c.base);
    }
    // Names stored inside files may come from Windows.
    EXPECT_EQ(ql::storedNamePart("C:\\rec\\a.avi"), "a.avi");
    EXPECT_EQ(ql::storedNamePart(".\\movie.MV"), "movie.MV");
    EXPECT_EQ(ql::storedNamePart("mixed/sep\\x.wav"), "x.wav");
    EXPECT_EQ(ql::storedNamePart("plain"), "plain");
}

TEST(PathsTest, BuildsPaths)
{
    EXPECT_EQ(ql::joinPath("a", "b.txt"), "a/b.txt");
    EXPECT_EQ(ql::joinPath("a/", "b.txt"), "a/b.txt");
    EXPECT_EQ(ql::joinPath("/\x95\x5C", "b.txt"), "/\x95\x5C/b.txt") << "a trail byte is no separator";
    EXPECT_EQ(ql::joinPath("", "b.txt"), "b.txt");

    EXPECT_EQ(ql::replaceExtension("a/b.wav", "bmp"), "a/b.bmp");
    EXPECT_EQ(ql::replaceExtension("a/b.wav", ".BMP"), "a/b.BMP");
    EXPECT_EQ(ql::replaceExtension("a.d/b", "wav"), "a.d/b.wav");
    EXPECT_EQ(ql::replaceExtension("a/\x95\x5C.d", "wav"), "a/\x95\x5C.wav");
    EXPECT_EQ(ql::replaceExtension("b.tar.gz", ""), "b.tar");

    EXPECT_EQ(ql::folderWithSeparator("a/b.txt"), "a/");
    EXPECT_EQ(ql::folderWithSeparator("/x/\x95\x5C\x8E\xA6.avi"), "/x/");
    EXPECT_EQ(ql::folderWithSeparator("/b.txt"), "/");
    EXPECT_EQ(ql::folderWithSeparator("b.txt"), "");

    EXPECT_EQ(ql::normaliseSeparators("C:\\rec\\a.avi"), "C:/rec/a.avi");
    EXPECT_EQ(ql::normaliseSeparators("/already/fine"), "/already/fine");
}

TEST(PathsTest, TellsAbsolutePaths)
{
    const std::pair<const char*, bool> cases[] = {
        {"/x", true},      {"\\x", false},   {"\\\\server\\share", false}, {"C:\\x", false},
        {"c:/x", false},   {"x/y", false},    {".\\x", false},  {"", false},
    };
    for (const auto& [path, absolute] : cases)
        EXPECT_EQ(ql::isAbsolutePath(path), absolute) << path;
}

// ---- whole files

// Native paths split on '/' only: a backslash is part of a Linux file name.
TEST(PathsTest, NativeFolderOfSplitsOnSlashOnly)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a/b.qlvideo", "a"}, {"/b", "/"}, {"b", "."}, {"a\\b", "."}, {"/x/y\\z/w", "/x/y\\z"}};
    for (const auto& [path, folder] : cases)
        EXPECT_EQ(ql::nativeFolderOf(path), folder) << path;
}

TEST_F(FilesTest, ReadWholeFileHonoursTheCapBeforeAllocating)
{
    const std::string bytes("0123456789\0tail", 15);
    writeAll(at("f"), bytes);
    std::string out = "stale";
    ASSERT_EQ(ql::readWholeFile(at("f"), 15, out), S_OK);
    EXPECT_EQ(out, bytes);

    out = "stale";
    errno = 0;
    EXPECT_EQ(ql::readWholeFile(at("f"), 14, out), E_OUTOFMEMORY);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_TRUE(out.empty());

    // A sparse file costs nothing on disk but would cost its whole size in memory.
    {
        ql::UniqueFd fd(::open(at("huge").c_str(), O_CREAT | O_WRONLY, 0644));
        ASSERT_EQ(::ftruncate(fd.get(), off_t(1) << 40), 0);
    }
    EXPECT_EQ(ql::readWholeFile(at("huge"), 1 << 20, out), E_OUTOFMEMORY);

    writeAll(at("empty"), "");
    EXPECT_EQ(ql::readWholeFile(at("empty"), 0, out), S_OK);
    EXPECT_TRUE(out.empty());
}

TEST_F(FilesTest, ReadWholeFileReportsWhatIsWrong)
{
    std::string out;
    EXPECT_EQ(ql::readWholeFile(at("missing"), 100, out), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(FAILED(ql::readWholeFile(dir, 100, out)));
    EXPECT_EQ(errno, EISDIR);
    // A FIFO would block a plain open for reading; it is refused instead.
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    EXPECT_TRUE(FAILED(ql::readWholeFile(at("fifo"), 100, out)));
    EXPECT_EQ(errno, EINVAL);
}

// ---- atomic replacement

TEST_F(FilesTest, ReplaceCreatesAndReplacesLeavingNoTempFiles)
{
    const mode_t oldMask = ::umask(027);
    EXPECT_EQ(ql::replaceFileContents(at("new.ini"), "first"), S_OK);
    ::umask(oldMask);
    EXPECT_EQ(readAll(at("new.ini")), "first");
    EXPECT_EQ(modeOf(at("new.ini")), 0640u);

    ASSERT_EQ(::chmod(at("new.ini").c_str(), 0604), 0);
    EXPECT_EQ(ql::replaceFileContents(at("new.ini"), "second, longer"), S_OK);
    EXPECT_EQ(readAll(at("new.ini")), "second, longer");
    EXPECT_EQ(modeOf(at("new.ini")), 0604u);
    EXPECT_EQ(ql::replaceFileContents(at("new.ini"), ""), S_OK);
    EXPECT_EQ(readAll(at("new.ini")), "");
    // Pieces, empty ones among them, are written one after another.
    const std::string_view pieces[] = {"head", "", "-middle-", "", "tail"};
    EXPECT_EQ(ql::replaceFileContents(at("new.ini"), pieces), S_OK);
    EXPECT_EQ(readAll(at("new.ini")), "head-middle-tail");
    EXPECT_EQ(modeOf(at("new.ini")), 0604u);
    EXPECT_EQ(entriesOf(dir), std::set<std::string>{"new.ini"});
}

TEST_F(FilesTest, ReplaceWritesThroughASymbolicLink)
{
    ASSERT_EQ(::mkdir(at("real").c_str(), 0755), 0);
    writeAll(at("real/settings.ini"), "old");
    ASSERT_EQ(::symlink("real/settings.ini", at("link.ini").c_str()), 0);

    ASSERT_EQ(ql::replaceFileContents(at("link.ini"), "new"), S_OK);
    EXPECT_TRUE(fs::is_symlink(at("link.ini")));
    EXPECT_EQ(readAll(at("real/settings.ini")), "new");
    EXPECT_EQ(entriesOf(at("real")), std::set<std::string>{"settings.ini"});
}

TEST_F(FilesTest, FailedWriteKeepsTheOldFileAndRemovesTheTemp)
{
    writeAll(at("keep.ini"), "old content");
    const std::string big(256 * 1024, 'x');
    HRESULT hr;
    int err;
    {
        qltest::ScopedFileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        errno = 0;
        hr = ql::replaceFileContents(at("keep.ini"), big);
        err = errno;
    }
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(err, EFBIG);
    EXPECT_EQ(hr, ql::hresultFromErrno(EFBIG));
    EXPECT_EQ(readAll(at("keep.ini")), "old content");
    EXPECT_EQ(entriesOf(dir), std::set<std::string>{"keep.ini"});
}

TEST_F(FilesTest, ReplaceRefusesReadOnlyFilesFoldersAndMissingFolders)
{
    writeAll(at("ro.ini"), "protected");
    ASSERT_EQ(::chmod(at("ro.ini").c_str(), 0444), 0);
    errno = 0;
    EXPECT_EQ(ql::replaceFileContents(at("ro.ini"), "changed"), E_ACCESSDENIED);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(readAll(at("ro.ini")), "protected");

    ASSERT_EQ(::mkdir(at("sub").c_str(), 0755), 0);
    writeAll(at("sub/inside"), "x");
    EXPECT_TRUE(FAILED(ql::replaceFileContents(at("sub"), "changed")));
    EXPECT_EQ(readAll(at("sub/inside")), "x");

    EXPECT_EQ(ql::replaceFileContents(at("nowhere/x.ini"), "x"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(entriesOf(dir), (std::set<std::string>{"ro.ini", "sub"}));
}

// ---- mappings and temp files

TEST_F(FilesTest, MapsFilesReadOnly)
{
    writeAll(at("data"), "mapped bytes");
    writeAll(at("empty"), "");
    ql::MappedFile map;
    ASSERT_EQ(map.open(at("data")), S_OK);
    EXPECT_EQ(map.view(), "mapped bytes");

    ql::MappedFile moved(std::move(map));
    EXPECT_FALSE(map.isOpen());
    EXPECT_EQ(moved.view(), "mapped bytes");

    ASSERT_EQ(moved.open(at("empty")), S_OK);
    EXPECT_TRUE(moved.isOpen());
    EXPECT_EQ(moved.size(), 0u);
    EXPECT_TRUE(moved.view().empty());

    EXPECT_TRUE(FAILED(moved.open(at("missing"))));
    EXPECT_FALSE(moved.isOpen());
    EXPECT_TRUE(FAILED(moved.open(dir)));
}

TEST_F(FilesTest, TempFilesAreExclusiveAndRemovedUnlessKept)
{
    std::string keptPath;
    {
        ql::TempFile a, b;
        ASSERT_EQ(ql::TempFile::create(dir, "cap", a), S_OK);
        ASSERT_EQ(ql::TempFile::create(dir + "/", "cap", b), S_OK);
        EXPECT_NE(a.path(), b.path());
        EXPECT_EQ(ql::parentFolder(a.path()), dir);
        EXPECT_EQ(ql::fileNamePart(a.path()).substr(0, 3), "cap");
        EXPECT_EQ(modeOf(a.path()), 0600u);
        ASSERT_EQ(::write(a.fd(), "abc", 3), 3);
        EXPECT_TRUE(a.close());
        EXPECT_EQ(readAll(a.path()), "abc");
        b.keep();
        keptPath = b.path();
    }
    EXPECT_EQ(entriesOf(dir), std::set<std::string>{std::string(ql::fileNamePart(keptPath))});

    ql::TempFile bad;
    EXPECT_EQ(ql::TempFile::create(dir, "a/b", bad), E_INVALIDARG);
    EXPECT_EQ(ql::TempFile::create(at("missing"), "x", bad), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// Whether or not the file system can create unnamed files, a pending file is invisible or
// hidden until commit, then replaces its target with a fresh file's mode; uncommitted it goes.
TEST_F(FilesTest, PendingFilesAppearOnlyWhenCommitted)
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "hidden name");
        ql::FileIoFaults faults;
        faults.noUnnamedFiles = !unnamed;
        ql::ScopedFileIoFaults injected(faults);
        writeAll(at("target"), "old");
        {
            ql::PendingFile dropped;
            ASSERT_EQ(ql::PendingFile::create(dir, ".pend.", dropped), S_OK);
            ASSERT_EQ(::write(dropped.fd(), "lost", 4), 4);
        }
        EXPECT_EQ(entriesOf(dir), std::set<std::string>{"target"});

        ql::PendingFile file;
        ASSERT_EQ(ql::PendingFile::create(dir, ".pend.", file), S_OK);
        EXPECT_EQ(file.named(), !unnamed);
        ASSERT_EQ(::write(file.fd(), "new", 3), 3);
        EXPECT_EQ(entriesOf(dir).size(), unnamed ? 1u : 2u);
        EXPECT_EQ(readAll(at("target")), "old");
        ASSERT_EQ(file.commit(at("target")), S_OK);
        EXPECT_EQ(entriesOf(dir), std::set<std::string>{"target"});
        EXPECT_EQ(readAll(at("target")), "new");
        EXPECT_EQ(modeOf(at("target")), 0666u & ~mask);

        ql::PendingFile orphan;
        ASSERT_EQ(ql::PendingFile::create(dir, ".pend.", orphan), S_OK);
        EXPECT_EQ(orphan.commit(at("missing/target")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(entriesOf(dir), std::set<std::string>{"target"}) << "a failed commit leaves nothing";
    }
    ql::PendingFile bad;
    EXPECT_EQ(ql::PendingFile::create(dir, "a/b", bad), E_INVALIDARG);
    EXPECT_TRUE(FAILED(ql::PendingFile::create(at("missing"), "x", bad)));
}

TEST_F(FilesTest, TempFileInTheUserTempFolder)
{
    ScopedEnv tmp("TMPDIR", dir);
    ql::TempFile t;
    ASSERT_EQ(ql::TempFile::createInTempFolder("QL", t), S_OK);
    EXPECT_EQ(ql::parentFolder(t.path()), dir);
    EXPECT_TRUE(ql::fileExists(t.path()));
}

// ---- identity and queries

TEST_F(FilesTest, IdentityFollowsTheFileNotTheName)
{
    writeAll(at("orig"), "same bytes");
    writeAll(at("copy"), "same bytes");
    ASSERT_EQ(::link(at("orig").c_str(), at("hard").c_str()), 0);
    ASSERT_EQ(::symlink("orig", at("soft").c_str()), 0);

    EXPECT_TRUE(ql::isSameFile(at("orig"), at("hard")));
    EXPECT_TRUE(ql::isSameFile(at("orig"), at("soft")));
    EXPECT_TRUE(ql::isSameFile(at("orig"), dir + "/./orig"));
    EXPECT_FALSE(ql::isSameFile(at("orig"), at("copy")));
    EXPECT_FALSE(ql::isSameFile(at("missing"), at("missing")));
    EXPECT_EQ(ql::fileIdentity(at("orig")), ql::fileIdentity(at("hard")));
    EXPECT_FALSE(ql::fileIdentity(at("missing")).has_value());
}

// On the card the FUSE daemon keeps a file's size with each open: a write after a truncation through
// the same open put the old size back over freed clusters (the file claimed bytes it no longer held).
TEST(FilesOnCard, AFileCutAndWrittenAgainKeepsItsNewSize)
{
    qltest::FatImage card;
    QLTEST_REQUIRE_FAT_IMAGE(card);
    const std::string longer(300000, 'o');
    std::string cut = longer.substr(0, 200000);
    cut.replace(199996, 4, "TAIL");
    {
        writeAll(card.file("plain.bin"), longer);
        ql::File file;
        ASSERT_EQ(file.open(card.file("plain.bin"), ql::File::readWrite), S_OK);
        ASSERT_EQ(file.truncate(200000), S_OK);
        ASSERT_EQ(file.writeAt("TAIL", 4, 199996), S_OK);
        ASSERT_EQ(file.close(), S_OK);
        EXPECT_TRUE(qltest::fileBytes(card.file("plain.bin")) == cut) << "File";
    }
    {
        writeAll(card.file("direct.bin"), longer);
        ql::DirectFile file;
        ASSERT_EQ(file.open(card.file("direct.bin"), ql::DirectFile::Create::openExisting, true), S_OK);
        ASSERT_EQ(file.truncate(200000), S_OK);
        // The new open keeps the old one's flags, unbuffered transfers among them (the card's FUSE
        // mount takes O_DIRECT; a kernel that refuses it leaves the file buffered from the start).
        if (file.isDirect()) {
            EXPECT_NE(::fcntl(file.fd(), F_GETFL) & O_DIRECT, 0);
        }
        ASSERT_EQ(file.writeAt("TAIL", 4, 199996), S_OK);
        ASSERT_EQ(file.close(), S_OK);
        EXPECT_TRUE(qltest::fileBytes(card.file("direct.bin")) == cut) << "DirectFile";
    }
    // A copy over a longer file empties it first.
    writeAll(card.file("old.bin"), longer);
    writeAll(card.file("new.bin"), std::string(1000, 'n'));
    ASSERT_EQ(ql::copyFile(card.file("new.bin"), card.file("old.bin"), true), S_OK);
    EXPECT_TRUE(qltest::fileBytes(card.file("old.bin")) == std::string(1000, 'n')) << "copyFile";
    struct stat st {};
    ASSERT_EQ(::stat(card.file("old.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1000);
}

// A share that reports a failed write only at the close of the open that made it: the new open
// after a cut must not hide it. A file whose writes are kept closes cleanly after the same steps.
TEST(FilesOnShare, AWriteErrorReportedAtCloseOutlivesACut)
{
    qltest::ShareBehaviour behaviour;
    behaviour.lateWriteErrors = {"lost"};
    qltest::FuseMount share(behaviour);
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    const HRESULT eio = ql::hresultFromErrno(EIO);
    struct Row {
        const char* name;
        bool syncFirst;
        HRESULT expected;
    } rows[] = {
        {"lost.bin", false, eio},
        {"lost.bin", true, eio},
        {"kept.bin", false, S_OK},
        {"kept.bin", true, S_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.syncFirst ? ", sync before close" : ""));
        const std::string path = share.file(row.name);
        // A write, a cut, then the results that report late write errors.
        const auto writeCutAndClose = [&](auto& file, const char* what) {
            ASSERT_EQ(file.writeAt("late", 4, 0), S_OK) << what;
            ASSERT_EQ(file.truncate(8), S_OK) << what;
            if (row.syncFirst) {
                EXPECT_EQ(file.sync(), row.expected) << what;
            }
            EXPECT_EQ(file.close(), row.expected) << what;
            EXPECT_EQ(qltest::fileBytes(share.backingFile(row.name)).size(), 8u) << what;
        };
        writeAll(share.backingFile(row.name), std::string(4096, 'o'));
        ql::File file;
        ASSERT_EQ(file.open(path, ql::File::readWrite), S_OK);
        writeCutAndClose(file, "File");
        writeAll(share.backingFile(row.name), std::string(4096, 'o'));
        ql::DirectFile direct;
        ASSERT_EQ(direct.open(path, ql::DirectFile::Create::openExisting, true), S_OK);
        writeCutAndClose(direct, "DirectFile");
    }
    // A copy's replaced open has written nothing; the copy's own writes are the ones reported,
    // at the close of the new open, and nothing is left of the target.
    qltest::TempFolder local;
    writeAll(local.file("source.bin"), std::string(1000, 'n'));
    writeAll(share.backingFile("lost-copy.bin"), std::string(4096, 'o'));
    EXPECT_EQ(ql::copyFile(local.file("source.bin"), share.file("lost-copy.bin"), true), eio);
    EXPECT_FALSE(fs::exists(share.backingFile("lost-copy.bin")));
}

// A FUSE mount of a card gives each spelling of a name its own inode: the names as their folders
// list them decide. Where case is kept, DCIM and dcim are two folders.
TEST(SameFileOnCard, AFolderSpeltInAnotherCaseIsTheSameFolder)
{
    qltest::FatImage card;
    QLTEST_REQUIRE_FAT_IMAGE(card);
    ASSERT_EQ(::mkdir(card.file("DCIM").c_str(), 0777), 0);
    writeAll(card.file("DCIM/take1.kvd"), "data");
    writeAll(card.file("DCIM/take2.kvd"), "other");
    struct Row {
        std::string a, b;
        bool same;
    } rows[] = {
        {"DCIM/take1.kvd", "dcim/take1.kvd", true},
        {"DCIM/take1.kvd", "Dcim/TAKE1.KVD", true},
        {"DCIM/take1.kvd", "DCIM/./TAKE1.kvd", true},
        {"DCIM", "dcim", true},
        {"DCIM/take1.kvd", "dcim/take2.kvd", false},
        {"DCIM/take1.kvd", "dcim/take1.kvdx", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ql::isSameFile(card.file(row.a), card.file(row.b)), row.same) << row.a << " / " << row.b;

    // A set looked up many times lists the card's folder once, and only for such spellings.
    ql::FileKeys set;
    set.add(card.file("DCIM/take1.kvd"));
    set.add(card.file("DCIM/take2.kvd"));
    writeAll(card.file("DCIM/take3.kvd"), "not in the set");
    EXPECT_TRUE(set.holds(card.file("dcim/TAKE2.KVD")));
    EXPECT_TRUE(set.holds(card.file("DCIM/take1.kvd")));
    EXPECT_FALSE(set.holds(card.file("dcim/take3.kvd")));
    EXPECT_FALSE(set.holds(card.file("dcim/take4.kvd")));

    qltest::TempFolder kept;
    ASSERT_EQ(::mkdir(kept.file("DCIM").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(kept.file("dcim").c_str(), 0777), 0);
    writeAll(kept.file("DCIM/take1.kvd"), "data");
    writeAll(kept.file("dcim/take1.kvd"), "data");
    EXPECT_FALSE(ql::isSameFile(kept.file("DCIM/take1.kvd"), kept.file("dcim/take1.kvd")));
    EXPECT_FALSE(ql::isSameFile(kept.file("DCIM"), kept.file("dcim")));
    EXPECT_FALSE(ql::isSameFile(kept.file("DCIM/take1.kvd"), kept.file("Dcim/take1.kvd"))) << "nothing of that name";
}

// A replacing copy onto the source under another spelling is refused before the target is
// opened for writing: the source keeps every byte.
TEST(SameFileOnCard, ACopyOntoTheSourceSpeltOtherwiseTouchesNothing)
{
    qltest::FatImage card;
    QLTEST_REQUIRE_FAT_IMAGE(card);
    qltest::TempFolder local;
    std::string bytes(3000000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 / 5);
    writeAll(local.file("big.bin"), bytes);
    ASSERT_EQ(::mkdir(card.file("DCIM").c_str(), 0777), 0);
    ASSERT_EQ(ql::copyFile(local.file("big.bin"), card.file("DCIM/big.bin"), false), S_OK);
    for (const char* other : {"dcim/big.bin", "DCIM/BIG.BIN", "Dcim/./Big.bin"}) {
        EXPECT_EQ(ql::copyFile(card.file("DCIM/big.bin"), card.file(other), true), E_INVALIDARG) << other;
        EXPECT_TRUE(qltest::fileBytes(card.file("DCIM/big.bin")) == bytes) << other;
    }
}

// Leaves this process no free descriptor for one scope: every open fails with EMFILE (so no
// folder can be listed), while paths can still be looked up.
class NoFreeDescriptors {
public:
    NoFreeDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_old);
        const int lowest = ::open("/", O_PATH | O_CLOEXEC);
        ::close(lowest);
        rlimit none = m_old;
        none.rlim_cur = static_cast<rlim_t>(lowest);
        ::setrlimit(RLIMIT_NOFILE, &none);
    }
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &m_old); }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

private:
    rlimit m_old{};
};

// Where the folder that tells two spellings apart cannot be listed, a mount whose inode numbers
// may differ per spelling answers "the same file" for paths equal but for case (a write it guards
// is refused) and "another folder" (no entry of one is taken for the other's); a local file
// system's inode numbers answer alone.
TEST(SameFileOnCard, AFolderThatCannotBeListedCountsAsTheSame)
{
    qltest::FatImage card;
    QLTEST_REQUIRE_FAT_IMAGE(card);
    qltest::FuseMount share;
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    qltest::TempFolder local;
    ASSERT_EQ(::mkdir(card.file("DCIM").c_str(), 0777), 0);
    writeAll(card.file("DCIM/take1.kvd"), "data");
    writeAll(card.file("DCIM/take2.kvd"), "other");
    for (const std::string& root : {local.path(), share.path()}) {
        ASSERT_EQ(::mkdir((root + "/DCIM").c_str(), 0777), 0);
        ASSERT_EQ(::mkdir((root + "/dcim").c_str(), 0777), 0);
        writeAll(root + "/DCIM/take1.kvd", "data");
        writeAll(root + "/dcim/take1.kvd", "data");
    }
    struct Row {
        std::string a, b;
        bool same;
        bool sameFolder;
    } rows[] = {
        {card.file("DCIM/take1.kvd"), card.file("dcim/take1.kvd"), true, false},
        {card.file("DCIM"), card.file("Dcim"), true, false},
        {card.file("DCIM/take1.kvd"), card.file("dcim/take2.kvd"), false, false},
        {card.file("DCIM"), card.file("DCIM/."), true, true},
        // Two files on a mount that keeps case, which the listing would tell apart: refused too.
        {share.file("DCIM/take1.kvd"), share.file("dcim/take1.kvd"), true, false},
        {share.file("DCIM"), share.file("dcim"), true, false},
        {local.file("DCIM/take1.kvd"), local.file("dcim/take1.kvd"), false, false},
    };
    for (const Row& row : rows) {
        bool same, sameFolder;
        {
            NoFreeDescriptors exhausted;
            errno = 0;
            ASSERT_LT(::open("/", O_PATH | O_CLOEXEC), 0);
            ASSERT_EQ(errno, EMFILE);
            same = ql::isSameFile(row.a, row.b);
            sameFolder = ql::isSameFolder(row.a, row.b);
        }
        EXPECT_EQ(same, row.same) << row.a << " / " << row.b;
        EXPECT_EQ(sameFolder, row.sameFolder) << row.a << " / " << row.b;
    }
}

// A share's folder P that this user may search but not list (another user's 0711 folder) holds
// two folders D and d: a write from one onto the other is refused, and neither takes a path of the
// other for one of its entries. Once P can be listed, the listing tells them apart.
TEST(SameFileOnShare, TwoFoldersUnderAFolderThatCannotBeListed)
{
    qltest::ShareBehaviour behaviour;
    behaviour.listingRights = true;
    qltest::FuseMount share(behaviour);
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    for (const char* folder : {"P", "P/D", "P/d"})
        ASSERT_EQ(::mkdir(share.file(folder).c_str(), 0755), 0);
    writeAll(share.file("P/D/x.avi"), "D's");
    writeAll(share.file("P/d/x.avi"), "d's");
    ASSERT_EQ(::chown(share.backingFile("P").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(share.file("P").c_str(), 0711), 0);
    std::vector<std::string> names;
    ASSERT_NE(ql::listFolderFiles(share.file("P"), names), S_OK) << "P must not be listable";

    ql::FileKeys dsFiles;
    dsFiles.add(share.file("P/D/x.avi"));
    ql::FolderEntries ofD(share.file("P/D"));
    for (bool listable : {false, true}) {
        SCOPED_TRACE(listable ? "listable" : "not listable");
        if (listable) {
            ASSERT_EQ(::chmod(share.file("P").c_str(), 0755), 0);
        }
        EXPECT_EQ(ql::isSameFile(share.file("P/D/x.avi"), share.file("P/d/x.avi")), !listable);
        EXPECT_EQ(dsFiles.holds(share.file("P/d/x.avi")), !listable);
        EXPECT_FALSE(ql::isSameFolder(share.file("P/D"), share.file("P/d")));
        EXPECT_EQ(ofD.nameOf(share.file("P/d/x.avi")), std::nullopt);
        EXPECT_EQ(ofD.holdsPath(share.file("P/d/x.avi")), false);
        EXPECT_EQ(ofD.nameOf(share.file("P/D/./x.avi")), "x.avi");
        EXPECT_TRUE(ql::isSameFolder(share.file("P/D"), share.file("P/./D")));
    }
}

// Which names an operation takes is a question of entries: another hard link or a symbolic link of
// a file is an entry of its own; on the card, another spelling of a name is the same entry and a
// folder spelt otherwise is the same folder. Where case is kept, two spellings are two entries.
TEST(FolderEntries, ANameReachesOneEntryWhateverFileItHolds)
{
    qltest::TempFolder dir;
    writeAll(dir.file("take1.avi"), "movie");
    ASSERT_EQ(ql::linkFile(dir.file("take1.avi"), dir.file("copy.avi")), S_OK);
    ASSERT_EQ(::symlink("take1.avi", dir.file("latest.avi").c_str()), 0);
    writeAll(dir.file("TAKE1.AVI"), "another movie");
    ql::FolderEntries leaving(dir.path());
    leaving.addPath(dir.file("take1.avi"));
    EXPECT_EQ(leaving.holds("take1.avi"), true);
    EXPECT_EQ(leaving.holds("copy.avi"), false);
    EXPECT_EQ(leaving.holds("latest.avi"), false);
    EXPECT_EQ(leaving.holds("TAKE1.AVI"), false);
    EXPECT_EQ(leaving.holdsPath(dir.file("../" + fs::path(dir.path()).filename().string() + "/take1.avi")), true);
    EXPECT_FALSE(leaving.nameOf(dir.file("elsewhere/x.avi")).has_value());

    qltest::FatImage card;
    QLTEST_REQUIRE_FAT_IMAGE(card);
    ASSERT_EQ(::mkdir(card.file("DCIM").c_str(), 0777), 0);
    writeAll(card.file("DCIM/TAKE1.AVI"), "movie");
    writeAll(card.file("DCIM/TAKE2.AVI"), "movie");
    ql::FolderEntries onCard(card.file("DCIM"));
    onCard.addPath(card.file("dcim/take1.avi"));
    EXPECT_EQ(onCard.nameOf(card.file("Dcim/x")), "x");
    EXPECT_EQ(onCard.holds("TAKE1.AVI"), true);
    EXPECT_EQ(onCard.holds("Take1.Avi"), true);
    EXPECT_EQ(onCard.holds("TAKE2.AVI"), false);
}


// The entry itself: what deleteFile would remove, not what a link points to.
TEST_F(FilesTest, EntryInfoDoesNotFollowLinks)
{
    writeAll(at("orig"), "x");
    ASSERT_EQ(::symlink("orig", at("soft").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", at("dangling").c_str()), 0);

    const auto file = ql::entryInfo(at("orig"));
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->regularFile);
    EXPECT_EQ(file->identity, ql::fileIdentity(at("orig")));
    const auto link = ql::entryInfo(at("soft"));
    ASSERT_TRUE(link.has_value());
    EXPECT_FALSE(link->regularFile);
    EXPECT_NE(link->identity, file->identity);
    EXPECT_TRUE(ql::entryInfo(at("dangling")).has_value()) << "a name is taken by a dangling link too";
    const auto folder = ql::entryInfo(dir);
    ASSERT_TRUE(folder.has_value());
    EXPECT_FALSE(folder->regularFile);
    errno = 0;
    EXPECT_FALSE(ql::entryInfo(at("missing")).has_value());
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FilesTest, ExistenceAndSize)
{
    writeAll(at("f"), "12345");
    EXPECT_TRUE(ql::fileExists(at("f")));
    EXPECT_FALSE(ql::fileExists(dir));
    EXPECT_FALSE(ql::fileExists(at("missing")));
    EXPECT_TRUE(ql::folderExists(dir));
    EXPECT_FALSE(ql::folderExists(at("f")));
    EXPECT_EQ(ql::fileSize(at("f")), 5u);
    EXPECT_FALSE(ql::fileSize(dir).has_value());
    EXPECT_FALSE(ql::fileSize(at("missing")).has_value());
}

TEST_F(FilesTest, FindsSideFilesIgnoringCase)
{
    writeAll(at("A.WAV"), "");
    writeAll(at("take.Bmp"), "");
    ASSERT_EQ(::mkdir(at("clip.kvd").c_str(), 0755), 0);

    EXPECT_EQ(ql::findFileIgnoringCase(dir, "a.wav"), at("A.WAV"));
    EXPECT_EQ(ql::findFileIgnoringCase(dir + "/", "TAKE.BMP"), at("take.Bmp"));
    EXPECT_FALSE(ql::findFileIgnoringCase(dir, "clip.KVD").has_value()) << "folders are not files";
    EXPECT_FALSE(ql::findFileIgnoringCase(dir, "b.wav").has_value());
    EXPECT_EQ(errno, ENOENT);
}

// One listing answers for many names: certainly absent only when no name equals it ignoring
// ASCII case; the inodes it lists are the files' own.
TEST_F(FilesTest, AFolderIndexAnswersForNamesWithoutAStatEach)
{
    writeAll(at("A.WAV"), "");
    writeAll(at("take 01.bmp"), "");
    ASSERT_EQ(::mkdir(at("clip.kvd").c_str(), 0755), 0);
    ql::FolderIndex index;
    EXPECT_TRUE(index.mayHold("anything")) << "nothing loaded proves nothing absent";
    ASSERT_EQ(index.load(dir), S_OK);
    EXPECT_EQ(index.size(), 3u);
    struct stat st {};
    ASSERT_EQ(::stat(at("A.WAV").c_str(), &st), 0);
    ASSERT_NE(index.find("A.WAV"), nullptr);
    EXPECT_EQ(index.find("A.WAV")->inode, st.st_ino);
    EXPECT_EQ(index.device(), static_cast<uint64_t>(st.st_dev));
    EXPECT_EQ(index.find("a.wav"), nullptr);
    EXPECT_TRUE(index.mayHold("a.wav"));
    EXPECT_TRUE(index.mayHold("TAKE 01.BMP"));
    EXPECT_FALSE(index.mayHold("take 02.bmp"));
    ASSERT_NE(index.find("clip.kvd"), nullptr);
    EXPECT_TRUE(index.find("clip.kvd")->folder);
    EXPECT_NE(index.load(at("missing")), S_OK);
    EXPECT_FALSE(index.loaded());
}

TEST_F(FilesTest, LookupPrefersTheExactNameAndNeverMatchesPatterns)
{
    writeAll(at("a.wav"), "");
    writeAll(at("A.wav"), "");
    writeAll(at("A.WAV"), "");
    EXPECT_EQ(ql::findFileIgnoringCase(dir, "A.wav"), at("A.wav"));
    // Without an exact match the first in byte order wins, whatever order readdir gives.
    EXPECT_EQ(ql::findFileIgnoringCase(dir, "a.Wav"), at("A.WAV"));

    for (const char* name : {"*.wav", "?.wav", "[aA].wav", "a.*", "*"})
        EXPECT_FALSE(ql::findFileIgnoringCase(dir, name).has_value()) << name;
    // Only ASCII letters fold: other case pairs are different names.
    writeAll(at("\xC3\x84.wav"), ""); // "Ä.wav"
    EXPECT_FALSE(ql::findFileIgnoringCase(dir, "\xC3\xA4.wav").has_value());
    EXPECT_FALSE(ql::findFileIgnoringCase(dir, "sub/a.wav").has_value());
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(ql::findFileIgnoringCase(at("missing"), "a.wav").has_value());
}

// A folder's listing answers the case-ignoring look-up as the folder does: the spelling asked for
// first, else the first other spelling in byte order that is no folder (a link to one is a folder
// to the look-up, a link to nothing is nothing); and nothing the listing does not hold in some case.
TEST_F(FilesTest, AListingFindsWhatTheFolderFinds)
{
    for (const char* name : {"a.wav", "A.wav", "A.WAV", "take.Bmp", "Run.kvd"})
        writeAll(at(name), "");
    ASSERT_EQ(::mkdir(at("clip.kvd").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("Run.KVD").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("clip.kvd", at("CLIP.KVD").c_str()), 0);
    ASSERT_EQ(::symlink("gone", at("x.qlcomment").c_str()), 0);
    ql::FolderIndex listing;
    ASSERT_EQ(listing.load(dir), S_OK);

    std::vector<std::string_view> files = listing.files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string_view>{"A.WAV", "A.wav", "CLIP.KVD", "Run.kvd", "a.wav", "take.Bmp",
                                                    "x.qlcomment"}))
        << "folders are left out, links are in";
    EXPECT_EQ(listing.filesIgnoringCase("run.kvd"), std::vector<std::string_view>{"Run.kvd"});
    EXPECT_TRUE(listing.filesIgnoringCase("b.wav").empty());

    for (const char* name : {"A.wav", "a.Wav", "TAKE.BMP", "clip.kvd", "run.kvd", "RUN.KVD", "x.qlcomment",
                             "b.wav", "*.wav", "sub/a.wav", ""}) {
        EXPECT_EQ(ql::findFileIgnoringCase(listing, dir, name), ql::findFileIgnoringCase(dir, name)) << name;
    }
    EXPECT_EQ(ql::findFileIgnoringCase(listing, dir, "run.kvd"), at("Run.kvd"));
    // A name made after the listing is not looked for; an unread listing reads the folder.
    writeAll(at("late.wav"), "");
    EXPECT_FALSE(ql::findFileIgnoringCase(listing, dir, "late.wav").has_value());
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ql::findFileIgnoringCase(ql::FolderIndex(), dir, "LATE.WAV"), at("late.wav"));
}

// A movie's files by the case twin rule, asked of a listing and of the folder alike: the exact
// spelling, then the base as spelt, then another case only where no other spelling of the base
// names a movie that could own the file (any movie a side file, only an MV set a picture).
TEST_F(FilesTest, MovieFilesKeepCaseTwinsApart)
{
    const struct {
        const char* what;
        std::vector<const char*> names;
        const char* base;
        const char* ending;
        const char* found; // "" for none
        const char* movieOfBase; // findMovieOfBase(base, {".mv", ".avi"}), "" for none
    } rows[] = {
        {"exact", {"run.avi", "run.wav", "RUN.wav"}, "run", ".wav", "run.wav", "run.avi"},
        {"own base, ending in another case", {"run.avi", "run.WAV", "RUN.wav"}, "run", ".wav", "run.WAV", "run.avi"},
        {"camera capitals, no twin", {"run.mv", "RUN.WAV", "RUN00001.BMP"}, "run", ".wav", "RUN.WAV", "run.mv"},
        {"only the twin's sound", {"run.avi", "Run.avi", "Run.wav"}, "run", ".wav", "", "run.avi"},
        {"a third spelling beside twins", {"run.avi", "Run.mv", "RUN.wav"}, "Run", ".wav", "", "Run.mv"},
        {"a movie in capitals claims a data file", {"RUN.AVI"}, "run", ".kvd", "", "RUN.AVI"},
        {"two spellings of a movie claim nothing", {"RUN.AVI", "Run.mv"}, "run", ".kvd", "", ""},
        {"a picture of the twin's number", {"run.mv", "Run.mv", "Run00003.bmp"}, "run", "00003.bmp", "", "run.mv"},
        {"camera pictures beside a movie of another kind", {"run.MV", "RUN00003.BMP", "RUN.AVI"}, "run", "00003.bmp",
         "RUN00003.BMP", "run.MV"},
        {"a picture spelt as a movie of another kind", {"run.mv", "Run.avi", "Run0000003.bmp"}, "run", "0000003.bmp",
         "Run0000003.bmp", "run.mv"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(dir);
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        for (const char* name : row.names)
            writeAll(at(name), name);
        const std::optional<std::string> expected =
            *row.found ? std::optional<std::string>(at(row.found)) : std::nullopt;
        EXPECT_EQ(ql::findMovieFile(at(row.base), row.ending), expected);
        ql::FolderIndex listing;
        ASSERT_EQ(listing.load(dir), S_OK);
        EXPECT_EQ(ql::findMovieFile(at(row.base), row.ending, &listing), expected) << "from a listing";
        const std::optional<std::string> movie =
            *row.movieOfBase ? std::optional<std::string>(at(row.movieOfBase)) : std::nullopt;
        EXPECT_EQ(ql::findMovieOfBase(at(row.base), {".mv", ".avi"}), movie);
    }
}

TEST_F(FilesTest, CreatesDeletesAndRenames)
{
    EXPECT_EQ(ql::createFolder(at("new")), S_OK);
    EXPECT_EQ(ql::createFolder(at("new")), S_FALSE);
    EXPECT_TRUE(ql::folderExists(at("new")));
    EXPECT_TRUE(FAILED(ql::createFolder(at("a/b"))));
    writeAll(at("file"), "x");
    EXPECT_EQ(ql::createFolder(at("file")), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));

    writeAll(at("other"), "y");
    EXPECT_EQ(ql::renameFile(at("file"), at("other"), false), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    EXPECT_EQ(readAll(at("file")), "x");
    EXPECT_EQ(readAll(at("other")), "y");
    EXPECT_EQ(ql::renameFile(at("file"), at("other"), true), S_OK);
    EXPECT_EQ(readAll(at("other")), "x");
    EXPECT_FALSE(ql::fileExists(at("file")));
    EXPECT_EQ(ql::renameFile(at("other"), at("moved"), false), S_OK);
    EXPECT_EQ(readAll(at("moved")), "x");

    EXPECT_EQ(ql::deleteFile(at("moved")), S_OK);
    EXPECT_EQ(ql::deleteFile(at("moved")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(FAILED(ql::deleteFile(at("new"))));
    EXPECT_TRUE(ql::folderExists(at("new")));
}

// ---- File

// Reads and writes that the system cuts short or interrupts still move the whole range.
TEST_F(FilesTest, FileMovesWholeRangesThroughShortAndInterruptedTransfers)
{
    const ql::FileIoFaults cases[] = {{0, 0}, {3, 0}, {0, 2}, {1, 5}};
    const std::string payload = "0123456789abcdefghij";
    for (const ql::FileIoFaults& faults : cases) {
        SCOPED_TRACE(testing::Message() << "cap " << faults.maxTransferBytes << ", EINTR " << faults.interruptions);
        const std::string path = at("f" + std::to_string(faults.maxTransferBytes) + std::to_string(faults.interruptions));
        ql::File file;
        ASSERT_EQ(file.open(path, ql::File::readWrite | ql::File::create), S_OK);
        // Every operation meets the faults afresh: the interruptions are used up by the first.
        {
            ql::ScopedFileIoFaults injected(faults);
            ASSERT_EQ(file.writeAt(payload.data(), payload.size(), 4), S_OK);
        }
        EXPECT_EQ(file.size(), 24u);

        char whole[24];
        {
            ql::ScopedFileIoFaults injected(faults);
            ASSERT_EQ(file.readAt(whole, sizeof whole, 0), S_OK);
        }
        EXPECT_EQ(std::string(whole, 4), std::string(4, '\0')) << "the hole before the written range";
        EXPECT_EQ(std::string(whole + 4, 20), payload);

        char a[3], b[5], c[4];
        const ql::File::Buffer parts[] = {{a, 3}, {nullptr, 0}, {b, 5}, {c, 4}};
        {
            ql::ScopedFileIoFaults injected(faults);
            ASSERT_EQ(file.readAt(std::span(parts), 6), S_OK);
        }
        EXPECT_EQ(std::string(a, 3) + std::string(b, 5) + std::string(c, 4), payload.substr(2, 12));

        ql::ScopedFileIoFaults injected(faults);
        size_t got = 0;
        char tail[10];
        ASSERT_EQ(file.readSomeAt(tail, sizeof tail, 20, got), S_OK);
        EXPECT_EQ(std::string(tail, got), "ghij");
        EXPECT_EQ(file.readAt(tail, 5, 20), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(file.readAt(std::span(parts), 14), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
    }
}

TEST_F(FilesTest, FileRefusesFifosWithoutBlockingAndFolders)
{
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    for (unsigned flags : {unsigned(ql::File::readOnly), ql::File::readWrite | ql::File::create}) {
        // A plain open of a FIFO for reading waits for a writer; this one must come back at once.
        auto opening = std::async(std::launch::async, [&] {
            ql::File file;
            const HRESULT hr = file.open(at("fifo"), flags);
            return std::pair(hr, file.isOpen());
        });
        if (opening.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            std::ofstream unblock(at("fifo"));
            FAIL() << "open waited for a writer, flags " << flags;
        }
        const auto [hr, open] = opening.get();
        EXPECT_EQ(hr, E_INVALIDARG) << flags;
        EXPECT_FALSE(open);
    }
    ql::File file;
    EXPECT_EQ(file.open(dir), ql::hresultFromErrno(EISDIR));
    EXPECT_FALSE(file.isOpen());
    std::string bytes;
    EXPECT_EQ(ql::readWholeFile(at("fifo"), 100, bytes), E_INVALIDARG);
}

TEST_F(FilesTest, FileCreatesExclusivelyAndOpensWhatExists)
{
    ql::File file;
    EXPECT_EQ(file.open(at("missing")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(ql::fileExists(at("missing"))) << "a plain open creates nothing";

    ASSERT_EQ(file.open(at("new"), ql::File::exclusive | ql::File::readWrite), S_OK);
    ASSERT_EQ(file.writeAt("abc", 3, 0), S_OK);
    EXPECT_EQ(file.identity(), ql::fileIdentity(at("new")));
    EXPECT_EQ(file.close(), S_OK);
    EXPECT_FALSE(file.isOpen());
    char byte;
    EXPECT_TRUE(FAILED(file.readAt(&byte, 1, 0))) << "closed";

    EXPECT_EQ(file.open(at("new"), ql::File::exclusive | ql::File::readWrite), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    EXPECT_EQ(readAll(at("new")), "abc");
    ASSERT_EQ(file.open(at("new"), ql::File::create | ql::File::readWrite), S_OK);
    EXPECT_EQ(file.size(), 3u) << "create keeps what is there";
    ASSERT_EQ(file.truncate(1), S_OK);
    EXPECT_EQ(file.sync(), S_OK);
    EXPECT_EQ(readAll(at("new")), "a");

    ASSERT_EQ(file.open(at("new")), S_OK);
    EXPECT_TRUE(FAILED(file.writeAt("z", 1, 0))) << "opened for reading only";
    EXPECT_EQ(readAll(at("new")), "a");
}

TEST_F(FilesTest, NewFilesAreMadeOnlyWhereNothingIsAndNeverThroughALink)
{
    ASSERT_EQ(ql::createNewFile(at("private"), 0600), S_OK);
    EXPECT_EQ(readAll(at("private")), "");
    EXPECT_EQ(modeOf(at("private")), 0600u);

    writeAll(at("taken"), "keep");
    ASSERT_EQ(::symlink("target", at("link").c_str()), 0);
    for (const char* name : {"taken", "link", "private"}) {
        errno = 0;
        EXPECT_EQ(ql::createNewFile(at(name)), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    EXPECT_EQ(readAll(at("taken")), "keep");
    EXPECT_FALSE(fs::exists(at("target"))) << "the link was not followed";
    EXPECT_TRUE(FAILED(ql::createNewFile(at("no-folder/f"))));
}

TEST_F(FilesTest, MakeWritableAddsOnlyTheOwnersWriteBit)
{
    writeAll(at("f"), "x");
    ASSERT_EQ(::chmod(at("f").c_str(), 0444), 0);
    EXPECT_EQ(ql::makeWritable(at("f")), S_OK);
    EXPECT_EQ(modeOf(at("f")), 0644u);
    ASSERT_EQ(::chmod(at("f").c_str(), 0640), 0);
    EXPECT_EQ(ql::makeWritable(at("f")), S_OK);
    EXPECT_EQ(modeOf(at("f")), 0640u) << "left alone when the owner may write";
    EXPECT_EQ(ql::makeWritable(at("missing")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, DuplicateDescriptorSharesTheOpenFile)
{
    ql::File file;
    ASSERT_EQ(file.open(at("f"), ql::File::create | ql::File::readWrite), S_OK);
    ql::UniqueFd copy(ql::duplicateDescriptor(file.fd()));
    ASSERT_TRUE(copy.valid());
    EXPECT_NE(copy.get(), file.fd());
    EXPECT_NE(::fcntl(copy.get(), F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(file.close(), S_OK);
    ASSERT_EQ(::pwrite(copy.get(), "abc", 3, 0), 3) << "still open after the first is closed";
    EXPECT_EQ(readAll(at("f")), "abc");

    errno = 0;
    EXPECT_EQ(ql::duplicateDescriptor(-1), -1);
    EXPECT_EQ(errno, EBADF);
}

// ---- copies, moves and links

TEST_F(FilesTest, CopiesWholeFilesAndNeverOverTheSource)
{
    // More than one copy chunk, so that the loop continues at the right offsets.
    std::string big((1 << 20) + 4099, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 4096);
    writeAll(at("src"), big);
    writeAll(at("longer"), big + "tail that must go");

    EXPECT_EQ(ql::copyFile(at("src"), at("copy"), false), S_OK);
    EXPECT_EQ(readAll(at("copy")), big);
    EXPECT_FALSE(ql::isSameFile(at("src"), at("copy")));

    EXPECT_EQ(ql::copyFile(at("src"), at("longer"), false), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    EXPECT_EQ(readAll(at("longer")), big + "tail that must go");
    EXPECT_EQ(ql::copyFile(at("src"), at("longer"), true), S_OK);
    EXPECT_EQ(readAll(at("longer")), big);

    ASSERT_EQ(::link(at("src").c_str(), at("alias").c_str()), 0);
    EXPECT_EQ(ql::copyFile(at("src"), at("alias"), true), E_INVALIDARG);
    EXPECT_EQ(readAll(at("src")), big) << "copying a file onto itself must not truncate it";

    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    EXPECT_EQ(ql::copyFile(at("fifo"), at("from-fifo"), true), E_INVALIDARG);
    EXPECT_EQ(ql::copyFile(at("missing"), at("from-missing"), true), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(ql::fileExists(at("from-fifo")));
    EXPECT_FALSE(ql::fileExists(at("from-missing")));
}

TEST_F(FilesTest, CopiesEmptyFilesAndFilesThatReportNoSize)
{
    writeAll(at("empty"), "");
    writeAll(at("full"), "old content");
    EXPECT_EQ(ql::copyFile(at("empty"), at("new"), false), S_OK);
    EXPECT_EQ(ql::copyFile(at("empty"), at("full"), true), S_OK);
    EXPECT_TRUE(ql::fileExists(at("new")));
    EXPECT_EQ(readAll(at("new")), "");
    EXPECT_EQ(readAll(at("full")), "") << "a replaced target keeps nothing of its old bytes";

    // procfs reports a size of 0 for files that have content.
    if (!ql::fileExists("/proc/self/status") || ql::fileSize("/proc/self/status") != 0u)
        GTEST_SKIP() << "no procfs";
    EXPECT_EQ(ql::copyFile("/proc/self/status", at("status"), false), S_OK);
    EXPECT_NE(readAll(at("status")).find("Name:"), std::string::npos);
}

TEST_F(FilesTest, CopyRefusesTargetsThatAreNoRegularFiles)
{
    writeAll(at("src"), "bytes");
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    fs::create_directory(at("folder"));
    // Neither waits for a reader of the FIFO nor replaces it.
    EXPECT_EQ(ql::copyFile(at("src"), at("fifo"), true), E_INVALIDARG);
    EXPECT_EQ(ql::copyFile(at("src"), at("fifo"), false), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    EXPECT_TRUE(fs::is_fifo(at("fifo")));
    EXPECT_EQ(ql::copyFile(at("src"), at("folder"), true), ql::hresultFromErrno(EISDIR));
    EXPECT_TRUE(fs::is_directory(at("folder")));
}

// /dev/shm is a tmpfs of its own on Linux: where the kernel cannot copy between the two file
// systems, the bytes are read and written, in more than one buffer for a large file.
TEST_F(FilesTest, CopiesAcrossVolumes)
{
    const auto here = ql::fileIdentity(dir);
    const auto shm = ql::fileIdentity("/dev/shm");
    if (!here || !shm || here->device == shm->device)
        GTEST_SKIP() << "no second volume to copy to";
    std::string other;
    ASSERT_EQ(ql::createUniqueFolder("/dev/shm", "ql-files-", other), S_OK);
    std::string big((1 << 20) + 20011, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 13 + i / 4093);
    writeAll(at("big"), big);
    writeAll(at("small"), "small");
    EXPECT_EQ(ql::copyFile(at("big"), other + "/big", false), S_OK);
    EXPECT_EQ(ql::copyFile(at("small"), other + "/small", false), S_OK);
    EXPECT_EQ(ql::copyFile(other + "/big", at("back"), false), S_OK);
    EXPECT_EQ(readAll(other + "/big"), big);
    EXPECT_EQ(readAll(other + "/small"), "small");
    EXPECT_EQ(readAll(at("back")), big);
    std::error_code ec;
    fs::remove_all(other, ec);
}

TEST_F(FilesTest, FailedCopyRemovesWhatItWrote)
{
    writeAll(at("src"), std::string(64 * 1024, 'x'));
    writeAll(at("old"), "old");
    qltest::ScopedFileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(ql::copyFile(at("src"), at("new"), false), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(ql::copyFile(at("src"), at("old"), true), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_FALSE(ql::fileExists(at("new")));
    EXPECT_FALSE(ql::fileExists(at("old"))) << "a half-written copy is never left behind";
    EXPECT_EQ(readAll(at("src")).size(), 64u * 1024u);
}

TEST_F(FilesTest, MovesAndLinksOnOneVolume)
{
    writeAll(at("a"), "A");
    writeAll(at("b"), "B");
    const auto identity = ql::fileIdentity(at("a"));
    EXPECT_EQ(ql::moveFile(at("a"), at("b"), false), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    EXPECT_EQ(ql::moveFile(at("a"), at("b"), true), S_OK);
    EXPECT_EQ(ql::fileIdentity(at("b")), identity) << "a move on one volume is a rename";
    EXPECT_FALSE(ql::fileExists(at("a")));
    EXPECT_EQ(ql::moveFile(at("a"), at("c"), true), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    EXPECT_EQ(ql::linkFile(at("b"), at("l")), S_OK);
    EXPECT_TRUE(ql::isSameFile(at("b"), at("l")));
    EXPECT_EQ(ql::linkFile(at("b"), at("l")), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    EXPECT_EQ(ql::linkOrCopyFile(at("b"), at("l2")), S_OK);
    EXPECT_TRUE(ql::isSameFile(at("b"), at("l2")));
    EXPECT_EQ(ql::linkOrCopyFile(at("b"), at("l2")), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    EXPECT_EQ(ql::linkOrCopyFile(at("missing"), at("l3")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, MovesAndLinksAcrossVolumesCopy)
{
    // /dev/shm is a tmpfs of its own on Linux; the test needs it on another volume than dir.
    const auto here = ql::fileIdentity(dir);
    const auto shm = ql::fileIdentity("/dev/shm");
    if (!here || !shm || here->device == shm->device)
        GTEST_SKIP() << "no second volume to move to";
    std::string other;
    ASSERT_EQ(ql::createUniqueFolder("/dev/shm", "ql-files-", other), S_OK);
    writeAll(at("a"), "across");
    EXPECT_EQ(ql::linkOrCopyFile(at("a"), other + "/linked"), S_OK);
    EXPECT_EQ(readAll(other + "/linked"), "across");
    EXPECT_FALSE(ql::isSameFile(at("a"), other + "/linked"));
    EXPECT_EQ(ql::moveFile(at("a"), other + "/linked", false), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    EXPECT_TRUE(ql::fileExists(at("a")));
    EXPECT_EQ(ql::moveFile(at("a"), other + "/moved", false), S_OK);
    EXPECT_EQ(readAll(other + "/moved"), "across");
    EXPECT_FALSE(ql::fileExists(at("a")));
    std::error_code ec;
    fs::remove_all(other, ec);
}

TEST_F(FilesTest, FolderHelpers)
{
    std::string made;
    ASSERT_EQ(ql::createUniqueFolder(dir, ".stage-", made), S_OK);
    EXPECT_EQ(ql::parentFolder(made), dir);
    EXPECT_EQ(ql::fileNamePart(made).substr(0, 7), ".stage-");
    EXPECT_EQ(ql::createUniqueFolder(dir, "a/b", made), E_INVALIDARG);
    writeAll(at("b.txt"), "");
    writeAll(at("a.txt"), "");
    ASSERT_EQ(::symlink("a.txt", at("c-link").c_str()), 0);

    std::vector<std::string> names;
    ASSERT_EQ(ql::listFolderFiles(dir, names), S_OK);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "c-link"})) << "folders are left out";
    EXPECT_EQ(ql::listFolderFiles(at("missing"), names), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(names.empty());

    EXPECT_EQ(ql::syncFolder(dir), S_OK);
    EXPECT_EQ(ql::syncFolder(at("missing")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ql::removeFolder(made), S_OK);
    EXPECT_FALSE(ql::folderExists(made));
    EXPECT_TRUE(FAILED(ql::removeFolder(dir))) << "not empty";
}

// ---- special folders

TEST(FoldersTest, FollowsTheXdgVariablesAndDefaults)
{
    ScopedEnv home("HOME", "/home/tester/");
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg/");
    ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
    ScopedEnv cache("XDG_CACHE_HOME", "");
    ScopedEnv tmp("TMPDIR", std::nullopt);

    EXPECT_EQ(ql::homeFolder(), "/home/tester");
    EXPECT_EQ(ql::configHomeFolder(), "/cfg");
    EXPECT_EQ(ql::dataHomeFolder(), "/home/tester/.local/share");
    EXPECT_EQ(ql::cacheHomeFolder(), "/home/tester/.cache");
    EXPECT_EQ(ql::tempFolder(), "/tmp");
    {
        ScopedEnv noConfig("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv tmpdir("TMPDIR", "/var/tmp/me");
        EXPECT_EQ(ql::configHomeFolder(), "/home/tester/.config");
        EXPECT_EQ(ql::tempFolder(), "/var/tmp/me");
    }
    // Without HOME the password database still knows where home is.
    ScopedEnv noHome("HOME", std::nullopt);
    EXPECT_TRUE(ql::isAbsolutePath(ql::homeFolder()));
}

} // namespace
