// qlKvdData: creating and loading data sets, header values, properties and the Create* members.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kvddatacontrol/tests/kvdctl_testutil.h"
#include "testsupport/tempfolder.h"
#include "testsupport/file_bytes.h"

namespace {

using namespace ql::kvd;
using kvdctltest::writeSample;

// An alias for qltest::fileBytes. Saved files are read whole into strings so that they can be
// compared byte for byte.
constexpr auto& readFile = qltest::fileBytes;

// The HRESULT is checked separately from the success flag, and only the flag is returned. The flag
// starts at VARIANT_FALSE, so if Load never sets it the load counts as failed.
bool loadInto(IqlKvdData* data, const std::string& path)
{
    VARIANT_BOOL ok = VARIANT_FALSE;
    ql::Bstr name(path);
    EXPECT_EQ(data->Load(name.get(), &ok), S_OK);
    return ok != 0;
}

// Takes a pointer to a BSTR getter of IqlKvdData, so one helper can read Path, UnitScale or
// UnitTime and return the value as UTF-8.
std::string text(IqlKvdData* data, HRESULT (IqlKvdData::*get)(BSTR*))
{
    ql::Bstr out;
    EXPECT_EQ((data->*get)(out.put()), S_OK);
    return out.utf8();
}

class DataSet : public ::testing::Test {
protected:
    // Each DataSet test starts from the sample file, freshly written and loaded. Later tests rely
    // on it having 10 frames and objects named T1, T2 and F1.
    void SetUp() override
    {
        m_sample = m_folder.path() + "/sample.kvd";
        writeSample(m_sample);
        ASSERT_TRUE(loadInto(m_data.get(), m_sample));
    }

    qltest::TempFolder m_folder;
    std::string m_sample;
    ql::ComPtr<IqlKvdData> m_data = newKvdData();
};

// Creating for movie clip.avi with stream 1 puts the data file beside the movie as clip_01.kvd.
TEST(DataCreate, PathFromTheMovieAndStreamAndTheSameSetAfterALongPath)
{
    qltest::TempFolder folder;
    ql::AutomationClient data;
    ASSERT_EQ(ql::AutomationClient::fromVariant(ql::Variant(static_cast<IDispatch*>(newKvdData().get())), &data), S_OK);
    ql::Variant ok;
    ASSERT_EQ(data.call("Create", {ql::Variant(folder.path() + "/clip.avi"), int32_t(1)}, &ok), S_OK);
    EXPECT_TRUE(ok.asBool());
    EXPECT_EQ(kvdctltest::get(data, "Path").asUtf8(), folder.path() + "/clip_01.kvd");
    EXPECT_EQ(kvdctltest::get(data, "StreamNumber").asInt32(), 1);
    const int32_t first = kvdctltest::handleOf(data);
    EXPECT_NE(first, 0);

    // "/" is 1 byte, the name 255 and ".avi" 4, which makes 260. The call still returns S_OK; only
    // the result flag shows the refusal.
    const std::string longPath = "/" + std::string(255, 'm') + ".avi"; // 260 bytes
    ASSERT_EQ(longPath.size(), 260u);
    ASSERT_EQ(data.call("Create", {ql::Variant(longPath), int32_t(0)}, &ok), S_OK);
    EXPECT_FALSE(ok.asBool());
    // The refused path leaves the set the wrapper held.
    EXPECT_EQ(kvdctltest::handleOf(data), first);
    EXPECT_EQ(kvdctltest::get(data, "Path").asUtf8(), folder.path() + "/clip_01.kvd");
}

TEST(DataCreate, ARefusedCreateOrLoadGivesAnObjectWithoutASetAnEmptyOwnedOne)
{
    qltest::TempFolder folder;
    const std::string longMovie = "/" + std::string(255, 'm') + ".avi";
    struct Case {
        const char* what;
        bool create;
        std::string file;
        bool deadSet; // bound by Handle to a set whose owner has gone
    } cases[] = {
        {"Create of a long path", true, longMovie, false},
        {"Load of a missing file", false, folder.path() + "/missing.kvd", false},
        {"Create after the bound set died", true, longMovie, true},
    };
    // Each case uses a new object. In the dead-set case, the object is bound to the handle of
    // owner's set, and owner is released when its if block ends, so the bound set has lost its
    // owner before the call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ql::ComPtr<IqlKvdData> data = newKvdData();
        if (c.deadSet) {
            ql::ComPtr<IqlKvdData> owner = newKvdData();
            ASSERT_TRUE(loadInto(owner.get(), [&] {
                const std::string sample = folder.path() + "/sample.kvd";
                writeSample(sample);
                return sample;
            }()));
            int32_t id = 0;
            owner->get_Handle(&id);
            ASSERT_EQ(data->put_Handle(id), S_OK);
        }
        // Starts as VARIANT_TRUE so that a call which fails without writing the flag is caught.
        VARIANT_BOOL ok = VARIANT_TRUE;
        ql::Bstr file(c.file);
        ASSERT_EQ(c.create ? data->Create(file.get(), 0, &ok) : data->Load(file.get(), &ok), S_OK);
        EXPECT_FALSE(ok);
        // A refused call leaves a non-zero handle to a new, empty set: 0 frames, 0 objects and an
        // empty Path.
        int32_t id = 0, frames = -1, count = -1;
        data->get_Handle(&id);
        EXPECT_NE(id, 0);
        EXPECT_EQ(data->get_FrameCount(&frames), S_OK);
        EXPECT_EQ(frames, 0);
        ql::ComPtr<IqlKvdObjects> all;
        ASSERT_EQ(data->get_Objects(all.put()), S_OK);
        all->get_Count(&count);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(text(data.get(), &IqlKvdData::get_Path), "");
        // Owned: it goes with the object.
        ql::ComPtr<IqlKvdData> other = newKvdData();
        ASSERT_EQ(other->put_Handle(id), S_OK);
        data = {};
        EXPECT_EQ(other->get_FrameCount(&frames), E_FAIL);
    }
}

