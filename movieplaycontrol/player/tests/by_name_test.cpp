// The player and its dialogs as a script meets them: members read, written and called by name
// (tests/documented_members_test.cpp finds every documented name).
#include <QPushButton>

#include <string>

#include "movieplaycontrol/export/dialogs.h"
#include "movieplaycontrol/export/frmexportplayrange.h"
#include "movieplaycontrol/player/frmspeed.h"
#include "movieplaycontrol/player/tests/player_fixture.h"
#include "platform/com/bstr.h"

namespace {

using playertest::PlayerTest;
using playertest::whenModal;

// A save dialog that is never shown: ShowDialog reports acceptance, and TargetFileName returns
// whatever the test put in target.
struct FakeSave : ql::exportui::PlayRangeSaveDialog {
    std::string target;
    bool ShowDialog(QWidget*, ql::qlPlayer&, ql::qlVideoStreams*) override { return true; }
    std::string TargetFileName() const override { return target; }
};

class PlayerByName : public PlayerTest {};

TEST_F(PlayerByName, OpensShowsAndSavesAMovieCalledByName)
{
    PLAYERTEST_MOVIE(path, false);
    bool opened = false;
    // Invoked through the meta-object system, so it only succeeds when OpenFile is registered
    // under that name with a bool result and a std::string argument.
    ASSERT_TRUE(QMetaObject::invokeMethod(m_player.get(), "OpenFile", Q_RETURN_ARG(bool, opened),
                                          Q_ARG(std::string, path)));
    ASSERT_TRUE(opened);
    EXPECT_EQ(m_player->property("Movie").value<ql::_qlMovie*>(), m_player->Movie().get());

    ASSERT_TRUE(m_player->setProperty("TimeUnit", QVariant::fromValue(ql::qlPlayCtrlTimeUnits::TimeDisp)));
    EXPECT_EQ(m_player->TimeUnit(), ql::qlPlayCtrlTimeUnits::TimeDisp);
    EXPECT_EQ(m_player->property("TimeUnit").value<ql::qlPlayCtrlTimeUnits>(), ql::qlPlayCtrlTimeUnits::TimeDisp);
    // A script gives the enumeration as its number.
    ASSERT_TRUE(m_player->setProperty("TimeUnit", 0));
    EXPECT_EQ(m_player->TimeUnit(), ql::qlPlayCtrlTimeUnits::TimeCode);
    EXPECT_EQ(m_player->property("TimeUnit").toInt(), 0);
    ASSERT_TRUE(m_player->setProperty("speedStep", 4.0));
    EXPECT_EQ(m_player->PlayRate(), 4.0);

    // The out-parameter comes back through the reference.
    ql::exportui::ExportDialogFactory factory;
    const std::string saved = m_folder.file("saved.avi");
    // Both factory slots return the same fake, so SaveAs is covered whichever kind of save dialog
    // it asks for.
    factory.exportPlayRange = factory.folderExportPlayRange = [&] {
        auto dialog = std::make_unique<FakeSave>();
        dialog->target = saved;
        return std::unique_ptr<ql::exportui::PlayRangeSaveDialog>(std::move(dialog));
    };
    // The fakes stay installed only while fakes lives, to the end of this test.
    ql::exportui::ScopedExportDialogs fakes(factory);
    std::string target;
    bool done = false;
    QWidget* owner = nullptr;
    ql::views::qlVideoStreams* videos = nullptr;
    // Q_ARG with std::string& passes the address of target, so the file name SaveAs writes is
    // visible here afterwards.
    ASSERT_TRUE(QMetaObject::invokeMethod(m_player.get(), "SaveAs", Q_RETURN_ARG(bool, done), Q_ARG(QWidget*, owner),
                                          Q_ARG(ql::views::qlVideoStreams*, videos), Q_ARG(std::string&, target)));
    EXPECT_TRUE(done);
    EXPECT_EQ(target, saved);

    // A movie object the host opened itself is shown in place of the open one.
    ql::ComPtr<ql::_qlMovie> other = ql::newMovie();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // The movie is loaded directly, outside the player, before it is attached.
    ASSERT_EQ(other->Load(ql::Bstr(path).get(), &loaded), S_OK);
    ASSERT_EQ(loaded, VARIANT_TRUE);
    ql::_qlMovie* given = other.get();
    ASSERT_TRUE(QMetaObject::invokeMethod(m_player.get(), "AttachMovie", Q_ARG(ql::_qlMovie*, given)));
    EXPECT_EQ(m_player->property("Movie").value<ql::_qlMovie*>(), given);
}

TEST_F(PlayerByName, TheSpeedDialogAnswersByName)
{
    ql::frmSpeed dialog;
    ASSERT_TRUE(dialog.setProperty("Speed", 10.0));
    // Armed before ShowDialog because the dialog's modal loop blocks that call; the callback
    // clicks OK once the dialog is up, and ShowDialog then returns true.
    whenModal([](QWidget* modal) { modal->findChild<QPushButton*>("cmdOK")->click(); });
    bool ok = false;
    ql::qlPlayer* owner = m_player.get();
    ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, "ShowDialog", Q_RETURN_ARG(bool, ok), Q_ARG(ql::qlPlayer*, owner)));
    EXPECT_TRUE(ok);
    // Accepting without touching the controls must keep the speed written beforehand.
    EXPECT_EQ(dialog.property("Speed").toDouble(), 10.0);
}

