// The pane splitters, both orientations through one set of tests: the layout in twips, ratio
// rounding and refusal, dragging with the mouse, locking, panes destroyed elsewhere, defaults and
// persisted properties.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

#include "platform/com/basic.h"
#include "platform/forms/metrics.h"
#include "platform/forms/propertybag.h"
#include "testsupport/by_name.h"
#include "testsupport/qt_application.h"
#include "zozozurezude/painsplitter.h"

namespace {

using ql::zozo::PainControl;

// Each test runs once per orientation; the helpers measure across the bar or along it, so one set
// of expected numbers fits both.
class Splitter : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (horizontal())
            control = std::make_unique<ql::zozo::qlHPainControl>();
        else
            control = std::make_unique<ql::zozo::qlVPainControl>();
        first = new QWidget(control.get());
        second = new QWidget(control.get());
        control->setProperty("Pain1", QVariant::fromValue<QWidget*>(first));
        control->setProperty("Pain2", QVariant::fromValue<QWidget*>(second));
        control->show();
        // 280 pixels across is 4200 twips, which gives the round numbers used below.
        setExtent(280);
    }

    bool horizontal() const { return GetParam(); }
    const char* positionName() const { return horizontal() ? "DivisionTop" : "DivisionLeft"; }
    // Pixels across the bar; 200 along it.
    void setExtent(int pixels) { control->resize(horizontal() ? QSize(200, pixels) : QSize(pixels, 200)); }
    int start(const QWidget* w) const { return horizontal() ? w->y() : w->x(); }
    int length(const QWidget* w) const { return horizontal() ? w->height() : w->width(); }
    int along(const QWidget* w) const { return horizontal() ? w->width() : w->height(); }
    QPoint onBar(int across) const { return horizontal() ? QPoint(50, across) : QPoint(across, 50); }
    double ratio() const { return control->property("Ratio").toDouble(); }
    // Both values are read through the property system, so the subclass's DivisionTop or
    // DivisionLeft is exercised and not only the base method.
    int position() const { return control->property(positionName()).toInt(); }

    // Declared before control, so control is destroyed before the application.
    qltest::ScopedApplication app;
    std::unique_ptr<PainControl> control;
    QWidget* first = nullptr;
    QWidget* second = nullptr;
};

TEST_P(Splitter, DefaultsAndChildNames)
{
    EXPECT_EQ(control->property("DivisionColor").toUInt(), 0x8000000Bu);
    EXPECT_EQ(control->property("DivisionWidth").toInt(), 120);
    EXPECT_EQ(control->property("DivisionLock").toBool(), false);
    EXPECT_EQ(ratio(), 0.5);
    EXPECT_EQ(control->bar()->objectName(), "picDivision");
    EXPECT_EQ(control->bar()->cursor().shape(), horizontal() ? Qt::SizeVerCursor : Qt::SizeHorCursor);

    // 280 px = 4200 twips: the bar's centre at 2100, its edge at 2040 = 136 px.
    EXPECT_EQ(position(), 2040);
    EXPECT_EQ(start(control->bar()), 136);
    // The bar's 120 twips are 8 pixels; the second pane starts after it at 136 + 8 = 144 and takes
    // the remaining 280 - 144 = 136.
    EXPECT_EQ(length(control->bar()), 8);
    EXPECT_EQ(along(control->bar()), 200);
    EXPECT_EQ(start(first), 0);
    EXPECT_EQ(length(first), 136);
    EXPECT_EQ(along(first), 200);
    EXPECT_EQ(start(second), 144);
    EXPECT_EQ(length(second), 136);
}

TEST_P(Splitter, MembersEventsAndBarAreFoundByName)
{
    qltest::expectReachableByName(
        *control, {.properties = {"DivisionColor", "DivisionWidth", "DivisionLock", "Pain1", "Pain2", "Ratio", positionName()},
                   .methods = {},
                   .events = {"Initialize", "Terminate", "Resize"},
                   .children = {"picDivision"}});
}

