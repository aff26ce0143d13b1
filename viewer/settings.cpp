#include "viewer/settings.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "apputilities/qlinifile.h"
#include "platform/base/diagnostics.h"
#include "platform/com/basic.h"
#include "platform/com/bstr.h"
#include "platform/kernel/folders.h"
#include "platform/kernel/ini.h"
#include "platform/kernel/paths.h"
#include "platform/text/ascii.h"
#include "platform/text/numbers.h"

namespace ql::viewer {

const char* const kProgramTitle = "コルベルビューワ";

namespace {

namespace fs = std::filesystem;

// One ini file through qlIniFile. get reads an empty value as missing: no settings key of the
// viewer's is meaningful empty except File<n>, where empty and missing are the same.
class Ini {
public:
    explicit Ini(const std::string& path) : m_file(newIniFile())
    {
        if (m_file)
            m_file->put_FileName(Bstr(path).get());
    }
    // The key's value as written, empty too; `missing` when there is no such key.
    std::string value(const char* section, const std::string& key, const std::string& missing) const
    {
        Bstr value;
        if (!m_file || FAILED(m_file->GetProfileString(Bstr(std::string_view(section)).get(), Bstr(key).get(),
                                                       Bstr(missing).get(), value.put())))
            return missing;
        return bstrToUtf8(value.get());
    }
    std::optional<std::string> get(const char* section, const std::string& key) const
    {
        Bstr value;
        if (!m_file || FAILED(m_file->GetProfileString(Bstr(std::string_view(section)).get(), Bstr(key).get(),
                                                       Bstr(std::string_view()).get(), value.put())))
            return std::nullopt;
        std::string text = bstrToUtf8(value.get());
        if (text.empty())
            return std::nullopt;
        return text;
    }
    bool put(const char* section, const std::string& key, const std::string& value)
    {
        VARIANT_BOOL done = VARIANT_FALSE;
        return m_file &&
               SUCCEEDED(m_file->WriteProfileString(Bstr(std::string_view(section)).get(), Bstr(key).get(),
                                                    Bstr(value).get(), &done)) &&
               done != VARIANT_FALSE;
    }

private:
    ComPtr<_qlIniFile> m_file;
};

// The whole text as an integer, blanks around it allowed.
std::optional<int> wholeInt(const std::string& text)
{
    const auto n = parseInt(text);
    if (!n.parsed || text.find_first_not_of(" \t", n.used) != std::string::npos)
        return std::nullopt;
    return n.value;
}

std::optional<double> wholeDouble(const std::string& text)
{
    const auto n = parseDouble(text);
    if (!n.parsed || n.outOfRange || text.find_first_not_of(" \t", n.used) != std::string::npos)
        return std::nullopt;
    return n.value;
}

// The words true or false in any case, or a number: 0 false, anything else true.
std::optional<bool> boolean(const std::string& text)
{
    if (equalsIgnoringAsciiCase(text, "true"))
        return true;
    if (equalsIgnoringAsciiCase(text, "false"))
        return false;
    if (const auto n = wholeDouble(text))
        return *n != 0;
    return std::nullopt;
}

std::string fileKey(int place)
{
    return "File" + formatInt(place);
}

} // namespace

Environment processEnvironment()
{
    Environment env;
    std::error_code error;
    env.programPath = fs::read_symlink("/proc/self/exe", error).string();
    env.programFolder = std::string(parentFolder(env.programPath));
    env.startFolder = fs::current_path(error).string();
    return env;
}

StartOptions readStartOptions(const std::string& programFolder)
{
    const Ini config(joinPath(programFolder, "Config.if"));
    // An empty value is a value, not "1": "ResetPlaySpeed=" switches the reset off.
    const auto on = [&config](const char* key, const char* missing) {
        return config.value("Default", key, missing) == "1";
    };
    StartOptions options;
    options.resetPlaySpeed = on("ResetPlaySpeed", "1");
    options.openAndPlay = on("OpenAndPlay", "0");
    options.openAndWindowMax = on("OpenAndWindowMax", "0");
    options.webPage = config.get("Default", "WebPage").value_or("");
    return options;
}

void RecentFiles::setCount(int count)
{
    m_count = std::clamp(count, 0, kPlaces);
}

void RecentFiles::shiftUpFrom(int place)
{
    for (int i = place; i + 1 < kPlaces; ++i)
        m_files[size_t(i)] = std::move(m_files[size_t(i + 1)]);
    m_files.back().clear();
}

void RecentFiles::remove(const std::string& path)
{
    // The exact text: on this file system /x/A.AVI and /x/a.avi are two files.
    for (int i = 0; i < m_count; ++i)
        if (m_files[size_t(i)] == path) {
            shiftUpFrom(i);
            return;
        }
}

void RecentFiles::insert(const std::string& path)
{
    m_count = 1;
    for (int i = kPlaces - 1; i >= 1; --i) {
        m_files[size_t(i)] = m_files[size_t(i - 1)];
        if (!m_files[size_t(i)].empty())
            ++m_count;
    }
    m_files[0] = path;
}

void RecentFiles::dropNewest()
{
    shiftUpFrom(0);
    m_count = kPlaces - 1;
}

std::string settingsFilePath()
{
    const std::string folder = joinPath(joinPath(configHomeFolder(), "Quasarline"), kProgramTitle);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder, error)) {
        outputDebugString("The settings folder " + folder + " cannot be made (" + error.message() +
                          "): the settings are not read or saved in this run.");
        return {};
    }
    return joinPath(folder, std::string(kProgramTitle) + ".ini");
}

