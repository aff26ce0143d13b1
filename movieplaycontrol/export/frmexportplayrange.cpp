/*
 * Saves the play range of the player's movie under a new name, or into a new folder in the folder
 * variant, keeping the chosen tracks, each pane's region and the movie's comments. ShowDialog
 * fills the tree and proposes a target through the proposeTarget and shownTarget pair that the
 * folder variant overrides. OK (save) checks the target and the comments, records the folder's
 * names, trims the movie with the regions and track lists, then writes the trimmed comments. When
 * those comments fail for a newly written copy, the copy's files that were not in the folder
 * before are deleted again.
 */
#include "movieplaycontrol/export/frmexportplayrange.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>

#include "avitools/file_set.h"
#include "movieplaycontrol/export/avi_tools.h"
#include "movieplaycontrol/export/folder_browser.h"
#include "movieplaycontrol/export/proposals.h"
#include "movieplaycontrol/export/trimmed_comments.h"
#include "movieplaycontrol/player/file_error_text.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "movieplaycontrol/views/streams.h"
#include "platform/base/diagnostics.h"
#include "platform/kernel/files.h"
#include "platform/kernel/paths.h"

namespace ql::exportui {

namespace {

std::set<std::string> namesIn(const std::string& folder)
{
    // A folder that cannot be read gives an empty set, through the error_code overload, instead of
    // throwing.
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

// Removes the files of the movie at path that were not in its folder before (names).
void takeBackCopy(const std::string& path, const std::set<std::string>& names)
{
    avitools::cMovieFileSet copy(path);
    // The movie file itself is always a candidate; the set's other files are added only when
    // Collect succeeds.
    std::vector<std::string> files{path};
    if (copy.Collect()) {
        for (std::string& file : copy.DeleteFiles())
            files.push_back(std::move(file));
    }
    for (const std::string& file : files) {
        // Only names missing from the earlier snapshot are deleted, so files already there are
        // kept; a failed delete is logged and the rest still go.
        if (!names.contains(std::string(fileNamePart(file))) && FAILED(deleteFile(file)))
            outputDebugString("frmExportPlayRange: cannot take back " + file);
    }
}

const char* const kCaption = "再生範囲を別名で保存";

// A folder made only so that the picker can select it: it goes again when nothing was put in it.
class MadeFolder {
public:
    explicit MadeFolder(const std::string& folder)
    {
        std::error_code error;
        // An existing folder is never recorded, so the destructor removes only a folder made here;
        // a failed create records nothing either.
        if (!folder.empty() && !std::filesystem::exists(folder, error))
            m_made = std::filesystem::create_directory(folder, error) ? folder : std::string();
    }
    ~MadeFolder()
    {
        std::error_code ignored;
        if (!m_made.empty())
            std::filesystem::remove(m_made, ignored); // fails, as wanted, when not empty
    }
    MadeFolder(const MadeFolder&) = delete;
    MadeFolder& operator=(const MadeFolder&) = delete;

private:
    std::string m_made;
};

// Ties go to the even neighbour, so 2.5 gives 2, 3.5 gives 4 and -0.5 gives 0; values outside
// int32 are clamped to its limits.
int32_t roundHalfEven(double value)
{
    const double rounded = std::nearbyint(value); // the default rounding mode ties to even
    return int32_t(std::clamp(rounded, double(INT32_MIN), double(INT32_MAX)));
}

} // namespace

RoiRecords roiRecords(const qlVideoStreams* videos, int videoStreams)
{
    RoiRecords records{};
    if (!videos)
        return records;
    // Bounded by the caller's stream count, the view's pane count and the fixed record count,
    // whichever is least.
    const int count = std::min({videoStreams, videos->StreamCount(), int(records.size())});
    for (int i = 0; i < count; ++i) {
        double sx = 0, sy = 0, ex = 0, ey = 0;
        // A pane whose GetROI fails keeps the all-zero record from the initialisation.
        if (FAILED(videos->GetROI(i, sx, sy, ex, ey)))
            continue;
        // Corners become origin plus size: sx 10.4 and ex 110.6 give x 10 and width round(100.2) =
        // 100.
        records[size_t(i)] = {roundHalfEven(sx), roundHalfEven(sy), roundHalfEven(ex - sx), roundHalfEven(ey - sy)};
    }
    return records;
}

frmExportPlayRange::frmExportPlayRange(QWidget* parent)
    : ModalForm(parent),
      m_controls(makeTargetControls(this)),
      m_lblFileName(new QLabel(QStringLiteral("出力ファイル名(&F):"), this))
{
    setWindowTitle(QString::fromUtf8(kCaption));
    auto* lblStream = new QLabel(QStringLiteral("出力するトラックを選択してください。"), this);
    lblStream->setObjectName(QStringLiteral("lblStream"));
    m_lblFileName->setObjectName(QStringLiteral("lblFileName"));
    lblStream->setBuddy(m_controls.tvwStream);
    m_lblFileName->setBuddy(m_controls.cmdBrowsFileName);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblStream);
    layout->addWidget(m_controls.tvwStream);
    layout->addWidget(separator(this));
    layout->addWidget(m_lblFileName);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_controls.txtFileName, 1);
    fileRow->addWidget(m_controls.cmdBrowsFileName);
    layout->addLayout(fileRow);
    layout->addWidget(separator(this));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_controls.cmdOK);
    buttons->addWidget(m_controls.cmdCancel);
    layout->addLayout(buttons);

    connect(m_controls.tracks, &TrackTree::checksChanged, this, &frmExportPlayRange::validate);
    connect(m_controls.cmdOK, &QPushButton::clicked, this, &frmExportPlayRange::save);
    connect(m_controls.cmdCancel, &QPushButton::clicked, this, &frmExportPlayRange::reject);
    connect(m_controls.cmdBrowsFileName, &QPushButton::clicked, this, [this] { browse(); });
}