TEST_P(Splitter, RatioIsRefusedOutsideTheOpenIntervalAndRoundedToThreeDecimals)
{
    QSignalSpy resized(control.get(), &PainControl::Resize);
    for (double refused : {0.0, 1.0, -0.5, std::nan(""), 1.5}) {
        control->setProperty("Ratio", refused);
        EXPECT_EQ(ratio(), 0.5) << refused;
    }
    // 0.5004 rounds to the current 0.5, so the setter returns before laying out.
    control->setProperty("Ratio", 0.5004);
    EXPECT_EQ(ratio(), 0.5);
    EXPECT_EQ(resized.count(), 0) << "no change, no layout";

    // Accepted as above 0, then rounded to 0: the bar's start 0 * 4200 - 60 is raised to 0 and the
    // first pane gets no length.
    control->setProperty("Ratio", 0.0004);
    EXPECT_EQ(ratio(), 0);
    EXPECT_EQ(resized.count(), 1);
    EXPECT_EQ(position(), 0);
    EXPECT_EQ(start(control->bar()), 0);
    EXPECT_EQ(length(first), 0);

    control->setProperty("Ratio", 0.12345);
    EXPECT_EQ(ratio(), 0.123);
    // 0.5 thousandths rounds up to 0.001 because the half is added to the decimal digits.
    control->setProperty("Ratio", 0.0005);
    EXPECT_EQ(ratio(), 0.001) << "halves round away from zero";
}

TEST_P(Splitter, PositionPutPlacesTheBarsCentre)
{
    // 1050 of 4200 twips is 0.25, and the bar's edge lies half its thickness before the centre:
    // 1050 - 60 = 990.
    ASSERT_TRUE(control->setProperty(positionName(), 1050));
    EXPECT_EQ(ratio(), 0.25);
    EXPECT_EQ(position(), 990);

    // Nothing across: the ratio cannot be computed and stays.
    setExtent(0);
    // The setter is not a property of the base class, so the test reaches it through whichever
    // subclass SetUp made.
    auto* h = dynamic_cast<ql::zozo::qlHPainControl*>(control.get());
    auto* v = dynamic_cast<ql::zozo::qlVPainControl*>(control.get());
    HRESULT hr = h ? h->setDivisionTop(100) : v->setDivisionLeft(100);
    EXPECT_EQ(hr, ql::basic::kDivisionByZero);
    EXPECT_EQ(ratio(), 0.25);
}

TEST_P(Splitter, ThinnerThanTheBarEachStepOnItsOwn)
{
    // A size no layout would give, so a skipped resize is visible.
    first->resize(77, 77);
    QSignalSpy resized(control.get(), &PainControl::Resize);
    setExtent(4); // 60 twips, the bar 120
    // 60 twips across: the start 30 - 60 is raised to 0, then pulled back to 60 - 120 = -60 so
    // that the bar ends at the edge.
    EXPECT_EQ(position(), -60);
    EXPECT_EQ(start(first), 0);
    EXPECT_EQ(first->size(), QSize(77, 77)) << "a negative size is skipped";
    // The second pane starts at -60 + 120 = 60 twips = 4 pixels, with length 60 - 60 = 0.
    EXPECT_EQ(start(second), 4);
    EXPECT_EQ(length(second), 0);
    EXPECT_EQ(resized.count(), 1) << "the layout still ends with Resize";
}

TEST_P(Splitter, DivisionWidthGrowsTheBarOnlyUntilTheNextLayout)
{
    for (int ignored : {0, -5}) {
        control->setProperty("DivisionWidth", ignored);
        EXPECT_EQ(control->property("DivisionWidth").toInt(), 120);
    }
    control->setProperty("DivisionWidth", 200);
    EXPECT_EQ(control->property("DivisionWidth").toInt(), 200);
    // 200 twips make 13 pixels; placeBar keeps the start at 2040 twips, so the bar now reaches
    // past where the second pane begins.
    EXPECT_EQ(start(control->bar()), 136) << "grows from its edge";
    EXPECT_EQ(length(control->bar()), 13);
    EXPECT_EQ(length(first), 136);
    EXPECT_EQ(start(second), 144) << "the panes wait for the next layout";

    setExtent(300);
    // 300 pixels are 4500 twips; the new layout centres the 200-twip bar again: 2250 - 100 = 2150.
    EXPECT_EQ(control->barStartTwips(), 4500 * 0.5 - 100);
    EXPECT_EQ(start(second), ql::forms::twipsToPixels(control->barStartTwips() + 200));
}

