// Saving a ".kvd" file: killed at every point it writes, on a camera card's FAT, and under names
// at the limits: the folder holds the older file or the complete new one, and nothing else.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "kvddata/tests/kvdtestutil.h"
#include "platform/kernel/files.h"
#include "platform/kernel/transaction.h"
#include "platform/text/ascii.h"
#include "testsupport/fat_image.h"
#include "testsupport/kill_points.h"

namespace {

namespace fs = std::filesystem;
using kvdtest::readBytes;
using kvdtest::writeBytes;

// Every entry of a folder with its bytes ("<folder>" for folders, which only a save leaves).
std::map<std::string, std::string> folderOf(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::directory_iterator(folder))
        entries[e.path().filename().string()] = e.is_directory() ? "<folder>" : readBytes(e.path().string());
    return entries;
}

// A data set of a few tracked frames for the movie "run.avi", with fixed identifiers so that
// two saves of it write the same bytes.
void fill(cKvdData& data, const char* name)
{
    kvdtest::setPlainConditions(data, 6);
    ASSERT_TRUE(data.Create("run.avi", 0));
    ASSERT_TRUE(data.SetProperty("UUID", "0a1b2c3d-0000-4000-8000-000000000001"));
    cTracer* tracer = kvdtest::addTracer(data, name, {{0, 1.5, 2.5}, {5, 10.25, 20.75}});
    ASSERT_TRUE(tracer->SetProperty("UUID", "0a1b2c3d-0000-4000-8000-000000000002"));
}

std::string savedBytes(const std::string& path, const char* tracer)
{
    cKvdData data;
    fill(data, tracer);
    EXPECT_TRUE(data.SaveAs(path.c_str()));
    return readBytes(path);
}

TEST(KvdSave, EveryWritePointLeavesTheOldFileOrTheNewOne)
{
    kvdtest::TempDir dir;
    const std::string path = dir.file("run.kvd");
    const std::string newer = savedBytes(path, "newer");
    const std::string older = savedBytes(path, "older");
    ASSERT_NE(newer, older);
    auto prepare = [&] {
        fs::remove_all(dir.path());
        fs::create_directory(dir.path());
        writeBytes(path, older);
        writeBytes(dir.file("run.avi"), "the movie");
        writeBytes(dir.file("run.kvd~"), "the user's");
    };
    prepare();
    const auto before = folderOf(dir.path());
    killtest::atEveryWritePoint(prepare,
                                [&] {
                                    cKvdData data;
                                    fill(data, "newer");
                                    return data.SaveAs(path.c_str());
                                },
                                [&](bool finished) {
                                    // The next save into the folder first finishes or undoes a killed one.
                                    EXPECT_TRUE(ql::FolderTransaction::recover(dir.path()).empty());
                                    auto expected = before;
                                    const auto now = folderOf(dir.path());
                                    if (finished || now.at("run.kvd") == newer)
                                        expected["run.kvd"] = newer;
                                    EXPECT_EQ(now, expected);
                                });
}

// A camera card: no modes, no hard links, no O_TMPFILE.
TEST(KvdSave, SavesOnACard)
{
    qltest::FatImage card;
    QLTEST_REQUIRE_FAT_IMAGE(card);
    const std::string path = card.file("run.kvd");
    const std::string older = savedBytes(path, "older");
    const std::string newer = savedBytes(path, "newer");
    EXPECT_NE(older, newer);
    cKvdData loaded;
    ASSERT_TRUE(loaded.Load(path.c_str()));
    EXPECT_NE(loaded.Find("newer"), nullptr);
    EXPECT_EQ(folderOf(card.path()), (std::map<std::string, std::string>{{"run.kvd", newer}}));
}

// On the card each spelling of a name has its own inode: a save to the data's movie through its
// folder spelt in another case would replace the movie all the same. It is refused, for data read
// from its file and for data made for a movie; the data's own file is saved over as ever.
TEST(KvdSave, NeverReplacesItsMovieOnACard)
{
    qltest::FatImage card;
    QLTEST_REQUIRE_FAT_IMAGE(card);
    ASSERT_TRUE(fs::create_directory(card.file("DCIM")));
    writeBytes(card.file("DCIM/RUN.AVI"), "the movie");
    const std::string saved = savedBytes(card.file("DCIM/RUN.KVD"), "tracer");
    const auto before = folderOf(card.file("DCIM"));

    cKvdData loaded;
    ASSERT_TRUE(loaded.Load(card.file("DCIM/RUN.KVD").c_str()));
    cKvdData made;
    fill(made, "tracer");
    ASSERT_TRUE(made.Create(card.file("DCIM/RUN.AVI").c_str(), 0));
    for (cKvdData* data : {&loaded, &made}) {
        for (const char* target : {"dcim/RUN.AVI", "Dcim/run.avi"}) {
            SCOPED_TRACE(target);
            EXPECT_FALSE(data->SaveAs(card.file(target).c_str()));
        }
    }
    EXPECT_EQ(folderOf(card.file("DCIM")), before) << "nothing on the card changed";
    EXPECT_EQ(folderOf(card.path()).size(), 1u);

    EXPECT_TRUE(loaded.SaveAs(card.file("dcim/run.kvd").c_str()));
    EXPECT_EQ(readBytes(card.file("DCIM/RUN.AVI")), "the movie");
    std::vector<std::string> names;
    for (const auto& [name, bytes] : folderOf(card.file("DCIM")))
        names.push_back(name);
    ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
    EXPECT_EQ(names[0], "RUN.AVI");
    EXPECT_TRUE(ql::equalsIgnoringAsciiCase(names[1], "run.kvd")) << names[1];
}

// The suite's limit is 259 characters, whatever their bytes: a 250-byte name (Japanese, three
// bytes a character) and a 100-character Japanese path of about 280 bytes both save.
std::string japanese(size_t characters)
{
    std::string text;
    for (size_t i = 0; i < characters; ++i)
        text += "計";
    return text;
}

TEST(KvdSave, NamesAtTheLimits)
{
    kvdtest::TempDir dir;
    const std::string longName = dir.file(japanese(82) + ".kvd");
    const size_t folderCharacters = dir.path().size() + 1; // the temp folder's path is ASCII here
    ASSERT_LT(folderCharacters + 4, 100u);
    const std::string hundred = dir.file(japanese(100 - folderCharacters - 4) + ".kvd");
    for (const std::string& path : {longName, hundred}) {
        SCOPED_TRACE(path);
        cKvdData data;
        fill(data, "tracer");
        ASSERT_TRUE(data.SaveAs(path.c_str()));
        EXPECT_EQ(data.GetPath(), path);
        cKvdData loaded;
        ASSERT_TRUE(loaded.Load(path.c_str()));
        EXPECT_NE(loaded.Find("tracer"), nullptr);
    }
    EXPECT_EQ(fs::path(longName).filename().string().size(), 250u);
    EXPECT_EQ(folderOf(dir.path()).size(), 2u) << "nothing but the two files";

    // One character more than the file system's 255 bytes, and a path past 259 characters.
    cKvdData data;
    fill(data, "tracer");
    kvdtest::DebugRecorder quiet;
    EXPECT_FALSE(data.SaveAs(dir.file(japanese(84) + ".kvd").c_str()));
    EXPECT_FALSE(data.SaveAs(dir.file(std::string(260, 'k') + ".kvd").c_str()));
    EXPECT_EQ(folderOf(dir.path()).size(), 2u);
}

} // namespace
