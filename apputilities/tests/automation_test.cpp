// The library as automation clients meet it: registered classes created by ProgID and driven by
// member names, with by-reference and object arguments. Also: loading it changes no folder.
#include <gtest/gtest.h>

#include "apputilities/qlinifile.h"
#include "apputilities/qlmvfile.h"
#include "platform/com/create.h"
#include "platform/com/basic.h"
#include "testsupport/automation_module.h"
#include "testsupport/mv_fixture.h"

namespace {

namespace ts = qltest;

// Loads the library module; m_folder is the private folder for the information files the tests
// write.
class Automation : public qltest::AutomationModuleTest {
protected:
    Automation() : AutomationModuleTest(QL_APPUTILITIES_MODULE) {}

    comtest::TempFolder m_folder;
};

TEST_F(Automation, MvFileAndTimeCodeByProgIdAndName)
{
    ql::AutomationClient tc;
    ASSERT_EQ(ql::AutomationClient::create("QL_AppUtilities.qlTimeCode", &tc), S_OK);
    int32_t format = ql::HMSFF_oe, radix = 30;
    ASSERT_EQ(tc.call("SetTimeCodeStringFormat", {ql::byRef(format), ql::byRef(radix)}), S_OK);
    ASSERT_EQ(tc.put("TimeCodeString", "00:00:01:05:e"), S_OK);
    // "00:00:01:05:e" is 30 + 5 = 35 frames; with 'e' as field 1, the field count is 2 x 35 + 1 =
    // 71.
    EXPECT_EQ(get(tc, "PictureNumber").asInt32(), 71);
    // 71 is odd, so it is the second field.
    EXPECT_EQ(get(tc, "FiledJudge").asInt32(), 2);
    ASSERT_EQ(tc.put("PictureNumber", int32_t(-4)), S_OK);
    // -4 is stored as 0, which shows as frame 0 with field mark 'o'.
    EXPECT_EQ(get(tc, "TimeCodeString").asUtf8(), "00:00:00:00:o");

    // The start time code goes in as an object, the result comes back as one.
    ql::AutomationClient mv;
    // The ProgID here is given in a different letter case from kQlMVFileProgId.
    ASSERT_EQ(ql::AutomationClient::create("ql_apputilities.QLMVFILE", &mv), S_OK);
    const std::string path = m_folder.path() + "/auto.MV";
    format = ql::HMSF;
    // Changing the format resets the picture number, so the text is set only afterwards.
    ASSERT_EQ(tc.call("SetTimeCodeStringFormat", {ql::byRef(format), ql::byRef(radix)}), S_OK);
    ASSERT_EQ(tc.put("TimeCodeString", "00:00:01:05"), S_OK);
    ql::Variant created;
    // The file holds 60 pictures of 8 x 8 with interval 1 over 2.0 seconds, no fields, and a start
    // at 00:00:01:05. The picture-rate argument is left out.
    ASSERT_EQ(mv.call("CreateMVFile", {path.c_str(), int32_t(8), int32_t(8), false, int32_t(60), int32_t(1), 2.0,
                                       ql::Variant(tc.object())},
                      &created),
              S_OK);
    EXPECT_TRUE(created.asBool());
    ASSERT_EQ(mv.put("FileName", path.c_str()), S_OK);
    EXPECT_EQ(get(mv, "FileName").asUtf8(), path);
    EXPECT_EQ(get(mv, "NumberOfFile").asInt32(), 60);
    // 60 files over 2 seconds gives 30 files per second.
    EXPECT_EQ(get(mv, "SampleRate").asDouble(), 30);
    EXPECT_FALSE(get(mv, "TimeAxisOfDiscontinuity").asBool());

    ql::Variant ms;
    ASSERT_EQ(mv.call("GetMilliSecondsFromFileNumber", {int32_t(30)}, &ms), S_OK);
    // File 30 at 30 files per second is 1000 ms.
    EXPECT_EQ(ms.asDouble(), 1000);
    ql::Variant file;
    ASSERT_EQ(mv.call("GetFileNumberFromMilliSeconds", {999.9}, &file), S_OK);
    // 999.9 ms is 29.997 files, which is cut down to 29, not rounded.
    EXPECT_EQ(file.asInt32(), 29);

    ql::Variant labelled;
    ASSERT_EQ(mv.call("GetTimeCodeFromFileNumber", {int32_t(10)}, &labelled), S_OK);
    ql::AutomationClient label;
    ASSERT_EQ(ql::AutomationClient::fromVariant(labelled, &label), S_OK);
    // The start is 35 frames; 35 + 10 = 45 frames is 1 second and 15 frames at radix 30.
    EXPECT_EQ(get(label, "TimeCodeString").asUtf8(), "00:00:01:15");
    // A time code as the by-reference argument of a conversion, and into CopyTo.
    ql::Variant back;
    ASSERT_EQ(mv.call("GetFileNumberFromTimeCode", {labelled}, &back), S_OK);
    EXPECT_EQ(back.asInt32(), 10);
    ql::Variant start = get(mv, "StartTimeCode");
    // CopyTo writes into the time code held by the variant start, which came from the
    // StartTimeCode getter.
    ASSERT_EQ(label.call("CopyTo", {start}), S_OK);
    ql::AutomationClient startCopy;
    ASSERT_EQ(ql::AutomationClient::fromVariant(start, &startCopy), S_OK);
    EXPECT_EQ(get(startCopy, "TimeCodeString").asUtf8(), "00:00:01:15");
    ql::AutomationClient fresh;
    ASSERT_EQ(ql::AutomationClient::fromVariant(get(mv, "StartTimeCode"), &fresh), S_OK);
    // Reading StartTimeCode again still gives 00:00:01:05, so the copy above did not touch the
    // set.
    EXPECT_EQ(get(fresh, "TimeCodeString").asUtf8(), "00:00:01:05") << "the set's own start is a copy";

    // A wrong object is a type mismatch; an empty one is Basic's "object not set".
    ql::AutomationClient ini;
    ASSERT_EQ(ql::AutomationClient::create("QL_AppUtilities.qlIniFile", &ini), S_OK);
    EXPECT_EQ(mv.call("GetFileNumberFromTimeCode", {ql::Variant(ini.object())}, &back), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(label.call("CopyTo", {ql::Variant(static_cast<IDispatch*>(nullptr))}), ql::basic::kObjectNotSet);

    // Opening a file that is not an information file resets and answers nothing.
    ASSERT_EQ(mv.put("FileName", (m_folder.path() + "/none.MV").c_str()), S_OK);
    EXPECT_EQ(get(mv, "FileName").asUtf8(), "");
    // After the reset the file rate is 0, so the conversion divides by zero.
    EXPECT_EQ(mv.call("GetMilliSecondsFromFileNumber", {int32_t(30)}, &ms), ql::basic::kDivisionByZero);
}

TEST_F(Automation, MemberIdsAreTheDocumentedOnes)
{
    ql::AutomationClient mv;
    ASSERT_EQ(ql::AutomationClient::create(ql::kQlMVFileProgId, &mv), S_OK);
    const struct {
        const char* name;
        DISPID id;
    } rows[] = {{"FormatVersion", 0x68030010},  {"TimeAxisOfDiscontinuity", 0x68030000},
                {"FileName", 0},                {"GetImageFileNameFromMilliSeconds", 0x60030011},
                {"CopyExtentsMotionFiles", 0x6003001F}, {"CreateMVFile", 0x60030021},
                {"GetSecndsTimeStringBetweenFileNumber", 0x6003001B}};
    for (const auto& r : rows) {
        DISPID id = 0;
        EXPECT_EQ(mv.idOf(r.name, &id), S_OK) << r.name;
        EXPECT_EQ(id, r.id) << r.name;
    }
    ql::AutomationClient tc;
    ASSERT_EQ(ql::AutomationClient::create(ql::kQlTimeCodeProgId, &tc), S_OK);
    DISPID id = 0;
    EXPECT_EQ(tc.idOf("FiledJudge", &id), S_OK);
    EXPECT_EQ(id, 0x68030000);
    EXPECT_EQ(tc.idOf("SetTimeCodeStringFormat", &id), S_OK);
    EXPECT_EQ(id, 0x60030006);
}

TEST_F(Automation, EveryClassIsCreatableAndTheModuleUnloadsWhenIdle)
{
    for (const char* progId : {"QL_AppUtilities.qlMVFile", "QL_AppUtilities.qlTimeCode", "QL_AppUtilities.qlIniFile",
                               "QL_AppUtilities.qlFileName", "QL_AppUtilities.qlTextBoxEx"}) {
        ql::ComPtr<IDispatch> object;
        EXPECT_EQ(ql::createInstance(progId, nullptr, IDispatch::iid, object.putVoid()), S_OK) << progId;
        EXPECT_TRUE(object) << progId;
    }
    // Each object is released at the end of its loop turn, so none may still be alive here.
    m_module->expectNoObjectAlive();
}

TEST_F(Automation, IniFileThroughTheClient)
{
    ql::AutomationClient ini;
    ASSERT_EQ(ql::AutomationClient::create("QL_AppUtilities.qlIniFile", &ini), S_OK);
    const std::string path = m_folder.path() + "/viewer.ini";
    ASSERT_EQ(ini.put("FileName", path.c_str()), S_OK);
    ql::Variant ok;
    ASSERT_EQ(ini.call("WriteProfileString", {"View", "Zoom", "150"}, &ok), S_OK);
    EXPECT_TRUE(ok.asBool());
    ql::Variant value;
    // Section and key are given in another letter case and still find the value written above.
    ASSERT_EQ(ini.call("GetProfileString", {"view", "ZOOM", "100"}, &value), S_OK);
    EXPECT_EQ(value.asUtf8(), "150");
    ASSERT_EQ(ini.call("GetProfileString", {"View", "Speed", "30"}, &value), S_OK);
    // A key that does not exist answers the default that was passed in.
    EXPECT_EQ(value.asUtf8(), "30");
}

} // namespace