TEST_F(DataSet, LoadShowsTheModelsHeaderValues)
{
    // The model class loads the same file directly and serves as the reference for every header
    // value the server reports.
    cKvdData model;
    ASSERT_TRUE(model.Load(m_sample.c_str()));
    int32_t frames = 0, width = 0, height = 0, stream = -1;
    double fps = 0, scaleW = 0, scaleH = 0;
    VARIANT_BOOL topDown = 0;
    EXPECT_EQ(m_data->get_FrameCount(&frames), S_OK);
    EXPECT_EQ(m_data->get_ImageWidth(&width), S_OK);
    EXPECT_EQ(m_data->get_ImageHeight(&height), S_OK);
    EXPECT_EQ(m_data->get_StreamNumber(&stream), S_OK);
    EXPECT_EQ(m_data->get_FramesPerSecond(&fps), S_OK);
    EXPECT_EQ(m_data->get_ScaleWidth(&scaleW), S_OK);
    EXPECT_EQ(m_data->get_ScaleHeight(&scaleH), S_OK);
    EXPECT_EQ(m_data->get_TopDown(&topDown), S_OK);
    // The frame count is cast to uint32_t to match the type returned by the model's GetFrameCount.
    EXPECT_EQ(uint32_t(frames), model.GetFrameCount());
    EXPECT_EQ(width, model.GetImageWidth());
    EXPECT_EQ(height, model.GetImageHeight());
    EXPECT_EQ(stream, model.GetStreamNumber());
    // The doubles are compared exactly because both sides read the same stored values.
    EXPECT_EQ(fps, model.GetFramesPerSecond());
    EXPECT_EQ(scaleW, model.GetScaleWidth());
    EXPECT_EQ(scaleH, model.GetScaleHeight());
    EXPECT_EQ(topDown != 0, model.IsTopDown());
    EXPECT_EQ(text(m_data.get(), &IqlKvdData::get_Path), model.GetPath());
    EXPECT_EQ(text(m_data.get(), &IqlKvdData::get_UnitScale), model.GetUnitScale());
    EXPECT_EQ(text(m_data.get(), &IqlKvdData::get_UnitTime), model.GetUnitTime());
}

TEST_F(DataSet, SaveAsIsByteIdenticalToTheModelsSaveAs)
{
    cKvdData model;
    ASSERT_TRUE(model.Load(m_sample.c_str()));
    // The file stores the bare name of the data file, so both write "out.kvd" in their own folder.
    const std::string byModel = m_folder.path() + "/model/out.kvd";
    const std::string byServer = m_folder.path() + "/server/out.kvd";
    std::filesystem::create_directory(m_folder.path() + "/model");
    std::filesystem::create_directory(m_folder.path() + "/server");
    ASSERT_TRUE(model.SaveAs(byModel.c_str()));
    VARIANT_BOOL ok = 0;
    ql::Bstr target(byServer);
    ASSERT_EQ(m_data->SaveAs(target.get(), &ok), S_OK);
    ASSERT_TRUE(ok);
    // Requiring a non-empty file keeps two empty or missing files from passing as identical.
    const std::string expected = readFile(byModel);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(readFile(byServer), expected);
}

