/*
 * Drives the AVI export dialog from first show to a written file. ShowDialog reads the movie's
 * facts, proposes an output beside the source (or inside a new folder for the folder variant),
 * test-initialises an exporter and builds the track tree. The first show then unticks the video
 * tracks that no pane marks for writing. OK checks the output, builds an AVICropExporter with one
 * cropped entry per video stream, sets per-track options, runs it under frmAVIExporterProcessing,
 * then trims the side files and confirms. After a True dialog, keeping the recording's rate
 * appends the sample rate to the written AVI.
 */
#include "movieplaycontrol/export/frmaviexportersetting.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <filesystem>
#include <system_error>

#include "movieplaycontrol/export/avi_exporters.h"
#include "movieplaycontrol/export/avi_rules.h"
#include "movieplaycontrol/export/avi_tools.h"
#include "movieplaycontrol/export/export_texts.h"
#include "movieplaycontrol/export/folder_browser.h"
#include "movieplaycontrol/export/form_parts.h"
#include "movieplaycontrol/export/frmaviexporterprocessing.h"
#include "movieplaycontrol/export/movie_facts.h"
#include "movieplaycontrol/export/proposals.h"
#include "movieplaycontrol/export/track_tree.h"
#include "movieplaycontrol/player/dialog_twips.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "movieplaycontrol/views/streams.h"
#include "platform/base/diagnostics.h"
#include "platform/com/bstr.h"
#include "platform/forms/textfit.h"
#include "platform/kernel/paths.h"

namespace ql::exportui {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCannotRun = "エラーが発生したため実行することができません。";
constexpr const char* kRateWithAudio = "音声の書き出しを行う場合には再生レートを変更することができません。";
constexpr const char* kNoSampleRate = "ファイルにフレームレート情報を書き込むことができませんでした。";

// Gives an empty pointer when there is no movie; ShowDialog tests the result before it reads the
// duration.
ComPtr<_qlVideo> internalVideo(_qlMovie* movie)
{
    ComPtr<_qlVideo> video;
    if (movie)
        movie->get_InternalVideo(video.put());
    return video;
}

// The first pane that shows the stream, or -1: its mark and region belong to that stream.
int paneShowing(const qlVideoStreams* videos, int stream)
{
    // With no view, every stream counts as shown in no pane.
    if (!videos)
        return -1;
    for (int pane = 0; pane < videos->StreamCount(); ++pane) {
        int shown = -1;
        // A pane whose StreamIndex fails is skipped rather than ending the search, so a later pane
        // can still match.
        if (SUCCEEDED(videos->StreamIndex(pane, shown)) && shown == stream)
            return pane;
    }
    return -1;
}

// "<folder>/<base>.avi": the AVI a source becomes, whatever its own kind.
std::string aviBeside(const std::string& source)
{
    return joinPath(parentFolder(source), std::string(baseName(source)) + ".avi");
}

} // namespace

// The public constructor always makes the file variant; only the protected one lets the folder
// subclass pick Target::Folder.
frmAVIExporterSetting::frmAVIExporterSetting(QWidget* parent) : frmAVIExporterSetting(parent, Target::File) {}

frmAVIExporterSetting::frmAVIExporterSetting(QWidget* parent, Target target) : forms::ModalForm(parent), m_target(target)
{
    build();
}

frmAVIExporterSetting::~frmAVIExporterSetting() = default;

frmAVIFolderExporterSetting::frmAVIFolderExporterSetting(QWidget* parent)
    : frmAVIExporterSetting(parent, Target::Folder)
{
    setObjectName(QStringLiteral("frmAVIFolderExporterSetting"));
}

