// The class registry files: lookups, shadowing, damaged entries, validation.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "platform/com/registry.h"
#include "testsupport/com_testutil.h"
#include "testsupport/kill_points.h"
#include "testsupport/file_bytes.h"

namespace {

namespace fs = std::filesystem;

const CLSID kA{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const CLSID kB{0xaaaaaaaa, 0xbbbb, 0xcccc, {0xdd, 0xdd, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee}};

ql::ClassRecord record(const CLSID& clsid, const char* progId, const char* independent,
                       const char* module = "/opt/x/libthing.so")
{
    ql::ClassRecord r;
    r.clsid = clsid;
    r.name = "2D-KVD データ クラス";
    r.progId = progId;
    r.versionIndependentProgId = independent;
    r.modulePath = module;
    r.factorySymbol = "DllGetClassObject";
    r.threadingModel = "Both";
    return r;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // Binary mode writes the bytes unchanged, including CR LF and NUL.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // Sorted, so a comparison does not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ClassRegistry, WritesOneFileAndFindsItByClsidAndProgIdIgnoringCase)
{
    comtest::TempFolder dir;
    // The folder does not exist yet, so a write has to create it.
    const std::string folder = dir.path() + "/not/yet/there";
    ql::ClassRegistry reg({folder});
    ql::ClassRecord r = record(kA, "QlKvdDataControl.qlKvdData.1", "QlKvdDataControl.qlKvdData");
    r.extras = {{"Merit", "0x00600000"}, {"Pin0", "Input"}, {"Pin0.Type", "a=b"}};
    ASSERT_EQ(reg.write(r), S_OK);
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{ql::guidToString(kA) + ".class"})
        << "one file named by the CLSID, no temp file left";

    auto found = reg.find(kA);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, r.name);
    EXPECT_EQ(found->progId, r.progId);
    EXPECT_EQ(found->versionIndependentProgId, r.versionIndependentProgId);
    // record leaves curVer unset, and write fills it in from the versioned ProgID.
    EXPECT_EQ(found->curVer, r.progId) << "CurVer names the versioned ProgID";
    EXPECT_EQ(found->modulePath, r.modulePath);
    EXPECT_EQ(found->factorySymbol, "DllGetClassObject");
    EXPECT_EQ(found->threadingModel, "Both");
    EXPECT_EQ(found->extras, r.extras) << "extra lines kept in order, '=' in a value included";
    EXPECT_FALSE(reg.find(kB));

    for (const char* name : {"qlkvddatacontrol.QLKVDDATA.1", "QLKVDDATACONTROL.qlkvddata"}) {
        auto p = reg.findProgId(name);
        ASSERT_TRUE(p) << name;
        EXPECT_TRUE(ql::sameGuid(p->clsid, kA));
    }
    EXPECT_FALSE(reg.findProgId("QlKvdDataControl.qlKvdData.2"));
    EXPECT_FALSE(reg.findProgId(""));

    // Rewriting replaces the entry.
    r.modulePath = "/opt/y/libthing.so";
    ASSERT_EQ(reg.write(r), S_OK);
    EXPECT_EQ(reg.find(kA)->modulePath, "/opt/y/libthing.so");
    EXPECT_EQ(reg.all().size(), 1u);

    EXPECT_EQ(reg.remove(kA), S_OK);
    // Removing an entry that is already gone is not an error, but answers S_FALSE.
    EXPECT_EQ(reg.remove(kA), S_FALSE);
    EXPECT_FALSE(reg.find(kA));
    EXPECT_FALSE(reg.findProgId("QlKvdDataControl.qlKvdData"));
}

TEST(ClassRegistry, VersionIndependentNameFollowsCurVer)
{
    comtest::TempFolder dir;
    ql::ClassRegistry reg({dir.path()});
    ql::ClassRecord v1 = record(kA, "Vendor.Thing.1", "Vendor.Thing");
    ql::ClassRecord v2 = record(kB, "Vendor.Thing.2", "Vendor.Thing");
    // v1's CurVer points to v2 in different case. The bare name therefore resolves to kB, while
    // the versioned name still reaches kA.
    v1.curVer = "Vendor.Thing.2";
    v2.curVer = "vendor.thing.2";
    ASSERT_EQ(reg.write(v1), S_OK);
    ASSERT_EQ(reg.write(v2), S_OK);
    EXPECT_TRUE(ql::sameGuid(reg.findProgId("vendor.thing")->clsid, kB));
    EXPECT_TRUE(ql::sameGuid(reg.findProgId("vendor.thing.1")->clsid, kA));

    // A CurVer naming nothing registered falls back to an entry of that name.
    ASSERT_EQ(reg.remove(kB), S_OK);
    EXPECT_TRUE(ql::sameGuid(reg.findProgId("Vendor.Thing")->clsid, kA));
}

TEST(ClassRegistry, EarlierFoldersShadowLaterOnes)
{
    comtest::TempFolder user, install;
    ql::ClassRegistry both({user.path(), install.path()});
    // Registries over one folder write only there. both writes into its first folder, the user
    // one.
    ASSERT_EQ(ql::ClassRegistry({install.path()}).write(record(kA, "V.A.1", "V.A", "/install/a.so")), S_OK);
    ASSERT_EQ(ql::ClassRegistry({install.path()}).write(record(kB, "V.B.1", "V.B", "/install/b.so")), S_OK);
    ASSERT_EQ(both.write(record(kA, "V.A.1", "V.A", "/user/a.so")), S_OK);

    EXPECT_EQ(both.find(kA)->modulePath, "/user/a.so");
    EXPECT_EQ(both.findProgId("v.a")->modulePath, "/user/a.so");
    EXPECT_EQ(both.find(kB)->modulePath, "/install/b.so");
    auto all = both.all();
    ASSERT_EQ(all.size(), 2u);
    // all lists the user folder's entries first, and leaves out the shadowed installed entry for
    // kA.
    EXPECT_EQ(all[0].modulePath, "/user/a.so");
    EXPECT_EQ(all[1].modulePath, "/install/b.so");

    // A damaged user entry no longer hides the installed one.
    comtest::DebugCapture debug;
    // The damaged user file is skipped, and the report names its CLSID.
    writeFile(user.path() + "/" + ql::guidToString(kA) + ".class", "broken");
    EXPECT_EQ(both.find(kA)->modulePath, "/install/a.so");
    EXPECT_TRUE(debug.any(ql::guidToString(kA)));
}

TEST(ClassRegistry, DamagedEntriesAreSkippedWithAReport)
{
    const std::string a = ql::guidToString(kA);
    const std::string b = ql::guidToString(kB);
    struct Row {
        const char* what;
        std::string content;
    };
    // Every damaged content gets a ProgID line appended, so an entry accepted by mistake would be
    // found by ProgID below.
    const Row rows[] = {
        {"no key=value", "CLSID=" + a + "\nModule=/x.so\njust words\n"},
        {"empty key", "CLSID=" + a + "\n=value\nModule=/x.so\n"},
        {"bad CLSID", "CLSID=not-a-guid\nModule=/x.so\n"},
        {"other CLSID than the file name", "CLSID=" + b + "\nModule=/x.so\n"},
        {"relative module", "CLSID=" + a + "\nModule=libx.so\n"},
        {"no module", "CLSID=" + a + "\n"},
        {"no CLSID", "Module=/x.so\n"},
        {"key twice", "CLSID=" + a + "\nModule=/x.so\nModule=/y.so\n"},
        {"not UTF-8", "CLSID=" + a + "\nModule=/x\xff\xfe.so\n"},
        {"binary", std::string(64, '\0')},
        {"huge", "CLSID=" + a + "\nModule=/x.so\nPad=" + std::string(100000, 'x') + "\n"},
    };
    comtest::TempFolder dir;
    ql::ClassRegistry reg({dir.path()});
    ASSERT_EQ(reg.write(record(kB, "Good.Thing.1", "Good.Thing")), S_OK);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        comtest::DebugCapture debug;
        // Every row rewrites the same file, named by kA, while kB's good entry stays beside it.
        writeFile(dir.path() + "/" + a + ".class", row.content + "ProgID=Broken.Thing.1\n");
        EXPECT_FALSE(reg.find(kA));
        EXPECT_FALSE(reg.findProgId("Broken.Thing.1"));
        EXPECT_TRUE(reg.findProgId("good.thing")) << "the good entry beside it still counts";
        EXPECT_TRUE(debug.any(a + ".class")) << "the damaged file is reported";
    }
    // Files without the suffix are not entries; CR LF and comments are fine.
    writeFile(dir.path() + "/notes.txt", "anything");
    // The file has a comment line, CR LF endings, a blank line and no factory symbol, yet it must
    // read with no report.
    writeFile(dir.path() + "/" + a + ".class", "# hand edited\r\nCLSID=" + a + "\r\nModule=/x.so\r\n\r\n");
    comtest::DebugCapture debug;
    auto ok = reg.find(kA);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->modulePath, "/x.so");
    EXPECT_EQ(ok->factorySymbol, "DllGetClassObject") << "default factory symbol";
    EXPECT_EQ(reg.all().size(), 2u);
    // notes.txt lacks the suffix, so it is skipped without a report.
    EXPECT_TRUE(debug.lines().empty());
}

