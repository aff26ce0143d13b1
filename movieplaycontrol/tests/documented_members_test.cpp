// Every control and dialog of the player, the stream views and the export as a script reaches them:
// one table of their documented properties, methods, events and child controls, checked on a new
// instance of each through Qt's meta-object system alone, and a check that the table leaves out no
// QObject class that the library exports from those folders.
//
// Properties a script only reads are under `properties`, those it also lets or sets under
// `writable`; indexed properties (the grid's isWrite, StreamIndex, ...) are methods. The
// Japanese-named members of the player carry their ASCII names: 再生速度係数 speedCoefficient,
// 再生速度 speedStep. A control array is one name (its elements are told apart by "Index"). The
// common dialogs and image lists of the forms are services here, not children.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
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
#include "movieplaycontrol/player/play_engine.h"
#include "movieplaycontrol/player/position_dialog.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "movieplaycontrol/views/audio_stream.h"
#include "movieplaycontrol/views/cropdialog.h"
#include "movieplaycontrol/views/stream.h"
#include "movieplaycontrol/views/streams.h"
#include "movieplaycontrol/views/timecode_control.h"
#include "movieplaycontrol/views/timedisp_box.h"
#include "movieplaycontrol/views/videoview.h"
#include "testsupport/by_name.h"
#include "testsupport/qt_application.h"