bool frmExportPlayRange::ShowDialog(QWidget* frmOwner, qlPlayer& usrPlayer, qlVideoStreams* usrVideos)
{
    m_facts = movieFacts(usrPlayer);
    if (!m_facts.open)
        return false;
    m_videos = usrVideos;
    m_first = usrPlayer.PlayStart();
    // PlayEnd is taken as one past the range: PlayStart 0 and PlayEnd 300 give m_first 0 and
    // m_last 299.
    m_last = usrPlayer.PlayEnd() - 1;
    m_controls.tracks->build(m_facts.videoStreams, m_facts.audioChannels > 0);
    // Called once construction is complete, so the folder variant's proposeTarget and shownTarget
    // are the ones used.
    setTarget(proposeTarget(m_facts.fileName));
    return showDialog(frmOwner);
}

std::string frmExportPlayRange::proposeTarget(const std::string& source) const
{
    return proposeTargetFile(source);
}

std::string frmExportPlayRange::shownTarget(const std::string& target) const
{
    return target;
}

void frmExportPlayRange::setTarget(const std::string& target)
{
    m_target = target;
    // m_target keeps the full path; only the text shown differs by variant.
    showPath(m_controls.txtFileName, shownTarget(target));
    validate();
}

void frmExportPlayRange::showEvent(QShowEvent* event)
{
    ModalForm::showEvent(event);
    m_controls.tracks->activate();
}

void frmExportPlayRange::validate()
{
    m_controls.cmdOK->setEnabled(m_controls.tracks->canSave(QString::fromStdString(m_target)));
}

void frmExportPlayRange::browse()
{
    forms::FileDialogRequest request;
    request.title = QString::fromUtf8(kCaption);
    request.initialPath = QString::fromStdString(m_target);
    // The filter follows the source's own movie type.
    request.filter = QString::fromUtf8(movieFilter(m_facts.type));
    if (const std::optional<std::string> chosen = chooseOutput(this, request, m_facts.fileName))
        setTarget(*chosen);
}