TEST(ClassRegistry, FolderIsReadAgainOnlyWhenItChanged)
{
    comtest::TempFolder dir;
    ql::ClassRegistry reg({dir.path()});
    ASSERT_EQ(reg.write(record(kA, "V.A.1", "V.A", "/opt/x/a.so")), S_OK);
    // Entries as old as those registered at installation, beyond the file times' granularity.
    const auto age = [&] {
        const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (const auto& e : fs::directory_iterator(dir.path()))
            fs::last_write_time(e.path(), past);
        // Changing the files' times does not change the folder's time, so the folder is set too,
        // making everything look old.
        fs::last_write_time(dir.path(), past);
    };
    age();
    // A counter of actual folder reads, kept across registry instances.
    const uint64_t before = ql::ClassRegistry::folderReads(dir.path());
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(reg.find(kA));
        ASSERT_TRUE(reg.findProgId("v.a"));
        ASSERT_FALSE(reg.find(kB));
        // New registries over the same folder also reuse the one read, so the cache is shared.
        ASSERT_EQ(ql::ClassRegistry({dir.path()}).all().size(), 1u);
    }
    EXPECT_EQ(ql::ClassRegistry::folderReads(dir.path()), before + 1) << "one read while nothing changed";

    // Changes made by another process, behind the cache's back: a new entry, an entry rewritten
    // in place with the same size, a removed entry.
    const std::string a = dir.path() + "/" + ql::guidToString(kA) + ".class";
    const std::string b = dir.path() + "/" + ql::guidToString(kB) + ".class";
    // A new file changes the folder, which forces a fresh read.
    writeFile(b, "CLSID=" + ql::guidToString(kB) + "\nModule=/opt/x/b.so\n");
    ASSERT_TRUE(reg.find(kB));
    EXPECT_EQ(reg.find(kB)->modulePath, "/opt/x/b.so");

    age();
    ASSERT_EQ(reg.find(kA)->modulePath, "/opt/x/a.so");
    std::string text = qltest::fileBytes(a);
    const size_t at = text.find("/opt/x/a.so");
    ASSERT_NE(at, std::string::npos);
    // Both paths have 11 characters, so the file keeps its size. Only the file's contents and time
    // tell that it changed.
    text.replace(at, 11, "/opt/y/a.so");
    writeFile(a, text);
    EXPECT_EQ(reg.find(kA)->modulePath, "/opt/y/a.so");

    fs::remove(b);
    EXPECT_FALSE(reg.find(kB));
}

