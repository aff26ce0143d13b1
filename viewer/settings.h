#pragma once
// What the viewer keeps outside its window: the read-only start options beside the program
// ("Config.if"), the per-user settings file, the recent-file list and the command line. All of it
// is plain data and free functions, testable without a window.
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace ql::viewer {

// "コルベルビューワ": the window caption, the settings folder and the settings file's name.
extern const char* const kProgramTitle;

// Where this run of the program stands. main() fills it from /proc/self/exe and the process;
// tests point it at temporary folders.
struct Environment {
    std::string programPath;   // the executable that new viewers run
    std::string programFolder; // holds "Config.if"
    std::string startFolder;   // relative command-line paths are resolved against it
};

// The running executable and its folder, and the current folder at start.
Environment processEnvironment();

// [Default] of "Config.if". Only the exact value "1" switches an option on.
struct StartOptions {
    bool resetPlaySpeed = true;
    bool openAndPlay = false;
    bool openAndWindowMax = false;
    std::string webPage; // the maker's web address, "" when not set
};
StartOptions readStartOptions(const std::string& programFolder);

// The eight places of the recent-file list; `count` leading places count, some may be empty.
class RecentFiles {
public:
    static constexpr int kPlaces = 8;

    int count() const { return m_count; }
    // Clamped to 0..8.
    void setCount(int count);
    const std::string& at(int place) const { return m_files[size_t(place)]; }
    void set(int place, std::string path) { m_files[size_t(place)] = std::move(path); }
    // Shown and opened: inside the count and not empty.
    bool inUse(int place) const { return place < m_count && !m_files[size_t(place)].empty(); }

    // Takes out the first counted place holding exactly this text; the count stays.
    void remove(const std::string& path);
    // The path goes to place 0; the others move down, the eighth drops out; the count becomes
    // 1 plus the moved texts that are not empty.
    void insert(const std::string& path);
    // After a rename or delete of the newest entry: places move up and the count is 7.
    void dropNewest();

private:
    void shiftUpFrom(int place);

    std::array<std::string, kPlaces> m_files;
    int m_count = 0;
};

// The values of the settings file, with the defaults of a first run.
struct Settings {
    RecentFiles recent;
    int maximumCols = 4;
    int timeUnit = 0;
    bool autoAudioDraw = false;
    double speedCoefficient = 1;
    double speedStep = 1;
    int videoCompression = 0;
};

// "$XDG_CONFIG_HOME/Quasarline/コルベルビューワ/コルベルビューワ.ini", its folders made when
// missing; "" (with one report on the debug output) when they cannot be made.
std::string settingsFilePath();

// Reads the keys present into `settings`; missing keys and values that are not numbers leave the
// value there, except "AutoAudioDraw", which is off then. With readSpeeds false the two play
// speeds are not read.
void loadSettings(const std::string& path, Settings& settings, bool readSpeeds);
// Writes every key in the file's order; false when a write failed. Nothing for an empty path.
bool saveSettings(const std::string& path, const Settings& settings);

// The command line after the program's name.
struct CommandLine {
    bool minimized = false;            // "--minimized"
    std::optional<std::string> path;   // none: nothing to open
};
// Arguments after "--" are the path as given; otherwise the arguments are joined by blanks and
// trimmed, and a text starting with a double quote loses its first and last character. A
// relative path is made absolute against startFolder.
CommandLine parseCommandLine(const std::vector<std::string>& arguments, const std::string& startFolder);

// The arguments a new viewer gets to open path minimised.
std::vector<std::string> newViewerArguments(const std::string& path);

} // namespace ql::viewer
