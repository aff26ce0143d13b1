// The player: opening and closing, the stored play range, the comment file around reopening and
// release, the range and position rules, and playback on the hand-driven clock.
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "movieplaycontrol/player/tests/player_fixture.h"
#include "platform/com/bstr.h"
#include "testsupport/focus_input.h"

namespace {

using playertest::PlayerTest;
using playertest::storedValue;

// Returns the movie's internal comment object, or an empty pointer when there is no movie; the
// call's result is not checked, so the pointer can also stay empty.
ql::ComPtr<ql::_qlComment> commentsOf(ql::_qlMovie* movie)
{
    ql::ComPtr<ql::_qlComment> comments;
    if (movie)
        movie->get_InternalComment(comments.put());
    return comments;
}

// Returns the comment at a frame as UTF-8, or an empty string when the movie or its comments are
// missing.
std::string commentAt(ql::_qlMovie* movie, int frame)
{
    ql::Bstr text;
    if (auto comments = commentsOf(movie))
        comments->GetComment(frame, text.put());
    return text.utf8();
}

// PlayEnd is one past the last frame: a 120-frame movie opens on 0..120 with the scroll bar
// maximum at 119. At close the range 30..40 is stored as first frame 30 and last frame 39.
TEST_F(PlayerTest, OpensTheWholeMovieAndStoresTheRangeAtClose)
{
    PLAYERTEST_MOVIE(path, false);
    ASSERT_TRUE(m_player->OpenFile(path));
    EXPECT_EQ((*m_signals)["FileOpen"], 1);
    EXPECT_EQ((*m_signals)["FileClose"], 0);
    EXPECT_TRUE(m_player->Enabled());
    EXPECT_TRUE(m_player->Movie());
    EXPECT_EQ(m_player->PlayStart(), 0);
    EXPECT_EQ(m_player->PlayEnd(), playertest::kFrames);
    EXPECT_EQ(m_player->FrameNumber(), 0);
    EXPECT_EQ(find<QScrollBar>("hsbFrameNumber")->maximum(), playertest::kFrames - 1);

    m_player->setPlayStart(30);
    m_player->setPlayEnd(40);
    m_signals->clear();
    m_player->CloseFile();
    EXPECT_EQ(storedValue(path, "Playback_StartFrame"), 30);
    EXPECT_EQ(storedValue(path, "Playback_EndFrame"), 39);
    EXPECT_EQ((*m_signals)["FileClose"], 1);
    EXPECT_FALSE(m_player->Enabled());
    EXPECT_FALSE(m_player->Movie());
}

// The stored last frame plus one becomes PlayEnd: 10..20 opens on 10..21. A last frame past the
// movie is clamped to 120 and keeps the start. A start past the movie, or a reversed range, gives
// the whole movie, and a negative first frame becomes 0. Where the stored end is kept, the last
// frame of the range is shown; otherwise the shown frame is the start.
TEST_F(PlayerTest, OpensOnTheStoredRangeCheckedAgainstTheMovie)
{
    PLAYERTEST_MOVIE(path, false);
    struct Case {
        int storedFirst, storedLast;
        int start, end, frame;
    };
    const Case cases[] = {
        {10, 20, 10, 21, 20}, // the end moved last: its last frame is shown
        {50, 500, 50, 120, 50},
        {500, 600, 0, 120, 0},
        {-5, 20, 0, 21, 20},
        {30, 10, 0, 120, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.storedFirst) + ".." + std::to_string(c.storedLast));
        m_player->CloseFile();
        ASSERT_TRUE(playertest::writeStoredRange(path, c.storedFirst, c.storedLast));
        ASSERT_TRUE(m_player->OpenFile(path));
        EXPECT_EQ(m_player->PlayStart(), c.start);
        EXPECT_EQ(m_player->PlayEnd(), c.end);
        EXPECT_EQ(m_player->FrameNumber(), c.frame);
    }
}