void frmAVIExporterSetting::build()
{
    makeFixedDialog(*this, "frmAVIExporterSetting", QString::fromUtf8(kFormatExportCaption), 6480, 5700);
    // The target only changes the label text here; everything else built below is shared by both
    // variants.
    const bool folder = m_target == Target::Folder;
    const TargetControls controls = makeTargetControls(this);
    m_fileName = controls.txtFileName;
    m_tree = controls.tvwStream;
    m_tracks = controls.tracks;
    m_ok = controls.cmdOK;

    QLabel* fileLabel = twipsLabel(this, "lblFileName",
                                   folder ? QStringLiteral("出力フォルダ名(&F):") : QStringLiteral("出力ファイル名(&F):"),
                                   120, 120);
    m_fileName->setGeometry(twipsRect(120, 360, 4920, 315));
    fileLabel->setBuddy(m_fileName);
    controls.cmdBrowsFileName->setGeometry(twipsRect(5160, 360, 1200, 315));
    connect(controls.cmdBrowsFileName, &QPushButton::clicked, this, &frmAVIExporterSetting::cmdBrowsFileName_Click);

    QFrame* separator0 = separator(this);
    separator0->setProperty("Index", 0);
    separator0->setGeometry(twipsRect(120, 780, 6240, 30));

    twipsLabel(this, "lblStream", QStringLiteral("出力するトラックを選択してください。"), 120, 900);
    m_tree->setGeometry(twipsRect(120, 1140, 6240, 2100));
    connect(m_tracks, &TrackTree::checksChanged, this, &frmAVIExporterSetting::validate);

    QLabel* compressionLabel = twipsLabel(this, "lblVideoCompression", QStringLiteral("映像形式(&V):"), 120, 3420);
    m_compression = new QComboBox(this);
    m_compression->setObjectName(QStringLiteral("cboVideoCompression"));
    m_compression->setGeometry(twipsRect(1560, 3360, 2400, 315));
    // The tools are asked per code, so compressorList can drop encoders this machine lacks; each
    // item's data keeps the code that cmdOK_Click later passes to the exporter.
    const auto supported = [](int32_t code) { return aviTools().isSupportedVideoCompressor(code) != 0; };
    for (const CompressorEntry& entry : compressorList(supported))
        m_compression->addItem(QString::fromUtf8(entry.text), entry.code);
    compressionLabel->setBuddy(m_compression);
    // Selects the first entry and stores its index; ShowDialog applies the stored index again.
    setVideoCompressionIndex(0);

    twipsLabel(this, "lblOptions", QStringLiteral("再生レート:"), 120, 3840);
    m_ownRate = new QRadioButton(QStringLiteral("元の動画の再生レートを維持する(&O)"), this);
    m_playbackRate = new QRadioButton(QStringLiteral("現在の再生レートで書き出す(&C)"), this);
    // Both options share one object name and differ by their Index property, placed 300 apart:
    // index 0 at 4080, index 1 at 4380.
    int index = 0;
    for (QRadioButton* option : {m_ownRate, m_playbackRate}) {
        option->setObjectName(QStringLiteral("optVideoRate"));
        option->setProperty("Index", index);
        option->setGeometry(twipsRect(360, 4080 + 300 * index, 5400, 285));
        ++index;
    }
    // Keeping the original rate is the default, so ShowDialog appends the sample rate after a
    // successful export unless the user switches.
    m_ownRate->setChecked(true);

    QFrame* separator1 = separator(this);
    separator1->setProperty("Index", 1);
    separator1->setGeometry(twipsRect(120, 4800, 6240, 30));

    m_ok->setText(QStringLiteral("書き出し(&E)"));
    m_ok->setGeometry(twipsRect(3720, 5040, 1260, 360));
    connect(m_ok, &QPushButton::clicked, this, &frmAVIExporterSetting::cmdOK_Click);
    controls.cmdCancel->setGeometry(twipsRect(5100, 5040, 1260, 360));
    connect(controls.cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Runs after every caption is set, so the widths fit the final texts.
    forms::fitTextWidths(this);
}

void frmAVIExporterSetting::setVideoCompressionIndex(int32_t index)
{
    // The index is clamped against the current item count: with 3 items, 1 stays 1 and 5 becomes
    // 0.
    m_compressionIndex = compressorIndexOrFirst(index, size_t(m_compression->count()));
    m_compression->setCurrentIndex(m_compressionIndex);
}

bool frmAVIExporterSetting::ShowDialog(QWidget* owner, qlPlayer& player, qlVideoStreams* videos,
                                       const std::string& fileName, int32_t first, int32_t last)
{
    m_player = &player;
    m_videos = videos;
    // Nothing from the facts is stored when the movie is not open.
    const MovieFacts facts = movieFacts(player);
    if (!facts.open)
        return false;
    m_movie = facts.movie;
    m_sampleRate = facts.sampleRate;
    m_source = fileName;
    m_first = first;
    m_last = last;
    // The proposal comes first in the folder variant: its trial writes to the proposed path.
    m_output = m_target == Target::Folder ? proposeTargetFolder(aviBeside(fileName))
                                          : proposeTargetFile(aviBeside(fileName));
    {
        // The exporters open their output at Start only, so the trial leaves no file.
        AVIExporter trial;
        // For a file target the trial writes to a name taken from the source, not from the
        // proposal.
        const std::string trialOutput = m_target == Target::Folder ? m_output : fileName + ".DUMMY.AVI";
        // A refused initialise ends ShowDialog before any track or output is shown; the trial
        // exporter is destroyed at the closing brace either way.
        if (!trial.Initialize(fileName, trialOutput, first, last))
            return false;
    }

    const ComPtr<_qlVideo> video = internalVideo(m_movie.get());
    double duration = 0;
    int32_t frames = 0;
    if (video)
        video->get_Duration(&duration);
    m_movie->get_FrameCount(&frames);
    // The current play rate is folded into the per-frame duration; an empty result is refused
    // later, and only if the user picks the playback rate.
    m_playbackDuration = playbackFrameDuration(duration, frames, player.PlayRate());

    // Audio appears in the tree only for a nonzero channel count.
    m_tracks->build(facts.videoStreams, facts.audioChannels != 0);

    showOutput();
    // Reapplies the index kept by an earlier OK on this dialog, clamped to the list.
    setVideoCompressionIndex(m_compressionIndex);

    if (!showDialog(owner))
        return false;
    // Read after the modal loop ends, the radio button still holds the choice used by the export
    // that succeeded.
    if (m_ownRate->isChecked())
        appendSampleRate();
    return true;
}

void frmAVIExporterSetting::showEvent(QShowEvent* event)
{
    forms::ModalForm::showEvent(event);
    // The flag keeps firstActivation to the first show; nothing resets it.
    if (!m_activated) {
        m_activated = true;
        firstActivation();
    }
}

// Checks are set once: later activations (after a picker or a box) keep what the user ticked.
void frmAVIExporterSetting::firstActivation()
{
    m_tracks->activate();
    QTreeWidgetItem* group = m_tracks->videoGroup();
    for (int i = 0; group && i < m_tracks->videoTrackCount(); ++i) {
        // marked starts false, so a track that no pane shows is unticked as well as one whose pane
        // is not marked for writing.
        const int pane = paneShowing(m_videos, i);
        bool marked = false;
        if (pane >= 0)
            m_videos->isWrite(pane, marked);
        if (!marked)
            group->child(i)->setCheckState(0, Qt::Unchecked);
    }
    if (group)
        m_tree->setCurrentItem(group);
    // validate runs after the unticking, so OK reflects the adjusted checks.
    validate();
}

void frmAVIExporterSetting::validate()
{
    m_ok->setEnabled(m_tracks->canSave(QString::fromStdString(m_output)));
}

void frmAVIExporterSetting::showOutput()
{
    // The folder variant shows only the folder part, while m_output keeps the full AVI path.
    showPath(m_fileName, m_target == Target::Folder ? shownFolderOf(m_output) : m_output);
}

void frmAVIExporterSetting::cmdBrowsFileName_Click()
{
    if (m_target == Target::Folder)
        browseFolder();
    else
        browseFile();
}

void frmAVIExporterSetting::browseFile()
{
    forms::FileDialogRequest request;
    request.initialPath = m_fileName->text();
    request.filter = QStringLiteral("AVI ファイル (*.avi)|*.avi");
    if (const std::optional<std::string> chosen = chooseOutput(this, request, m_source)) {
        m_output = *chosen;
        showOutput();
        validate();
    }
}

void frmAVIExporterSetting::browseFolder()
{
    // start always ends in '/', the form handed to the picker and compared with its answer below.
    std::string start = std::string(parentFolder(m_output));
    if (start.empty() || start.back() != '/')
        start += '/';
    std::error_code ignored;
    // The picker starts inside the proposed folder, so it is made for the moment and goes again
    // while it stays empty.
    const bool made = fs::create_directory(start, ignored);
    const auto removeIfMadeAndEmpty = [&] {
        if (made && fs::is_empty(start, ignored))
            fs::remove(start, ignored);
    };
    const std::string chosen = ShowFolderBrowser(this, kFolderBrowserTitle, start, kFolderBrowserNewStyle);
    // Cancelling the picker removes the temporary folder and keeps the earlier output.
    if (chosen.empty()) {
        removeIfMadeAndEmpty();
        return;
    }
    // Picking the proposed folder itself keeps m_output; any other folder receives the source's
    // base name with .avi.
    const std::string path = fs::path(chosen) == fs::path(start) ? m_output
                                                                  : chosen + std::string(baseName(m_source)) + ".avi";
    // acceptOutput runs before the cleanup, so the folder still exists while it checks; if it is
    // then removed, cmdOK_Click creates it again.
    const bool accepted = acceptOutput(this, m_source, path);
    removeIfMadeAndEmpty();
    if (accepted) {
        m_output = path;
        showOutput();
        validate();
    }
}

void frmAVIExporterSetting::error(const char* text, const QString& title)
{
    // Every error gets an error icon and a single OK button; the caller chooses the title.
    messageBox(this, text, title.toStdString(), MB_OK | MB_ICONERROR);
}

bool frmAVIExporterSetting::addStreams(AVICropExporter& exporter)
{
    const ComPtr<_qlVideo> movieVideo = internalVideo(m_movie.get());
    const int32_t streams = m_tracks->videoTrackCount();
    // One Add per video track in track order, so the stream indexes match the option calls in
    // cmdOK_Click.
    for (int32_t i = 0; i < streams; ++i) {
        const int pane = paneShowing(m_videos, i);
        _qlVideo* paneVideo = nullptr;
        if (pane >= 0)
            m_videos->videoStream(pane, paneVideo);
        // A pane's own video is preferred; a stream that no pane shows reads from the movie's
        // internal video.
        _qlVideo* video = paneVideo ? paneVideo : movieVideo.get();
        double duration = 0, frames = 0;
        video->get_Duration(&duration);
        video->get_FrameCountEx(&frames);
        // An empty period from the duration and frame count stops the whole export at the first
        // such stream.
        const std::optional<int32_t> period = frameDuration(duration, frames);
        if (!period) {
            error(kCannotRun, QStringLiteral("エラー"));
            return false;
        }
        int32_t width = 0, height = 0;
        video->get_ImageWidth(i, &width);
        video->get_ImageHeight(i, &height);
        double sx = 0, sy = 0, ex = 0, ey = 0;
        // Without a pane the four bounds stay 0 and go to cropRegion as they are.
        if (pane >= 0)
            m_videos->GetROI(pane, sx, sy, ex, ey);
        const auto r = cropRegion(sx, sy, ex, ey, width, height);
        // A region the tools refuse (narrower than they crop) still keeps the stream's place.
        if (!exporter.Add(video, i, r[0], r[1], r[2], r[3], m_first, m_last, *period))
            exporter.Add(video, i, 0, 0, width, height < 0 ? -height : height, m_first, m_last, *period);
    }
    return true;
}

void frmAVIExporterSetting::cmdOK_Click()
{
    if (m_target == Target::Folder) {
        std::error_code ignored;
        // browseFolder may have removed this folder while it was empty, so it is created again
        // before acceptOutput checks the path; errors are ignored here.
        fs::create_directory(std::string(parentFolder(m_output)), ignored);
    }
    if (!acceptOutput(this, m_source, m_output))
        return;
    AVICropExporter exporter;
    // The same call as the trial in ShowDialog, now with the chosen output.
    if (!exporter.Initialize(m_source, m_output, m_first, m_last)) {
        error(kCannotRun, QStringLiteral("エラー"));
        return;
    }
    if (!addStreams(exporter))
        return;
    if (m_playbackRate->isChecked()) {
        // Any ticked audio rules out the playback-rate option before anything runs.
        if (m_tracks->anyAudioChecked()) {
            error(kRateWithAudio, windowTitle());
            return;
        }
        // Empty when ShowDialog could not derive a duration from the movie's duration, frame count
        // and play rate.
        if (!m_playbackDuration) {
            error(kCannotRun, QStringLiteral("エラー"));
            return;
        }
        exporter.SetCustomVideoRate(*m_playbackDuration);
    }
    const int32_t code = m_compression->currentData().toInt();
    // Kept so that the next ShowDialog on this dialog starts on the same format.
    m_compressionIndex = m_compression->currentIndex();
    for (int j = 0; j < m_tracks->videoTrackCount(); ++j)
        exporter.SetVideoStreamOptions(j, m_tracks->videoTrackChecked(j), code, 0);
    for (int j = 0; j < m_tracks->audioTrackCount(); ++j)
        exporter.SetAudioStreamOptions(j, m_tracks->audioTrackChecked(j), 0, 0);

    // A failed or cancelled job leaves nothing: the writer renames its file into place only at
    // the end, so there is nothing to delete and an older file of that name stays.
    frmAVIExporterProcessing progress;
    if (!progress.ShowDialog(this, exporter))
        return;
    // The side files follow only a written AVI.
    if (aviTools().trimDataFile(uintptr_t(winId()), m_source.c_str(), m_output.c_str(), m_first, m_last) == 0)
        return;
    // confirm is reached only after the job finished and the trim returned nonzero.
    confirm();
}

// Called by ShowDialog after a True dialog, so m_output names the file just written.
void frmAVIExporterSetting::appendSampleRate()
{
    // The AVI is complete and stays; only its record of the recording's rate is missing.
    if (aviTools().appendKorvelChunkV1(m_output.c_str(), m_sampleRate) == 0)
        messageBox(this, kNoSampleRate, windowTitle().toStdString(), MB_OK | MB_ICONWARNING);
}

} // namespace ql::exportui
