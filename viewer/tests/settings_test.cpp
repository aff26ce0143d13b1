// The viewer's data without a window: recent files, command line, settings file, start options.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/kernel/transaction.h"
#include "testsupport/comma_locale.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/kill_points.h"
#include "viewer/settings.h"
#include "viewer/tests/viewer_fixture.h"

namespace {

using ql::viewer::RecentFiles;
using ql::viewer::Settings;
using viewertest::readText;
using viewertest::writeText;

// Collects at(i) for every place below count(), so a freed place that still lies inside the count
// is listed, not skipped.
std::vector<std::string> listOf(const RecentFiles& recent)
{
    std::vector<std::string> paths;
    for (int i = 0; i < recent.count(); ++i)
        paths.push_back(recent.at(i));
    return paths;
}

// Every value but the recent files.
void expectValues(const Settings& actual, const Settings& expected)
{
    EXPECT_EQ(actual.maximumCols, expected.maximumCols);
    EXPECT_EQ(actual.timeUnit, expected.timeUnit);
    EXPECT_EQ(actual.autoAudioDraw, expected.autoAudioDraw);
    // The doubles are compared exactly: the tests use 0.5, 0.25, 4 and 0.001, so each must come
    // back from its text form as the same double as the literal.
    EXPECT_EQ(actual.speedCoefficient, expected.speedCoefficient);
    EXPECT_EQ(actual.speedStep, expected.speedStep);
    EXPECT_EQ(actual.videoCompression, expected.videoCompression);
}

// Only eight places are kept, newest first: after inserting 1 to 9, 9.avi is at place 0, 2.avi at
// place 7, and 1.avi has gone.
TEST(ViewerRecentFiles, NinthFilePushesTheOldestOut)
{
    RecentFiles recent;
    for (int i = 1; i <= 9; ++i)
        recent.insert("/m/" + std::to_string(i) + ".avi");
    EXPECT_EQ(listOf(recent), (std::vector<std::string>{"/m/9.avi", "/m/8.avi", "/m/7.avi", "/m/6.avi", "/m/5.avi",
                                                         "/m/4.avi", "/m/3.avi", "/m/2.avi"}));
}

TEST(ViewerRecentFiles, ReopenedFileMovesToTheTopOnce)
{
    RecentFiles recent;
    for (const char* p : {"/m/a.avi", "/m/b.avi", "/m/c.avi"})
        recent.insert(p);
    // Inserting a, b, c gives c, b, a; removing a and inserting it again gives a, c, b, with a
    // listed once.
    recent.remove("/m/a.avi");
    recent.insert("/m/a.avi");
    EXPECT_EQ(listOf(recent), (std::vector<std::string>{"/m/a.avi", "/m/c.avi", "/m/b.avi"}));
}

TEST(ViewerRecentFiles, NamesDifferingInCaseAreTwoFiles)
{
    RecentFiles recent;
    recent.insert("/x/a.avi");
    recent.insert("/x/A.AVI");
    // A.AVI, inserted last, is at place 0; removing it moves a.avi up to place 0 and leaves place
    // 1 empty.
    recent.remove("/x/A.AVI");
    EXPECT_EQ(recent.at(0), "/x/a.avi");
    EXPECT_EQ(recent.count(), 2); // the count stays; the freed place is empty
    EXPECT_FALSE(recent.inUse(1));
}

TEST(ViewerRecentFiles, DroppingTheNewestKeepsTheOlderAndCountsSeven)
{
    RecentFiles recent;
    for (int i = 1; i <= 5; ++i)
        recent.insert("/m/" + std::to_string(i) + ".avi");
    // Five inserts put 5.avi to 1.avi in places 0 to 4; dropNewest removes 5.avi and shifts the
    // rest up, and the test pins count() at 7 rather than the four places still in use.
    recent.dropNewest();
    EXPECT_EQ(recent.count(), 7);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(recent.at(i), "/m/" + std::to_string(4 - i) + ".avi");
    for (int i = 4; i < RecentFiles::kPlaces; ++i)
        EXPECT_FALSE(recent.inUse(i)) << i;
}

struct LineCase {
    const char* label;
    std::vector<std::string> arguments;
    // Whether parseCommandLine should report the minimized start.
    bool minimized;
    std::optional<std::string> path; // "<dir>" stands for the start folder
};

// gtest prints the parameter with this overload, so a failure names the case by its label alone.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.label;
}

class ViewerCommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ViewerCommandLine, GivesThePathToOpen)
{
    const LineCase& c = GetParam();
    const std::string dir = "/start/dir";
    const auto line = ql::viewer::parseCommandLine(c.arguments, dir);
    EXPECT_EQ(line.minimized, c.minimized);
    // An assert rather than an expect: when only one side has a path, the dereference below must
    // not run.
    ASSERT_EQ(line.path.has_value(), c.path.has_value());
    if (c.path) {
        std::string expected = *c.path;
        // rfind from position 0 is a starts-with test; the five characters of "<dir>" are
        // replaced, so "<dir>/sub/a.avi" becomes "/start/dir/sub/a.avi".
        if (expected.rfind("<dir>", 0) == 0)
            expected.replace(0, 5, dir);
        EXPECT_EQ(*line.path, expected);
    }
}

// Unquoted words are joined with one blank, outer blanks are trimmed, and all-blank input gives no
// path. An opening quote with no closing one loses the last character too ("/m/a.avix" gives
// "/m/a.avi"), while a lone quote gives a present but empty path. A relative path is put under the
// start folder. After "--" the argument is kept as it stands, quotes, semicolon and "$(...)"
// included, yet still resolved against the start folder.
INSTANTIATE_TEST_SUITE_P(
    Lines, ViewerCommandLine,
    ::testing::Values(LineCase{"QuotedWithBlanks", {"\"/m/My Movies/a.avi\""}, false, "/m/My Movies/a.avi"},
                      LineCase{"UnquotedTwoWords", {"/m/My", "Movies/a.avi"}, false, "/m/My Movies/a.avi"},
                      LineCase{"BlanksAround", {"  /m/a.avi ", " "}, false, "/m/a.avi"},
                      LineCase{"OnlyBlanks", {"  ", ""}, false, std::nullopt},
                      LineCase{"Nothing", {}, false, std::nullopt},
                      LineCase{"OpeningQuoteOnly", {"\"/m/a.avix"}, false, "/m/a.avi"},
                      LineCase{"LoneQuote", {"\""}, false, ""},
                      LineCase{"Relative", {"sub/a.avi"}, false, "<dir>/sub/a.avi"},
                      LineCase{"NewInstance", {"--minimized", "--", "/m/x.avi"}, true, "/m/x.avi"},
                      LineCase{"NewInstanceKeepsQuotesAndBlanks", {"--minimized", "--", " \"a\" b;$(x).avi"}, true,
                               "<dir>/ \"a\" b;$(x).avi"},
                      LineCase{"DashesWithoutPath", {"--minimized", "--"}, true, std::nullopt}));

TEST(ViewerCommandLine, NewViewerArgumentsEndWithThePathAfterDashes)
{
    // The path is the last argument, after "--", byte for byte; the NewInstance cases above show
    // parseCommandLine reading this form back.
    EXPECT_EQ(ql::viewer::newViewerArguments("/m/a b\".avi"),
              (std::vector<std::string>{"--minimized", "--", "/m/a b\".avi"}));
}

struct OptionCase {
    // ResetPlaySpeed is the only option that is on without the file; once Config.if exists, a
    // missing key means off.
    const char* config; // null: no "Config.if"
    bool resetPlaySpeed;
    bool openAndPlay;
    bool openAndWindowMax;
};

void PrintTo(const OptionCase& c, std::ostream* os)
{
    *os << (c.config ? c.config : "no Config.if");
}

class ViewerStartOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ViewerStartOptions, OnlyTheValueOneSwitchesOn)
{
    const OptionCase& c = GetParam();
    qltest::TempFolder folder;
    if (c.config) {
        // The option lines follow a "[Default]" header with CR LF line ends.
        ASSERT_TRUE(writeText(folder.file("Config.if"), std::string("[Default]\r\n") + c.config));
    }
    const auto options = ql::viewer::readStartOptions(folder.path());
    EXPECT_EQ(options.resetPlaySpeed, c.resetPlaySpeed);
    EXPECT_EQ(options.openAndPlay, c.openAndPlay);
    EXPECT_EQ(options.openAndWindowMax, c.openAndWindowMax);
}

// Only "1" switches an option on: "true", "01" and an empty value all read as off, as does "0".
INSTANTIATE_TEST_SUITE_P(Options, ViewerStartOptions,
                         ::testing::Values(OptionCase{nullptr, true, false, false},
                                           OptionCase{"ResetPlaySpeed=true\r\n", false, false, false},
                                           OptionCase{"ResetPlaySpeed=01\r\n", false, false, false},
                                           OptionCase{"ResetPlaySpeed=\r\nOpenAndPlay=\r\n", false, false, false},
                                           OptionCase{"ResetPlaySpeed=1\r\nOpenAndPlay=1\r\n", true, true, false},
                                           OptionCase{"ResetPlaySpeed=0\r\nOpenAndWindowMax=1\r\n", false, false, true}));

class ViewerSettingsFile : public ::testing::Test {
protected:
    // Each test gets a fresh temporary folder, so no settings file exists until a test writes one.
    std::string path() const { return m_folder.file("viewer.ini"); }
    qltest::TempFolder m_folder;
};

TEST_F(ViewerSettingsFile, WritesEveryKeyInOrderWithLocaleFreeValues)
{
    Settings s;
    s.recent.insert("/m/a.avi");
    s.speedCoefficient = 0.5;
    s.speedStep = 0.001;
    ASSERT_TRUE(ql::viewer::saveSettings(path(), s));
    // The whole file is checked: sections MRU, View, Player, AVIExport in that order, CR LF line
    // ends, the boolean as "False", and the speeds in their shortest decimal form. The fields not
    // set here come out as MaximumCols=4, TimeUnit=0 and videoCompression=0.
    EXPECT_EQ(readText(path()), "[MRU]\r\nCount=1\r\nFile0=/m/a.avi\r\n[View]\r\nMaximumCols=4\r\n[Player]\r\n"
                                "TimeUnit=0\r\nAutoAudioDraw=False\r\n再生速度係数=0.5\r\n再生速度=0.001\r\n"
                                "[AVIExport]\r\nvideoCompression=0\r\n");
}

// Inside the viewer's application on a desktop whose locale writes a decimal comma.
TEST_F(ViewerSettingsFile, SpeedsKeepTheirPointUnderADecimalCommaLocale)
{
    qltest::CommaDecimalLocale locale;
    QLTEST_REQUIRE_COMMA_LOCALE(locale);
    viewertest::ensureApplication();
    Settings s;
    s.speedCoefficient = 0.5;
    s.speedStep = 0.001;
    ASSERT_TRUE(ql::viewer::saveSettings(path(), s));
    EXPECT_NE(readText(path()).find("再生速度係数=0.5\r\n再生速度=0.001\r\n"), std::string::npos);
    Settings back;
    ql::viewer::loadSettings(path(), back, true);
    EXPECT_EQ(back.speedCoefficient, 0.5);
    EXPECT_EQ(back.speedStep, 0.001);
}

TEST_F(ViewerSettingsFile, ReadsBackWhatWasWritten)
{
    Settings s;
    // The blank inside "/m/b b.avi" must survive the round trip, and listOf compares the order as
    // well as the paths.
    for (const char* p : {"/m/a.avi", "/m/b b.avi"})
        s.recent.insert(p);
    s.maximumCols = 3;
    s.timeUnit = 1;
    s.autoAudioDraw = false;
    s.speedCoefficient = 0.25;
    s.speedStep = 4;
    s.videoCompression = 2;
    ASSERT_TRUE(ql::viewer::saveSettings(path(), s));
    Settings back;
    ql::viewer::loadSettings(path(), back, true);
    EXPECT_EQ(listOf(back.recent), listOf(s.recent));
    expectValues(back, s);

    // With false as the last argument, loadSettings leaves both speeds at a fresh Settings' value
    // of 1, although the file holds 0.25 and 4.
    Settings noSpeeds;
    ql::viewer::loadSettings(path(), noSpeeds, false);
    EXPECT_EQ(noSpeeds.speedCoefficient, 1);
    EXPECT_EQ(noSpeeds.speedStep, 1);
}