TEST_F(PlayerTest, ARangeOutsideThePlayersFrameCountMeansTheWholeMovie)
{
    PLAYERTEST_MOVIE(path, false);
    struct Case {
        int first, last;
        int start, end, frame;
    };
    // Set on the movie object itself, past the movie library's clamp at load.
    const Case cases[] = {
        {10, 20, 10, 21, 20}, {50, 500, 0, 120, 0}, {500, 600, 0, 120, 0},
        {-3, 10, 0, 120, 0},  {30, 10, 0, 120, 0},  {119, 119, 119, 120, 119},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
        // Each case loads its own movie object, so the range written below starts from nothing the
        // player has already seen.
        ql::ComPtr<ql::_qlMovie> movie = ql::newMovie();
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(movie->Load(ql::Bstr(path).get(), &ok), S_OK);
        ASSERT_NE(ok, VARIANT_FALSE);
        commentsOf(movie.get())->put_PlaybackStartFrame(c.first);
        commentsOf(movie.get())->put_PlaybackEndFrame(c.last);
        m_player->AttachMovie(movie.get());
        EXPECT_EQ(m_player->PlayStart(), c.start);
        EXPECT_EQ(m_player->PlayEnd(), c.end);
        EXPECT_EQ(m_player->FrameNumber(), c.frame);
        m_player->CloseFile();
    }
}

// FileClose is raised even when nothing was open, and the control stays disabled.
TEST_F(PlayerTest, CloseWithNothingOpenStillRaisesFileClose)
{
    m_player->CloseFile();
    EXPECT_EQ((*m_signals)["FileClose"], 1);
    EXPECT_FALSE(m_player->Enabled());
}

TEST_F(PlayerTest, TheEndOfThePlayerIsALastCloseThatTheHostHears)
{
    PLAYERTEST_MOVIE(path, false);
    for (const bool withMovie : {false, true}) {
        SCOPED_TRACE(withMovie ? "with a movie" : "without a movie");
        // A separate player is used so that its destruction can be watched while the fixture's
        // player stays alive.
        auto player = std::make_unique<ql::qlPlayer>();
        if (withMovie) {
            ASSERT_TRUE(player->OpenFile(path));
            player->setPlayStart(7);
        }
        int closes = 0;
        int storedStart = -1;
        QObject::connect(player.get(), &ql::qlPlayer::FileClose, [&] {
            ++closes;
            // The range is read inside the handler, so a 7 proves it was stored before the signal.
            // Without a movie nothing was stored, and storedValue gives -1.
            storedStart = playertest::storedValue(path, "Playback_StartFrame");
        });
        player.reset();
        EXPECT_EQ(closes, 1);
        EXPECT_EQ(storedStart, withMovie ? 7 : -1) << "the range is written when the host hears the close";
    }
}

// Neither a text file under a movie name nor a missing path replaces the open movie, moves its
// frame, disables the control or raises an open or close.
TEST_F(PlayerTest, AFileThatDoesNotOpenLeavesTheOpenMovieAsItWas)
{
    PLAYERTEST_MOVIE(path, false);
    ASSERT_TRUE(m_player->OpenFile(path));
    m_player->setFrameNumber(33);
    ql::ComPtr<ql::_qlMovie> before = m_player->Movie();
    const std::string text = m_folder.file("notes.avi");
    ASSERT_TRUE(qltest::writeTextFile(text, "not a movie\n"));
    m_signals->clear();

    EXPECT_FALSE(m_player->OpenFile(text));
    EXPECT_FALSE(m_player->OpenFile(m_folder.file("missing.avi")));
    EXPECT_EQ(m_player->Movie().get(), before.get());
    EXPECT_EQ(m_player->FrameNumber(), 33);
    EXPECT_TRUE(m_player->Enabled());
    EXPECT_EQ((*m_signals)["FileClose"], 0);
    EXPECT_EQ((*m_signals)["FileOpen"], 0);
}

// Reopening the open path closes once and opens again, yet keeps the same movie's comments and
// range: the comment set only in memory at frame 5 survives. It is written to the comment file
// when the player is destroyed.
TEST_F(PlayerTest, ReopeningTheSameFileReadsTheCommentsOfTheOpenMovie)
{
    PLAYERTEST_MOVIE(path, false);
    ASSERT_TRUE(m_player->OpenFile(path));
    commentsOf(m_player->Movie().get())->SetComment(5, ql::Bstr(std::string("x")).get());
    m_player->setPlayStart(7);

    ASSERT_TRUE(m_player->OpenFile(path));
    EXPECT_EQ(commentAt(m_player->Movie().get(), 5), "x");
    EXPECT_EQ(m_player->PlayStart(), 7);
    EXPECT_EQ((*m_signals)["FileClose"], 1);
    EXPECT_EQ((*m_signals)["FileOpen"], 2);

    m_player.reset();
    const std::string stored = qltest::readTextFile(playertest::commentFileOf(path));
    EXPECT_NE(stored.find("5 = x"), std::string::npos) << stored;
}

