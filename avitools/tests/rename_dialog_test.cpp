// The rename dialog, driven as a user would under the offscreen platform, and the wait cursor of
// the editing exports.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>

#include <cstring>

#include "avitools/dialog.h"
#include "avitools/edit_exports.h"
#include "avitools/string_table.h"
#include "avitools/tests/fileset_fixture.h"
#include "platform/base/diagnostics.h"
#include "testsupport/qt_application.h"
#include "testsupport/debug_recorder.h"

using namespace ql::avitools;

namespace {

// Holds one run of the rename export: its result, -1 until set, the buffer's text afterwards, and
// each message box's text and caption as string ids.
struct DialogRun {
    int32_t result = -1;
    std::string buffer;
    std::vector<int> ids;      // the boxes shown, by string id
    std::vector<int> captions; // their captions
};


// Items are found by object name: "1001" is the name edit, "1" is OK and "2" is Cancel, as the
// tests use them.
QLineEdit* edit(QDialog* dialog) { return dialog->findChild<QLineEdit*>("1001"); }
void press(QDialog* dialog, const char* id) { dialog->findChild<QPushButton*>(id)->click(); }

// Opens the dialog for path and lets act drive it; act must end the dialog.
DialogRun runDialog(const std::string& path, std::vector<int> answers, std::function<void(QDialog*)> act,
                    uintptr_t owner = 0)
{
    ql::ScopedMessageBoxRecorder boxes;
    qltest::DebugRecorder quiet;
    // The scripted answers go to the message boxes in the order they appear.
    for (int answer : answers)
        boxes->script(answer);
    // act is registered before the export is called, because the call does not return while the
    // dialog is modal. The buffer starts as "untouched" so any write shows.
    qltest::whenModal<QDialog>(std::move(act));
    char buffer[260] = "untouched";
    DialogRun run;
    run.result = qlavivb6GetRenameMovieFileName(owner, path.c_str(), buffer);
    run.buffer = buffer;
    for (const auto& box : boxes->shown()) {
        run.ids.push_back(fstest::stringIdOf(box.text));
        run.captions.push_back(fstest::stringIdOf(box.caption));
    }
    return run;
}

} // namespace

// The edit shows take1 from /m/take1.avi and OK is the default. Cancel returns 0 without writing
// the buffer.
TEST(RenameDialog, ShowsTheNameWithoutFolderAndExtension)
{
    qltest::ScopedApplication app;
    QString shown, caption, ok, cancel;
    const DialogRun run = runDialog("/m/take1.avi", {}, [&](QDialog* dialog) {
        shown = edit(dialog)->text();
        caption = dialog->windowTitle();
        ok = dialog->findChild<QPushButton*>("1")->text();
        cancel = dialog->findChild<QPushButton*>("2")->text();
        EXPECT_TRUE(dialog->findChild<QPushButton*>("1")->isDefault());
        press(dialog, "2");
    });
    EXPECT_EQ(shown, "take1");
    EXPECT_EQ(caption, QString::fromUtf8("名前の変更"));
    EXPECT_EQ(ok, "OK");
    EXPECT_EQ(cancel, QString::fromUtf8("キャンセル"));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.buffer, "untouched");
}