void loadSettings(const std::string& path, Settings& settings, bool readSpeeds)
{
    if (path.empty())
        return;
    const Ini ini(path);
    // A count that is not a number is 0; beyond the eight places it is clamped.
    settings.recent.setCount(parseInt(ini.get("MRU", "Count").value_or("0")).value);
    for (int i = 0; i < RecentFiles::kPlaces; ++i)
        settings.recent.set(i, i < settings.recent.count() ? ini.get("MRU", fileKey(i)).value_or("") : "");
    if (const auto text = ini.get("View", "MaximumCols"))
        settings.maximumCols = wholeInt(*text).value_or(settings.maximumCols);
    if (const auto text = ini.get("Player", "TimeUnit"))
        if (const auto unit = wholeInt(*text); unit && (*unit == 0 || *unit == 1))
            settings.timeUnit = *unit;
    // Waveforms stay off until the user switches them on: a missing or unreadable value is off.
    settings.autoAudioDraw = boolean(ini.get("Player", "AutoAudioDraw").value_or("")).value_or(false);
    if (readSpeeds) {
        if (const auto text = ini.get("Player", "再生速度係数"))
            settings.speedCoefficient = wholeDouble(*text).value_or(settings.speedCoefficient);
        if (const auto text = ini.get("Player", "再生速度"))
            settings.speedStep = wholeDouble(*text).value_or(settings.speedStep);
    }
    if (const auto text = ini.get("AVIExport", "videoCompression"))
        settings.videoCompression = wholeInt(*text).value_or(settings.videoCompression);
}

bool saveSettings(const std::string& path, const Settings& settings)
{
    if (path.empty())
        return false;
    // Every key in one write (one folder transaction): a save killed part-way leaves the older
    // settings whole, not some keys of each.
    IniDocument doc;
    if (FAILED(IniDocument::load(path, doc)))
        return false;
    bool ok = true;
    const auto put = [&](const char* section, const std::string& key, const std::string& value) {
        ok &= SUCCEEDED(doc.setValue(section, key, value));
    };
    put("MRU", "Count", formatInt(settings.recent.count()));
    for (int i = 0; i < settings.recent.count(); ++i)
        put("MRU", fileKey(i), settings.recent.at(i));
    put("View", "MaximumCols", formatInt(settings.maximumCols));
    put("Player", "TimeUnit", formatInt(settings.timeUnit));
    put("Player", "AutoAudioDraw", settings.autoAudioDraw ? "True" : "False");
    put("Player", "再生速度係数", basic::cstr(settings.speedCoefficient));
    put("Player", "再生速度", basic::cstr(settings.speedStep));
    put("AVIExport", "videoCompression", formatInt(settings.videoCompression));
    const bool saved = SUCCEEDED(doc.save(path));
    return ok && saved;
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments, const std::string& startFolder)
{
    CommandLine line;
    size_t first = 0;
    if (first < arguments.size() && arguments[first] == "--minimized") {
        line.minimized = true;
        ++first;
    }
    std::string path;
    if (first < arguments.size() && arguments[first] == "--") {
        // An argument vector from another viewer: the path exactly as it was handed over.
        for (size_t i = first + 1; i < arguments.size(); ++i)
            path += (i > first + 1 ? " " : "") + arguments[i];
        if (path.empty())
            return line;
    } else {
        for (size_t i = first; i < arguments.size(); ++i)
            path += (i > first ? " " : "") + arguments[i];
        const size_t begin = path.find_first_not_of(" \t");
        if (begin == std::string::npos)
            return line;
        path = path.substr(begin, path.find_last_not_of(" \t") - begin + 1);
        if (path.front() == '"')
            path = path.size() < 2 ? std::string() : path.substr(1, path.size() - 2);
    }
    // Resolved now, against the folder the program was started in.
    if (!path.empty() && !isAbsolutePath(path))
        path = joinPath(startFolder, path);
    line.path = std::move(path);
    return line;
}

std::vector<std::string> newViewerArguments(const std::string& path)
{
    return {"--minimized", "--", path};
}

} // namespace ql::viewer