// CloseFile already wrote the comment file. Releasing the movie object the host still holds must
// not write it again, so the old name stays absent after the rename, and the renamed file still
// holds what was written at close.
TEST_F(PlayerTest, AClosedMovieWritesNoCommentFileWhenTheHostReleasesItLater)
{
    PLAYERTEST_MOVIE(path, false);
    ASSERT_TRUE(m_player->OpenFile(path));
    ql::ComPtr<ql::_qlMovie> kept = m_player->Movie();
    commentsOf(kept.get())->SetComment(3, ql::Bstr(std::string("before")).get());
    m_player->CloseFile();
    const std::string comments = playertest::commentFileOf(path);
    ASSERT_TRUE(std::filesystem::exists(comments));

    // The host renames the movie's set; the object it kept must not write the old name again.
    std::filesystem::rename(path, m_folder.file("renamed.avi"));
    std::filesystem::rename(comments, m_folder.file("renamed.qlcomment"));
    kept.reset();
    EXPECT_FALSE(std::filesystem::exists(comments));
    EXPECT_NE(qltest::readTextFile(m_folder.file("renamed.qlcomment")).find("3 = before"), std::string::npos);
}

// A movie object that was never loaded is ignored: it neither opens nor replaces a loaded movie,
// and raises no signal.
TEST_F(PlayerTest, AttachMovieShowsAnOpenedMovieAndIgnoresAnEmptyOne)
{
    PLAYERTEST_MOVIE(path, false);
    ql::ComPtr<ql::_qlMovie> empty = ql::newMovie();
    m_player->AttachMovie(empty.get());
    EXPECT_FALSE(m_player->Movie());
    EXPECT_EQ((*m_signals)["FileOpen"] + (*m_signals)["FileClose"], 0);

    ql::ComPtr<ql::_qlMovie> opened = ql::newMovie();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(opened->Load(ql::Bstr(path).get(), &ok), S_OK);
    ASSERT_NE(ok, VARIANT_FALSE);
    m_player->AttachMovie(opened.get());
    EXPECT_EQ(m_player->Movie().get(), opened.get());
    EXPECT_EQ((*m_signals)["FileOpen"], 1);
    EXPECT_EQ(m_player->PlayEnd(), playertest::kFrames);

    m_signals->clear();
    m_player->AttachMovie(empty.get());
    EXPECT_EQ(m_player->Movie().get(), opened.get());
    EXPECT_TRUE(m_player->Enabled());
    EXPECT_EQ((*m_signals)["FileOpen"] + (*m_signals)["FileClose"], 0);
}

// Without a movie, both the seek and Play are no-ops: no signal is raised and play does not start.
TEST_F(PlayerTest, FrameNumberWithoutAMovieSeeksNothingAndRaisesNothing)
{
    m_player->setFrameNumber(5);
    m_player->Play();
    EXPECT_FALSE(m_player->Playing());
    EXPECT_EQ((*m_signals)["ChangeFrameNumber"], 0);
}