TEST(ByName, AnUnshownSaveDialogAnswersItsResultsEmpty)
{
    enginetest::ensureApplication();
    ql::exportui::frmExportPlayRange dialog;
    EXPECT_EQ(dialog.property("TargetFileName").value<std::string>(), "");
    ql::exportui::IncludeList list;
    // Filled first so the check proves that the call replaced the list with an empty one.
    list.fill(7);
    ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, "GetIncludeVideoList",
                                          Q_RETURN_ARG(ql::exportui::IncludeList, list)));
    EXPECT_EQ(list, ql::exportui::IncludeList{});
}

} // namespace

// The strip's marker and range lines are found under the strip by their names and stand where the
// frame and the play range are, shown only while the player is enabled.
TEST_F(PlayerByName, TheStripsMarkerAndLinesStandAtTheFrameAndTheRange)
{
    auto* strip = find<QWidget>("picBack");
    ASSERT_NE(strip, nullptr);
    QObject* marker = strip->findChild<QObject*>(QStringLiteral("shpFrameNumber"));
    QObject* start = strip->findChild<QObject*>(QStringLiteral("linPlayStart"));
    QObject* end = strip->findChild<QObject*>(QStringLiteral("linPlayEnd"));
    // All three items must exist before a movie is open, and the marker starts hidden.
    ASSERT_TRUE(marker && start && end);
    EXPECT_FALSE(marker->property("Visible").toBool());

    PLAYERTEST_MOVIE(path, false);
    ASSERT_TRUE(m_player->OpenFile(path));
    m_player->setPlayStart(30);
    m_player->setPlayEnd(40);
    m_player->setFrameNumber(33);
    ASSERT_GT(strip->width(), 0);
    // The number of frames covered by one pixel of the strip: with, say, 100 frames over 200
    // pixels it is 0.5, which puts the end line at 39.5.
    const double pixel = double(playertest::kFrames) / strip->width();
    for (QObject* item : {marker, start, end})
        EXPECT_TRUE(item->property("Visible").toBool()) << item->objectName().toStdString();
    EXPECT_EQ(marker->property("Left").toDouble(), 33.0);
    EXPECT_EQ(marker->property("Width").toDouble(), 1.0);
    EXPECT_EQ(marker->property("Height").toDouble(), 1.0);
    EXPECT_EQ(start->property("X1").toDouble(), 30.0);
    EXPECT_EQ(start->property("Y2").toDouble(), 1.0);
    // The end line stands one pixel's width of frames before the range end rather than on it.
    EXPECT_DOUBLE_EQ(end->property("X1").toDouble(), 40.0 - pixel);
    EXPECT_DOUBLE_EQ(end->property("X2").toDouble(), 40.0 - pixel);

    // Disabling hides all three again, even though the movie stays open.
    m_player->letEnabled(false);
    for (QObject* item : {marker, start, end})
        EXPECT_FALSE(item->property("Visible").toBool()) << item->objectName().toStdString();
}
