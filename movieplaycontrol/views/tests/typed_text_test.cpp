// Text reaches the time-code, time and zoom boxes by keys, by an input method's commit and by
// paste. Only ASCII digits get in: full-width digits, a full-width colon or kana are discarded as a
// typed letter is (a key at a time; a commit or paste whole), and what the box then applies is
// never a 0 read from them.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>

#include <functional>
#include <memory>

#include "movieplaycontrol/views/stream.h"
#include "movieplaycontrol/views/tests/views_fixture.h"
#include "movieplaycontrol/views/timecode_control.h"
#include "movieplaycontrol/views/timedisp_box.h"
#include "movieplaycontrol/views/videoview.h"
#include "testsupport/focus_input.h"
#include "testsupport/qt_application.h"

namespace {

enum class Way { Keys, InputMethodCommit, Paste };

const char* name(Way way)
{
    switch (way) {
    case Way::Keys: return "keys";
    case Way::InputMethodCommit: return "input-method commit";
    case Way::Paste: return "paste";
    }
    return "";
}

// Delivers text where a user's arrives: keys and commits to the widget holding the focus (the
// combo box hands them on to its line edit), paste through the box's own paste action.
void deliver(Way way, const QString& text, QLineEdit* edit)
{
    switch (way) {
    case Way::Keys: qltest::typeText(text); break;
    case Way::InputMethodCommit: {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(qltest::focused(), &commit);
        break;
    }
    case Way::Paste:
        QGuiApplication::clipboard()->setText(text);
        edit->paste();
        break;
    }
    QApplication::processEvents();
}

// One box: puts it back to its first state with the focus in it and its text selected; then reads
// what Enter applied.
struct Box {
    const char* name;
    std::function<QLineEdit*()> reset;
    std::function<double()> applied;
};

struct Row {
    const char* text;
    // The box's text afterwards (the typed text replaces the selection); null: as it was.
    const char* byKeys;
    const char* whole; // by a commit or a paste
};

class TypedText : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(video);
        pane.resize(640, 480 + 28 + 25);
        pane.setVideo(video.get());
    }

    // Shows the window, focuses the box and selects its whole text, as the click into it does.
    static QLineEdit* focusAll(QWidget* window, QWidget* focus, QLineEdit* edit)
    {
        EXPECT_TRUE(qltest::activate(window));
        focus->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
        edit->selectAll();
        return edit;
    }

    qltest::ScopedApplication app;
    qltest::TempFolder folder;
    ql::ComPtr<ql::_qlVideo> video = viewstest::openRecording(folder, {viewstest::track()});
    ql::views::qlTimeCodeControl timeCode;
    ql::views::qlTimeDispBox timeBox;
    ql::views::qlVideoStream pane;
};

TEST_F(TypedText, OnlyAsciiDigitsReachTheBoxesByEveryWay)
{
    // 01:02:03:04 at radix 30; the seconds field takes the text.
    const auto pictureAt = [](int seconds) { return double(((1 * 60 + 2) * 60 + seconds) * 30 + 4); };
    const Box boxes[] = {
        {"time code",
         [&] {
             ql::ComPtr<ql::_qlTimeCode> tc = ql::newTimeCode();
             int32_t format = ql::HMSF;
             int32_t radix = 30;
             tc->SetTimeCodeStringFormat(&format, &radix);
             tc->put_PictureNumber(int32_t(pictureAt(3)));
             timeCode.setTimeCode(tc.get());
             return focusAll(&timeCode, timeCode.box(2), timeCode.box(2));
         },
         [&] {
             ql::ComPtr<ql::_qlTimeCode> tc;
             int32_t picture = -1;
             if (SUCCEEDED(timeCode.getTimeCode(tc.put())) && tc)
                 tc->get_PictureNumber(&picture);
             return double(picture);
         }},
        {"time",
         [&] {
             timeBox.setHours(1);
             timeBox.setMinutes(2);
             timeBox.setSeconds(3);
             timeBox.setMilliseconds(0);
             timeBox.setMicroseconds(0);
             QLineEdit* seconds = timeBox.box(ql::views::qlTimeDispBox::SecondsField);
             return focusAll(&timeBox, seconds, seconds);
         },
         [&] { return timeBox.TotalSeconds() - 3720; }},
        {"zoom",
         [&] {
             auto* zoom = pane.findChild<QComboBox*>("cboZoom");
             QLineEdit* edit = focusAll(&pane, zoom, zoom->lineEdit());
             // Typed, so that box and zoom agree: Enter leaves "200%" selected.
             qltest::typeText(QStringLiteral("200"));
             qltest::pressKey(Qt::Key_Return);
             return edit;
         },
         [&] { return pane.view()->Zoom() * 100; }},
    };
    const Row rows[] = {
        {"12", "12", "12"},
        {"１２", nullptr, nullptr},
        {"１2", "2", nullptr},
        {"１：２", nullptr, nullptr},
        {"ｶﾅ", nullptr, nullptr},
    };
    // What Enter applies for the box's text: the field's seconds, or the zoom in percent.
    const auto expected = [&](const Box& box, const QString& text) {
        const double number = text.toDouble();
        return std::string(box.name) == "time code" ? pictureAt(int(number)) : number;
    };

    for (const Box& box : boxes) {
        for (const Way way : {Way::Keys, Way::InputMethodCommit, Way::Paste}) {
            for (const Row& row : rows) {
                SCOPED_TRACE(std::string(box.name) + " box, " + name(way) + ", \"" + row.text + "\"");
                QLineEdit* edit = box.reset();
                const QString textBefore = edit->text();
                const double valueBefore = box.applied();
                deliver(way, QString::fromUtf8(row.text), edit);
                const char* taken = way == Way::Keys ? row.byKeys : row.whole;
                EXPECT_EQ(edit->text(), taken ? QString::fromLatin1(taken) : textBefore);
                qltest::pressKey(Qt::Key_Return);
                EXPECT_DOUBLE_EQ(box.applied(), taken ? expected(box, QString::fromLatin1(taken)) : valueBefore);
            }
        }
    }
}

} // namespace