void frmExportPlayRange::save()
{
    // save does nothing while canSave refuses the current target and ticks.
    if (!m_controls.tracks->canSave(QString::fromStdString(m_target)))
        return;
    // The target's folder is made here and stays, also when the check or the save refuses.
    std::error_code ignored;
    std::filesystem::create_directory(std::string(parentFolder(m_target)), ignored);
    if (!acceptOutput(this, m_facts.fileName, m_target))
        return;
    // The copy's comments are written after it: a refusal is told before anything is written.
    if (HRESULT hr = checkTrimmedComments(m_facts.movie.get(), m_target); FAILED(hr)) {
        commentsFailed(hr);
        return;
    }
    // A copy without its comments is taken back where it is new: the folder is then as before.
    const std::string folder(parentFolder(m_target));
    // The snapshot is taken before the trim writes anything, for takeBackCopy below.
    const std::set<std::string> before = namesIn(folder);
    // One region per video stream in view order, up to the record count.
    const RoiRecords rects = roiRecords(m_videos, m_facts.videoStreams);
    // The track lists come from the tree's ticks at the moment of saving.
    m_videoList = m_controls.tracks->includeVideoList();
    m_audioList = m_controls.tracks->includeAudioList();
    QCoreApplication::processEvents();
    const int32_t saved = aviTools().trimMovieFile2(uintptr_t(winId()), m_facts.fileName.c_str(), m_target.c_str(),
                                                    rects.front().data(), m_first, m_last, m_videoList.data(),
                                                    m_audioList.data());
    // A zero from the trim ends save without writing comments or showing a box here.
    if (saved == 0)
        return;
    if (HRESULT hr = writeTrimmedComments(m_facts.movie.get(), m_target, m_first, m_last); FAILED(hr)) {
        // A target name already present before the save is left alone, so an overwritten file is
        // not deleted.
        if (!before.contains(std::string(fileNamePart(m_target))))
            takeBackCopy(m_target, before);
        commentsFailed(hr);
        return;
    }
    confirm();
}

void frmExportPlayRange::commentsFailed(HRESULT failure)
{
    // The message names the target and adds the text fileErrorText gives for the HRESULT.
    messageBox(this,
               "'" + m_target + "' のコメントファイルを保存することができません。\n" + fileErrorText(failure),
               windowTitle().toStdString(), MB_OK | MB_ICONERROR);
}

frmFolderExportPlayRange::frmFolderExportPlayRange(QWidget* parent) : frmExportPlayRange(parent)
{
    setWindowTitle(QStringLiteral("再生範囲を別フォルダに保存"));
    // Only the captions change; the layout and the save path are shared.
    fileNameLabel()->setText(QStringLiteral("出力フォルダ名(&F):"));
}

std::string frmFolderExportPlayRange::proposeTarget(const std::string& source) const
{
    return proposeTargetFolder(source);
}

std::string frmFolderExportPlayRange::shownTarget(const std::string& target) const
{
    // The field shows the folder while m_target stays the full file path.
    return shownFolderOf(target);
}

void frmFolderExportPlayRange::browse()
{
    const std::string folder = std::string(parentFolder(target()));
    // selected ends in '/' unless empty, the form compared with the picker's answer below.
    const std::string selected = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::string chosen;
    bool accepted = false;
    {
        // The picker can only select a folder that exists; it goes again unless something was put in it.
        MadeFolder made{folder};
        const std::string answer = ShowFolderBrowser(this, kFolderBrowserTitle, selected, kFolderBrowserNewStyle);
        // Returning here still ends the scope, so the made folder is removed.
        if (answer.empty())
            return;
        // Picking the proposed folder itself keeps the target; another folder receives the
        // source's file name.
        chosen = answer == selected ? target() : answer + std::string(fileNamePart(source()));
        // acceptOutput runs while the made folder still exists; it is removed afterwards if still
        // empty, and save creates it again.
        accepted = acceptOutput(this, source(), chosen);
    }
    if (accepted)
        setTarget(chosen);
}

} // namespace ql::exportui