TEST_P(Splitter, DraggingPutsTheBarsCentreUnderThePointer)
{
    QWidget* bar = control->bar();
    // The press lands 4 pixels into the 8-pixel bar.
    QTest::mousePress(bar, Qt::LeftButton, {}, onBar(4));
    // The bar's edge is at 136 px; the pointer 66 px above it is at 70 px, a quarter of 280.
    QTest::mouseMove(bar, onBar(-66));
    EXPECT_EQ(ratio(), 0.25);
    // 990 twips = 66 pixels; the first pane ends there and the second starts 8 pixels on, at 74.
    EXPECT_EQ(start(bar), 66);
    EXPECT_EQ(length(first), 66);
    EXPECT_EQ(start(second), 74);

    // Above the top edge every value is refused: the bar stays where it was.
    QTest::mouseMove(bar, onBar(-start(bar) - 10));
    EXPECT_EQ(ratio(), 0.25);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, onBar(0));
    QTest::mouseMove(bar, onBar(40));
    EXPECT_EQ(ratio(), 0.25) << "a move after the release drags nothing";

    // Locked: a press starts nothing, code still moves the bar.
    control->setProperty("DivisionLock", true);
    // The press is consumed but starts no drag, so the move that follows changes nothing.
    QTest::mousePress(bar, Qt::LeftButton, {}, onBar(4));
    QTest::mouseMove(bar, onBar(100));
    EXPECT_EQ(ratio(), 0.25);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, onBar(100));
    control->setProperty("Ratio", 0.75);
    EXPECT_EQ(ratio(), 0.75);

    // Only the left button drags.
    control->setProperty("DivisionLock", false);
    // A right press while unlocked starts no drag either.
    QTest::mousePress(bar, Qt::RightButton, {}, onBar(4));
    QTest::mouseMove(bar, onBar(-50));
    EXPECT_EQ(ratio(), 0.75);
}

TEST_P(Splitter, APaneDestroyedElsewhereIsSkipped)
{
    // Deleting the child nulls the control's guarded pointer, so the layout only places the second
    // pane: at 0.25 it starts at 74, as in the drag test.
    delete first;
    first = nullptr;
    QSignalSpy resized(control.get(), &PainControl::Resize);
    control->setProperty("Ratio", 0.25);
    EXPECT_EQ(resized.count(), 1);
    EXPECT_EQ(start(second), 74);
    EXPECT_EQ(control->pain1(), nullptr);
}

TEST_P(Splitter, PersistedPropertiesInOrderWithDefaults)
{
    ql::forms::MemoryPropertyBag bag;
    control->writeProperties(bag);
    EXPECT_TRUE(bag.names().isEmpty()) << "defaults are not stored";

    control->setProperty("DivisionColor", 0x00112233u);
    control->setProperty("DivisionWidth", 45);
    control->setProperty("DivisionLock", true);
    control->setProperty("Ratio", 0.3);
    control->writeProperties(bag);
    EXPECT_EQ(bag.names(), (QStringList{"DivisionColor", "DivisionLock", "DivisionWidth", "Ratio"}));

    ql::zozo::qlHPainControl loaded;
    QStringList order;
    // Records each propertyChanged so the order of readProperties' setters can be checked.
    QObject::connect(&loaded, &PainControl::propertyChanged, [&](const QString& name) { order << name; });
    loaded.readProperties(bag);
    EXPECT_EQ(order, (QStringList{"DivisionColor", "DivisionWidth", "DivisionLock", "Ratio"}));
    EXPECT_EQ(loaded.DivisionColor(), 0x00112233u);
    EXPECT_EQ(loaded.DivisionWidth(), 45);
    EXPECT_TRUE(loaded.DivisionLock());
    EXPECT_EQ(loaded.Ratio(), 0.3);

    // Stored values the properties refuse are ignored.
    ql::forms::MemoryPropertyBag bad;
    // Both stored values are ones the setters refuse, so the fresh control keeps 120 and 0.5.
    bad.setText("DivisionWidth", QStringLiteral("0"));
    bad.setText("Ratio", QStringLiteral("1.5"));
    ql::zozo::qlVPainControl fresh;
    fresh.readProperties(bad);
    EXPECT_EQ(fresh.DivisionWidth(), 120);
    EXPECT_EQ(fresh.Ratio(), 0.5);
}

TEST_P(Splitter, InitializeAndTerminateSignals)
{
    auto made = std::make_unique<ql::zozo::qlHPainControl>();
    QSignalSpy initialized(made.get(), &PainControl::Initialize);
    // Initialize is queued, so the spy connected after construction still sees it once events are
    // processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(initialized.count(), 1);
    bool terminated = false;
    QObject::connect(made.get(), &PainControl::Terminate, [&] { terminated = true; });
    // reset() runs the destructor, which emits Terminate while the connection still exists.
    made.reset();
    EXPECT_TRUE(terminated);
}

// true names the horizontal run, false the vertical one.
INSTANTIATE_TEST_SUITE_P(Orientations, Splitter, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Horizontal" : "Vertical"; });

} // namespace
