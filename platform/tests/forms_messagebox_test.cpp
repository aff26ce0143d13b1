/*
 * Tests ql::messageBox while ScopedQtMessageBoxes installs the Qt service. The style bits choose
 * the buttons, the default button and the icon, and the return value is the id of the button
 * pressed. recordAndPress queues, through whenModal, a capture of what the box shows followed by
 * one key press, so each messageBox call returns once that key is handled. Other tests pass the
 * owner as a native id and call from a worker thread while the GUI thread spins a loop. One runs
 * the service without an application, where it answers with the default button.
 */
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <thread>

#include "testsupport/qt_application.h"
#include "platform/forms/messagebox.h"
#include "testsupport/debug_recorder.h"

namespace {

struct BoxCase {
    unsigned style;
    std::vector<const char*> buttons; // texts, in the order of their ids
    const char* defaultButton;
    QMessageBox::Icon icon;
    // The ids returned when Escape or Return is pressed on the box.
    int escapeAnswer;
    int enterAnswer;
};

class FormsMessageBox : public ::testing::TestWithParam<BoxCase> {};

struct Seen {
    QString caption, text, defaultText;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
};

// Records what the box shows, then presses key on it.
void recordAndPress(Seen& seen, Qt::Key key)
{
    // seen is captured by reference and must outlive the box; key is copied.
    qltest::whenModal<QMessageBox>([&seen, key](QMessageBox* box) {
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.parent = box->parentWidget();
        // Guarded so a box without a default button records an empty text.
        seen.defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
        // Buttons are found by object names equal to their ids and visited in a fixed id order, so
        // the list order does not depend on layout.
        for (int id : {IDOK, IDYES, IDNO, IDRETRY, IDCANCEL})
            if (auto* button = box->findChild<QPushButton*>(QString::number(id)))
                seen.buttons << button->text();
        QTest::keyClick(box, key);
    });
}

TEST_P(FormsMessageBox, ShowsTheStylesButtonsAndAnswersKeys)
{
    const BoxCase& c = GetParam();
    qltest::ScopedApplication app;
    ql::forms::ScopedQtMessageBoxes boxes;

    Seen seen;
    recordAndPress(seen, Qt::Key_Escape);
    EXPECT_EQ(ql::messageBox(nullptr, "本文", "題名", c.style), c.escapeAnswer);
    QStringList expected;
    for (const char* text : c.buttons)
        expected << QString::fromUtf8(text);
    EXPECT_EQ(seen.buttons, expected);
    EXPECT_EQ(seen.defaultText, QString::fromUtf8(c.defaultButton));
    EXPECT_EQ(seen.icon, c.icon);
    EXPECT_EQ(seen.caption, QString::fromUtf8("題名"));
    EXPECT_EQ(seen.text, QString::fromUtf8("本文"));

    Seen again;
    recordAndPress(again, Qt::Key_Return);
    // A second box in the same style must answer Return with the default button's id.
    EXPECT_EQ(ql::messageBox(nullptr, "x", "y", c.style), c.enterAnswer);
}

// Buttons listed in id order OK, Yes, No, Retry, Cancel.
INSTANTIATE_TEST_SUITE_P(
    Styles, FormsMessageBox,
    ::testing::Values(
        BoxCase{MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, {"はい", "いいえ"}, "いいえ", QMessageBox::Warning, IDNO, IDNO},
        BoxCase{MB_YESNO, {"はい", "いいえ"}, "はい", QMessageBox::NoIcon, IDNO, IDYES},
        BoxCase{MB_OK, {"OK"}, "OK", QMessageBox::NoIcon, IDOK, IDOK},
        BoxCase{MB_OKCANCEL | MB_ICONERROR, {"OK", "キャンセル"}, "OK", QMessageBox::Critical, IDCANCEL, IDOK},
        BoxCase{MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON3, {"はい", "いいえ", "キャンセル"}, "キャンセル",
                QMessageBox::Question, IDCANCEL, IDCANCEL},
        BoxCase{MB_RETRYCANCEL | MB_ICONINFORMATION | MB_DEFBUTTON2, {"再試行", "キャンセル"}, "キャンセル",
                QMessageBox::Information, IDCANCEL, IDCANCEL}));

TEST(FormsMessageBoxService, ClickedButtonAndOwnerById)
{
    qltest::ScopedApplication app;
    ql::forms::ScopedQtMessageBoxes boxes;
    QWidget owner;
    QWidget* parent = nullptr;
    qltest::whenModal<QMessageBox>([&](QMessageBox* box) {
        parent = box->parentWidget();
        // Clicking Yes overrides the default No.
        box->findChild<QPushButton*>(QString::number(IDYES))->click();
    });
    // The owner travels as an opaque pointer holding the native id, and the box must be parented
    // to the widget with that id.
    EXPECT_EQ(ql::messageBox(reinterpret_cast<void*>(uintptr_t(owner.winId())), "t", "c",
                             MB_YESNO | MB_DEFBUTTON2),
              IDYES);
    EXPECT_EQ(parent, &owner);
}

TEST(FormsMessageBoxService, OtherThreadsWaitForTheGuiThread)
{
    qltest::ScopedApplication app;
    ql::forms::ScopedQtMessageBoxes boxes;
    qltest::whenModal<QMessageBox>([](QMessageBox* box) {
        box->findChild<QPushButton*>(QString::number(IDNO))->click();
    });
    // Atomic because the worker writes it and the main thread reads it.
    std::atomic<int> answer = 0;
    QEventLoop loop;
    // The worker's call blocks until the GUI thread shows and answers the box, which can only
    // happen while loop.exec() runs.
    std::thread worker([&] {
        answer = ql::messageBox(nullptr, "from a worker", "c", MB_YESNO);
        // Queued so that quit runs on the loop's own thread and ends exec().
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    EXPECT_EQ(answer.load(), IDNO);
}

TEST(FormsMessageBoxService, WithoutApplicationTheDefaultAnswers)
{
    QLTEST_REQUIRE_NO_APPLICATION();
    qltest::DebugRecorder debug;
    ql::forms::QtMessageBoxService service;
    // Without an application the default button answers: DEFBUTTON2 of Yes/No is No. The text is
    // logged with the caption in brackets.
    EXPECT_EQ(service.show({nullptr, "text", "caption", MB_YESNO | MB_DEFBUTTON2}), IDNO);
    EXPECT_TRUE(debug.any("[caption] text"));
}

} // namespace
