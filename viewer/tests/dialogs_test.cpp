// The view settings dialog, the version box and the web page they and the Help menu open.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include "movieplaycontrol/views/streams.h"
#include "testsupport/qt_application.h"
#include "testsupport/text_fit.h"
#include "viewer/dialogs.h"
#include "viewer/tests/viewer_fixture.h"

namespace {

using ql::viewer::frmAbout;
using ql::viewer::frmVideoViewSettingDialog;
using viewertest::ViewerTest;

// Tests of the view settings dialog, the version box and the web page link, driven through the
// main window or built on their own. Window tests take a started frmMain from the ViewerTest
// fixture, find menu commands by object name with item, and answer a modal dialog by registering a
// handler with qltest::whenModal before triggering the command that opens it. The
// ViewSettingsDialog fixture instead shows a lone dialog with its number box focused, so key
// presses go straight to it. Two parameterised suites check which web addresses get opened and
// that every text of the three forms fits its control.
QAction* item(ql::viewer::frmMain& w, const char* name)
{
    return w.findChild<QAction*>(QString::fromLatin1(name));
}

// Chooses the view settings from the menu and lets act work in the dialog.
void viewSettings(ql::viewer::frmMain& w, std::function<void(frmVideoViewSettingDialog*)> act)
{
    // The handler is set before the trigger because the dialog runs modally inside trigger(); act
    // must close it for trigger() to return.
    qltest::whenModal<frmVideoViewSettingDialog>(std::move(act));
    item(w, "mnuViewVideoViewSettings")->trigger();
}

TEST_F(ViewerTest, ViewSettingsShowTheColumnsAndOkHandsTheTypedNumberToTheGrid)
{
    auto& w = start();
    w.usrVideos().setMaximumCols(3);
    QString shown;
    viewSettings(w, [&shown](frmVideoViewSettingDialog* d) {
        shown = d->txtMaximumCols()->text();
        d->txtMaximumCols()->setFocus();
        d->txtMaximumCols()->selectAll();
        // Typed over the selected "3": the x is refused, so the box holds "12", and the grid ends
        // at 8, the value the settings file also gets when the window closes.
        QTest::keyClicks(d->txtMaximumCols(), "1x2");
        d->cmdOK()->click();
    });
    EXPECT_EQ(shown, QStringLiteral("3"));
    EXPECT_EQ(w.usrVideos().MaximumCols(), 8);
    w.close();
    EXPECT_NE(viewertest::readText(settingsFile()).find("MaximumCols=8"), std::string::npos);
}

TEST_F(ViewerTest, ViewSettingsClosedWithCloseChangeNothing)
{
    auto& w = start();
    w.usrVideos().setMaximumCols(3);
    viewSettings(w, [](frmVideoViewSettingDialog* d) {
        d->txtMaximumCols()->setText(QStringLiteral("6"));
        // Close drops the typed 6, so the grid keeps the 3 it had.
        d->cmdClose()->click();
    });
    EXPECT_EQ(w.usrVideos().MaximumCols(), 3);
}

TEST_F(ViewerTest, ViewSettingsOpenInTheMiddleOfTheScreenWhereverTheMainWindowIs)
{
    auto& w = start();
    w.showNormal();
    // A small window near the top-left corner, so a dialog centred on its owner would land far
    // from the screen's centre.
    w.setGeometry(20, 20, 400, 300);
    QApplication::processEvents();
    QPoint centre;
    QPoint screenCentre;
    viewSettings(w, [&](frmVideoViewSettingDialog* d) {
        centre = d->frameGeometry().center();
        screenCentre = d->screen()->availableGeometry().center();
        d->cmdClose()->click();
    });
    // One pixel of slack for odd sizes, whose centre rounds.
    EXPECT_LE((centre - screenCentre).manhattanLength(), 1) << centre.x() << "," << centre.y();
}

class ViewSettingsDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        viewertest::ensureApplication();
        m_owned = std::make_unique<frmVideoViewSettingDialog>();
        dialog().show();
        QApplication::setActiveWindow(&dialog());
        // The key clicks of the tests only reach the box once the dialog is the active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog()));
        box()->setFocus();
        QApplication::processEvents();
    }
    QLineEdit* box() { return dialog().txtMaximumCols(); }
    // Made once the application exists.
    std::unique_ptr<frmVideoViewSettingDialog> m_owned;
    frmVideoViewSettingDialog& dialog() { return *m_owned; }
};

