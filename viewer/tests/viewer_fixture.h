#pragma once
// The viewer tests' surroundings: a program folder for "Config.if", $XDG_CONFIG_HOME in a temporary
// folder, message boxes, file dialogs and new viewers recorded, and movies made at test time
// (".qlvideo" recordings with any number of tracks and an optional side WAV of n channels).
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/qlvideo_recording.h"
#include "platform/base/diagnostics.h"
#include "platform/forms/filedialog.h"
#include "platform/forms/processstarter.h"
#include "platform/forms/urlopener.h"
#include "testsupport/tempfolder.h"
#include "testsupport/wav_writer.h"
#include "viewer/frmmain.h"
#include "testsupport/file_bytes.h"

namespace viewertest {

namespace fs = std::filesystem;

inline constexpr auto& readText = qltest::fileBytes;

inline bool writeText(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// Sets an environment variable for a scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "viewer_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

// A recording of `tracks` 64 x 48 RGB24 tracks of `frames` frames at "<folder>/<name>.qlvideo",
// with a side WAV of `channels` channels (none for 0); "" on failure.
inline std::string writeMovie(const std::string& folder, const std::string& name, int tracks = 1, int frames = 30,
                              int channels = 0)
{
    movietest::Recording r;
    r.tracks.assign(size_t(tracks), movietest::RecordingTrack{});
    r.after = frames;
    const std::string path = folder + "/" + name + ".qlvideo";
    if (!movietest::writeRecording(path, r))
        return "";
    if (channels > 0) {
        qltest::WavSpec wav;
        wav.channels = uint16_t(channels);
        // 8000 samples a second against about 30 frames a second: the whole movie's length.
        const auto samples = qltest::frameSamples(uint32_t(frames * 8000 / 30), wav.channels, 16);
        if (!qltest::writeWav(folder + "/" + name + ".wav", wav, samples))
            return "";
    }
    return path;
}

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        fs::create_directories(programFolder());
        m_env.programPath = programFolder() + "/KorvelViewer";
        m_env.programFolder = programFolder();
        m_env.startFolder = m_folder.path();
    }
    void TearDown() override { m_window.reset(); }

    std::string programFolder() const { return m_folder.file("program"); }
    std::string configHome() const { return m_folder.file("config"); }
    std::string settingsFile() const
    {
        return configHome() + "/Quasarline/コルベルビューワ/コルベルビューワ.ini";
    }
    void writeConfig(const std::string& defaultSection)
    {
        ASSERT_TRUE(writeText(programFolder() + "/Config.if", "[Default]\n" + defaultSection));
    }
    // The settings an earlier run left after the user switched the waveforms on.
    void waveformsOn()
    {
        fs::create_directories(fs::path(settingsFile()).parent_path());
        ASSERT_TRUE(writeText(settingsFile(), "[Player]\r\nAutoAudioDraw=True\r\n"));
    }
    // A window on the test's folders, loaded with those arguments.
    ql::viewer::frmMain& start(const std::vector<std::string>& arguments = {})
    {
        m_window = std::make_unique<ql::viewer::frmMain>(m_env);
        m_window->Load(arguments);
        return *m_window;
    }
    std::string movie(const std::string& name, int tracks = 1, int frames = 30, int channels = 0)
    {
        const std::string path = writeMovie(m_folder.path(), name, tracks, frames, channels);
        EXPECT_FALSE(path.empty()) << name;
        return path;
    }
    std::vector<std::string> boxTexts()
    {
        std::vector<std::string> texts;
        for (const auto& box : m_boxes->shown())
            texts.push_back(box.text);
        return texts;
    }

    qltest::TempFolder m_folder;
    ScopedEnv m_config{"XDG_CONFIG_HOME", m_folder.file("config")};
    ql::ScopedMessageBoxRecorder m_boxes;
    ql::forms::ScopedProcessRecorder m_starts;
    ql::forms::ScopedFileDialogScript m_dialogs;
    ql::forms::ScopedUrlRecorder m_urls;
    ql::viewer::Environment m_env;
    std::unique_ptr<ql::viewer::frmMain> m_window;
};

} // namespace viewertest
