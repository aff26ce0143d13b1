/*
 * Tests ModalForm through NameForm, which has a name box, an OK button wired to confirm() and a
 * Cancel button wired to reject(). showDialog() runs the form modally and returns whether it was
 * confirmed. The tag is empty while the form is shown and reads "OK" afterwards only after
 * confirmation. The owner passed to showDialog is the parent only during the run, so destroying
 * the owner afterwards leaves the form alive.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "testsupport/qt_application.h"
#include "platform/forms/modalform.h"

namespace {

using ql::forms::ModalForm;

// A form with a result field, OK and Cancel, as the dialogs build them.
struct NameForm : ModalForm {
    NameForm()
    {
        name = new QLineEdit(this);
        ok = new QPushButton("OK", this);
        cancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
        // OK goes through confirm(), the one path these tests show setting the tag to "OK".
        QObject::connect(ok, &QPushButton::clicked, this, &ModalForm::confirm);
        QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    }
    QLineEdit* name;
    QPushButton* ok;
    QPushButton* cancel;
};

// The four ways out of the form.
enum class Leave { Ok, Cancel, Escape, CloseBox };

class FormsModalForm : public ::testing::TestWithParam<Leave> {};

TEST_P(FormsModalForm, TagTellsTheOutcome)
{
    qltest::ScopedApplication app;
    NameForm form;
    // A stale tag proves that showDialog clears it before the form appears.
    form.setTag("stale");
    const Leave leave = GetParam();
    QString tagWhileShown = "unset";
    qltest::whenModal<ModalForm>([&](ModalForm* modal) {
        // The cast holds because the only modal form in this test is the NameForm below.
        auto* shown = static_cast<NameForm*>(modal);
        tagWhileShown = shown->tag();
        shown->name->setText("take2");
        switch (leave) {
        case Leave::Ok:
            shown->ok->click();
            break;
        case Leave::Cancel:
            shown->cancel->click();
            break;
        case Leave::Escape:
            QTest::keyClick(shown, Qt::Key_Escape);
            break;
        case Leave::CloseBox:
            // The close box counts as a cancel: false and an empty tag.
            shown->close();
            break;
        }
    });
    const bool answered = form.showDialog();
    EXPECT_EQ(tagWhileShown, "");
    EXPECT_EQ(answered, leave == Leave::Ok);
    EXPECT_EQ(form.tag(), leave == Leave::Ok ? "OK" : "");
    EXPECT_FALSE(form.isVisible());
    // The results stay readable on the hidden form.
    EXPECT_EQ(form.name->text(), "take2");
}

INSTANTIATE_TEST_SUITE_P(Ways, FormsModalForm,
                         ::testing::Values(Leave::Ok, Leave::Cancel, Leave::Escape, Leave::CloseBox));

TEST(FormsModalFormOwner, OwnerIsOnlyLent)
{
    qltest::ScopedApplication app;
    auto owner = std::make_unique<QWidget>();
    NameForm form;
    QWidget* parentWhileShown = nullptr;
    qltest::whenModal<ModalForm>([&](ModalForm* modal) {
        auto* shown = static_cast<NameForm*>(modal);
        parentWhileShown = shown->parentWidget();
        shown->ok->click();
    });
    EXPECT_TRUE(form.showDialog(owner.get()));
    EXPECT_EQ(parentWhileShown, owner.get());
    // After the run the parent is null again. The form is no longer a child, so owner.reset() does
    // not delete it.
    EXPECT_EQ(form.parentWidget(), nullptr);
    owner.reset();
    EXPECT_EQ(form.tag(), "OK"); // still alive
}

} // namespace
