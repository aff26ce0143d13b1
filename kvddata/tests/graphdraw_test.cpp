// Graphs: resolving the name, plotting item values into a rectangle, the sound waveform graph.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kvddata/graph.h"
#include "kvddata/stick.h"
#include "kvdtestutil.h"
#include "platform/kernel/files.h"
#include "platform/kernel/library.h"
#include "testsupport/wav_writer.h"
#include "viewtestutil.h"

using kvdtest::addTracer;
using kvdtest::Canvas;
using kvdtest::toRgb;

namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kGreen = 0x00FF00;
constexpr COLORREF kBlue = 0xFF0000;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

cKvdGraph* newGraph(cKvdData& data, const char* name, double minimum, double maximum)
{
    auto* graph = new cKvdGraph(&data);
    graph->SetName(name);
    graph->SetRange(minimum, maximum);
    return graph;
}

} // namespace

// ---- Prepare

class KvdGraphPrepare : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvdtest::setPlainConditions(data, 10);
        a = addTracer(data, "a", {{0, 1, 1}});
        b = addTracer(data, "b", {{0, 2, 2}});
        stick = new cStick(&data);
        stick->SetTracer1(a);
        stick->SetTracer2(b);
        ASSERT_TRUE(stick->Initialize());
    }
    cKvdData data;
    cTracer* a = nullptr;
    cTracer* b = nullptr;
    cStick* stick = nullptr;
};

TEST_F(KvdGraphPrepare, AnswersByRangeTypeAndObjects)
{
    struct Case {
        const char* name;
        double minimum, maximum;
        bool prepared;
    } cases[] = {
        {"トレーサ - 移動速度", 0, 100, true},
        {"トレーサ--  移動速度 more words", 0, 100, true}, // separators run, item ends at a blank
        {"線分 - ２点間距離", -1, 1, true},
        {"トレーサ - 移動速度", 5, 5, false},   // empty range
        {"トレーサ - 移動速度", 5, 1, false},   // reversed
        {"トレーサ - 移動速度", kNan, 1, false}, // unset bound
        {"トレーサ - 移動速度", 0, kNan, false},
        {"トレーサ - 移動速度", 0, kInf, false}, // cannot be scaled
        {"二辺挟角 - 角速度", 0, 1, false},      // no angle in the data set
        {"Tracer - 移動速度", 0, 1, false},      // graph types are the Japanese texts
        {"", 0, 1, false},
        {"音声波形", kNan, kNan, true}, // needs nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cKvdGraph* graph = newGraph(data, c.name, c.minimum, c.maximum);
        EXPECT_EQ(graph->Prepare(), c.prepared);
        graph->Remove();
    }
}

TEST_F(KvdGraphPrepare, WaveformForgetsItsRange)
{
    cKvdGraph* graph = newGraph(data, "音声波形", 1, 2);
    ASSERT_TRUE(graph->Prepare());
    double lo = 0, hi = 0;
    graph->GetRange(&lo, &hi);
    EXPECT_TRUE(std::isnan(lo));
    EXPECT_TRUE(std::isnan(hi));
}

TEST_F(KvdGraphPrepare, OldPairNameBecomesStick)
{
    cKvdGraph* graph = newGraph(data, "ペア - ２点間距離", 0, 10);
    ASSERT_TRUE(graph->Prepare());
    EXPECT_STREQ(graph->GetName(), "線分 - ２点間距離");
}

// ---- Draw of item graphs

// Frames 0 .. 10 in the rectangle (10, 10) - (109, 59), its size counted with both edges: 100
// columns for 10 frame steps and 50 rows for the range 0 .. 100, so that frame t lies on column
// 10 + 10 t and value u on row 59 - u / 2. The minimum falls on the bottom edge and the maximum
// one row above the top, where the clip leaves them out. The plotted item is the X pixel
// coordinate.
class KvdGraphDraw : public ::testing::Test {
protected:
    static constexpr RECT kRect{10, 10, 109, 59};

    void SetUp() override
    {
        kvdtest::setPlainConditions(data, 11);
        // Red rises from 0 to 100; green stays at 80 with no position at frames 4 and 5.
        red = addTracer(data, "red", {});
        green = addTracer(data, "green", {});
        for (int f = 0; f <= 10; ++f) {
            red->SetPosition(f, 10.0 * f, 0);
            if (f != 4 && f != 5)
                green->SetPosition(f, 80, 0);
        }
        red->SetColor(kRed);
        green->SetColor(kGreen);
        ASSERT_TRUE(data.Recalculate());
        graph = newGraph(data, "トレーサ - Ｘ座標（ピクセル）", 0, 100);
    }