TEST_F(DataSet, TimeLapseInsideAndOutsideTheFrames)
{
    int32_t frames = 0;
    ASSERT_EQ(m_data->get_FrameCount(&frames), S_OK);
    struct Case {
        int32_t frame;
        double expected; // NaN: not a frame
    };
    // Frame -1 and frame `frames`, one past the last, are not frames and give NaN. In the sample,
    // frame 0 is at 0.0 and frame 3 at 0.1.
    const Case cases[] = {{-1, NAN}, {frames, NAN}, {0, 0.0}, {3, 0.1}};
    for (const Case& c : cases) {
        // The value -7 matches none of the expected values, so a getter that leaves t untouched is
        // caught.
        double t = -7;
        EXPECT_EQ(m_data->get_TimeLapse(c.frame, &t), S_OK) << c.frame;
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(t)) << c.frame;
        else
            EXPECT_DOUBLE_EQ(t, c.expected) << c.frame;
    }
}

TEST_F(DataSet, PropertiesAndOriginByName)
{
    ql::AutomationClient data(m_data.get());
    // The by-reference string starts with text, so the test can see that a failed GetProperty
    // empties it. The BSTR left in value at the end is freed by SysFreeString below.
    BSTR value = ql::bstrFromUtf8("old text");
    ql::Variant found;
    ASSERT_EQ(data.call("GetProperty", {"NoSuchProperty", ql::byRef(value)}, &found), S_OK);
    EXPECT_FALSE(found.asBool());
    EXPECT_EQ(ql::bstrToUtf8(value), "");
    ASSERT_EQ(data.call("SetProperty", {"DataView", "view-1"}, &found), S_OK);
    EXPECT_TRUE(found.asBool());
    // The property was set as DataView and is found as dataview, so at least this lookup ignores
    // case.
    ASSERT_EQ(data.call("GetProperty", {"dataview", ql::byRef(value)}, &found), S_OK);
    EXPECT_TRUE(found.asBool());
    EXPECT_EQ(ql::bstrToUtf8(value), "view-1");
    SysFreeString(value);

    ASSERT_EQ(data.call("SetOrigin", {int32_t(12), int32_t(-34)}), S_OK);
    int32_t x = 0, y = 0;
    // The origin comes back through by-reference integers, including the negative y.
    ASSERT_EQ(data.call("GetOrigin", {ql::byRef(x), ql::byRef(y)}), S_OK);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, -34);
}

TEST_F(DataSet, FrameCountLetRefusesNegativeAndImplausibleCounts)
{
    // Both -1 and one more than kMaxFrameCount are refused with E_INVALIDARG, and each refusal
    // leaves the sample's 10 frames unchanged.
    for (int32_t bad : {-1, int32_t(::kvd::kMaxFrameCount + 1)}) {
        EXPECT_EQ(m_data->put_FrameCount(bad), E_INVALIDARG) << bad;
        int32_t frames = 0;
        m_data->get_FrameCount(&frames);
        EXPECT_EQ(frames, 10);
    }
    // Growing to 12 frames must also reach T1 in the model, which the IsValidNumber check for
    // frame 11 below confirms.
    EXPECT_EQ(m_data->put_FrameCount(12), S_OK);
    ql::ComPtr<IqlKvdObject> t1;
    ql::Bstr name("T1");
    ASSERT_EQ(m_data->Find(name.get(), t1.put()), S_OK);
    ASSERT_TRUE(t1);
    VARIANT_BOOL valid = VARIANT_TRUE;
    EXPECT_EQ(t1->IsValidNumber(11, &valid), S_OK);
    EXPECT_FALSE(valid) << "the model resized the tracer: frame 11 exists and has no position";
}

