// The tag list dialog driven from the player's comment menu, and qlSystemPicture by ProgID.
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

#include <cstdlib>

#include "movieplaycontrol/player/frmtaglist.h"
#include "movieplaycontrol/player/systempicture.h"
#include "movieplaycontrol/player/tests/mvset_fixture.h"
#include "movieplaycontrol/player/tests/player_fixture.h"
#include "platform/com/autoclient.h"
#include "platform/com/module.h"
#include "platform/forms/metrics.h"
#include "platform/forms/picture.h"
#include "platform/kernel/library.h"
#include "testsupport/automation_module.h"
#include "testsupport/focus_input.h"

namespace {

using playertest::PlayerTest;

// The dialog's children, found by their names.
struct TagList {
    // Every member but `dialog` is filled through child(), which reads `dialog`; members are
    // initialised in declaration order, so `dialog` must stay declared first among the fields or
    // child() would read it before it is set.
    explicit TagList(QWidget* dialog)
        : dialog(dialog), list(child<QTreeWidget>("lvwTagList")), icon(child<QLabel>("imgResult")),
          result(child<QLabel>("lblResult")), find(child<QComboBox>("cboFind")),
          cmdFind(child<QPushButton>("cmdFind")), refine(child<QCheckBox>("chkRefine")),
          undo(child<QPushButton>("cmdUndo"))
    {
    }
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void; a missing name is recorded as a failure and the null pointer is returned
    // anyway.
    template <class T>
    T* child(const char* name) const
    {
        // findChild searches all descendants by objectName, not just direct children.
        T* w = dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Column 0 of each top-level line, in the order shown, is the frame number as text; the tests
    // compare it with Frames lists such as {"5", "10", "20"}.
    std::vector<QString> frames() const
    {
        std::vector<QString> out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out.push_back(list->topLevelItem(i)->text(0));
        return out;
    }
    // Clicks into the search box and types over its text, where the focus is.
    void typeSearch(const QString& text) const
    {
        // Keys go to whichever widget has the focus, so the focus is checked after the click
        // before anything is typed.
        qltest::clickOn(find);
        EXPECT_EQ(QApplication::focusWidget(), find);
        // Ctrl+A then Delete empties the box's editor first, so the typed text replaces the
        // previous search instead of being appended to it.
        qltest::pressKey(Qt::Key_A, Qt::ControlModifier);
        qltest::pressKey(Qt::Key_Delete);
        qltest::typeText(text);
    }
    void search(const QString& text) const
    {
        typeSearch(text);
        // A real mouse click, so a disabled Find button swallows it and the search does not run.
        QTest::mouseClick(cmdFind, Qt::LeftButton);
    }
    // Builds its own system picture object, asks it for the small icon of `id` and compares the
    // label's pixmap with it pixel by pixel; false when the object hands back no picture or one
    // without IPicture.
    bool showsIcon(int32_t id) const
    {
        ql::ComPtr<ql::_qlSystemPicture> pictures;
        EXPECT_EQ(ql::createSystemPictureObject(nullptr, ql::_qlSystemPicture::iid, pictures.putVoid()), S_OK);
        ql::ComPtr<IDispatch> picture;
        pictures->get_SmallIcon(id, picture.put());
        ql::ComPtr<ql::forms::IPicture> typed;
        if (!picture || FAILED(picture.as(&typed)))
            return false;
        return icon->pixmap().toImage() == typed->pixmap().toImage();
    }

    QWidget* dialog;
    QTreeWidget* list;
    QLabel* icon;
    QLabel* result;
    QComboBox* find;
    QPushButton* cmdFind;
    QCheckBox* refine;
    QPushButton* undo;
};

// Each test gets a player from PlayerTest with one MV set opened by open() and the tag list shown
// through withTagList().
class TagListTest : public PlayerTest {
protected:
    // Writes the set under the fixed name "set", adds one comment per (frame, text) pair and opens
    // it, so open() is meant to be called once per test.
    void open(const std::vector<std::pair<int, std::string>>& comments)
    {
        const std::string path = playertest::writeTimedMvSet(m_folder.file("set"), "00:00:00:00");
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(playertest::writeMvComments(path, comments));
        ASSERT_TRUE(m_player->OpenFile(path));
    }