struct CountCase {
    const char* stored;
    int count;
};

void PrintTo(const CountCase& c, std::ostream* os)
{
    *os << "Count=" << c.stored;
}

class ViewerSettingsCount : public ViewerSettingsFile, public ::testing::WithParamInterface<CountCase> {};

TEST_P(ViewerSettingsCount, IsClampedAndKeysBeyondStayUntouched)
{
    std::string text = "[MRU]\r\nCount=" + std::string(GetParam().stored) + "\r\n";
    // Nine keys, File0 to File8: one more than the list has places.
    for (int i = 0; i <= 8; ++i)
        text += "File" + std::to_string(i) + "=/m/" + std::to_string(i) + ".avi\r\n";
    ASSERT_TRUE(writeText(path(), text));
    Settings s;
    ql::viewer::loadSettings(path(), s, true);
    // Count is clamped to the places: 12 gives 8, while -1 and the non-number "abc" give 0. Each
    // place i is read from key File i.
    EXPECT_EQ(s.recent.count(), GetParam().count);
    for (int i = 0; i < s.recent.count(); ++i)
        EXPECT_EQ(s.recent.at(i), "/m/" + std::to_string(i) + ".avi");
    ASSERT_TRUE(ql::viewer::saveSettings(path(), s));
    const std::string after = readText(path());
    // The count is written back clamped, and File8, which no place holds, still appears after the
    // save.
    EXPECT_NE(after.find("Count=" + std::to_string(GetParam().count) + "\r\n"), std::string::npos);
    EXPECT_NE(after.find("File8=/m/8.avi\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Counts, ViewerSettingsCount,
                         ::testing::Values(CountCase{"12", 8}, CountCase{"-1", 0}, CountCase{"abc", 0},
                                           CountCase{"3", 3}));

TEST_F(ViewerSettingsFile, ValuesThatAreNotNumbersKeepTheDefaults)
{
    // Bare LF line ends are accepted here. "x", "maybe", "fast", an empty value, the comma form
    // "2,5" and TimeUnit=7 all leave the defaults of a fresh Settings.
    ASSERT_TRUE(writeText(path(), "[View]\nMaximumCols=x\n[Player]\nTimeUnit=7\nAutoAudioDraw=maybe\n"
                                  "再生速度係数=fast\n再生速度=2,5\n[AVIExport]\nvideoCompression=\n"));
    Settings s;
    ql::viewer::loadSettings(path(), s, true);
    expectValues(s, Settings{});
}

// A file without the key (or with a value that is no boolean) leaves the waveforms off, whatever
// the player started with.
TEST_F(ViewerSettingsFile, BooleanWordsAndNumbers)
{
    // Words match in any case, and -1 reads as true. The "TimeUnit=1" case has no AutoAudioDraw
    // key and expects false, as does "maybe".
    for (const auto& [text, value] : {std::pair{"AutoAudioDraw=TRUE", true}, std::pair{"AutoAudioDraw=false", false},
                                      std::pair{"AutoAudioDraw=0", false}, std::pair{"AutoAudioDraw=-1", true},
                                      std::pair{"TimeUnit=1", false}, std::pair{"AutoAudioDraw=maybe", false}}) {
        ASSERT_TRUE(writeText(path(), std::string("[Player]\n") + text + "\n"));
        Settings s;
        // The field starts opposite to the expected value, so each case proves that loadSettings
        // set it.
        s.autoAudioDraw = !value;
        ql::viewer::loadSettings(path(), s, true);
        EXPECT_EQ(s.autoAudioDraw, value) << text;
    }
}

// Both writers rewrite the whole file through a temporary file: a reader never sees half of one.
TEST_F(ViewerSettingsFile, TwoWritersAtOnceNeverLeaveATornFile)
{
    Settings a;
    a.recent.insert("/m/first.avi");
    Settings b;
    for (int i = 0; i < 8; ++i)
        b.recent.insert("/m/second" + std::to_string(i) + ".avi");
    // Both a and b keep videoCompression at 0, so every whole file ends with the same AVIExport
    // section that the reader looks for.
    ASSERT_TRUE(ql::viewer::saveSettings(path(), a));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const std::string text = readText(path());
            // A read without that last section, whether cut short or empty, counts as torn.
            if (text.find("[AVIExport]\r\nvideoCompression=0\r\n") == std::string::npos)
                ++torn;
        }
    });
    std::thread first([&] {
        for (int i = 0; i < 100; ++i)
            ql::viewer::saveSettings(path(), a);
    });
    std::thread second([&] {
        for (int i = 0; i < 100; ++i)
            ql::viewer::saveSettings(path(), b);
    });
    first.join();
    second.join();
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    Settings back;
    ql::viewer::loadSettings(path(), back, true);
    // The last writer may be either thread; both a and b hold at least one recent file.
    EXPECT_GE(back.recent.count(), 1);
}

