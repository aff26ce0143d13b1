// Every dialog and pane of the control library shows its texts whole at the default font, and no
// control that grew for its text covers a neighbour.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "movieplaycontrol/export/frmaviexporterprocessing.h"
#include "movieplaycontrol/export/frmaviexportersetting.h"
#include "movieplaycontrol/export/frmexportavi.h"
#include "movieplaycontrol/export/frmexportplayrange.h"
#include "movieplaycontrol/export/frmprogress.h"
#include "movieplaycontrol/player/frmeditcomment.h"
#include "movieplaycontrol/player/frminformation.h"
#include "movieplaycontrol/player/frmseek.h"
#include "movieplaycontrol/player/frmspeed.h"
#include "movieplaycontrol/player/frmtaglist.h"
#include "movieplaycontrol/player/position_dialog.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "movieplaycontrol/views/audio_stream.h"
#include "movieplaycontrol/views/cropdialog.h"
#include "movieplaycontrol/views/stream.h"
#include "movieplaycontrol/views/streams.h"
#include "movieplaycontrol/views/timecode_control.h"
#include "movieplaycontrol/views/timedisp_box.h"
#include "movieplaycontrol/views/tests/views_fixture.h"
#include "testsupport/qt_application.h"
#include "testsupport/text_fit.h"

namespace {

// What a form shows, kept by the test for the form's life.
struct Sources {
    // Declared before video, so the video is released before the folder is destroyed.
    qltest::TempFolder folder;
    ql::ComPtr<ql::_qlVideo> video;
};

// name becomes the test's suffix, so each name must be unique and consist only of letters, digits
// or underscores.
struct Form {
    const char* name;
    // Makes the widget in the state that shows most of its texts.
    std::function<std::unique_ptr<QWidget>(Sources&)> make;
};

// For forms that need no sources: W is default-constructed and Sources is ignored.
template <class W>
Form plain(const char* name)
{
    return {name, [](Sources&) { return std::unique_ptr<QWidget>(std::make_unique<W>()); }};
}

// Crop mode and the information bar are turned on so that their texts are measured too.
std::unique_ptr<QWidget> streamPane(Sources& sources)
{
    auto pane = std::make_unique<ql::views::qlVideoStream>();
    pane->setIsVisibleCropMode(true);
    pane->setIsVisibleInformationBar(true);
    pane->resize(480, 400);
    // Twelve tracks: the list holds "映像トラック - 01" to "- 12".
    sources.video = viewstest::openRecording(sources.folder,
                                             std::vector<movietest::RecordingTrack>(12, viewstest::track(64, 48)));
    // A recording that cannot be written or loaded yields null, which fails the test's
    // ASSERT_TRUE.
    if (!sources.video)
        return nullptr;
    // The video lives in sources, a fixture member, so it outlives the pane created in the test
    // body.
    pane->setVideo(sources.video.get());
    return pane;
}

std::unique_ptr<QWidget> streamGrid(Sources&)
{
    auto grid = std::make_unique<ql::views::qlVideoStreams>();
    grid->setIsVisibleCropMode(true);
    grid->setIsVisibleInformationBar(true);
    grid->resize(800, 600);
    return grid;
}

std::unique_ptr<QWidget> audioStrips(Sources&)
{
    auto strips = std::make_unique<ql::views::qlAudioStreams>();
    strips->setStreamCount(2);
    strips->resize(640, 160);
    return strips;
}

std::unique_ptr<QWidget> player(Sources&)
{
    auto p = std::make_unique<ql::qlPlayer>();
    // Widens the player to 1024 and keeps the height it chose for itself.
    p->resize(1024, p->height());
    return p;
}

// Each entry becomes one instance of the test below.
const Form kForms[] = {
    plain<ql::views::frmCropDialog>("CropDialog"),
    {"VideoStreamPane", streamPane},
    {"VideoStreamGrid", streamGrid},
    {"AudioStrips", audioStrips},
    plain<ql::views::qlTimeCodeControl>("TimeCodeControl"),
    plain<ql::views::qlTimeDispBox>("TimeDispBox"),
    {"Player", player},
    plain<ql::frmEditComment>("EditComment"),
    plain<ql::frmInformation>("Information"),
    plain<ql::frmSeek>("Seek"),
    plain<ql::frmSpeed>("Speed"),
    plain<ql::frmTagList>("TagList"),
    plain<ql::frmPositionDialog>("PositionDialog"),
    plain<ql::exportui::frmAVIExporterProcessing>("AviExporterProcessing"),
    plain<ql::exportui::frmAVIExporterSetting>("AviExporterSetting"),
    plain<ql::exportui::frmAVIFolderExporterSetting>("AviFolderExporterSetting"),
    plain<ql::exportui::frmExportAVI>("ExportAvi"),
    plain<ql::exportui::frmExportPlayRange>("ExportPlayRange"),
    plain<ql::exportui::frmFolderExportPlayRange>("FolderExportPlayRange"),
    plain<ql::exportui::frmProgress>("Progress"),
};

class WholeTexts : public ::testing::TestWithParam<Form> {
protected:
    // Declared first, so it is constructed before and destroyed after sources and the form.
    qltest::ScopedApplication app;
    Sources sources;
};

TEST_P(WholeTexts, EveryTextFitsItsControlAndNoneCoversANeighbour)
{
    std::unique_ptr<QWidget> form = GetParam().make(sources);
    ASSERT_TRUE(form);
    // Showing the form and then handling pending events lets layout and resizing finish before any
    // text is measured.
    form->show();
    QCoreApplication::processEvents();

    // Each problem is a separate non-fatal failure, so one run lists every cut text and overlap of
    // a form.
    for (const std::string& cut : qltest::cutTexts(form.get()))
        ADD_FAILURE() << "cut: " << cut;
    for (const std::string& pair : qltest::overlappingTexts(form.get()))
        ADD_FAILURE() << "overlap: " << pair;
}

// Names each case after its Form, as in
// Forms/WholeTexts.EveryTextFitsItsControlAndNoneCoversANeighbour/Player.
INSTANTIATE_TEST_SUITE_P(Forms, WholeTexts, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

} // namespace