    // Opens the list from the comment menu and runs `steps` on it, then closes it.
    void withTagList(std::function<void(const TagList&)> steps)
    {
        bool ran = false;
        // The callback runs once the modal dialog is up, inside its event loop; `ran` shows that
        // the menu action really opened a modal dialog.
        playertest::whenModal([&](QWidget* modal) {
            ran = true;
            EXPECT_EQ(modal->objectName(), "frmTagList");
            EXPECT_EQ(modal->windowTitle(), "タグの一覧");
            steps(TagList(modal));
            // Esc ends the dialog's modal loop, and only then does trigger() below return.
            qltest::pressKey(Qt::Key_Escape);
        });
        QMenu* menu = m_player->findChild<QMenu*>(QStringLiteral("mnuComment"));
        ASSERT_NE(menu, nullptr);
        menu->findChild<QAction*>(QStringLiteral("mnuCommentList"))->trigger();
        EXPECT_TRUE(ran);
    }
};

// With these comments "abc" matches frames 5 and 10 and "def" matches 10 and 20; frame 12's empty
// text produces no line at all.
const std::vector<std::pair<int, std::string>> kComments = {{5, "abc"}, {10, "abcdef"}, {12, ""}, {20, "def"}};
using Frames = std::vector<QString>;

// With no tags every control that acts on a result starts disabled and the result label and icon
// are empty.
TEST_F(TagListTest, WithoutCommentsNothingIsListedAndNothingCanBeNarrowed)
{
    open({});
    withTagList([](const TagList& t) {
        EXPECT_EQ(t.list->topLevelItemCount(), 0);
        EXPECT_EQ(t.result->text(), "");
        EXPECT_TRUE(t.icon->pixmap().isNull());
        EXPECT_FALSE(t.refine->isEnabled());
        EXPECT_FALSE(t.undo->isEnabled());
        EXPECT_FALSE(t.cmdFind->isEnabled());
    });
}

// Refine is checked from the start, so the second search only looks at the lines already shown:
// "abc" leaves 5 and 10, "def" then leaves only 10. Each Undo restores the list that was there
// before the last search, and back at the full list both Undo and Refine are disabled again.
TEST_F(TagListTest, SearchRefineAndUndoWalkTheHistory)
{
    open(kComments);
    withTagList([](const TagList& t) {
        EXPECT_EQ(t.frames(), (Frames{"5", "10", "20"})) << "frame 12's empty comment is no tag";
        EXPECT_EQ(t.list->topLevelItem(1)->text(1), "abcdef");
        EXPECT_TRUE(t.refine->isChecked());
        EXPECT_FALSE(t.refine->isEnabled());

        t.search("abc");
        EXPECT_EQ(t.frames(), (Frames{"5", "10"}));
        EXPECT_EQ(t.result->text(), "条件に一致するタグが 2 件見つかりました。");
        EXPECT_TRUE(t.showsIcon(32516));
        EXPECT_TRUE(t.refine->isEnabled());
        EXPECT_TRUE(t.undo->isEnabled());
        EXPECT_EQ(t.find->currentText(), "");
        EXPECT_FALSE(t.cmdFind->isEnabled()) << "the emptied box disables Find again";

        t.search("def");
        EXPECT_EQ(t.frames(), (Frames{"10"})) << "narrowed to the frames on screen";

        QTest::mouseClick(t.undo, Qt::LeftButton);
        EXPECT_EQ(t.frames(), (Frames{"5", "10"}));
        QTest::mouseClick(t.undo, Qt::LeftButton);
        EXPECT_EQ(t.frames(), (Frames{"5", "10", "20"}));
        EXPECT_FALSE(t.undo->isEnabled());
        EXPECT_FALSE(t.refine->isEnabled());
    });
}

// A search that matches nothing still counts as a step that can be undone, but with no lines left
// Refine stays off.
TEST_F(TagListTest, ASearchThatFindsNothingWarnsAndCannotBeNarrowed)
{
    open(kComments);
    withTagList([](const TagList& t) {
        t.search("zzz");
        EXPECT_EQ(t.list->topLevelItemCount(), 0);
        EXPECT_EQ(t.result->text(), "条件に一致するタグは見つかりませんでした。");
        EXPECT_TRUE(t.showsIcon(32515));
        EXPECT_FALSE(t.refine->isEnabled());
        EXPECT_TRUE(t.undo->isEnabled());
    });
}

// Searching "abc", "def" and "abc" again leaves two entries with "abc" at index 0: a repeated text
// moves to the top instead of being added twice. Text that is only blanks, spaces or a tab keeps
// Find disabled.
TEST_F(TagListTest, HistoryHoldsEachTextOnceAtTheTopAndBlanksKeepFindDisabled)
{
    open(kComments);
    withTagList([](const TagList& t) {
        for (const char* text : {"abc", "def", "abc"})
            t.search(QString::fromUtf8(text));
        ASSERT_EQ(t.find->count(), 2);
        EXPECT_EQ(t.find->itemText(0), "abc");
        EXPECT_EQ(t.find->itemText(1), "def");

        for (const char* text : {"   ", ""}) {
            t.typeSearch(QString::fromUtf8(text));
            EXPECT_FALSE(t.cmdFind->isEnabled()) << "'" << text << "'";
        }
        // Tab moves the focus on, so a tab reaches the box pasted.
        QGuiApplication::clipboard()->setText(QStringLiteral("\t"));
        // Paste goes to the search box, which still has the focus from typeSearch().
        qltest::pressKey(Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(t.find->currentText(), "\t");
        EXPECT_FALSE(t.cmdFind->isEnabled()) << "a tab";
        // Typed after the pasted tab, so the box holds a tab followed by " a ", which has one
        // non-blank character and enables Find.
        qltest::typeText(" a ");
        EXPECT_TRUE(t.cmdFind->isEnabled());
    });
}

TEST_F(TagListTest, AClickOrEnterOnALineMovesThePlayerAndKeepsTheListOpen)
{
    open(kComments);
    withTagList([this](const TagList& t) {
        m_signals->clear();
        QTreeWidgetItem* line = t.list->topLevelItem(2);
        ASSERT_NE(line, nullptr);
        QTest::mouseClick(t.list->viewport(), Qt::LeftButton, {}, t.list->visualItemRect(line).center());
        EXPECT_EQ(m_player->FrameNumber(), 20);
        EXPECT_EQ((*m_signals)["ChangeFrameNumber"], 1);
        EXPECT_TRUE(t.dialog->isVisible());

        // From the keyboard: moving through the lines goes nowhere, Enter goes to the line's frame.
        t.list->setFocus(Qt::TabFocusReason);
        qltest::pressKey(Qt::Key_Up);
        EXPECT_EQ(m_player->FrameNumber(), 20);
        m_signals->clear();
        qltest::pressKey(Qt::Key_Return);
        EXPECT_EQ(m_player->FrameNumber(), 10);
        EXPECT_EQ((*m_signals)["ChangeFrameNumber"], 1);
        EXPECT_TRUE(t.dialog->isVisible());
    });
}

TEST_F(TagListTest, ScreenshotAfterASearch)
{
    open(kComments);
    withTagList([](const TagList& t) {
        t.search("abc");
        const QImage shot = t.dialog->grab().toImage();
        // QLTEST_ARTIFACT_DIR comes from the build; the folder is created first so the save does
        // not fail on a missing path.
        ASSERT_TRUE(QDir().mkpath(QStringLiteral(QLTEST_ARTIFACT_DIR)));
        EXPECT_TRUE(shot.save(QStringLiteral(QLTEST_ARTIFACT_DIR "/tag_list_abc.png")));
        // The etched separator above the search box: shadow over light.
        const int base = t.find->y() - ql::forms::twipsToPixels(120);
        const int x = t.dialog->width() / 2;
        EXPECT_EQ(shot.pixel(x, base - 2), t.dialog->palette().color(QPalette::Dark).rgb());
        EXPECT_EQ(shot.pixel(x, base - 1), t.dialog->palette().color(QPalette::Light).rgb());
    });
}

// qlSystemPicture as a client creates it: registered and made by ProgID.
class SystemPictureTest : public ::testing::Test {
protected:
    // The object is made by ProgID through late binding, so the module has to be registered, which
    // the m_module member does as it is constructed.
    void SetUp() override
    {
        enginetest::ensureApplication();
        ASSERT_TRUE(m_module.registered());
        ASSERT_EQ(ql::AutomationClient::create(ql::kQlSystemPictureProgId, &m_pictures), S_OK);
    }

    // The picture a member answers; size (-1, -1) for Nothing.
    QSize pictureSize(const char* member, int32_t id)
    {
        // Each member takes the picture id as its single argument; an answer that is not an
        // object, or is a null object, counts as Nothing.
        ql::Variant v;
        EXPECT_EQ(m_pictures.get(member, &v, {ql::Variant(id)}), S_OK) << member << " " << id;
        if (v.vt != VT_DISPATCH || !v.pdispVal)
            return {-1, -1};
        ql::ComPtr<ql::forms::IPicture> picture;
        EXPECT_EQ(v.pdispVal->QueryInterface(ql::forms::IPicture::iid, picture.putVoid()), S_OK);
        if (!picture)
            return {-1, -1};
        // What a script reads agrees with the pixmap.
        ql::AutomationClient script;
        EXPECT_EQ(ql::AutomationClient::fromVariant(v, &script), S_OK);
        ql::Variant width;
        EXPECT_EQ(script.get("Width", &width), S_OK);
        // The Width that a script reads through IDispatch must equal the pixmap's width converted
        // from pixels to HIMETRIC units.
        EXPECT_EQ(width.lVal, ql::forms::pixelsToHimetric(picture->pixmap().width()));
        return picture->pixmap().size();
    }

    bool load(const std::string& path)
    {
        // Only a Boolean True counts as loaded; any other answer type is taken as failure.
        ql::Variant ok;
        ql::Variant name(path);
        EXPECT_EQ(m_pictures.call("Load", {name}, &ok), S_OK);
        return ok.vt == VT_BOOL && ok.boolVal == VARIANT_TRUE;
    }

    // A resource bundle with icon/101.png of 24 x 20 and bitmap/7.bmp of 5 x 3; "" without rcc.
    std::string writeBundle()
    {
        const QString dir = QString::fromStdString(m_folder.path());
        QDir().mkpath(dir + "/icon");
        QDir().mkpath(dir + "/bitmap");
        QImage icon(24, 20, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        QImage bitmap(5, 3, QImage::Format_RGB32);
        bitmap.fill(Qt::blue);
        if (!icon.save(dir + "/icon/101.png") || !bitmap.save(dir + "/bitmap/7.bmp"))
            return {};
        const std::string qrc = m_folder.file("pictures.qrc");
        if (!qltest::writeTextFile(qrc, "<RCC><qresource prefix=\"/\"><file>icon/101.png</file>"
                                        "<file>bitmap/7.bmp</file></qresource></RCC>\n"))
            return {};
        const std::string rcc = m_folder.file("pictures.rcc");
        const std::string command = std::string("\"") + QLTEST_RCC_TOOL + "\" --binary -o \"" + rcc + "\" \"" + qrc + "\"";
        return std::system(command.c_str()) == 0 ? rcc : std::string();
    }

    // Members are destroyed in reverse order, so m_pictures releases the object before m_module is
    // torn down and m_folder is removed last.
    qltest::TempFolder m_folder;
    qltest::RegisteredModule m_module{QL_MOVIEPLAYCONTROL_MODULE};
    ql::AutomationClient m_pictures;
};

// The system ids answer at the style's small or large icon size, depending on the member; other
// ids, and Bitmap for a system id, answer Nothing. The loop then pins each member name to its
// fixed dispatch id.
TEST_F(SystemPictureTest, SystemIconsAtTheStyleSizesAndNothingElseWithoutAModule)
{
    const int small = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
    const int large = QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize);
    EXPECT_EQ(pictureSize("SmallIcon", 32515), QSize(small, small));
    EXPECT_EQ(pictureSize("LargeIcon", 32516), QSize(large, large));
    EXPECT_EQ(pictureSize("Icon", 32513), QSize(large, large));
    const struct {
        const char* member;
        int32_t id;
    } nothing[] = {{"Icon", 1}, {"SmallIcon", 32511}, {"LargeIcon", 32518}, {"Bitmap", 32515}};
    for (const auto& row : nothing)
        EXPECT_EQ(pictureSize(row.member, row.id), QSize(-1, -1)) << row.member << " " << row.id;

    for (auto [name, id] : {std::pair{"Load", 0x60030005}, {"Free", 0x60030006}, {"Icon", 0x68030003},
                            {"LargeIcon", 0x68030002}, {"SmallIcon", 0x68030001}, {"Bitmap", 0x68030000}}) {
        DISPID got = 0;
        EXPECT_EQ(m_pictures.idOf(name, &got), S_OK);
        EXPECT_EQ(got, id) << name;
    }
}

// Before any bundle is loaded, a missing file and a shared library both fail. After a load, Icon
// keeps the image's own 24 x 20 while SmallIcon scales to the style size, and system ids answer
// Nothing. Later failed loads keep the bundle, and Free brings the system icons back.
TEST_F(SystemPictureTest, LoadTakesOnlyResourceBundlesAndKeepsThePreviousModule)
{
    const std::string bundle = writeBundle();
    ASSERT_FALSE(bundle.empty()) << "rcc could not make the bundle";

    // Not loaded yet: a missing file and a shared library both answer False.
    EXPECT_FALSE(load(m_folder.file("missing.rcc")));
    EXPECT_FALSE(load(QL_MOVIEPLAYCONTROL_MODULE));
    EXPECT_EQ(pictureSize("Icon", 101), QSize(-1, -1));

    ASSERT_TRUE(load(bundle));
    EXPECT_EQ(pictureSize("Icon", 101), QSize(24, 20));
    const int small = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
    EXPECT_EQ(pictureSize("SmallIcon", 101), QSize(small, small));
    EXPECT_EQ(pictureSize("Bitmap", 7), QSize(5, 3));
    EXPECT_EQ(pictureSize("SmallIcon", 32515), QSize(-1, -1)) << "the bundle, not the system, answers now";

    // Failures keep the bundle.
    const std::string text = m_folder.file("text.rcc");
    ASSERT_TRUE(qltest::writeTextFile(text, "qres but not really a bundle"));
    for (const std::string& bad : {m_folder.file("missing.rcc"), std::string(QL_MOVIEPLAYCONTROL_MODULE), text}) {
        EXPECT_FALSE(load(bad)) << bad;
        EXPECT_EQ(pictureSize("Icon", 101), QSize(24, 20)) << bad;
    }

    ASSERT_EQ(m_pictures.call("Free"), S_OK);
    EXPECT_EQ(pictureSize("Icon", 101), QSize(-1, -1));
    EXPECT_EQ(pictureSize("SmallIcon", 32515), QSize(small, small));
}

} // namespace
