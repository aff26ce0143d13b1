/*
 * Checks the modal-dialog runner and its helpers. runModalDialog builds a dialog through a factory
 * that receives the resolved owner widget, runs it, and returns its result code. It returns
 * nothing when there is no application, when the factory gives null, or when it is called off the
 * GUI thread. Before each run, whenShown queues a zero-delay timer so the action fires inside the
 * modal loop and answers the dialog that is then active. Other tests cover ownerWidget lookup by
 * pointer or native id, WaitCursor nesting, and doEvents delivering posted events.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QCursor>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <thread>

#include "testsupport/qt_application.h"
#include "platform/forms/application.h"
#include "testsupport/debug_recorder.h"

namespace {

using ql::forms::runModalDialog;

// Answers the dialog that is about to run, once the modal loop has started.
void whenShown(std::function<void(QDialog*)> act)
{
    // A zero-delay timer fires only once an event loop runs. Here that is the dialog's modal loop,
    // so the dialog is already the active modal widget when the lambda runs.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        act(dialog);
    });
}

TEST(FormsApplication, WithoutApplicationNothingIsShownAndWaitCursorIsHarmless)
{
    QLTEST_REQUIRE_NO_APPLICATION();
    qltest::DebugRecorder debug;
    bool made = false;
    // The factory must not run at all: with no application the runner logs and returns an empty
    // optional before building anything.
    const auto result = runModalDialog(nullptr, [&](QWidget*) {
        made = true;
        return std::make_unique<QDialog>();
    });
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(made);
    EXPECT_TRUE(debug.any("could not be created"));
    EXPECT_FALSE(ql::forms::canShowWindows());
    // Without an application, any native id resolves to no owner.
    EXPECT_EQ(ql::forms::ownerWidget(uintptr_t(1234)), nullptr);
    { ql::forms::WaitCursor wait; }
    ql::forms::doEvents();
}

TEST(FormsApplication, RunnerGivesTheDialogsResultAndItsOwner)
{
    qltest::ScopedApplication app;
    QWidget owner;
    // winId() gives the widget a native window, producing an id that the runner can map back to
    // this widget.
    const uintptr_t ownerId = owner.winId();

    QWidget* parentSeen = nullptr;
    auto make = [&](QWidget* parent) {
        parentSeen = parent;
        return std::make_unique<QDialog>(parent);
    };
    whenShown([](QDialog* d) { d->accept(); });
    // The id form of the owner must reach the factory as &owner.
    EXPECT_EQ(runModalDialog(ownerId, make), QDialog::Accepted);
    EXPECT_EQ(parentSeen, &owner);

    whenShown([](QDialog* d) { d->reject(); });
    EXPECT_EQ(runModalDialog(&owner, make), QDialog::Rejected);

    // An id no widget has: no owner, still shown.
    whenShown([](QDialog* d) { d->done(7); });
    // done(7) shows that any integer code passes straight through, not just Accepted and Rejected.
    EXPECT_EQ(runModalDialog(uintptr_t(0x7fff1234), make), 7);
    EXPECT_EQ(parentSeen, nullptr);

    qltest::DebugRecorder debug;
    // A factory returning null yields no result and logs the same message as the headless case.
    EXPECT_FALSE(runModalDialog(nullptr, [](QWidget*) { return std::unique_ptr<QDialog>(); }).has_value());
    EXPECT_TRUE(debug.any("could not be created"));
}

TEST(FormsApplication, RunnerSurvivesADialogThatDeletesItself)
{
    qltest::ScopedApplication app;
    whenShown([](QDialog* d) {
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->close();
        // The result is read after the dialog has scheduled its own deletion. Closing a QDialog
        // rejects it, hence Rejected.
        d->deleteLater();
    });
    EXPECT_EQ(runModalDialog(nullptr, [](QWidget*) { return std::make_unique<QDialog>(); }), QDialog::Rejected);
}

TEST(FormsApplication, RunnerRefusesOtherThreads)
{
    qltest::ScopedApplication app;
    // Seeded with a value so the test proves the runner wrote an empty optional, rather than never
    // writing at all.
    std::optional<int> result = 1;
    std::thread([&] {
        result = runModalDialog(nullptr, [](QWidget*) { return std::make_unique<QDialog>(); });
    }).join();
    EXPECT_FALSE(result.has_value());
}

TEST(FormsApplication, OwnerValuesAreComparedNotTrusted)
{
    qltest::ScopedApplication app;
    QWidget widget;
    // A widget pointer and that widget's native id both resolve to the same widget. A pointer to
    // anything else, or a zero id, gives null.
    EXPECT_EQ(ql::forms::ownerWidget(static_cast<const void*>(&widget)), &widget);
    EXPECT_EQ(ql::forms::ownerWidget(uintptr_t(widget.winId())), &widget);
    int notAWidget = 0;
    EXPECT_EQ(ql::forms::ownerWidget(static_cast<const void*>(&notAWidget)), nullptr);
    EXPECT_EQ(ql::forms::ownerWidget(uintptr_t(0)), nullptr);
}

TEST(FormsApplication, WaitCursorNestsAndRestores)
{
    qltest::ScopedApplication app;
    // No override cursor may be set beforehand, so the final checks can demand that the stack is
    // empty again.
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    {
        ql::forms::WaitCursor outer;
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            // The inner cursor is popped on scope exit and must leave the outer one in place.
            ql::forms::WaitCursor inner;
        }
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Off the application's thread it does nothing (a cursor belongs to the GUI thread).
    std::thread([] { ql::forms::WaitCursor offThread; }).join();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(FormsApplication, DoEventsDeliversPostedEvents)
{
    qltest::ScopedApplication app;
    bool ran = false;
    // A zero-delay timer needs one pass of the event loop; doEvents must run that pass.
    QTimer::singleShot(0, [&] { ran = true; });
    ql::forms::doEvents();
    EXPECT_TRUE(ran);
}

} // namespace