    // Nothing outside the rectangle was touched.
    void expectInsideRect(const Canvas& canvas)
    {
        const QRect inside(kRect.left, kRect.top, kRect.right - kRect.left, kRect.bottom - kRect.top);
        EXPECT_EQ(canvas.inkBox(kWhite, canvas.image().rect()), canvas.inkBox(kWhite, inside));
    }

    cKvdData data;
    cTracer* red = nullptr;
    cTracer* green = nullptr;
    cKvdGraph* graph = nullptr;
};

TEST_F(KvdGraphDraw, OnePolylinePerObjectWithGapsAtInvalidFrames)
{
    ASSERT_TRUE(graph->Prepare());
    Canvas canvas(130, 80, kWhite);
    EXPECT_TRUE(graph->Draw(canvas.dc(), kRect, 0, 0, 10));

    // Red from (10, 59) to (110, 9): both ends lie outside the rectangle.
    EXPECT_NE(canvas.at(10, 59), toRgb(kRed));
    EXPECT_EQ(canvas.at(60, 34), toRgb(kRed));
    EXPECT_EQ(canvas.at(100, 14), toRgb(kRed));
    // Green at row 59 - 40 = 19 from frame 0 to 3 and from 6 to 10, each line without its last
    // pixel; nothing over frames 4 and 5.
    for (int x = 10; x <= 39; ++x)
        EXPECT_EQ(canvas.at(x, 19), toRgb(kGreen)) << x;
    for (int x = 40; x <= 69; ++x)
        EXPECT_NE(canvas.at(x, 19), toRgb(kGreen)) << x;
    for (int x = 70; x <= 108; ++x)
        EXPECT_EQ(canvas.at(x, 19), toRgb(kGreen)) << x;
    expectInsideRect(canvas);
}

TEST_F(KvdGraphDraw, LaterFirstFrameStartsOnTheLeftColumn)
{
    ASSERT_TRUE(graph->Prepare());
    Canvas canvas(130, 80, kWhite);
    graph->Draw(canvas.dc(), kRect, 0, 5, 10);
    // Frame 5 (value 50) on the left, frame 10 (value 100) on the right: 20 columns per frame.
    EXPECT_EQ(canvas.at(10, 34), toRgb(kRed));
    EXPECT_EQ(canvas.at(30, 29), toRgb(kRed));
    EXPECT_EQ(canvas.at(90, 14), toRgb(kRed));
    expectInsideRect(canvas);
}

TEST_F(KvdGraphDraw, InvisibleObjectsAndEmptyFrameRangesDrawNothing)
{
    red->Hide();
    ASSERT_TRUE(graph->Prepare());
    Canvas canvas(130, 80, kWhite);
    graph->Draw(canvas.dc(), kRect, 0, 0, 10);
    EXPECT_EQ(canvas.count(toRgb(kRed)), 0);
    EXPECT_GT(canvas.count(toRgb(kGreen)), 0);

    canvas.fill(kWhite);
    EXPECT_TRUE(graph->Draw(canvas.dc(), kRect, 0, 3, 3));
    EXPECT_TRUE(graph->Draw(canvas.dc(), kRect, 0, 7, 2));
    EXPECT_TRUE(canvas.inkBox(kWhite, canvas.image().rect()).isEmpty());
}

TEST_F(KvdGraphDraw, SnapshotSkipsRemovedObjectsAndIgnoresNewOnes)
{
    ASSERT_TRUE(graph->Prepare());
    ASSERT_TRUE(green->Remove());
    cTracer* late = addTracer(data, "late", {{0, 50, 0}, {1, 50, 0}});
    late->SetColor(kBlue);
    ASSERT_TRUE(late->Recalculate());

    Canvas canvas(130, 80, kWhite);
    EXPECT_TRUE(graph->Draw(canvas.dc(), kRect, 0, 0, 10));
    EXPECT_GT(canvas.count(toRgb(kRed)), 0);
    EXPECT_EQ(canvas.count(toRgb(kGreen)), 0);
    EXPECT_EQ(canvas.count(toRgb(kBlue)), 0);

    // Prepared again, the new tracer is seen.
    ASSERT_TRUE(graph->Prepare());
    canvas.fill(kWhite);
    graph->Draw(canvas.dc(), kRect, 0, 0, 10);
    EXPECT_GT(canvas.count(toRgb(kBlue)), 0);
}