TEST_F(ViewSettingsDialog, OnlyDigitsAreTyped)
{
    EXPECT_EQ(dialog().windowTitle().toStdString(), "映像表示設定");
    EXPECT_EQ(box()->text(), QStringLiteral("4"));
    box()->setCursorPosition(1);
    // With the cursor after "4", the letter, minus sign and point are refused and only the 5 goes
    // in: "45".
    QTest::keyClicks(box(), "a-5.");
    EXPECT_EQ(box()->text(), QStringLiteral("45"));
    // Backspace leaves "45" as it was, while Delete at place 0 takes the 4 and leaves "5".
    QTest::keyClick(box(), Qt::Key_Backspace);
    EXPECT_EQ(box()->text(), QStringLiteral("45"));
    box()->setCursorPosition(0);
    QTest::keyClick(box(), Qt::Key_Delete);
    EXPECT_EQ(box()->text(), QStringLiteral("5"));
    EXPECT_EQ(dialog().MaximumCols(), 5);
}

TEST_F(ViewSettingsDialog, AnEmptiedBoxKeepsTheFocusAndOkWaits)
{
    box()->selectAll();
    QTest::keyClick(box(), Qt::Key_Delete);
    ASSERT_TRUE(box()->text().isEmpty());
    // Focus may not leave an empty box, so OK is refused: the dialog stays open and its tag stays
    // empty.
    dialog().cmdOK()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_TRUE(box()->hasFocus());
    dialog().cmdOK()->click();
    EXPECT_TRUE(dialog().isVisible());
    EXPECT_TRUE(dialog().tag().isEmpty());
    // The cancel button may take the focus all the same.
    dialog().cmdClose()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_TRUE(dialog().cmdClose()->hasFocus());
}

TEST_F(ViewSettingsDialog, ArrowsStayWithinOneToEight)
{
    dialog().setMaximumCols(7);
    // 7 plus three clicks stops at 8; 2 minus three clicks stops at 1.
    for (int i = 0; i < 3; ++i)
        dialog().upButton()->click();
    EXPECT_EQ(dialog().MaximumCols(), 8);
    dialog().setMaximumCols(2);
    for (int i = 0; i < 3; ++i)
        dialog().downButton()->click();
    EXPECT_EQ(dialog().MaximumCols(), 1);
}

// As a script meets it: MaximumCols and ShowDialog by name.
TEST(ViewSettingsByName, ColumnsAndShowDialogAreReachedByName)
{
    viewertest::ensureApplication();
    frmVideoViewSettingDialog dialog;
    // QObject::setProperty returns true only for a declared property, so this proves MaximumCols
    // is reachable by name.
    ASSERT_TRUE(dialog.setProperty("MaximumCols", 6));
    EXPECT_EQ(dialog.txtMaximumCols()->text(), QStringLiteral("6"));
    qltest::whenModal<frmVideoViewSettingDialog>([](frmVideoViewSettingDialog* d) {
        d->txtMaximumCols()->setText(QStringLiteral("2"));
        d->cmdOK()->click();
    });
    bool ok = false;
    // invokeMethod finds ShowDialog by name only if it is invokable; the handler above answers the
    // modal dialog it opens.
    ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, "ShowDialog", Q_RETURN_ARG(bool, ok)));
    EXPECT_TRUE(ok);
    EXPECT_EQ(dialog.property("MaximumCols").toInt(), 2);
}

TEST_F(ViewSettingsDialog, HugeNumbersReadAsTheLargestInteger)
{
    // Fourteen digits are beyond int, and the reading is held at the largest int.
    box()->setText(QStringLiteral("99999999999999"));
    EXPECT_EQ(dialog().MaximumCols(), 2147483647);
}

TEST(ViewerVersionText, MajorAndMinorInPlainDecimal)
{
    EXPECT_EQ(ql::viewer::versionText(2, 5), "Version 2.5");
    // The minor part is written as its own decimal number: 12 gives "2.12".
    EXPECT_EQ(ql::viewer::versionText(2, 12), "Version 2.12");
    EXPECT_EQ(ql::viewer::programVersionText(), "Version 0.1");
}

TEST(ViewerAbout, VersionAndLinkArePlacedFromTheRightEdge)
{
    viewertest::ensureApplication();
    frmAbout about("https://example.com/");
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    EXPECT_EQ(about.windowTitle().toStdString(), "バージョン情報");
    EXPECT_EQ(about.lblVersion()->text().toStdString(), "Version 0.1");
    // QRect::right() is left + width - 1, hence the +1 for the edge; the version and the link end
    // 8 pixels inside the window.
    EXPECT_EQ(about.lblVersion()->geometry().right() + 1, about.width() - 8);
    EXPECT_EQ(about.lblVersion()->y(), 180);
    EXPECT_EQ(about.lblNavigate()->geometry().right() + 1, about.width() - 8);
    EXPECT_EQ(about.lblNavigate()->geometry().bottom() + 1, about.height() - 8);
    EXPECT_TRUE(about.lblNavigate()->font().underline());
}