namespace {

using namespace ql;
using namespace ql::views;
using namespace ql::exportui;

// One row per class: the meta-object that identifies it, a factory for a fresh instance and the
// names that must be reachable on it.
struct Documented {
    const QMetaObject* meta;
    std::unique_ptr<QObject> (*make)();
    qltest::ReachableNames names;
};

// Every class in the table has to be default-constructible, because its row builds the instance
// through this function.
template <class T>
std::unique_ptr<QObject> make()
{
    return std::make_unique<T>();
}

// The two settings dialogs of the AVI export share their form, and so do the two play-range dialogs.
const qltest::ReachableNames kAviSettings{
    .properties = {"OutputFileName"},
    .writable = {"videoCompressionIndex"},
    .methods = {"ShowDialog"},
    .children = {"lblFileName", "txtFileName", "cmdBrowsFileName", "lblStream", "tvwStream", "lblVideoCompression",
                 "cboVideoCompression", "lblOptions", "optVideoRate", "fraSeparator", "cmdOK", "cmdCancel"}};
// Shared by frmExportPlayRange and frmFolderExportPlayRange, just as kAviSettings is shared by the
// two AVI setting dialogs.
const qltest::ReachableNames kPlayRangeSave{
    .properties = {"TargetFileName"},
    .methods = {"ShowDialog", "GetIncludeVideoList", "GetIncludeAudioList"},
    .children = {"fraSeparator", "tvwStream", "cmdCancel", "cmdOK", "cmdBrowsFileName", "txtFileName", "lblStream",
                 "lblFileName"}};

// Each class may appear only once: the coverage test fails when two rows share a class name, and
// also when a row's class is no longer exported.
const Documented kDocumented[] = {
    // The player.
    {&qlPlayer::staticMetaObject, &make<qlPlayer>,
     {.properties = {"Movie", "Playing"},
      .writable = {"videoCompressionIndex", "Enabled", "FrameNumber", "PlayStart", "PlayEnd", "TimeUnit", "PlayRate",
                   "speedCoefficient", "speedStep", "AutoAudioDraw"},
      .methods = {"OpenFile", "AttachMovie", "CloseFile", "SaveAs", "SaveAsAVI", "RenameFile", "DeleteFile", "SnapShot",
                  "ShowInformationDialog", "Play", "Pause", "InvokeChangePlayRange", "UpdatePlayRangeAudio",
                  "ExportPlayRangeDialog", "ExportPlayRangeDialog2"},
      .events = {"FileOpen", "FileClose", "ChangeFrameNumber", "ChangePlayRange", "EnabledAudioDraw"},
      .children = {"usrEngine", "tmrInitialAudioDraw", "tmrAudioDrawTimer", "fraSpeed", "cmdSpeed", "sldSpeed",
                   "lblNowSpeed", "lblNormalSpeed", "fraTime", "cmdCommentMenu", "cboComment", "lblFrameNumber",
                   "lblTime", "lblPlayFrame", "lblPlayTime", "lblPlayStart", "lblStartTime", "lblPlayEnd", "lblEndTime",
                   "fraPlay", "chkLoop", "cmdPlay", "cmdStop", "lblInformation", "fraFrame", "cmdGoToPlayStart",
                   "cmdGoToPlayEnd", "hsbFrameNumber", "picBack", "lblAudioProgress", "linPlayStart", "linPlayEnd",
                   "shpFrameNumber", "sldPlayStart", "sldPlayEnd", "mnuPopup", "mnuUnitTimeDisp", "mnuUnitTimeCode",
                   "mnuSeparator1", "mnuSetBeginTime", "mnuSetEndTime", "mnuSeparator2", "mnuGoto", "mnuGotoPosition",
                   "mnuSetPlayStart", "mnuSetPlayEnd", "mnuComment", "mnuCommentEdit", "mnuCommentList"}}},
    {&qlMoviePlayEngine::staticMetaObject, &make<qlMoviePlayEngine>,
     {.properties = {"Playing"},
      .writable = {"Repeat", "Speed"},
      .methods = {"SetMovie", "SetPlayRange", "Play", "Pause"},
      .events = {"PositionChange", "Complete"},
      .children = {"tmrTimer"}}},
    {&frmEditComment::staticMetaObject, &make<frmEditComment>,
     {.methods = {"ShowDialog"}, .children = {"txtComment", "cmdOK", "cmdCancel"}}},
    {&frmTagList::staticMetaObject, &make<frmTagList>,
     {.methods = {"ShowDialog"},
      .children = {"lblTagList", "lvwTagList", "imgResult", "lblResult", "cboFind", "cmdFind", "chkRefine", "cmdUndo",
                   "cmdClose"}}},
    {&frmSeek::staticMetaObject, &make<frmSeek>,
     {.methods = {"ShowDialog"}, .children = {"Label1", "usrTimeCode", "lblMessage", "cmdSeek", "cmdClose"}}},
    {&frmSpeed::staticMetaObject, &make<frmSpeed>,
     {.writable = {"Speed"}, .methods = {"ShowDialog"}, .children = {"lblSpeed", "cboSpeed", "cmdOK", "cmdCancel"}}},
    {&frmPositionDialog::staticMetaObject, &make<frmPositionDialog>,
     {.methods = {"ShowDialog"},
      .children = {"optUnit", "fraContainer", "txtFrameNumber", "updFrameNumber", "usrTimecode", "usrTimestamp",
                   "cmdExecute", "cmdClose"}}},
    {&frmInformation::staticMetaObject, &make<frmInformation>,
     {.methods = {"ShowDialog"},
      .children = {"imgIcon", "txtFileName", "lblFileFormat", "txtFileFormat", "lblFrameCount", "txtFrameCount",
                   "lblFrameRate", "txtFrameRate", "lblDuration", "txtDuration", "lblTimeCode", "txtTimeCode",
                   "cmdClose"}}},

    // The stream views and the time controls.
    {&qlVideoView::staticMetaObject, &make<qlVideoView>,
     {.properties = {"ActualZoom", "ActualCenterOfViewX", "ActualCenterOfViewY", "hdc", "hwnd"},
      .writable = {"Video", "VideoIndex", "FitMode", "Zoom", "CenterOfViewX", "CenterOfViewY", "MousePointer"},
      .methods = {"GetCenterOfView", "SetCenterOfView", "ResetCenterOfView", "GetActualCenterOfView", "GetSourceArea",
                  "Update", "Measure", "GetSourceSize", "GetTargetSize", "GetSourcePointFromTargetPoint",
                  "GetTargetPointFromSourcePoint", "GetClippedCenterOfView", "CloseUp", "GetROI", "SetROI",
                  "GetClippedROI", "ResetROI", "IsEmptyROI", "HitTestROI"},
      .events = {"SourceChanged", "ZoomChanged", "ActualZoomChanged", "CenterOfViewChanged", "ROIChanged",
                 "FitModeChanged", "SourceAreaChanged", "Render", "LMouseDragBegin", "LMouseDragFinish", "LMouseDrag",
                 "LMouseOutOfView", "LMouseDoubleClick", "LMouseDragCancel", "RMouseDragBegin", "RMouseDragFinish",
                 "RMouseDrag", "RMouseOutOfView", "RMouseDoubleClick", "RMouseDragCancel", "MouseMove"},
      .children = {"tmrOutOfViewMonitor"}}},
    {&qlVideoStream::staticMetaObject, &make<qlVideoStream>,
     {.properties = {"ViewVideo"},
      .writable = {"Video", "VideoIndex", "isWrite", "IsEnabledSaveAsAVI", "IsVisibleCropMode",
                   "IsVisibleInformationBar", "Zoom", "FitMode"},
      .methods = {"Update", "GetROI"},
      .events = {"RequestExportAVI"},
      .children = {"picToolbar", "cboVideoIndex", "cmdZoomIn", "cmdZoomOut", "cmdActualSize", "cboZoom", "chkAutoFit",
                   "cmdCopy", "cmdPrint", "cmdExport", "chkCrop", "cmdCropAll", "cmdCropDialog", "picInformation",
                   "lblMessage", "usrView", "shpSelection", "shpSelector"}}},
    {&qlVideoStreams::staticMetaObject, &make<qlVideoStreams>,
     {.writable = {"MaximumCols", "StreamCount", "Video", "IsEnabledSaveAsAVI", "IsVisibleCropMode",
                   "IsVisibleInformationBar"},
      .methods = {"isWrite", "SetWriteStatus", "videoStream", "GetROI", "StreamIndex", "setStreamIndex", "Zoom",
                  "setZoom", "FitMode", "setFitMode", "Update"},
      .events = {"RequestExportAVI"},
      .children = {"usrStream"}}},
    {&qlAudioStream::staticMetaObject, &make<qlAudioStream>,
     {.writable = {"Audio", "Position", "Range", "Channel"},
      .methods = {"Update"},
      .events = {"FrameChange"},
      .children = {"picCaption", "lblStream", "picBody", "shpPos", "lblProgress", "tmrProgress", "tmrTimer"}}},
    {&qlAudioStreams::staticMetaObject, &make<qlAudioStreams>,
     {.writable = {"Audio", "StreamCount", "Position", "Range"},
      .methods = {"Update"},
      .events = {"FrameChange"},
      .children = {"usrStream"}}},
    {&frmCropDialog::staticMetaObject, &make<frmCropDialog>,
     {.methods = {"ShowDialog"}, .children = {"lblValue", "txtValue", "updValue", "cmdSet", "cmdClose"}}},
    {&qlTimeCodeControl::staticMetaObject, &make<qlTimeCodeControl>,
     {.writable = {"Enabled", "TimeCode"}, .methods = {"Normalize"}, .children = {"txtBox", "lblBox"}}},
    {&qlTimeDispBox::staticMetaObject, &make<qlTimeDispBox>,
     {.writable = {"Enabled", "Hours", "Minutes", "Seconds", "Milliseconds", "Microseconds", "TotalSeconds",
                   "TotalMilliSeconds", "TotalMicroseconds"},
      .methods = {"Normalize"},
      .children = {"txtBox", "lblBox"}}},

    // The export dialogs.
    {&frmExportAVI::staticMetaObject, &make<frmExportAVI>,
     {.properties = {"OutputFileName"},
      .methods = {"ShowDialog"},
      .children = {"chkForceVideoRate", "fraSeparator", "cboVideoCompression", "tvwStream", "cmdCancel", "cmdOK",
                   "cmdBrowsFileName", "txtFileName", "lblOptions", "lblVideoCompression", "lblStream",
                   "lblFileName"}}},
    {&frmProgress::staticMetaObject, &make<frmProgress>,
     {.methods = {"ShowDialog"}, .children = {"tmrTimer", "cmdCancel", "prgProgress", "lblRemain", "lblMessage"}}},
    {&frmExportPlayRange::staticMetaObject, &make<frmExportPlayRange>, kPlayRangeSave},
    {&frmFolderExportPlayRange::staticMetaObject, &make<frmFolderExportPlayRange>, kPlayRangeSave},
    {&frmAVIExporterSetting::staticMetaObject, &make<frmAVIExporterSetting>, kAviSettings},
    {&frmAVIFolderExporterSetting::staticMetaObject, &make<frmAVIFolderExporterSetting>, kAviSettings},
    {&frmAVIExporterProcessing::staticMetaObject, &make<frmAVIExporterProcessing>,
     {.methods = {"ShowDialog"}, .children = {"lblMessage", "prgProgress", "lblRemain", "cmdCancel", "tmrTimer"}}},
};

// QObject classes the library exports from those folders that carry no documented members of
// their own: the base of the two time controls, the pane's outline shapes (found as its children)
// and the export dialogs' track tree.
const char* const kUndocumented[] = {"TimeFieldRow", "OverlayShape", "TrackTree"};

// Keeps the part after the last "::", for example "ql::views::qlVideoView" gives "qlVideoView"; a
// name without "::" is returned whole.
std::string unqualified(const char* name)
{
    const std::string text = name;
    const size_t colon = text.rfind("::");
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

// The classes declared exported and Q_OBJECT in the headers of the library's control folders.
std::set<std::string> exportedQObjectClasses()
{
    namespace fs = std::filesystem;
    // Matches "class QLMPC_API Name [final] : bases { Q_OBJECT" with only whitespace between the
    // brace and Q_OBJECT. [^{;]* stops at the first brace or semicolon, so forward declarations
    // are skipped, and a class without a base list, or with anything else before Q_OBJECT, is not
    // found.
    const std::regex declaration(R"(class\s+QLMPC_API\s+(\w+)\s*(?:final\s*)?:[^{;]*\{\s*Q_OBJECT\b)");
    std::set<std::string> found;
    for (const char* folder : {"player", "views", "export"}) {
        // QL_SOURCE_DIR is set by the build. directory_iterator does not recurse, so only headers
        // directly inside each folder are scanned, and a missing folder throws filesystem_error.
        const fs::path dir = fs::path(QL_SOURCE_DIR) / "movieplaycontrol" / folder;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().extension() != ".h")
                continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string source = text.str();
            // Capture 1 is the class name; the set drops a name that is found more than once.
            for (std::sregex_iterator it(source.begin(), source.end(), declaration), end; it != end; ++it)
                found.insert((*it)[1].str());
        }
    }
    return found;
}