TEST_F(KvdGraphDraw, FailedOrUnknownItemDrawsNothing)
{
    Canvas canvas(130, 80, kWhite);
    // A failed Prepare leaves nothing of an earlier success to draw.
    ASSERT_TRUE(graph->Prepare());
    graph->SetRange(5, 5);
    EXPECT_FALSE(graph->Prepare());
    graph->Draw(canvas.dc(), kRect, 0, 0, 10);
    // An item the objects lack does not plot whatever the previous name plotted.
    graph->SetRange(0, 100);
    graph->SetName("トレーサ - 無い項目");
    EXPECT_TRUE(graph->Prepare());
    graph->Draw(canvas.dc(), kRect, 0, 0, 10);
    EXPECT_TRUE(canvas.inkBox(kWhite, canvas.image().rect()).isEmpty());
}

TEST_F(KvdGraphDraw, ValuesBeyondTheRangeStayInsideAndStateIsRestored)
{
    graph->SetRange(20, 30); // red runs far above and below
    ASSERT_TRUE(graph->Prepare());
    Canvas canvas(130, 80, kWhite);
    const HPEN pen = CreatePen(PS_SOLID, 0, kBlue);
    SelectObject(canvas.dc(), pen);
    graph->Draw(canvas.dc(), kRect, 0, 0, 10);
    expectInsideRect(canvas);
    EXPECT_GT(canvas.count(toRgb(kRed)), 0);
    // The caller's pen and an unclipped DC afterwards.
    MoveToEx(canvas.dc(), 0, 75, nullptr);
    LineTo(canvas.dc(), 129, 75);
    EXPECT_EQ(canvas.at(5, 75), toRgb(kBlue));
    SelectObject(canvas.dc(), GetStockObject(BLACK_PEN));
    DeleteObject(pen);
}

TEST_F(KvdGraphDraw, StickGraphPlotsSticksInTheirColour)
{
    auto* stick = new cStick(&data);
    stick->SetTracer1(red);
    stick->SetTracer2(green);
    ASSERT_TRUE(stick->Initialize());
    ASSERT_TRUE(stick->Recalculate());
    cKvdGraph* sticks = newGraph(data, "ペア - ２点間距離", 0, 100);
    ASSERT_TRUE(sticks->Prepare());
    Canvas canvas(130, 80, kWhite);
    sticks->Draw(canvas.dc(), kRect, 0, 0, 10);
    // Distance |80 - 10 f|: 80 at frame 0 (row 19), 10 at frame 7 (row 54).
    EXPECT_EQ(canvas.at(10, 19), toRgb(kBlue));
    EXPECT_EQ(canvas.at(80, 54), toRgb(kBlue));
    EXPECT_EQ(canvas.count(toRgb(kRed)), 0);
}

// ---- the waveform graph

class KvdWaveformGraph : public ::testing::Test {
protected:
    static constexpr RECT kRect{20, 20, 220, 120};
    static constexpr QRgb kInk = qRgb(0x40, 0x80, 0x40);

    void SetUp() override
    {
        kvdtest::setPlainConditions(data, 30);
        data.SetFramesPerSecond(10.0);
        ASSERT_TRUE(data.Create(dir.file("run.avi").c_str(), 0));
        // Side files are found whatever the case of their extension.
        writeSound(dir.file("run.WAV"));
        graph = newGraph(data, "音声波形", kNan, kNan);
        ASSERT_TRUE(graph->Prepare());
    }

    // 1000 samples per second: a silent first second, then a loud one.
    static void writeSound(const std::string& path)
    {
        std::vector<int32_t> samples(2000, 0);
        for (size_t i = 1000; i < samples.size(); ++i)
            samples[i] = (i % 2) ? 8000 : -8000;
        qltest::WavSpec desc;
        desc.sampleRate = 1000;
        ASSERT_TRUE(qltest::writeWav(path, desc, samples));
    }

    // Rows that hold the waveform's colour (0 when nothing was drawn).
    int inkedRows(const Canvas& canvas)
    {
        int rows = 0;
        for (int y = 0; y < canvas.image().height(); ++y)
            rows += canvas.count(kInk, QRect(0, y, canvas.image().width(), 1)) > 0;
        return rows;
    }