// A save killed anywhere leaves the older settings or the newer ones, and nothing else in the
// folder.
TEST_F(ViewerSettingsFile, AKilledSaveLeavesAWholeFile)
{
    Settings older;
    older.recent.insert("/m/older.avi");
    Settings newer;
    for (int i = 0; i < 3; ++i)
        newer.recent.insert("/m/newer" + std::to_string(i) + ".avi");
    // newer differs from older in MaximumCols (2 against the default 4), which the check uses to
    // tell which file landed.
    newer.maximumCols = 2;
    newer.videoCompression = 3;
    killtest::atEveryWritePoint([&] { ASSERT_TRUE(ql::viewer::saveSettings(path(), older)); },
                                [&] { return ql::viewer::saveSettings(path(), newer); },
                                [&](bool finished) {
                                    // After each kill, recovering the folder's transaction must
                                    // report nothing left over.
                                    EXPECT_TRUE(ql::FolderTransaction::recover(m_folder.path()).empty());
                                    Settings back;
                                    ql::viewer::loadSettings(path(), back, true);
                                    const Settings& expected =
                                        finished || back.maximumCols == newer.maximumCols ? newer : older;
                                    EXPECT_EQ(listOf(back.recent), listOf(expected.recent));
                                    expectValues(back, expected);
                                    size_t entries = 0;
                                    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(m_folder.path()))
                                        ++entries;
                                    // Any temporary file left beside the settings file would make
                                    // this count 2.
                                    EXPECT_EQ(entries, 1u) << "only the settings file";
                                });
}

TEST(ViewerSettingsFolder, IsMadePerUserUnderTheConfigHome)
{
    qltest::TempFolder folder;
    viewertest::ScopedEnv config("XDG_CONFIG_HOME", folder.file("deep/config"));
    // The intermediate folders "deep/config" did not exist; settingsFilePath creates the whole
    // chain down to the product folder.
    EXPECT_EQ(ql::viewer::settingsFilePath(), folder.file("deep/config/Quasarline/コルベルビューワ/コルベルビューワ.ini"));
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("deep/config/Quasarline/コルベルビューワ")));
}

TEST(ViewerSettingsFolder, UnmakeableFolderMeansNoFileAndOneReport)
{
    qltest::TempFolder folder;
    ASSERT_TRUE(writeText(folder.file("plainfile"), "x"));
    // The config home is a regular file, so no folder can be made under it.
    viewertest::ScopedEnv config("XDG_CONFIG_HOME", folder.file("plainfile"));
    qltest::DebugRecorder debug;
    EXPECT_EQ(ql::viewer::settingsFilePath(), "");
    // The failure is reported exactly once, and saving to the empty path that results fails rather
    // than writing anywhere.
    EXPECT_EQ(debug.lines().size(), 1u);
    EXPECT_FALSE(ql::viewer::saveSettings("", Settings{}));
}

} // namespace