TEST(DocumentedMembers, EveryControlAndDialogIsReachedByItsDocumentedNames)
{
    // Widgets need a QApplication to exist before any of them is constructed.
    qltest::ScopedApplication app;
    for (const Documented& c : kDocumented) {
        const std::unique_ptr<QObject> object = c.make();
        // Comparing the exact meta-object catches a row whose factory builds a different class,
        // including a subclass of the listed one.
        ASSERT_EQ(object->metaObject(), c.meta) << c.meta->className();
        qltest::expectReachableByName(*object, c.names);
    }
}

TEST(DocumentedMembers, TheTableCoversEveryExportedQObjectClassOfTheControls)
{
    // A wrong source path yields an empty set, so three known classes are required before the
    // comparison is made.
    const std::set<std::string> exported = exportedQObjectClasses();
    // The scan itself finds what it looks for.
    ASSERT_TRUE(exported.contains("qlPlayer") && exported.contains("frmCropDialog") &&
                exported.contains("frmAVIExporterProcessing"));
    // The undocumented names and the table rows are merged into one set; insert() returns false
    // for a name already present, which flags a class listed twice.
    std::set<std::string> listed(std::begin(kUndocumented), std::end(kUndocumented));
    for (const Documented& c : kDocumented)
        EXPECT_TRUE(listed.insert(unqualified(c.meta->className())).second) << c.meta->className() << " twice";
    // Fails both ways: an exported class with no entry here, or an entry whose class is no longer
    // exported.
    EXPECT_EQ(listed, exported);
}

} // namespace
