#pragma once
// The AVI export dialogs' tests: a ".qlvideo" of two tracks (64 x 48 RGB24, 32 x 24 grey, the frame
// number in every picture) of 60 frames at 100 pictures per second with a WAV beside it, opened in a
// player and shown in a grid of two panes; and what the written AVI holds, as ffmpeg reads it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "movieplaycontrol/export/frmaviexportersetting.h"
#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "movieplaycontrol/player/tests/engine_testutil.h"
#include "movieplaycontrol/views/stream.h"
#include "movieplaycontrol/views/streams.h"
#include "movieplaycontrol/views/videoview.h"
#include "testsupport/qlvideo_recording.h"
#include "platform/base/diagnostics.h"
#include "platform/forms/filedialog.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/require_tool.h"
#include "testsupport/tempfolder.h"
#include "testsupport/wav_writer.h"

namespace avidialogtest {

namespace fs = std::filesystem;

inline std::set<std::string> filesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Every picture of video stream `stream` as B G R A rows, top-down; nullopt when ffmpeg fails.
inline std::optional<std::vector<std::vector<uint8_t>>> decodeStream(const std::string& path, int stream, int width,
                                                                     int height)
{
    const auto r = qltest::runTool({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:" + std::to_string(stream),
                                    "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    const size_t frameBytes = size_t(width) * size_t(height) * 4;
    if (!r.ok() || r.out.empty() || r.out.size() % frameBytes != 0)
        return std::nullopt;
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at < r.out.size(); at += frameBytes)
        frames.emplace_back(r.out.begin() + long(at), r.out.begin() + long(at + frameBytes));
    return frames;
}

// Pixel (x, y) (top-down) of track t's picture of frame n: B, G, R (grey tracks: the grey three times).
inline std::array<uint8_t, 3> sourcePixel(const movietest::RecordingTrack& t, int n, int x, int y)
{
    const std::vector<uint8_t> picture = movietest::trackPicture(t, n);
    const int rows = t.height < 0 ? -t.height : t.height;
    const size_t stride = (size_t(t.width) * size_t(t.bits) + 31) / 32 * 4;
    const int row = t.height < 0 ? y : rows - 1 - y;
    const uint8_t* p = &picture[size_t(row) * stride + size_t(x) * size_t(t.bits / 8)];
    return t.bits == 8 ? std::array<uint8_t, 3>{p[0], p[0], p[0]} : std::array<uint8_t, 3>{p[0], p[1], p[2]};
}

// Acts once on the first modal window of type W; stopped with the object, whether it acted or not.
template <class W>
class OnModal {
public:
    explicit OnModal(std::function<void(W*)> act) : m_act(std::move(act))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) {
                m_timer.stop();
                m_act(w);
            }
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
    std::function<void(W*)> m_act;
};

template <class T>
T* child(QWidget* parent, const char* name, int index = -1)
{
    for (T* c : parent->findChildren<T*>(QString::fromLatin1(name)))
        if (index < 0 || c->property("Index").toInt() == index)
            return c;
    return nullptr;
}

class AviDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLTEST_REQUIRE_TOOL("ffmpeg");
        QLTEST_REQUIRE_TOOL("ffprobe");
        enginetest::ensureApplication();
        player = std::make_unique<ql::qlPlayer>();
        grid = std::make_unique<ql::views::qlVideoStreams>();
        grid->setStreamCount(2);
        ASSERT_TRUE(openRecording({kTrack0, kTrack1}));
    }

    // Opens a recording of those tracks (with its WAV) in the player and the grid, pane i on
    // stream i, every pane marked.
    // subfolder: made inside the test's folder when not empty.
    bool openRecording(const std::vector<movietest::RecordingTrack>& tracks, int frames = 60,
                       const std::string& subfolder = "")
    {
        movietest::Recording r;
        r.tracks = tracks;
        r.after = frames;
        r.frameDuration = 100000;
        sourceFolder = subfolder.empty() ? folder.path() : folder.file(subfolder);
        fs::create_directories(sourceFolder);
        source = sourceFolder + "/rec.qlvideo";
        if (!movietest::writeRecording(source, r))
            return false;
        qltest::WavSpec wav;
        std::vector<int32_t> samples(size_t(frames) * 80, 100);
        if (!qltest::writeWav(sourceFolder + "/rec.wav", wav, samples))
            return false;
        return attach();
    }

    bool attach()
    {
        if (!player->OpenFile(source) || !player->Movie())
            return false;
        ql::ComPtr<ql::_qlVideo> video;
        player->Movie()->get_InternalVideo(video.put());
        grid->setVideo(video.get());
        for (int i = 0; i < grid->StreamCount(); ++i) {
            grid->setStreamIndex(i, i);
            grid->SetWriteStatus(i, true);
        }
        return true;
    }

    void setRegion(int pane, double sx, double sy, double ex, double ey)
    {
        grid->pane(pane)->view()->SetROI(sx, sy, ex, ey);
    }

    // Shows the dialog over frames first..last; `act` runs on the shown dialog before Export is
    // pressed (unless it returns false). A dialog still open afterwards is cancelled and
    // `stayedOpen` says so.
    bool run(ql::exportui::frmAVIExporterSetting& dialog, std::function<bool(ql::exportui::frmAVIExporterSetting*)> act,
             int first = 10, int last = 29)
    {
        stayedOpen = false;
        OnModal<ql::exportui::frmAVIExporterSetting> onShown([&](ql::exportui::frmAVIExporterSetting* shown) {
            if (!act || act(shown))
                child<QPushButton>(shown, "cmdOK")->click();
            if (shown->isVisible()) {
                stayedOpen = true;
                shown->reject();
            }
        });
        return dialog.ShowDialog(nullptr, *player, grid.get(), source, first, last);
    }

    std::string probe(const std::string& path, int stream, const std::string& key)
    {
        return qltest::probeValue(qltest::ffprobeStream(path, "v:" + std::to_string(stream)), key);
    }

    static constexpr movietest::RecordingTrack kTrack0{24, 64, 48};
    static constexpr movietest::RecordingTrack kTrack1{8, 32, 24};

    qltest::TempFolder folder{"avidlg_"};
    ql::ScopedMessageBoxRecorder boxes;
    ql::forms::ScopedFileDialogScript pickers;
    std::unique_ptr<ql::qlPlayer> player;
    std::unique_ptr<ql::views::qlVideoStreams> grid;
    std::string sourceFolder;
    std::string source;
    bool stayedOpen = false;
};

} // namespace avidialogtest
