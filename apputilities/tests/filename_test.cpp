// qlFileName: path parts, the Linux answers to drive, UNC and URL, compaction, temp files,
// special folders and folder creation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "apputilities/qlfilename.h"
#include "apputilities/tests/apputil_testutil.h"
#include "platform/kernel/files.h"
#include "testsupport/mv_fixture.h"

namespace {

using apptest::ScopedEnv;
using apptest::textOf;
namespace fs = std::filesystem;
namespace ts = qltest;

// Returns a fresh object holding path, so each row and assertion starts from its own instance
// rather than one shared between cases.
ql::ComPtr<ql::_qlFileName> named(const std::string& path)
{
    auto fn = ql::newFileName();
    ql::Bstr name(path);
    fn->put_FileName(name.get());
    return fn;
}

// b starts as VARIANT_TRUE, so a getter that returns without writing reads as true and a false
// answer must be written out; a failing HRESULT is recorded as a non-fatal failure and the flag is
// still returned.
bool flagOf(HRESULT (ql::_qlFileName::*get)(VARIANT_BOOL*), ql::_qlFileName* fn)
{
    VARIANT_BOOL b = VARIANT_TRUE;
    EXPECT_EQ((fn->*get)(&b), S_OK);
    return b == VARIANT_TRUE;
}

// One expected split of a path: the folder keeps its trailing separator, the title has no
// extension, and the drive and computer are empty when the path has none.
struct PartsCase {
    const char* path;
    const char* folder;
    const char* title;
    const char* ext;
    const char* drive;
    const char* computer;
    bool unc;
    bool url;
};

// Lets gtest name a failing row by its quoted path instead of dumping the struct's bytes.
void PrintTo(const PartsCase& c, std::ostream* os)
{
    *os << '"' << c.path << '"';
}

class FileNameParts : public ::testing::TestWithParam<PartsCase> {};
TEST_P(FileNameParts, Table)
{
    const PartsCase& c = GetParam();
    auto fn = named(c.path);
    EXPECT_EQ(textOf([&](BSTR* o) { return fn->get_FolderName(o); }), c.folder);
    EXPECT_EQ(textOf([&](BSTR* o) { return fn->get_TitleName(o); }), c.title);
    EXPECT_EQ(textOf([&](BSTR* o) { return fn->get_ExtName(o); }), c.ext);
    EXPECT_EQ(textOf([&](BSTR* o) { return fn->get_DriveName(o); }), c.drive);
    EXPECT_EQ(textOf([&](BSTR* o) { return fn->get_ComputerName(o); }), c.computer);
    EXPECT_EQ(flagOf(&ql::_qlFileName::get_IsUNC, fn.get()), c.unc);
    EXPECT_EQ(flagOf(&ql::_qlFileName::get_IsURL, fn.get()), c.url);
}
// Worked rows: "/home/u/run.tar.gz" splits at the last dot into title "run.tar" and extension
// "gz"; a dot in a folder ("u.d") or no dot at all ("README") leaves title and extension empty; an
// absolute Linux path has drive "/"; "\\\\srv" alone is UNC with folder "\\\\" and no computer;
// drive-relative "C:x.txt" and bare names give nothing.
INSTANTIATE_TEST_SUITE_P(
    Rows, FileNameParts,
    ::testing::Values(
        PartsCase{"C:\\a\\b.txt", "C:\\a\\", "b", "txt", "C:\\", "", false, false},
        PartsCase{"C:\\a\\README", "C:\\a\\", "", "", "C:\\", "", false, false},
        PartsCase{"\\\\srv\\share\\x.txt", "\\\\srv\\share\\", "x", "txt", "", "srv", true, false},
        PartsCase{"\\\\srv", "\\\\", "", "", "", "", true, false},
        PartsCase{"//nas/video/run.MV", "//nas/video/", "run", "MV", "", "nas", true, false},
        PartsCase{"/home/u/run.tar.gz", "/home/u/", "run.tar", "gz", "/", "", false, false},
        PartsCase{"/home/u.d/readme", "/home/u.d/", "", "", "/", "", false, false},
        PartsCase{"http://example.com/a.html", "http://example.com/", "a", "html", "", "", false, true},
        PartsCase{"file:///tmp/x", "file:///tmp/", "", "", "", "", false, true},
        PartsCase{"C:x.txt", "", "", "", "", "", false, false},
        PartsCase{"README.txt", "", "", "", "", "", false, false},
        PartsCase{"", "", "", "", "", "", false, false}));

// Traces for the 26-character path: a max of 26 or more, or a negative one, keeps it whole; 20
// keeps the head "/home/user" (10) plus "..." (3) plus "/run.mv" (7); 10 drops the whole folder; 8
// cuts the file name itself to "run.m..."; 2 leaves only dots.
TEST(FileName, CompactFileName)
{
    const struct {
        const char* path;
        int16_t max;
        const char* compact;
    } rows[] = {
        {"/home/user/projects/run.mv", 40, "/home/user/projects/run.mv"},
        {"/home/user/projects/run.mv", 26, "/home/user/projects/run.mv"},
        {"/home/user/projects/run.mv", 20, "/home/user.../run.mv"},
        {"/home/user/projects/run.mv", 10, ".../run.mv"},
        {"/home/user/projects/run.mv", 8, "run.m..."},
        {"/home/user/projects/run.mv", 2, ".."},
        {"/home/user/projects/run.mv", -1, "/home/user/projects/run.mv"},
        {"C:\\データ\\撮影\\ファイル.bmp", 14, "C:...\\ファイル.bmp"},
        {"", 5, ""},
    };
    for (const auto& r : rows) {
        auto fn = named(r.path);
        EXPECT_EQ(textOf([&](BSTR* o) { return fn->get_CompactFileName(r.max, o); }), r.compact)
            << r.path << " " << r.max;
    }
}

// Each test gets its own temporary folder, so on-disk results never see another test's files.
class FileNameOnDisk : public ::testing::Test {
protected:
    apptest::TempFolder m_folder;
};

TEST_F(FileNameOnDisk, ExistForFilesAndFolders)
{
    ASSERT_TRUE(ts::writeTextFile(m_folder.path() + "/a.txt", "x"));
    EXPECT_TRUE(flagOf(&ql::_qlFileName::get_Exist, named(m_folder.path() + "/a.txt").get()));
    EXPECT_TRUE(flagOf(&ql::_qlFileName::get_Exist, named(m_folder.path()).get()));
    EXPECT_FALSE(flagOf(&ql::_qlFileName::get_Exist, named(m_folder.path() + "/b.txt").get()));
    // An empty path does not exist, even though an empty path often stands for the current folder.
    EXPECT_FALSE(flagOf(&ql::_qlFileName::get_Exist, named("").get()));
}

TEST_F(FileNameOnDisk, TempFileNameCreatesAnExclusiveFileInTheUsersTempFolder)
{
    // TMPDIR points at the test's folder so the created temp files can be found and checked there.
    ScopedEnv tmp("TMPDIR", m_folder.path().c_str());
    ql::Bstr prefix("qlv");
    EXPECT_EQ(textOf([&](BSTR* o) { return ql::newFileName()->get_TempFileName(prefix.get(), o); }), "")
        << "no path, no answer";
    // An object with no path must not create a file as a side effect of the empty answer.
    EXPECT_TRUE(fs::is_empty(m_folder.path()));
    auto fn = named(m_folder.path() + "/any.txt");
    const std::string first = textOf([&](BSTR* o) { return fn->get_TempFileName(prefix.get(), o); });
    const std::string second = textOf([&](BSTR* o) { return fn->get_TempFileName(prefix.get(), o); });
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(fs::path(first).parent_path().string(), m_folder.path());
    // rfind with position 0 only matches at the start, so this checks that the name begins with
    // the prefix.
    EXPECT_EQ(fs::path(first).filename().string().rfind("qlv", 0), 0u);
    EXPECT_EQ(ql::fileSize(first), 0u);
    struct stat st;
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    // Only the permission bits are compared; the file type bits are masked off.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the user may read it";

    // A prefix with a separator would place the file outside the temp folder, so it gives an empty
    // answer.
    ql::Bstr bad("a/b");
    EXPECT_EQ(textOf([&](BSTR* o) { return fn->get_TempFileName(bad.get(), o); }), "");
}

TEST_F(FileNameOnDisk, SpecialFolders)
{
    const std::string home = m_folder.path() + "/home";
    const std::string config = m_folder.path() + "/config";
    fs::create_directories(home);
    fs::create_directories(config);
    ScopedEnv homeEnv("HOME", home.c_str());
    ScopedEnv configEnv("XDG_CONFIG_HOME", config.c_str());
    // XDG_DATA_HOME is taken away so the start menu falls back to HOME/.local/share.
    ScopedEnv dataEnv("XDG_DATA_HOME", nullptr);
    auto fn = named("any.txt");
    auto folder = [&](int32_t id) { return textOf([&](BSTR* o) { return fn->get_SpecialFolder(id, o); }); };
    EXPECT_EQ(textOf([&](BSTR* o) { return ql::newFileName()->get_SpecialFolder(ql::vbStartUp, o); }), "")
        << "no path, no answer";

    // The Documents answer is resolved in rising priority: HOME itself, then HOME/Documents once
    // it exists, then the user-dirs.dirs entry with $HOME expanded; each answer ends in '/'.
    EXPECT_EQ(folder(ql::vbMyDocuments), home + "/");
    fs::create_directory(home + "/Documents");
    EXPECT_EQ(folder(ql::vbMyDocuments), home + "/Documents/");
    ASSERT_TRUE(ts::writeTextFile(config + "/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                                              "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"));
    EXPECT_EQ(folder(ql::vbMyDocuments), home + "/Dokumente/");
    EXPECT_EQ(folder(ql::vbStartUp), config + "/autostart/");
    EXPECT_EQ(folder(ql::vbStartMenu), home + "/.local/share/applications/");
    // Folders with no Linux counterpart, and unknown ids such as 42, answer empty.
    EXPECT_EQ(folder(ql::vbFavorites), "");
    EXPECT_EQ(folder(ql::vbSendTo), "");
    EXPECT_EQ(folder(42), "");
}

// CreateFolder makes only the path's own folder, one level: true when it created it or the path
// already exists, false when the folder was already there, when more than one level is missing
// (creating nothing partial), or when the path has no folder.
TEST_F(FileNameOnDisk, CreateFolderMakesOneLevel)
{
    auto result = [&](const std::string& path) { return flagOf(&ql::_qlFileName::CreateFolder, named(path).get()); };
    EXPECT_TRUE(result(m_folder.path() + "/new/file.txt"));
    EXPECT_TRUE(ql::folderExists(m_folder.path() + "/new"));
    EXPECT_FALSE(result(m_folder.path() + "/new/other.txt")) << "the folder is already there: nothing created";
    EXPECT_TRUE(result(m_folder.path() + "/new")) << "the path itself exists";
    EXPECT_FALSE(result(m_folder.path() + "/a/b/c.txt")) << "two levels missing";
    EXPECT_FALSE(ql::folderExists(m_folder.path() + "/a"));
    EXPECT_FALSE(result(""));
    EXPECT_FALSE(result("plain.txt"));
}

} // namespace