TEST(DataObjects, CreateTracerNeedsFramesAndFollowsTheLuminanceMode)
{
    ql::ComPtr<IqlKvdData> data = newKvdData();
    qltest::TempFolder folder;
    VARIANT_BOOL ok = 0;
    ql::Bstr movie(folder.path() + "/m.avi");
    // A data set just created has 0 frames, so CreateTracer fails, the out pointer stays null and
    // no object is added.
    ASSERT_EQ(data->Create(movie.get(), 0, &ok), S_OK);
    ql::ComPtr<IqlKvdTracer> tracer;
    EXPECT_EQ(data->CreateTracer(tracer.put()), E_FAIL);
    EXPECT_FALSE(tracer);
    ql::ComPtr<IqlKvdObjects> all;
    ASSERT_EQ(data->get_Objects(all.put()), S_OK);
    int32_t count = -1;
    all->get_Count(&count);
    EXPECT_EQ(count, 0);

    ASSERT_EQ(data->put_FrameCount(5), S_OK);
    // GetItemIndex returns 0 or more for these two item names exactly when luminance ROI was
    // enabled at the time the object was created. This holds for tracers and fix points alike.
    const char* luminanceItems[] = {"二乗距離", "輝度積算(ROI)"};
    for (bool luminance : {true, false}) {
        ASSERT_EQ(data->put_EnabledLuminanceROI(luminance ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        for (bool fix : {false, true}) {
            ql::ComPtr<IqlKvdTracer> made;
            if (fix) {
                ql::ComPtr<IqlKvdFixPoint> fp;
                ASSERT_EQ(data->CreateFixPoint(fp.put()), S_OK);
                made = ql::ComPtr<IqlKvdTracer>(fp.get());
            } else {
                ASSERT_EQ(data->CreateTracer(made.put()), S_OK);
            }
            for (const char* item : luminanceItems) {
                ql::Bstr name(item);
                int32_t index = -2;
                ASSERT_EQ(made->GetItemIndex(name.get(), &index), S_OK);
                EXPECT_EQ(index >= 0, luminance) << item << (fix ? " fix point" : " tracer");
            }
        }
    }
}

TEST_F(DataSet, SecondLoadReleasesTheFirstSetAndKillsItsWrappers)
{
    ql::ComPtr<IqlKvdObject> t1;
    ql::Bstr name("T1");
    ASSERT_EQ(m_data->Find(name.get(), t1.put()), S_OK);
    ASSERT_TRUE(t1);
    ql::ComPtr<IqlKvdGraph> graph;
    ASSERT_EQ(m_data->CreateGraph(graph.put()), S_OK);
    // The handle is read before the second load, so other is bound to the first set.
    int32_t firstSet = 0;
    m_data->get_Handle(&firstSet);
    ql::ComPtr<IqlKvdData> other = newKvdData();
    ASSERT_EQ(other->put_Handle(firstSet), S_OK);

    // Loading again into the same object releases the first set. Wrappers found or created before
    // the load, and any object bound to the old handle, then answer E_FAIL.
    ASSERT_TRUE(loadInto(m_data.get(), m_sample));
    ql::Bstr out;
    EXPECT_EQ(t1->get_Name(out.put()), E_FAIL);
    EXPECT_EQ(graph->get_Name(out.put()), E_FAIL);
    int32_t frames = 0;
    EXPECT_EQ(other->get_FrameCount(&frames), E_FAIL);
    // The new set is a different one, with live wrappers of its own.
    ql::ComPtr<IqlKvdObject> again;
    ASSERT_EQ(m_data->Find(name.get(), again.put()), S_OK);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get_Name(out.put()), S_OK);
    int32_t oldId = 0, newId = 0;
    t1->get_Handle(&oldId);
    again->get_Handle(&newId);
    EXPECT_NE(oldId, newId);
}

TEST_F(DataSet, FindAndActiveTracerByReference)
{
    ql::AutomationClient data(m_data.get());
    ql::Variant nothing;
    // An unknown name is not an error: the result is S_OK with a VT_DISPATCH that holds null.
    ASSERT_EQ(data.call("Find", {"nobody"}, &nothing), S_OK);
    EXPECT_TRUE(nothing.vt == VT_DISPATCH && nothing.pdispVal == nullptr);

    ql::Variant fix;
    ASSERT_EQ(data.call("Find", {"F1"}, &fix), S_OK);
    ql::AutomationClient fixClient = kvdctltest::objectOf(fix);
    void* p = nullptr;
    // A fix point found by name answers IqlKvdFixPoint, whereas the same object fetched through
    // FixPoints in the collection tests does not.
    ASSERT_EQ(fixClient.object()->QueryInterface(IqlKvdFixPoint::iid, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();

    // No active tracer: the variable's object is released and cleared.
    VARIANT slot;
    VariantInit(&slot);
    slot.vt = VT_DISPATCH;
    // detach hands the new tracer's reference over to the slot, so whoever clears the slot owns
    // releasing it.
    slot.pdispVal = static_cast<IDispatch*>(newKvdTracer().detach());
    ql::Variant found;
    ASSERT_EQ(data.call("GetActiveTracer", {ql::byRef(slot)}, &found), S_OK);
    EXPECT_FALSE(found.asBool());
    EXPECT_EQ(slot.pdispVal, nullptr);

    ql::Variant t2;
    ASSERT_EQ(data.call("Find", {"T2"}, &t2), S_OK);
    ql::AutomationClient t2Client = kvdctltest::objectOf(t2);
    // After T2 is marked active, GetActiveTracer fills the slot with a wrapper for T2, matched
    // below by both handle and name. VariantClear then releases that wrapper.
    ASSERT_EQ(t2Client.put("Active", true), S_OK);
    ASSERT_EQ(data.call("GetActiveTracer", {ql::byRef(slot)}, &found), S_OK);
    EXPECT_TRUE(found.asBool());
    ASSERT_NE(slot.pdispVal, nullptr);
    ql::AutomationClient active(slot.pdispVal);
    EXPECT_EQ(kvdctltest::handleOf(active), kvdctltest::handleOf(t2Client));
    EXPECT_EQ(kvdctltest::get(active, "Name").asUtf8(), "T2");
    VariantClear(&slot);
}

} // namespace
