// qlKvdHelper and qlKvdGridHelper by ProgID, late bound, over a data set loaded by the server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kvddata/kvdtypes.h"
#include "kvddatacontrol/tests/helpers_testutil.h"
#include "platform/com/create.h"

namespace {

using namespace ql::kvd;
using kvdctltest::get;
using kvdctltest::objectOf;
using kvdctltest::ServerSet;

// Names of the statistic properties, in the same order as kStatisticTexts, which holds their
// display-string properties.
const char* const kStatistics[] = {"Min", "Max", "Sum", "Mean", "StandardDeviation", "Skewness", "Kuytosis"};
const char* const kStatisticTexts[] = {"DisplayMinString",  "DisplayMaxString",
                                       "DisplaySumString",  "DisplayMeanString",
                                       "DisplayStandardDeviationString", "DisplaySkewnessString",
                                       "DisplayKuytosisString"};

// memcpy reinterprets the double's bits without breaking aliasing rules. This lets NaN payloads be
// compared exactly, since a NaN never compares equal to itself.
uint64_t bitsOf(double v)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}
double fromBits(uint64_t bits)
{
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

class Helpers : public ::testing::Test {
protected:
    // The helper is created by ProgID and reached only through IDispatch, so every call in these
    // tests is late bound.
    void SetUp() override
    {
        ql::ComPtr<IDispatch> object;
        ASSERT_EQ(ql::createInstance(kKvdHelperProgId, nullptr, IDispatch::iid, object.putVoid()), S_OK);
        helper = ql::AutomationClient(object.get());
    }

    // The index of the tracer's pixel x item: the one answering x at a frame with a position.
    static int32_t pixelXItem(IqlKvdTracer* tracer, int32_t frame, double x)
    {
        // upper starts below lower, so the loop does nothing if GetItemRange leaves the range
        // unset. The first item whose value equals x exactly is taken; if none matches, the test
        // fails and -1 is returned.
        int32_t lower = 0, upper = -1;
        EXPECT_EQ(tracer->GetItemRange(&lower, &upper), S_OK);
        for (int32_t i = lower; i <= upper; ++i) {
            double v = 0;
            if (SUCCEEDED(tracer->GetItemValue(frame, i, &v)) && v == x)
                return i;
        }
        ADD_FAILURE() << "no item answers " << x;
        return -1;
    }

    // A grid helper of the tracer's x over frames begin .. end through GridHelperFromObject.
    ql::AutomationClient column(IqlKvdTracer* tracer, int32_t item, int32_t begin, int32_t end)
    {
        ql::Variant made;
        EXPECT_EQ(helper.call("GridHelperFromObject",
                              {ql::Variant(static_cast<IDispatch*>(tracer)), item, begin, end}, &made),
                  S_OK);
        return objectOf(made);
    }
    // The x column of a new tracer with those values at frames 0, 1, ...
    ql::AutomationClient columnOf(std::initializer_list<double> values)
    {
        // Value i goes to frame i, with y fixed at 1.0. So {1.23449, 2.0} fills frames 0 and 1,
        // and the column spans 0 .. f-1 = 0 .. 1.
        std::vector<ServerSet::Position> positions;
        int32_t f = 0;
        for (double v : values)
            positions.push_back({f++, v, 1.0});
        ql::ComPtr<IqlKvdTracer> t;
        EXPECT_EQ(set.data->CreateTracer(t.put()), S_OK);
        for (const auto& p : positions) {
            VARIANT_BOOL ok = VARIANT_FALSE;
            EXPECT_EQ(t->SetPosition(p.frame, p.x, p.y, &ok), S_OK);
        }
        VARIANT_BOOL ok = VARIANT_FALSE;
        // Item values are read only after Recalculate.
        EXPECT_EQ(set.data->Recalculate(&ok), S_OK);
        // The item is found by matching the first value unrounded, with exact equality. m_item
        // keeps it for the caller.
        m_item = pixelXItem(t.get(), 0, *values.begin());
        return column(t.get(), m_item, 0, f - 1);
    }

    static double statistic(ql::AutomationClient& grid, const char* name) { return get(grid, name).asDouble(); }

    // Members are built in declaration order, so the server module exists before the ServerSet and
    // outlives it.
    kvdctltest::ServerModule server;
    ServerSet set;
    ql::AutomationClient helper;
    int32_t m_item = -1;
};

TEST_F(Helpers, RowsAreRoundedToThreeDecimalsAndStatisticsArePopulation)
{
    ql::AutomationClient grid = columnOf({1.23449, 2.0});
    // 1.23449 is rounded to three decimals, giving 1.234. The statistics are computed from the
    // rounded values: mean (1.234 + 2.0) / 2 = 1.617, and the population deviation is 0.766 / 2 =
    // 0.383.
    EXPECT_EQ(get(grid, "Value", {int32_t(0)}).fltVal, 1.234f);
    EXPECT_EQ(get(grid, "Value", {int32_t(1)}).fltVal, 2.0f);
    EXPECT_NEAR(statistic(grid, "Mean"), 1.617, 1e-6);
    EXPECT_NEAR(statistic(grid, "StandardDeviation"), 0.383, 1e-6);
    EXPECT_NEAR(statistic(grid, "Min"), 1.234, 1e-6);
    EXPECT_NEAR(statistic(grid, "Max"), 2.0, 1e-6);
    EXPECT_NEAR(statistic(grid, "Sum"), 3.234, 1e-6);
    // Two values symmetric about the mean.
    EXPECT_NEAR(statistic(grid, "Skewness"), 0.0, 1e-6);
    EXPECT_NEAR(statistic(grid, "Kuytosis"), 1.0, 1e-6);
}

TEST_F(Helpers, SkewnessAndKurtosisWithoutTheMinusThree)
{
    // With mean 4, the deviations are -3, -2, -1, 0 and 6. The population variance is 50 / 5 = 10.
    // Skewness = (180 / 5) / 10^1.5 ≈ 1.138. Kuytosis = (1394 / 5) / 10^2 = 2.788, with no 3
    // subtracted.
    ql::AutomationClient grid = columnOf({1, 2, 3, 4, 10});
    EXPECT_NEAR(statistic(grid, "Skewness"), 1.138420, 1e-6);
    EXPECT_NEAR(statistic(grid, "Kuytosis"), 2.788, 1e-6);
    EXPECT_EQ(get(grid, "DisplayKuytosisString").asUtf8(), "2.788");
}

TEST_F(Helpers, EqualValuesGiveZeroDeviationAndNoShape)
{
    ql::AutomationClient grid = columnOf({3, 3, 3});
    // A zero deviation makes skewness and Kuytosis NaN, and a NaN statistic shows as an empty
    // display string.
    EXPECT_EQ(statistic(grid, "StandardDeviation"), 0.0);
    EXPECT_TRUE(std::isnan(statistic(grid, "Skewness")));
    EXPECT_TRUE(std::isnan(statistic(grid, "Kuytosis")));
    EXPECT_EQ(get(grid, "DisplaySkewnessString").asUtf8(), "");
}

TEST_F(Helpers, RowIndexesOutsideTheColumnAreRefused)
{
    auto tracer = set.tracer(0xFF, {{10, 4, 4}, {11, 5, 5}, {12, 6, 6}});
    const int32_t item = pixelXItem(tracer.get(), 10, 4);
    ql::ComPtr<IDispatch> object;
    // The grid helper is created directly by ProgID, with no data. That gives the empty case
    // checked next.
    ASSERT_EQ(ql::createInstance(kKvdGridHelperProgId, nullptr, IDispatch::iid, object.putVoid()), S_OK);
    ql::AutomationClient grid(object.get());
    // An empty grid helper has no rows and NaN statistics.
    ql::Variant v;
    EXPECT_EQ(grid.get("Value", &v, {int32_t(0)}), E_INVALIDARG);
    EXPECT_TRUE(std::isnan(statistic(grid, "Mean")));

    // Frames 10 .. 12 give three rows, 0 .. 2. Row 2 is frame 12's x, which is 6. Display strings
    // keep three decimals, so 4 shows as "4.000".
    ASSERT_EQ(grid.call("Prepare1", {ql::Variant(static_cast<IDispatch*>(tracer.get())), item, int32_t(10), int32_t(12)}),
              S_OK);
    EXPECT_EQ(get(grid, "Value", {int32_t(2)}).fltVal, 6.0f);
    EXPECT_EQ(get(grid, "DisplayValueString", {int32_t(0)}).asUtf8(), "4.000");
    // Both an index one past the last row and a negative index are refused, for the value and for
    // its text.
    for (int32_t index : {3, -1}) {
        EXPECT_EQ(grid.get("Value", &v, {index}), E_INVALIDARG) << index;
        EXPECT_EQ(grid.get("DisplayValueString", &v, {index}), E_INVALIDARG) << index;
    }
}

TEST_F(Helpers, ColumnsWithoutValuesAreNaNEverywhere)
{
    auto tracer = set.tracer(0xFF, {{0, 4, 4}});
    const int32_t item = pixelXItem(tracer.get(), 0, 4);
    struct Case {
        const char* what;
        int32_t item;
        int32_t begin, end;
    };
    // Frames without positions, and an item the tracer does not have.
    const Case cases[] = {{"no positions", item, 10, 12}, {"missing item", 9999, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ql::AutomationClient grid = column(tracer.get(), c.item, c.begin, c.end);
        for (int32_t row = 0; row <= c.end - c.begin; ++row) {
            EXPECT_TRUE(std::isnan(get(grid, "Value", {row}).fltVal)) << row;
            EXPECT_EQ(get(grid, "DisplayValueString", {row}).asUtf8(), "") << row;
        }
        for (const char* name : kStatistics)
            EXPECT_TRUE(std::isnan(statistic(grid, name))) << name;
        for (const char* name : kStatisticTexts)
            EXPECT_EQ(get(grid, name).asUtf8(), "") << name;
        EXPECT_EQ(get(grid, "MaxDisplayLengthText").asUtf8(), "");
    }
}

TEST_F(Helpers, DisplayTextsAndTheLongestText)
{
    ql::AutomationClient grid = columnOf({1.23449, 2.0});
    // MaxDisplayLengthText starts empty and takes each display string that is read, if that string
    // is longer than the stored one.
    EXPECT_EQ(get(grid, "MaxDisplayLengthText").asUtf8(), "");
    EXPECT_EQ(get(grid, "DisplayMeanString").asUtf8(), "1.617");
    EXPECT_EQ(get(grid, "MaxDisplayLengthText").asUtf8(), "1.617");
    // Only a longer text replaces it; a Prepare keeps it.
    ASSERT_EQ(grid.put("MaxDisplayLengthText", ql::Variant("12345678")), S_OK);
    EXPECT_EQ(get(grid, "DisplaySumString").asUtf8(), "3.234");
    EXPECT_EQ(get(grid, "MaxDisplayLengthText").asUtf8(), "12345678");
    ql::Variant data(static_cast<IDispatch*>(set.data.get()));
    // Prepare2 rebuilds the column from elapsed times for frames 0 .. 2, but does not reset the
    // longest text.
    ASSERT_EQ(grid.call("Prepare2", {data, int32_t(0), int32_t(2)}), S_OK);
    EXPECT_EQ(get(grid, "MaxDisplayLengthText").asUtf8(), "12345678");
    ASSERT_EQ(grid.put("MaxDisplayLengthText", ql::Variant("")), S_OK);
    // 0, 0.033 and 0.067 at 30 frames per second.
    EXPECT_EQ(get(grid, "DisplayStandardDeviationString").asUtf8(), "0.027");
    EXPECT_EQ(get(grid, "MaxDisplayLengthText").asUtf8(), "0.027");
}

TEST_F(Helpers, ElapsedTimesAreNaNOutsideTheDataSet)
{
    ASSERT_EQ(set.data->put_FramesPerSecond(25.0), S_OK);
    ql::Variant made;
    // Frames -1 .. 2 give four rows. Row 0 is frame -1, which lies outside the set and so is NaN.
    // Row 2 is frame 1, and 1 / 25 = 0.04 s.
    ASSERT_EQ(helper.call("GridHelperFromPassedTime",
                          {ql::Variant(static_cast<IDispatch*>(set.data.get())), int32_t(-1), int32_t(2)}, &made),
              S_OK);
    ql::AutomationClient grid = objectOf(made);
    EXPECT_TRUE(std::isnan(get(grid, "Value", {int32_t(0)}).fltVal));
    EXPECT_EQ(get(grid, "Value", {int32_t(1)}).fltVal, 0.0f);
    EXPECT_EQ(get(grid, "Value", {int32_t(2)}).fltVal, 0.04f);
    EXPECT_EQ(get(grid, "Value", {int32_t(3)}).fltVal, 0.08f);
    ql::Variant v;
    EXPECT_EQ(grid.get("Value", &v, {int32_t(4)}), E_INVALIDARG);
    // The last frame is 19 of 20.
    ASSERT_EQ(grid.call("Prepare2", {ql::Variant(static_cast<IDispatch*>(set.data.get())), int32_t(19), int32_t(20)}),
              S_OK);
    // Frame 19 is at 19 / 25 = 0.76 s. Frame 20 lies past the end, so its row is NaN.
    EXPECT_EQ(get(grid, "Value", {int32_t(0)}).fltVal, 0.76f);
    EXPECT_TRUE(std::isnan(get(grid, "Value", {int32_t(1)}).fltVal));
}

TEST_F(Helpers, ObjectsColumnFollowsTheCollectionOrder)
{
    // The sample's tracers T1 (x 5 at frame 0) and T2 (x 50), then a new one (x 7.5).
    auto tracer = set.tracer(0xFF, {{0, 7.5, 4}});
    const int32_t item = pixelXItem(tracer.get(), 0, 7.5);
    ql::ComPtr<IqlKvdObjects> tracers;
    ASSERT_EQ(set.data->get_Tracers(tracers.put()), S_OK);
    ql::Variant made;
    // The same item index is read from each collection entry at frame 0, one row per entry, in
    // collection order.
    ASSERT_EQ(helper.call("GridHelperFromObjects", {ql::Variant(static_cast<IDispatch*>(tracers.get())), item,
                                                    int32_t(0)},
                          &made),
              S_OK);
    ql::AutomationClient grid = objectOf(made);
    // The collection lists T1, T2, F1 (x 40) and then the new tracer; the rows follow it.
    const char* const names[] = {"T1", "T2", "F1", ""};
    const float expected[] = {5.0f, 50.0f, 40.0f, 7.5f};
    for (int32_t row = 0; row < 4; ++row) {
        // Collection items are addressed 1-based with a VT_INT index, while grid rows are 0-based.
        VARIANT index{};
        index.vt = VT_INT;
        index.intVal = row + 1;
        ql::ComPtr<IqlKvdObject> entry;
        ASSERT_EQ(tracers->Item(index, entry.put()), S_OK);
        BSTR name = nullptr;
        ASSERT_EQ(entry->get_Name(&name), S_OK);
        EXPECT_EQ(ql::bstrToUtf8(name), names[row]);
        SysFreeString(name);
        EXPECT_EQ(get(grid, "Value", {row}).fltVal, expected[row]) << row;
    }
    ql::Variant v;
    // Four entries give four rows, so row 4 is refused.
    EXPECT_EQ(grid.get("Value", &v, {int32_t(4)}), E_INVALIDARG);

    // An entry without model object gives a NaN row.
    ql::ComPtr<IqlKvdObjects> mixed = newKvdObjects();
    ql::ComPtr<IqlKvdObject> unbound, bound;
    ASSERT_EQ(newKvdTracer()->QueryInterface(IqlKvdObject::iid, unbound.putVoid()), S_OK);
    ASSERT_EQ(tracer->QueryInterface(IqlKvdObject::iid, bound.putVoid()), S_OK);
    ASSERT_EQ(mixed->Add(unbound.get()), S_OK);
    ASSERT_EQ(mixed->Add(bound.get()), S_OK);
    ASSERT_EQ(grid.call("Prepare3", {ql::Variant(static_cast<IDispatch*>(mixed.get())), item, int32_t(0)}), S_OK);
    EXPECT_TRUE(std::isnan(get(grid, "Value", {int32_t(0)}).fltVal));
    EXPECT_EQ(get(grid, "Value", {int32_t(1)}).fltVal, 7.5f);
    // The mean skips the NaN row of the unbound tracer and averages only 7.5.
    EXPECT_EQ(statistic(grid, "Mean"), 7.5);
}

TEST_F(Helpers, RangesThatAreBackwardsOrHugeAreRefusedAndChangeNothing)
{
    auto tracer = set.tracer(0xFF, {{0, 4, 4}, {1, 6, 4}});
    const int32_t item = pixelXItem(tracer.get(), 0, 4);
    ql::Variant object(static_cast<IDispatch*>(tracer.get()));
    ql::Variant data(static_cast<IDispatch*>(set.data.get()));
    ql::Variant made;
    // Each factory refuses a backwards frame range or an item of -1, and returns E_INVALIDARG.
    EXPECT_EQ(helper.call("GridHelperFromObject", {object, item, int32_t(5), int32_t(4)}, &made), E_INVALIDARG);
    EXPECT_EQ(helper.call("GridHelperFromObject", {object, int32_t(-1), int32_t(0), int32_t(1)}, &made), E_INVALIDARG);
    EXPECT_EQ(helper.call("GridHelperFromObjects", {object, int32_t(-1), int32_t(0)}, &made), E_INVALIDARG);
    EXPECT_EQ(helper.call("GridHelperFromPassedTime", {data, int32_t(5), int32_t(4)}, &made), E_INVALIDARG);

    // The baseline column holds x 4 and 6, with mean 5. Each refused Prepare below must leave
    // these values in place.
    ql::AutomationClient grid = column(tracer.get(), item, 0, 1);
    struct Case {
        const char* member;
        ql::Variant source;
        int32_t begin, end;
    };
    // Refused cases: backwards ranges, and ranges too long to build. The longest valid range, 0 ..
    // 2^24 - 1, gives 2^24 rows, while -(2^24) .. 1 asks for 2^24 + 2 rows.
    const Case cases[] = {
        {"Prepare1", object, 5, 4},
        {"Prepare1", object, 0, std::numeric_limits<int32_t>::max() - 1},
        {"Prepare1", object, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
        {"Prepare2", data, 5, 4},
        {"Prepare2", data, -(1 << 24), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.member << " " << c.begin << ".." << c.end);
        // Prepare1 takes an item argument and Prepare2 does not, so the argument lists differ.
        const HRESULT hr = std::strcmp(c.member, "Prepare1") == 0
                               ? grid.call(c.member, {c.source, item, c.begin, c.end})
                               : grid.call(c.member, {c.source, c.begin, c.end});
        EXPECT_EQ(hr, E_INVALIDARG);
        EXPECT_EQ(get(grid, "Value", {int32_t(1)}).fltVal, 6.0f);
        EXPECT_EQ(statistic(grid, "Mean"), 5.0);
    }
    // The ceiling itself is a valid column.
    EXPECT_EQ(grid.call("Prepare2", {data, int32_t(0), (1 << 24) - 1}), S_OK);
}

TEST_F(Helpers, NaNServicesAndMinMax)
{
    const double nan = get(helper, "NaN").asDouble();
    // 0x7FF8000000000000 is the IEEE 754 positive quiet NaN. IsNaN must also accept the negative
    // quiet NaN and the signalling NaN 0x7FF0000000000001.
    EXPECT_EQ(bitsOf(nan), 0x7FF8000000000000u);
    EXPECT_EQ(bitsOf(nan), bitsOf(KVD_VALUE_NAN));
    for (uint64_t bits : {0x7FF8000000000000u, 0xFFF8000000000000u, 0x7FF0000000000001u}) {
        ql::Variant r;
        ASSERT_EQ(helper.call("IsNaN", {fromBits(bits)}, &r), S_OK);
        EXPECT_TRUE(r.asBool()) << std::hex << bits;
    }
    ql::Variant r;
    ASSERT_EQ(helper.call("IsNaN", {1.0}, &r), S_OK);
    EXPECT_FALSE(r.asBool());
    ASSERT_EQ(helper.call("Sqrt", {-1.0}, &r), S_OK);
    EXPECT_TRUE(std::isnan(r.asDouble()));
    ASSERT_EQ(helper.call("Sqrt", {2.25}, &r), S_OK);
    EXPECT_EQ(r.asDouble(), 1.5);

    struct Case {
        const char* member;
        double lhs, rhs;
        double expected; // NaN: a NaN
    };
    const double n = std::numeric_limits<double>::quiet_NaN();
    // A NaN on the left returns the right operand, while a NaN on the right returns NaN. With
    // ordinary numbers, Min and Max work as usual in either order.
    const Case cases[] = {{"Min", n, 1, 1}, {"Min", 1, n, n}, {"Min", 2, 1, 1}, {"Min", 1, 2, 1},
                          {"Max", n, 1, 1}, {"Max", 1, n, n}, {"Max", 2, 1, 2}, {"Max", 1, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.member << "(" << c.lhs << ", " << c.rhs << ")");
        ASSERT_EQ(helper.call(c.member, {c.lhs, c.rhs}, &r), S_OK);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(r.asDouble()));
        else
            EXPECT_EQ(r.asDouble(), c.expected);
    }
}

// The frames at which the tracer holds a position, with the positions.
std::vector<std::tuple<int32_t, double, double>> positionsOf(IqlKvdTracer* tracer)
{
    std::vector<std::tuple<int32_t, double, double>> held;
    // Only frames 0 .. 19 are scanned, which is enough for the positions these tests set.
    for (int32_t f = 0; f < 20; ++f) {
        double x = 0, y = 0;
        VARIANT_BOOL valid = VARIANT_FALSE;
        EXPECT_EQ(tracer->GetPosition(f, &x, &y, &valid), S_OK);
        if (valid)
            held.emplace_back(f, x, y);
    }
    return held;
}

TEST_F(Helpers, ClearTracerPositionKeepsOneAtTheFirstFrame)
{
    // The positions are at frames 3 and 7, and NumberBegin is set to 2. Clearing at frame 5 is
    // expected to leave a single position, at frame 2, holding frame 3's values 30 and 33.
    auto tracer = set.tracer(0xFF, {{3, 30, 33}, {7, 70, 77}});
    ASSERT_EQ(tracer->put_NumberBegin(2), S_OK);
    ql::Variant r;
    ASSERT_EQ(helper.call("ClearTracerPosition", {ql::Variant(static_cast<IDispatch*>(tracer.get())), int32_t(5)}, &r),
              S_OK);
    EXPECT_TRUE(r.asBool());
    using Held = std::vector<std::tuple<int32_t, double, double>>;
    EXPECT_EQ(positionsOf(tracer.get()), (Held{{2, 30.0, 33.0}}));
}

TEST_F(Helpers, ClearTracerPositionRefusals)
{
    auto locked = set.tracer(0xFF, {{3, 30, 33}, {7, 70, 77}});
    ASSERT_EQ(locked->put_Locked(VARIANT_TRUE), S_OK);
    const auto before = positionsOf(locked.get());
    ql::ComPtr<IqlKvdTracer> empty, unbound = newKvdTracer();
    ASSERT_EQ(set.data->CreateTracer(empty.put()), S_OK);
    // S_FALSE is only seen through the interface: late binding answers S_OK for any success.
    ql::ComPtr<IqlKvdHelper> direct;
    ASSERT_EQ(helper.object()->QueryInterface(IqlKvdHelper::iid, direct.putVoid()), S_OK);
    struct Case {
        const char* what;
        IqlKvdTracer* tracer;
        HRESULT hr;
    };
    // Outcomes: a locked tracer gives S_FALSE, a tracer without positions gives S_OK, a null
    // tracer gives S_FALSE, and a tracer not bound to a data set gives E_FAIL. Every case writes
    // VARIANT_FALSE into the result.
    const Case cases[] = {{"locked", locked.get(), S_FALSE},
                          {"without positions", empty.get(), S_OK},
                          {"Nothing", nullptr, S_FALSE},
                          {"Handle 0", unbound.get(), E_FAIL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VARIANT_BOOL r = VARIANT_TRUE;
        EXPECT_EQ(direct->ClearTracerPosition(c.tracer, 5, &r), c.hr);
        EXPECT_EQ(r, VARIANT_FALSE);
    }
    // A null result pointer is refused with E_POINTER. Neither the locked tracer nor the empty one
    // was changed by the calls above.
    EXPECT_EQ(direct->ClearTracerPosition(locked.get(), 5, nullptr), E_POINTER);
    EXPECT_EQ(positionsOf(locked.get()), before);
    EXPECT_TRUE(positionsOf(empty.get()).empty());
}

TEST(HelperCreation, FactoriesAndProgIdsMakeWorkingObjects)
{
    kvdctltest::ServerModule server;
    double nan = 0;
    // The factory functions and the ProgIDs must both produce working objects, each checked on its
    // own.
    ASSERT_TRUE(newKvdHelper());
    EXPECT_EQ(newKvdHelper()->get_NaN(&nan), S_OK);
    EXPECT_TRUE(std::isnan(nan));
    ASSERT_TRUE(newKvdGridHelper());
    ASSERT_TRUE(newKvdDrawHelper());
    for (const char* progId : {kKvdHelperProgId, kKvdDrawHelperProgId, kKvdGridHelperProgId}) {
        SCOPED_TRACE(progId);
        ql::ComPtr<IDispatch> object;
        ASSERT_EQ(ql::createInstance(progId, nullptr, IDispatch::iid, object.putVoid()), S_OK);
        ASSERT_TRUE(object);
    }
    // The grid helper has no error-info interface; the other two answer for their own.
    ql::ComPtr<ISupportErrorInfo> info;
    EXPECT_EQ(newKvdGridHelper()->QueryInterface(ISupportErrorInfo::iid, info.putVoid()), E_NOINTERFACE);
    ASSERT_EQ(newKvdHelper()->QueryInterface(ISupportErrorInfo::iid, info.putVoid()), S_OK);
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(IqlKvdHelper::iid), S_OK);
    ASSERT_EQ(newKvdDrawHelper()->QueryInterface(ISupportErrorInfo::iid, info.putVoid()), S_OK);
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(IKvdDrawHelper::iid), S_OK);
}

} // namespace