TEST(ClassRegistry, WriteRefusesRecordsItCouldNotReadBack)
{
    comtest::TempFolder dir;
    ql::ClassRegistry reg({dir.path()});
    // 39 characters is accepted, and 40 refused.
    const std::string name39(39, 'P');
    struct Row {
        const char* what;
        ql::ClassRecord r;
        HRESULT hr;
    };
    std::vector<Row> rows;
    rows.push_back({"fine", record(kA, name39.c_str(), "P"), S_OK});
    rows.push_back({"null CLSID", record(GUID_NULL, "A.B.1", "A.B"), E_INVALIDARG});
    rows.push_back({"relative module", record(kA, "A.B.1", "A.B", "lib.so"), E_INVALIDARG});
    rows.push_back({"ProgID of 40", record(kA, (name39 + "P").c_str(), "A.B"), E_INVALIDARG});
    // A line break in a value would add a Module line of its own on reading, so write refuses it.
    rows.push_back({"line break", record(kA, "A.B.1\nModule=/evil.so", "A.B"), E_INVALIDARG});
    // The keys hold '=', a reserved name, nothing, or a leading '#' that would read as a comment.
    // The last value holds a CR.
    for (auto [key, value] : {std::pair{"Mer=it", "1"}, std::pair{"Module", "/evil.so"},
                              std::pair{"", "1"}, std::pair{"#x", "1"}, std::pair{"Pin", "a\rb"}}) {
        ql::ClassRecord r = record(kA, "A.B.1", "A.B");
        r.extras = {{key, value}};
        rows.push_back({key, r, E_INVALIDARG});
    }
    for (const Row& row : rows) {
        EXPECT_EQ(reg.write(row.r), row.hr) << row.what;
        if (row.hr == S_OK) {
            EXPECT_TRUE(reg.find(row.r.clsid)) << row.what;
        }
    }
    // Every refused write targets kA, yet the first, accepted entry is still there.
    EXPECT_EQ(reg.find(kA)->progId, name39) << "refused writes left the good entry alone";
}