TEST_F(PlayerTest, RangeAndPositionRules)
{
    PLAYERTEST_MOVIE(path, false);
    ASSERT_TRUE(m_player->OpenFile(path));
    using Act = std::function<void()>;
    // Each case starts from the whole movie while playing, with start, end and frame the expected
    // results, rangeEvents the ChangePlayRange count during act, and pauses telling whether act
    // stops play.
    struct Case {
        const char* name;
        Act prepare; // before playing
        Act act;     // while playing
        int start, end, frame;
        int rangeEvents;
        bool pauses;
    };
    ql::qlPlayer& p = *m_player;
    // The strip is sized to 240 px, 2 px per frame for 120 frames, so x 25 maps to 12.5 and x 27
    // to 13.5. The expected 12 and 14 send both halves to the even neighbour.
    auto pressStrip = [this](int x) {
        return [this, x] {
            QWidget* strip = find<QWidget>("picBack");
            strip->resize(240, strip->height());
            QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(x, strip->height() / 2));
        };
    };
    // A corrected start or end is handled by the slider's nested change; the first handling then
    // goes on with the corrected value: two range steps.
    const Case cases[] = {
        {"PlayStart = PlayEnd", [&] { p.setPlayEnd(60); },
         [&] { p.setPlayStart(60); }, 59, 60, 59, 2, true},
        {"PlayEnd = PlayStart", [&] { p.setPlayStart(40); },
         [&] { p.setPlayEnd(40); }, 40, 41, 40, 2, true},
        {"PlayEnd 51", {}, [&] { p.setPlayEnd(51); }, 0, 51, 50, 1, true},
        {"PlayStart 12", {}, [&] { p.setPlayStart(12); }, 12, 120, 12, 1, true},
        {"unchanged range, invoked", {}, [&] { p.InvokeChangePlayRange(); }, 0, 120, 70, 1, true},
        {"go to play start", [&] { p.setPlayStart(10), p.setPlayEnd(30); },
         [&] { find<QToolButton>("cmdGoToPlayStart")->click(); }, 10, 30, 10, 0, true},
        {"go to play end", [&] { p.setPlayStart(10), p.setPlayEnd(30); },
         [&] { find<QToolButton>("cmdGoToPlayEnd")->click(); }, 10, 30, 29, 0, true},
        {"strip at 12.5", {}, pressStrip(25), 0, 120, 12, 0, true},
        {"strip at 13.5", {}, pressStrip(27), 0, 120, 14, 0, true},
        {"scroll bar takes the focus", {},
         [&] {
             QApplication::setActiveWindow(m_player.get());
             find<QWidget>("sldPlayEnd")->setFocus(Qt::TabFocusReason); // from elsewhere
             find<QScrollBar>("hsbFrameNumber")->setFocus(Qt::TabFocusReason);
             EXPECT_TRUE(find<QScrollBar>("hsbFrameNumber")->hasFocus());
         },
         0, 120, 70, 0, true},
        {"FrameNumber beyond the end", {}, [&] { p.setFrameNumber(500); }, 0, 120, 119, 0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_player->Pause();
        // The end is set back before the start, so restoring the start to 0 never meets an end
        // from the previous case.
        m_player->setPlayEnd(120);
        m_player->setPlayStart(0);
        if (c.prepare)
            c.prepare();
        // Frame 70 lies inside the whole movie; after a prepare, the start plus 5 lies inside the
        // prepared range.
        m_player->setFrameNumber(m_player->PlayStart() + (c.prepare ? 5 : 70));
        m_player->Play();
        ASSERT_TRUE(m_player->Playing());
        m_signals->clear();
        c.act();
        EXPECT_EQ(m_player->PlayStart(), c.start);
        EXPECT_EQ(m_player->PlayEnd(), c.end);
        EXPECT_EQ(m_player->FrameNumber(), c.frame);
        EXPECT_EQ((*m_signals)["ChangePlayRange"], c.rangeEvents);
        EXPECT_EQ(m_player->Playing(), !c.pauses);
    }
}

// The keys of the frame bar once a click on its thumb gave it the focus: Right and End go forward,
// Left and Home back, whatever way the scroll bar's own controls are set.
TEST_F(PlayerTest, ArrowKeysOnTheFocusedFrameBarStepTheWayTheyPoint)
{
    PLAYERTEST_MOVIE(path, false);
    ASSERT_TRUE(m_player->OpenFile(path));
    ASSERT_TRUE(qltest::activate(m_player.get()));
    m_player->setFrameNumber(4);
    auto* bar = find<QScrollBar>("hsbFrameNumber");
    // The thumb's rectangle is computed from the bar's own style and values, so the click lands on
    // the thumb rather than on the track, where it would page the frame.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    ASSERT_FALSE(thumb.isEmpty());
    qltest::clickOn(bar, thumb.center());
    ASSERT_EQ(QApplication::focusWidget(), bar) << "a click on the thumb gives the bar the focus";
    ASSERT_EQ(m_player->FrameNumber(), 4) << "a click on the thumb leaves the frame";

    struct Step {
        Qt::Key key;
        int frame;
    };
    // Left at frame 0 stays at 0, and End reaches 119, the last frame.
    for (const Step& s : {Step{Qt::Key_Right, 5}, Step{Qt::Key_Right, 6}, Step{Qt::Key_Left, 5}, Step{Qt::Key_End, 119},
                          Step{Qt::Key_Left, 118}, Step{Qt::Key_Home, 0}, Step{Qt::Key_Left, 0}, Step{Qt::Key_Right, 1}}) {
        ASSERT_TRUE(qltest::pressKey(s.key));
        EXPECT_EQ(m_player->FrameNumber(), s.frame) << QKeySequence(s.key).toString().toStdString();
    }
}