// One WebPage value for Config.if and whether the viewer should open it.
struct PageCase {
    const char* address;
    bool opened;
};

// Names each case by its address in the test output.
void PrintTo(const PageCase& c, std::ostream* os)
{
    *os << c.address;
}

class ViewerWebPage : public ViewerTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(ViewerWebPage, OnlyWebAddressesAreOpened)
{
    // Written before start() so the start options read it.
    writeConfig(std::string("WebPage=") + GetParam().address + "\n");
    auto& w = start();
    QAction* navigate = item(w, "mnuHelpNavigate");
    EXPECT_EQ(navigate->isEnabled(), GetParam().opened);
    navigate->trigger();

    frmAbout about(w.startOptions().webPage);
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    EXPECT_EQ(about.lblNavigate()->isEnabled(), GetParam().opened);
    QTest::mouseClick(about.lblNavigate(), Qt::LeftButton);

    // An opened address is asked for twice, once by the Help menu and once by the link click; a
    // refused one (file or javascript) by neither.
    const std::vector<std::string> expected =
        GetParam().opened ? std::vector<std::string>{GetParam().address, GetParam().address} : std::vector<std::string>{};
    EXPECT_EQ(m_urls->opened(), expected);
}

INSTANTIATE_TEST_SUITE_P(Addresses, ViewerWebPage,
                         ::testing::Values(PageCase{"https://example.com/korvel", true},
                                           PageCase{"http://example.com/", true},
                                           PageCase{"file:///etc/passwd", false},
                                           PageCase{"javascript:alert(1)", false}));

TEST_F(ViewerTest, AboutOpensFromTheHelpMenu)
{
    auto& w = start();
    std::string version;
    qltest::whenModal<frmAbout>([&version](frmAbout* about) {
        version = about->lblVersion()->text().toStdString();
        about->close();
    });
    item(w, "mnuHelpAbout")->trigger();
    EXPECT_EQ(version, "Version 0.1");
}

} // namespace

namespace {

// The viewer's own windows show their texts whole: the main window with its menus, the view
// settings and the version box.
struct ViewerForm {
    // A form to check and the way to make it from the running fixture.
    const char* name;
    std::function<QWidget*(viewertest::ViewerTest&)> make;
};

class ViewerWholeTexts : public ViewerTest, public ::testing::WithParamInterface<ViewerForm> {
public:
    ql::viewer::frmMain& window() { return start(); }
    // Keeps a dialog made by make alive until the test ends.
    std::unique_ptr<QWidget> owned;
};

TEST_P(ViewerWholeTexts, EveryTextFitsItsControlAndNoneCoversANeighbour)
{
    QWidget* form = GetParam().make(*this);
    ASSERT_TRUE(form);
    form->show();
    QCoreApplication::processEvents();
    // Every cut or overlapping text is reported, not only the first.
    for (const std::string& cut : qltest::cutTexts(form))
        ADD_FAILURE() << "cut: " << cut;
    for (const std::string& pair : qltest::overlappingTexts(form))
        ADD_FAILURE() << "overlap: " << pair;
}

// The casts hold because these forms are only used by the ViewerWholeTexts suite, whose fixture is
// the object passed in.
const ViewerForm kViewerForms[] = {
    {"MainWindow", [](ViewerTest& t) -> QWidget* { return &static_cast<ViewerWholeTexts&>(t).window(); }},
    {"ViewSettings",
     [](ViewerTest& t) -> QWidget* {
         auto& self = static_cast<ViewerWholeTexts&>(t);
         self.owned = std::make_unique<frmVideoViewSettingDialog>();
         return self.owned.get();
     }},
    {"About",
     [](ViewerTest& t) -> QWidget* {
         auto& self = static_cast<ViewerWholeTexts&>(t);
         self.owned = std::make_unique<frmAbout>("https://example.com/");
         return self.owned.get();
     }},
};

// Each instance is named by its form, such as
// Forms/ViewerWholeTexts.EveryTextFitsItsControlAndNoneCoversANeighbour/About.
INSTANTIATE_TEST_SUITE_P(Forms, ViewerWholeTexts, ::testing::ValuesIn(kViewerForms),
                         [](const ::testing::TestParamInfo<ViewerForm>& info) { return std::string(info.param.name); });

} // namespace