TEST(ClassRegistry, FoldersComeFromTheEnvironment)
{
    comtest::TempFolder dir;
    {
        // ScopedEnv restores the variable when the block ends.
        comtest::ScopedEnv env(ql::kRegistryFolderVariable, dir.path().c_str());
        EXPECT_EQ(ql::ClassRegistry::fromEnvironment().folders(), std::vector<std::string>{dir.path()});
    }
    comtest::ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
    // An unset, empty or relative value is ignored. There are then two folders: one under
    // XDG_CONFIG_HOME, and an absolute shared one.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/folder"}) {
        comtest::DebugCapture debug;
        comtest::ScopedEnv env(ql::kRegistryFolderVariable, value);
        auto folders = ql::ClassRegistry::fromEnvironment().folders();
        ASSERT_EQ(folders.size(), 2u);
        EXPECT_EQ(folders[0], dir.path() + "/Quasarline/classes");
        EXPECT_TRUE(folders[1].ends_with("/share/Quasarline/classes")) << folders[1];
        EXPECT_EQ(fs::path(folders[1]).is_absolute(), true);
    }
}

// A process killed while it writes an entry leaves the old entry or the new one, and no other file.
TEST(ClassRegistry, KilledWriteLeavesTheOldOrTheNewEntry)
{
    comtest::TempFolder dir;
    ql::ClassRegistry reg({dir.path()});
    const std::string entry = ql::guidToString(kA) + ".class";
    ql::ClassRecord r = record(kA, "Kill.Point.1", "Kill.Point", "/old/module.so");
    // The first callback writes the old entry, and the second rewrites it with a new module,
    // reporting success. The third checks the folder and is told whether that rewrite finished.
    killtest::atEveryWritePoint([&] { ASSERT_EQ(reg.write(r), S_OK); },
                                [&] {
                                    ql::ClassRecord next = r;
                                    next.modulePath = "/new/module.so";
                                    return reg.write(next) == S_OK;
                                },
                                [&](bool finished) {
                                    // Exactly one file remains, so no temporary file is left
                                    // behind.
                                    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{entry});
                                    // A new registry is used so that no cache held by reg affects
                                    // the check.
                                    auto found = ql::ClassRegistry({dir.path()}).find(kA);
                                    ASSERT_TRUE(found);
                                    EXPECT_EQ(found->modulePath, finished ? "/new/module.so" : "/old/module.so");
                                });
}

} // namespace