// A movie just opened takes the keys on its frame bar, with no click first: they step frames, the
// play range stays the whole movie after every key, and closing stores the whole movie. A click on
// the strip moves the frame and leaves the keys there.
TEST_F(PlayerTest, KeysAfterOpeningStepFramesAndNeverThePlayRange)
{
    PLAYERTEST_MOVIE(path, false);
    // The window is activated before opening so that opening can hand the focus to the frame bar.
    ASSERT_TRUE(qltest::activate(m_player.get()));
    ASSERT_TRUE(m_player->OpenFile(path));
    auto* bar = find<QScrollBar>("hsbFrameNumber");
    ASSERT_EQ(QApplication::focusWidget(), bar);

    constexpr int kLast = playertest::kFrames - 1;
    struct Step {
        Qt::Key key;
        int frame;
    };
    const auto press = [&](const Step& s) {
        const std::string key = QKeySequence(s.key).toString().toStdString();
        ASSERT_TRUE(qltest::pressKey(s.key)) << key;
        EXPECT_EQ(m_player->FrameNumber(), s.frame) << key;
        EXPECT_EQ(m_player->PlayStart(), 0) << key;
        EXPECT_EQ(m_player->PlayEnd(), playertest::kFrames) << key;
    };
    // PageDown and PageUp move ten frames (2 to 12 and back). After every key the range must stay
    // 0..120.
    for (const Step& s : {Step{Qt::Key_Right, 1}, Step{Qt::Key_Right, 2}, Step{Qt::Key_Right, 3}, Step{Qt::Key_End, kLast},
                          Step{Qt::Key_Home, 0}, Step{Qt::Key_Right, 1}, Step{Qt::Key_Right, 2},
                          Step{Qt::Key_PageDown, 12}, Step{Qt::Key_PageUp, 2}})
        press(s);

    auto* strip = find<QWidget>("picBack");
    qltest::clickOn(strip, QPoint(strip->width() / 2, strip->height() / 2));
    const int clicked = m_player->FrameNumber();
    EXPECT_GT(clicked, 2);
    EXPECT_EQ(QApplication::focusWidget(), bar);
    press({Qt::Key_Right, clicked + 1});

    m_player->CloseFile();
    EXPECT_EQ(storedValue(path, "Playback_StartFrame"), 0);
    // The whole movie is stored with an inclusive last frame, 119.
    EXPECT_EQ(storedValue(path, "Playback_EndFrame"), kLast);
}

// Tab walks the frame area in its order, buttons, frame bar, strip, sliders, and goes on to the
// comment menu button, whose menu then opens with Space.
TEST_F(PlayerTest, TabWalksTheFrameAreaInOrderAndReachesTheCommentMenu)
{
    PLAYERTEST_MOVIE(path, false);
    ASSERT_TRUE(qltest::activate(m_player.get()));
    ASSERT_TRUE(m_player->OpenFile(path));
    find<QWidget>("cmdGoToPlayStart")->setFocus(Qt::TabFocusReason);
    for (const char* next : {"cmdGoToPlayEnd", "hsbFrameNumber", "picBack", "sldPlayStart", "sldPlayEnd", "cmdCommentMenu"}) {
        ASSERT_TRUE(qltest::pressKey(Qt::Key_Tab));
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), next);
    }
    ASSERT_TRUE(qltest::pressKey(Qt::Key_Space));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), "mnuComment");
    menu->close();
}

