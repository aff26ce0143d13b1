// frmMain: the File menu's movie commands and the panes' export button. The player does the work
// (and shows its own messages); the window decides what to mark, what to keep across a rename and
// opens every new result in a new viewer.
#include "movieplaycontrol/player/qlplayer.h"
#include "movieplaycontrol/views/streams.h"
#include "viewer/frmmain.h"

namespace ql::viewer {

void frmMain::mnuFileExportRaw()
{
    std::string saved;
    if (m_player->SaveAs(this, m_videos, saved))
        StartNewViewer(saved);
}

void frmMain::mnuFileExport()
{
    for (int i = 0; i < m_videos->StreamCount(); ++i)
        m_videos->SetWriteStatus(i, true);
    std::string written;
    if (m_player->SaveAsAVI(this, written, m_videos))
        StartNewViewer(written);
}

void frmMain::videosRequestExportAVI(int streamIndex)
{
    m_player->Pause();
    // The index names a stream: every pane showing it is exported, whatever its place.
    for (int i = 0; i < m_videos->StreamCount(); ++i) {
        int shown = -1;
        m_videos->StreamIndex(i, shown);
        m_videos->SetWriteStatus(i, shown == streamIndex);
    }
    std::string written;
    if (m_player->SaveAsAVI(this, written, m_videos))
        StartNewViewer(written);
}

void frmMain::mnuFileRename()
{
    const PlayRangeState range = GetPlayRange();
    const VideoViewState view = GetVideoViewState();
    std::string renamed;
    if (!m_player->RenameFile(this, renamed))
        return;
    m_settings.recent.dropNewest();
    if (!OpenMovie(renamed))
        return;
    SetPlayRange(range);
    SetVideoViewState(view);
    m_videos->Update();
}

void frmMain::mnuFileDelete()
{
    if (!m_player->DeleteFile(this))
        return;
    m_settings.recent.dropNewest();
    SaveSettings();
}

frmMain::PlayRangeState frmMain::GetPlayRange() const
{
    return {m_player->PlayStart(), m_player->PlayEnd(), m_player->FrameNumber()};
}

void frmMain::SetPlayRange(const PlayRangeState& state)
{
    m_player->setPlayStart(state.playStart);
    m_player->setPlayEnd(state.playEnd);
    m_player->setFrameNumber(state.frameNumber);
}

frmMain::VideoViewState frmMain::GetVideoViewState() const
{
    VideoViewState state;
    for (int i = 0; i < m_videos->StreamCount(); ++i) {
        PaneState pane;
        m_videos->StreamIndex(i, pane.streamIndex);
        m_videos->Zoom(i, pane.zoom);
        m_videos->FitMode(i, pane.fitMode);
        state.panes.push_back(pane);
    }
    return state;
}

void frmMain::SetVideoViewState(const VideoViewState& state)
{
    if (state.panes.empty())
        return;
    selectPaneCount(int(state.panes.size()) - 1);
    for (int i = 0; i < int(state.panes.size()); ++i) {
        const PaneState& pane = state.panes[size_t(i)];
        m_videos->setStreamIndex(i, pane.streamIndex);
        m_videos->setFitMode(i, pane.fitMode);
        m_videos->setZoom(i, pane.zoom);
    }
}

} // namespace ql::viewer