// Blank or empty names bring message 301 and every other refused name 300, each with caption id 0,
// and the dialog stays open with the text. The 255 x's fail on length: /m/ plus 255 plus .avi is
// 262 bytes, past the 260-byte buffer.
TEST(RenameDialog, RefusedNamesKeepTheDialogOpenWithTheText)
{
    qltest::ScopedApplication app;
    struct Case {
        QString text;
        int message;
    } cases[] = {
        {"  ", 301}, {"", 301}, {"a:b", 300}, {"..", 300}, {".", 300}, {"a\tb", 300}, {"a/b", 300},
        {"a*b", 300}, {"a?b", 300}, {"a\"b", 300}, {"a<b", 300}, {"a>b", 300}, {"a|b", 300}, {"a\\b", 300},
        {QString(255, 'x'), 300}, // the path would not fit 260 bytes
    };
    for (const Case& c : cases) {
        bool open = false;
        QString kept;
        const DialogRun run = runDialog("/m/take1.avi", {}, [&](QDialog* dialog) {
            edit(dialog)->setText(c.text);
            press(dialog, "1");
            open = dialog->isVisible();
            kept = edit(dialog)->text();
            dialog->close(); // the close box ends it like Cancel
        });
        EXPECT_TRUE(open) << c.text.toStdString();
        EXPECT_EQ(kept, c.text);
        EXPECT_EQ(run.ids, std::vector<int>{c.message}) << c.text.toStdString();
        EXPECT_EQ(run.captions, std::vector<int>{0});
        EXPECT_EQ(run.result, 0);
    }
}

// " TAKE1 " matches take1 once trimmed and compared without case, so OK ends like Cancel: result
// 0, no message, buffer untouched.
TEST(RenameDialog, TheUnchangedNameEndsLikeCancel)
{
    qltest::ScopedApplication app;
    const DialogRun run = runDialog("/m/take1.avi", {}, [](QDialog* dialog) {
        edit(dialog)->setText(" TAKE1 ");
        press(dialog, "1");
    });
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(run.ids.empty());
    EXPECT_EQ(run.buffer, "untouched");
}

// Blanks around the new name are dropped and the old folder and extension kept, so the buffer
// receives /m/, the name and .avi in UTF-8.
TEST(RenameDialog, ANewNameGivesTheFullPath)
{
    qltest::ScopedApplication app;
    const DialogRun run = runDialog("/m/take1.avi", {}, [](QDialog* dialog) {
        edit(dialog)->setText("  新しい名前 ");
        press(dialog, "1");
    });
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.buffer, "/m/新しい名前.avi");

    // DEL is a character of long file names; only controls below a blank are refused.
    const DialogRun del = runDialog("/m/take1.avi", {}, [](QDialog* dialog) {
        edit(dialog)->setText(QString::fromLatin1("a\x7F" "b"));
        press(dialog, "1");
    });
    EXPECT_TRUE(del.ids.empty());
    EXPECT_EQ(del.result, 1);
    EXPECT_EQ(del.buffer, "/m/a\x7F" "b.avi");
}

// OK onto an existing movie asks with message 201 and caption 101. The scripted No keeps the
// dialog open, and only the second OK, answered Yes, ends it with 1 and the path of take2.avi.
TEST(RenameDialog, AnExistingMovieIsReplacedOnlyOnYes)
{
    qltest::ScopedApplication app;
    qltest::TempFolder dir;
    fstest::put(dir.file("take1.avi"));
    fstest::put(dir.file("take2.avi"));
    bool openAfterNo = false;
    const DialogRun run = runDialog(dir.file("take1.avi"), {IDNO, IDYES}, [&](QDialog* dialog) {
        edit(dialog)->setText("take2");
        press(dialog, "1");
        openAfterNo = dialog->isVisible();
        press(dialog, "1");
    });
    EXPECT_TRUE(openAfterNo);
    EXPECT_EQ(run.ids, (std::vector<int>{201, 201}));
    EXPECT_EQ(run.captions, (std::vector<int>{101, 101}));
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.buffer, dir.file("take2.avi"));
}

// An id equal to a live widget's winId makes that widget the dialog's parent; an id of no widget
// leaves it without one.
TEST(RenameDialog, TheOwnerIsTheWidgetOfTheNativeId)
{
    qltest::ScopedApplication app;
    QWidget owner;
    const auto id = static_cast<uintptr_t>(owner.winId());
    for (uintptr_t value : {id, uintptr_t{0x7654321}}) {
        QWidget* parent = &owner;
        runDialog("/m/take1.avi", {}, [&](QDialog* dialog) {
            parent = dialog->parentWidget();
            dialog->close();
        }, value);
        EXPECT_EQ(parent, value == id ? &owner : nullptr);
    }
}