// The pop-up menu from the keyboard where the focus is in the frame area: Shift+F10 and the menu
// key (Qt's keyboard context-menu event) on the frame bar and on the strip; its items then work by
// their keys.
TEST_F(PlayerTest, ShiftF10AndTheMenuKeyOpenThePopUpMenuOnTheFrameArea)
{
    PLAYERTEST_MOVIE(path, false);
    ASSERT_TRUE(qltest::activate(m_player.get()));
    ASSERT_TRUE(m_player->OpenFile(path));
    // Shift+F10 goes through the key path, while the menu-key lambda sends a keyboard-reason
    // context-menu event straight to the focused widget at its centre, as the menu key would.
    const auto shiftF10 = [] { qltest::pressKey(Qt::Key_F10, Qt::ShiftModifier); };
    const auto menuKey = [] {
        QWidget* focus = QApplication::focusWidget();
        const QPoint at = focus->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, focus->mapToGlobal(at));
        QApplication::sendEvent(focus, &event);
    };
    for (const char* focus : {"hsbFrameNumber", "picBack"}) {
        for (const auto& [way, open] : {std::pair<const char*, std::function<void()>>{"Shift+F10", shiftF10},
                                        std::pair<const char*, std::function<void()>>{"menu key", menuKey}}) {
            SCOPED_TRACE(std::string(focus) + ", " + way);
            find<QWidget>(focus)->setFocus(Qt::TabFocusReason);
            open();
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(menu->objectName(), "mnuPopup");
            menu->close();
        }
    }

    // "このコマで再生を終了する(&E)" by its key.
    m_player->setFrameNumber(50);
    find<QWidget>("hsbFrameNumber")->setFocus(Qt::TabFocusReason);
    shiftF10();
    QWidget* menu = QApplication::activePopupWidget();
    ASSERT_NE(menu, nullptr);
    // With frame 50 shown, the E item sets PlayEnd to 51, one past that frame, and closes the
    // menu.
    QTest::keyClick(menu, Qt::Key_E);
    EXPECT_EQ(m_player->PlayEnd(), 51);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(PlayerTest, PlaysOnTheClockAndStopsAtTheEndWithoutLoop)
{
    PLAYERTEST_MOVIE(path, false);
    ASSERT_TRUE(m_player->OpenFile(path));
    m_signals->clear();
    m_player->Play();
    ASSERT_TRUE(m_player->Playing());
    // One second of the clock is 30 frames, reported by a single ChangeFrameNumber.
    tickAt(1000);
    EXPECT_EQ(m_player->FrameNumber(), 30);
    EXPECT_EQ((*m_signals)["ChangeFrameNumber"], 1);

    m_player->Pause();
    // Clicking the loop box turns the engine's Repeat off, so play must stop at the end instead of
    // wrapping.
    find<QCheckBox>("chkLoop")->click();
    EXPECT_FALSE(m_player->engine().Repeat());
    m_player->setPlayStart(100);
    m_player->Play();
    // From start 100 the last frame 119 is reached within the clock advance; play then stops and
    // the play button becomes available again.
    tickAt(2000);
    EXPECT_EQ(m_player->FrameNumber(), 119);
    EXPECT_FALSE(m_player->Playing());
    EXPECT_TRUE(find<QPushButton>("cmdPlay")->isEnabled());
}

TEST_F(PlayerTest, TransportButtonsFollowTheState)
{
    PLAYERTEST_MOVIE(path, false);
    struct Case {
        const char* state;
        std::function<void()> enter;
        bool play, stop, comments;
    };
    // The states follow one another, each case's enter starting from the previous one, so the
    // order of this table matters.
    const Case cases[] = {
        {"disabled", [] {}, false, false, false},
        {"enabled", [&] { ASSERT_TRUE(m_player->OpenFile(path)); }, true, false, true},
        {"playing", [&] { find<QPushButton>("cmdPlay")->click(); }, false, true, false},
        {"paused", [&] { find<QPushButton>("cmdStop")->click(); }, true, false, true},
        {"closed", [&] { m_player->CloseFile(); }, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        c.enter();
        EXPECT_EQ(find<QPushButton>("cmdPlay")->isEnabled(), c.play);
        EXPECT_EQ(find<QPushButton>("cmdStop")->isEnabled(), c.stop);
        EXPECT_EQ(find<QComboBox>("cboComment")->isEnabled(), c.comments);
        EXPECT_EQ(find<QToolButton>("cmdCommentMenu")->isEnabled(), c.comments);
    }
}

} // namespace
