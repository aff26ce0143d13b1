// Files, paths and special folders of the kernel layer.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "platform/kernel/files.h"
#include "platform/kernel/folders.h"
#include "platform/kernel/paths.h"
#include "testsupport/tempfolder.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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

// Makes writes past a file size fail with EFBIG, as a full disk would with ENOSPC; works as root,
// where read-only folders do not stop anything.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// ---- paths

struct PathCase {
    const char* path;
    const char* folder;
    const char* name;
    const char* extension;
    const char* base;
};

TEST(PathsTest, TakesStoredNamesApartWithEitherSeparator)
{
    const PathCase cases[] = {
        {"C:\\rec\\a.avi", "C:\\rec", "a.avi", "avi", "a"},
        {"/home/u/clip.tar.gz", "/home/u", "clip.tar.gz", "gz", "clip.tar"},
        {"dir.d/readme", "dir.d", "readme", "", "readme"},
        {"dir.d\\readme", "dir.d", "readme", "", "readme"},
        {".\\movie.MV", ".", "movie.MV", "MV", "movie"},
        {"mixed/sep\\x.wav", "mixed/sep", "x.wav", "wav", "x"},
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
}

TEST(PathsTest, BuildsPaths)
{
    EXPECT_EQ(ql::joinPath("a", "b.txt"), "a/b.txt");
    EXPECT_EQ(ql::joinPath("a/", "b.txt"), "a/b.txt");
    EXPECT_EQ(ql::joinPath("C:\\x\\", "b.txt"), "C:\\x\\b.txt");
    EXPECT_EQ(ql::joinPath("", "b.txt"), "b.txt");

    EXPECT_EQ(ql::replaceExtension("a/b.wav", "bmp"), "a/b.bmp");
    EXPECT_EQ(ql::replaceExtension("a/b.wav", ".BMP"), "a/b.BMP");
    EXPECT_EQ(ql::replaceExtension("a.d/b", "wav"), "a.d/b.wav");
    EXPECT_EQ(ql::replaceExtension("a.d\\b", "wav"), "a.d\\b.wav");
    EXPECT_EQ(ql::replaceExtension("b.tar.gz", ""), "b.tar");

    EXPECT_EQ(ql::normaliseSeparators("C:\\rec\\a.avi"), "C:/rec/a.avi");
    EXPECT_EQ(ql::normaliseSeparators("/already/fine"), "/already/fine");
}

TEST(PathsTest, TellsAbsolutePaths)
{
    const std::pair<const char*, bool> cases[] = {
        {"/x", true},      {"\\x", true},      {"\\\\server\\share", true}, {"C:\\x", true},
        {"c:/x", true},    {"C:x", false},     {"x/y", false},              {".\\x", false},
        {"", false},       {"1:\\x", false},
    };
    for (const auto& [path, absolute] : cases)
        EXPECT_EQ(ql::isAbsolutePath(path), absolute) << path;
}

// ---- whole files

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
        ScopedFileSizeLimit limit(4096);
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