// Runs only when no QCoreApplication exists. The export then shows nothing, returns 0 and leaves
// the buffer, and a null path also returns 0.
TEST(RenameDialog, WithoutAnApplicationNothingIsShown)
{
    if (QCoreApplication::instance())
        GTEST_SKIP() << "another test of this run left an application";
    ql::ScopedMessageBoxRecorder boxes;
    qltest::DebugRecorder quiet;
    char buffer[260] = "untouched";
    EXPECT_EQ(qlavivb6GetRenameMovieFileName(0, "/m/take1.avi", buffer), 0);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_TRUE(boxes->shown().empty());
    EXPECT_EQ(qlavivb6GetRenameMovieFileName(0, nullptr, buffer), 0);
}

// Lookups fail with E_FAIL before Create builds the window and for an id with no item. A null
// out-pointer gives E_POINTER, as does DoModal with a null second argument.
TEST(Dialog, ItemsAreFoundByTheirIds)
{
    qltest::ScopedApplication app;
    char buffer[260] = {};
    cRenameDialog dialog("/m/take1.avi", buffer);
    bool enabled = false;
    EXPECT_EQ(dialog.IsItemEnabled(1, &enabled), E_FAIL); // no window yet
    ASSERT_EQ(dialog.Create(0), S_OK);
    EXPECT_EQ(dialog.IsItemEnabled(1001, &enabled), S_OK);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(dialog.EnableItem(1, false), S_OK);
    EXPECT_EQ(dialog.IsItemEnabled(1, &enabled), S_OK);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(dialog.IsItemEnabled(1, nullptr), E_POINTER);
    EXPECT_EQ(dialog.EnableItem(999, true), E_FAIL);
    EXPECT_EQ(dialog.DoModal(0, nullptr), E_POINTER);
}

// A message-box service that notes whether the wait cursor was up when a box came.
class CursorAtBox : public ql::MessageBoxService {
public:
    // Answers every box with IDOK and records whether the application's override cursor was the
    // wait cursor at that moment.
    int show(const ql::MessageBoxRequest&) override
    {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        waitAtBox.push_back(cursor && cursor->shape() == Qt::WaitCursor);
        return IDOK;
    }
    std::vector<bool> waitAtBox;
};

// Four failing calls and one deletion that asks a question each show one box while the wait cursor
// is up. After every return, whether failing or succeeding, no override cursor remains.
TEST(WaitCursor, IsUpWhileAnExportWorksAndGoneOnEveryExit)
{
    qltest::ScopedApplication app;
    qltest::TempFolder dir;
    qltest::DebugRecorder quiet;
    CursorAtBox cursor;
    // The previous service is put back at the end for the tests that follow.
    ql::MessageBoxService* previous = ql::setMessageBoxService(&cursor);
    const std::string movie = dir.file("a.cm8");
    const std::string gone = dir.file("gone/b.cm8");
    // Only the first of the 33 flags is 1, and the one array serves as both flag arguments.
    int32_t flags[33] = {1};
    fstest::put(movie);
    EXPECT_EQ(qlavivb6TrimMovieFile(0, movie.c_str(), dir.file("b.cm8").c_str(), 0, 1, flags, flags), 0); // 308
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(qlavivb6TrimDataFile(0, dir.file("x.txt").c_str(), dir.file("b.avi").c_str(), 0, 1), 0); // 303
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(qlavivb6RenameMovieFile(0, movie.c_str(), gone.c_str()), 0); // 304
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(qlavivb6DeleteMovieFile(0, dir.file("missing.cm8").c_str()), 0); // 302
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(qlavivb6DeleteMovieFile(0, movie.c_str()), 1); // asks about the empty folder
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    ql::setMessageBoxService(previous);
    EXPECT_EQ(cursor.waitAtBox, (std::vector<bool>{true, true, true, true, true}));
}