    kvdtest::TempDir dir;
    cKvdData data;
    cKvdGraph* graph = nullptr;
};

TEST_F(KvdWaveformGraph, DrawsFromTheGraphsFirstFrame)
{
    Canvas canvas(240, 140, kWhite);
    const QRect inside(20, 20, 200, 100);
    // Frames 0 .. 10: the silent second, a flat line across the rectangle.
    EXPECT_TRUE(graph->Draw(canvas.dc(), kRect, 0, 0, 10));
    EXPECT_EQ(inkedRows(canvas), 1);
    const QRect flat = canvas.inkBox(kWhite, canvas.image().rect());
    EXPECT_TRUE(inside.contains(flat));
    EXPECT_GT(flat.width(), 190);

    // Frames 10 .. 20: the loud second, filling most of the height.
    canvas.fill(kWhite);
    graph->Draw(canvas.dc(), kRect, 0, 10, 20);
    EXPECT_GT(inkedRows(canvas), 80);
    EXPECT_TRUE(inside.contains(canvas.inkBox(kWhite, canvas.image().rect())));
    EXPECT_EQ(canvas.count(kInk), canvas.count(kInk, inside));
}

TEST_F(KvdWaveformGraph, NothingWithoutFrameRateSoundOrFrames)
{
    Canvas canvas(240, 140, kWhite);
    data.SetFramesPerSecond(0.0);
    EXPECT_TRUE(graph->Draw(canvas.dc(), kRect, 0, 10, 20));
    data.SetFramesPerSecond(10.0);
    EXPECT_TRUE(graph->Draw(canvas.dc(), kRect, 0, 10, 10));
    ASSERT_TRUE(data.Create(dir.file("other.avi").c_str(), 0));
    EXPECT_TRUE(graph->Draw(canvas.dc(), kRect, 0, 10, 20));
    EXPECT_EQ(inkedRows(canvas), 0);
}

// The data set "run.kvd" of "run.avi" draws its movie's own sound: the movie is the one the data
// set resolves, its sound the one the movie's rule gives it. Beside a case twin ("Run.avi" with
// its "Run.wav") a movie without a sound of its own draws none; without a rival a sound in another
// case is the movie's.
TEST_F(KvdWaveformGraph, DrawsOnlyItsMoviesOwnSound)
{
    const struct {
        const char* what;
        std::vector<const char*> movies;
        const char* sound;
        bool drawn;
    } rows[] = {
        {"the twin's sound", {"run.avi", "Run.avi"}, "Run.wav", false},
        {"its own sound in another case", {"run.avi"}, "Run.wav", true},
        {"a movie in capitals with its sound", {"RUN.AVI"}, "RUN.WAV", true},
        {"the named movie in capitals beside a set spelt as the data", {"RUN.AVI", "run.MV"}, "RUN.WAV", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        kvdtest::TempDir local;
        for (const char* movie : row.movies)
            ASSERT_EQ(ql::replaceFileContents(local.file(movie), movie), S_OK);
        writeSound(local.file(row.sound));
        ASSERT_TRUE(data.Create(local.file("run.avi").c_str(), 0));
        Canvas canvas(240, 140, kWhite);
        EXPECT_TRUE(graph->Draw(canvas.dc(), kRect, 0, 10, 20));
        if (row.drawn)
            EXPECT_GT(inkedRows(canvas), 80);
        else
            EXPECT_EQ(inkedRows(canvas), 0);
    }
}

TEST_F(KvdWaveformGraph, LoadsTheToolsBesideItselfOnlyWhileDrawing)
{
    const std::string folder = ql::moduleFolder(reinterpret_cast<const void*>(&cKvdData::FreeArray));
    ASSERT_FALSE(folder.empty());
    const std::string tools = folder + "/libQL_WaveCompo.so";
    EXPECT_FALSE(ql::SharedLibrary::isLoaded(tools));

    Canvas canvas(240, 140, kWhite);
    graph->Draw(canvas.dc(), kRect, 0, 10, 20);
    EXPECT_GT(inkedRows(canvas), 0) << "drawn through " << tools;
    EXPECT_FALSE(ql::SharedLibrary::isLoaded(tools)) << "unloaded again";
}
