// A script run beside the build: a process that links neither the tracking server, the application
// utilities nor the control library, with no registry variable set and an empty per-user folder, creates the
// classes the build registered by their ProgIDs and calls them by member name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/com/autoclient.h"
#include "platform/com/registry.h"
#include "testsupport/com_testutil.h"

namespace {

using ql::AutomationClient;
using ql::Variant;

class OutsideScript : public ::testing::Test {
protected:
    qltest::TempFolder m_config{"qlscriptconfig"};
    qltest::TempFolder m_folder{"qlscript"};
    comtest::ScopedEnv m_noRegistry{ql::kRegistryFolderVariable, nullptr};
    comtest::ScopedEnv m_emptyUserFolder{"XDG_CONFIG_HOME", m_config.path().c_str()};
};

AutomationClient created(const char* progId)
{
    AutomationClient object;
    EXPECT_EQ(AutomationClient::create(progId, &object), S_OK) << progId;
    return object;
}

Variant got(AutomationClient& object, const char* name)
{
    Variant v;
    EXPECT_EQ(object.get(name, &v), S_OK) << name;
    return v;
}

TEST_F(OutsideScript, ClassesTheBuildRegisteredComeFromTheBuildTree)
{
    const ql::ClassRegistry registry = ql::ClassRegistry::fromEnvironment();
    const struct {
        const char* progId;
        const char* module;
    } rows[] = {{"QL_AppUtilities.qlMVFile", QL_APPUTILITIES_MODULE},
                {"QL_AppUtilities.qlTimeCode", QL_APPUTILITIES_MODULE},
                {"QL_AppUtilities.qlIniFile", QL_APPUTILITIES_MODULE},
                {"QL_AppUtilities.qlFileName", QL_APPUTILITIES_MODULE},
                {"QL_AppUtilities.qlTextBoxEx", QL_APPUTILITIES_MODULE},
                {"QlKvdDataControl.qlKvdData", QL_KVDDATACONTROL_MODULE},
                {"qlKvdDataControl.qlKvdRenderer", QL_KVDDATACONTROL_MODULE},
                {"QL_MoviePlayCtrl.qlMovie", QL_MOVIEPLAYCONTROL_MODULE},
                {"QL_MoviePlayCtrl.qlVideo", QL_MOVIEPLAYCONTROL_MODULE},
                {"QL_MoviePlayCtrl.qlAudio", QL_MOVIEPLAYCONTROL_MODULE},
                {"QL_MoviePlayCtrl.qlComment", QL_MOVIEPLAYCONTROL_MODULE},
                {"QL_MoviePlayCtrl.qlTimeDisp", QL_MOVIEPLAYCONTROL_MODULE}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.progId);
        const auto entry = registry.findProgId(row.progId);
        ASSERT_TRUE(entry.has_value()) << "not registered in " << QL_BUILD_REGISTRY;
        EXPECT_EQ(std::filesystem::path(entry->file).parent_path(), std::filesystem::path(QL_BUILD_REGISTRY));
        EXPECT_TRUE(std::filesystem::equivalent(entry->modulePath, row.module));
    }
}

TEST_F(OutsideScript, CreatesByProgIdAndCallsByName)
{
    // The application utilities: a time code, then an MV set made and read through its object.
    AutomationClient timeCode = created("QL_AppUtilities.qlTimeCode");
    ASSERT_TRUE(timeCode);
    ASSERT_EQ(timeCode.put("TimeCodeString", "00:00:01:05"), S_OK);
    AutomationClient mv = created("QL_AppUtilities.qlMVFile");
    ASSERT_TRUE(mv);
    const std::string path = m_folder.file("script.MV");
    Variant made;
    ASSERT_EQ(mv.call("CreateMVFile", {path.c_str(), int32_t(8), int32_t(8), false, int32_t(60), int32_t(1), 2.0,
                                       Variant(timeCode.object())},
                      &made),
              S_OK);
    EXPECT_TRUE(made.asBool());
    ASSERT_EQ(mv.put("FileName", path.c_str()), S_OK);
    EXPECT_EQ(got(mv, "NumberOfFile").asInt32(), 60);
    Variant ms;
    ASSERT_EQ(mv.call("GetMilliSecondsFromFileNumber", {int32_t(30)}, &ms), S_OK);
    EXPECT_EQ(ms.asDouble(), 1000);

    // The tracking server: a data set made for a movie, its origin set and read back by name, by
    // reference.
    AutomationClient data = created("QlKvdDataControl.qlKvdData");
    ASSERT_TRUE(data);
    Variant ok;
    ASSERT_EQ(data.call("Create", {Variant(m_folder.file("clip.avi")), int32_t(1)}, &ok), S_OK);
    EXPECT_TRUE(ok.asBool());
    EXPECT_EQ(got(data, "Path").asUtf8(), m_folder.file("clip_01.kvd"));
    ASSERT_EQ(data.call("SetOrigin", {int32_t(12), int32_t(-7)}), S_OK);
    int32_t x = 0, y = 0;
    ASSERT_EQ(data.call("GetOrigin", {ql::byRef(x), ql::byRef(y)}), S_OK);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, -7);
    AutomationClient tracers;
    ASSERT_EQ(AutomationClient::fromVariant(got(data, "Tracers"), &tracers), S_OK);
    EXPECT_EQ(got(tracers, "Count").asInt32(), 0);

    // The control library's time display, and a movie object that refuses a file that is no movie.
    AutomationClient timeDisp = created("QL_MoviePlayCtrl.qlTimeDisp");
    ASSERT_TRUE(timeDisp);
    ASSERT_EQ(timeDisp.call("Initialize", {Variant(1.0 / 30), Variant(100.0)}), S_OK);
    ASSERT_EQ(timeDisp.put("Seconds", Variant(75.5)), S_OK);
    Variant text;
    ASSERT_EQ(timeDisp.call("ToString", {}, &text), S_OK);
    EXPECT_EQ(text.asUtf8(), "01m15s500");
    AutomationClient movie = created("QL_MoviePlayCtrl.qlMovie");
    ASSERT_TRUE(movie);
    Variant loaded;
    ASSERT_EQ(movie.call("Load", {Variant(m_folder.file("nothing.avi"))}, &loaded), S_OK);
    EXPECT_FALSE(loaded.asBool());
}

} // namespace
