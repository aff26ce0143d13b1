/*
 * Starts and watches the processes of an end-to-end harness, and drives windows on its Xvfb
 * display through xdotool, ffmpeg and a direct xcb connection. Child wraps one process id: start
 * or startWithReadOnlyFolder launch it, wait polls waitpid and caches the decoded status, and kill
 * escalates from SIGTERM to SIGKILL. XvfbDisplay owns a Child running Xvfb and reads the display
 * number the server writes on a pipe. The free functions share runTool, which runs a tool found on
 * PATH, collects its standard output until a deadline and turns any failure into nullopt; the
 * window helpers then turn that into false, 0 or an empty result.
 */
#include "viewer/e2e/xsession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace qle2e {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers point into the strings of argv, so the result is valid only while argv lives
// unchanged; the trailing null is required by exec and posix_spawn.
std::vector<char*> argvOf(const std::vector<std::string>& argv)
{
    std::vector<char*> out;
    for (const std::string& a : argv)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// A normal exit gives its code and a death by signal gives 128 plus the signal, e.g. SIGKILL (9)
// gives 137.
int decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Puts a backslash before each regex metacharacter so a title is matched literally: "a.txt (1)"
// becomes "a\.txt \(1\)".
std::string escapeRegex(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

bool Child::start(const std::vector<std::string>& argv, int keepFd, const std::string& errPath)
{
    std::vector<char*> args = argvOf(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe end was made with O_CLOEXEC, but the copy that dup2 places on descriptor 3 does not
    // carry that flag, so only the copy survives exec.
    if (keepFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
    if (!errPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // On failure m_pid is set to -1 so that wait and kill do nothing.
    const bool ok = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!ok)
        m_pid = -1;
    return ok;
}

bool Child::startWithReadOnlyFolder(const std::vector<std::string>& argv, const std::string& folder)
{
    // Everything the child touches is made before the fork: it only calls the kernel until exec.
    std::vector<char*> args = argvOf(argv);
    const char* where = folder.c_str();
    m_pid = ::fork();
    if (m_pid == 0) {
        // The mount tree is first made private recursively so that the bind mount and the
        // read-only remount stay inside this child's namespace. The folder is bound onto itself
        // because the read-only flag is applied by remounting that bind.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(where, where, nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, where, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            ::_exit(kNoReadOnlyMount);
        ::execve(args[0], args.data(), environ);
        ::_exit(127);
    }
    // When fork fails it returns -1, which leaves wait and kill with nothing to do.
    return m_pid > 0;
}

Child::~Child() { kill(); }

// wait(0) checks exactly once without sleeping; as a side effect it reaps an ended child and
// caches its status.
bool Child::running() { return m_pid > 0 && !wait(0); }

std::optional<int> Child::wait(int timeoutMs)
{
    // Once the child is reaped, the cached status is returned instead of calling waitpid again on
    // an id that is no longer this child's.
    if (m_status || m_pid <= 0)
        return m_status;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // Polls every 20 ms until timeoutMs has passed.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = decode(status);
            return m_status;
        }
        if (Clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Child::kill()
{
    if (m_pid <= 0 || m_status)
        return;
    ::kill(m_pid, SIGTERM);
    // Waits up to 3 s after SIGTERM and another 3 s after SIGKILL, so the destructor can block for
    // about 6 s.
    if (!wait(3000)) {
        ::kill(m_pid, SIGKILL);
        wait(3000);
    }
}

XvfbDisplay::XvfbDisplay()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    // The server writes its display number to descriptor 3 once it accepts connections. It must
    // not reset when its last client leaves: a viewer started next, in the same test, would find
    // it refusing connections for the while. No key repeats: xdotool holds each key half its
    // delay, and on a loaded machine a hold that outlasts the repeat delay types the key twice.
    const std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    const bool started = m_server.start(
        {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset", "-r"}, fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Reads one byte at a time until a newline, end-of-file or 10 s without data, e.g. "12\n"
    // gives ":12"; an empty read leaves m_name empty.
    while (started && poll(&p, 1, 10000) == 1) {
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    ::close(fds[0]);
    if (!number.empty())
        m_name = ":" + number;
}

std::optional<std::string> runTool(const std::vector<std::string>& argv, int timeoutMs)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    std::vector<char*> args = argvOf(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = -1;
    // Unlike Child::start, posix_spawnp searches PATH for argv[0].
    const bool started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd p{fds[0], POLLIN, 0};
    while (started) {
        // The remaining time is recomputed on each pass so that the total wait stays within
        // timeoutMs.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || poll(&p, 1, int(left)) != 1)
            break;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, size_t(n));
    }
    ::close(fds[0]);
    if (!started)
        return std::nullopt;
    int status = 0;
    // The tool is killed only once the deadline has passed; otherwise waitpid blocks until it
    // exits. A non-zero exit or a signal gives nullopt even when output was collected.
    if (Clock::now() >= end)
        ::kill(pid, SIGKILL);
    if (waitpid(pid, &status, 0) != pid || decode(status) != 0)
        return std::nullopt;
    return out;
}

unsigned long waitForWindow(const std::string& title, int timeoutMs, unsigned long besides)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        // Each search is anchored for an exact title and limited to 2 s. The do-while runs at
        // least one search even when timeoutMs is 0.
        if (auto out = runTool({"xdotool", "search", "--name", "^" + escapeRegex(title) + "$"}, 2000)) {
            std::istringstream ids(*out);
            // Takes the first non-zero id other than besides, e.g. output "100\n200\n" with
            // besides 100 gives 200.
            for (unsigned long id = 0; ids >> id;)
                if (id != 0 && id != besides)
                    return id;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (Clock::now() < end);
    return 0;
}

std::string windowTitle(unsigned long window)
{
    // A failed call yields an empty title, and trailing newlines are stripped.
    std::string title = runTool({"xdotool", "getwindowname", std::to_string(window)}).value_or("");
    while (!title.empty() && title.back() == '\n')
        title.pop_back();
    return title;
}

bool sendKeys(unsigned long window, const std::vector<std::string>& keys)
{
    // No window manager runs on the server, so the focus is set directly and the keys typed
    // through XTEST (synthetic events sent to a window are ignored by many programs).
    // A window found by its name may not be mapped yet (the focus is then refused): wait for it.
    const auto end = Clock::now() + std::chrono::seconds(30);
    // --sync waits until the focus has actually moved; a refused focus is retried every 100 ms for
    // up to 30 s.
    while (!runTool({"xdotool", "windowfocus", "--sync", std::to_string(window)})) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Keys are sent 100 ms apart; the server runs with -r, so a held key is not repeated.
    std::vector<std::string> argv{"xdotool", "key", "--delay", "100"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return runTool(argv).has_value();
}

bool typeKeys(const std::vector<std::string>& keys)
{
    std::vector<std::string> argv{"xdotool", "key", "--delay", "100"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return runTool(argv).has_value();
}

bool windowExists(const std::string& title)
{
    const auto out = runTool({"xdotool", "search", "--name", "^" + escapeRegex(title) + "$"}, 2000);
    // Only the first id is parsed; an absent match fails runTool and gives false.
    return out && std::strtoul(out->c_str(), nullptr, 10) != 0;
}

std::optional<WindowBox> windowGeometry(unsigned long window)
{
    const auto out = runTool({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
    if (!out)
        return std::nullopt;
    WindowBox box;
    int found = 0;
    std::istringstream in(*out);
    // Reads KEY=VALUE lines, ignoring other keys, and returns a box only when all four coordinates
    // were assigned.
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        int* field = key == "X" ? &box.x : key == "Y" ? &box.y : key == "WIDTH" ? &box.width : key == "HEIGHT" ? &box.height : nullptr;
        if (field) {
            *field = value;
            ++found;
        }
    }
    return found == 4 ? std::optional<WindowBox>(box) : std::nullopt;
}

std::optional<std::pair<int, int>> windowSize(unsigned long window)
{
    const auto box = windowGeometry(window);
    // A zero or negative size is treated as unreadable.
    if (!box || box->width <= 0 || box->height <= 0)
        return std::nullopt;
    return std::make_pair(box->width, box->height);
}

bool click(unsigned long window, int x, int y, int button)
{
    // x and y are relative to the window, not the screen.
    return runTool({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y),
                    "click", std::to_string(button)})
        .has_value();
}

int visibleWindows(const std::string& windowClass)
{
    // xdotool answers 1 when nothing matches.
    const std::string out =
        runTool({"xdotool", "search", "--onlyvisible", "--class", "^" + escapeRegex(windowClass) + "$"}).value_or("");
    int count = 0;
    std::istringstream lines(out);
    // Counts one id per non-empty line; a failed search gives 0.
    for (std::string line; std::getline(lines, line);)
        count += !line.empty();
    return count;
}

bool restoreWindow(unsigned long window)
{
    // With a null display name, xcb_connect uses $DISPLAY. It returns a connection object even on
    // error, which still has to be disconnected.
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    bool ok = !xcb_connection_has_error(x);
    if (ok) {
        static constexpr char kName[] = "WM_STATE";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, sizeof kName - 1, kName), nullptr);
        ok = atom != nullptr;
        if (ok) {
            constexpr uint32_t kNormalState = 1;
            const uint32_t state[2] = {kNormalState, 0}; // no icon window
            // WM_STATE is written as two 32-bit values whose type is the WM_STATE atom itself;
            // checked requests make the server's refusal visible here.
            xcb_generic_error_t* error = xcb_request_check(
                x, xcb_change_property_checked(x, XCB_PROP_MODE_REPLACE, xcb_window_t(window), atom->atom,
                                               atom->atom, 32, 2, state));
            ok = error == nullptr;
            std::free(error);
            error = xcb_request_check(x, xcb_map_window_checked(x, xcb_window_t(window)));
            ok = ok && error == nullptr;
            std::free(error);
        }
        // xcb allocates replies and errors with malloc, so they are released with free.
        std::free(atom);
    }
    xcb_disconnect(x);
    return ok;
}

bool screenshot(const std::string& path)
{
    const char* display = std::getenv("DISPLAY");
    if (!display)
        return false;
    const std::string size = std::to_string(XvfbDisplay::kWidth) + "x" + std::to_string(XvfbDisplay::kHeight);
    // $DISPLAY is the x11grab input, and the grab size matches the Xvfb screen. -y overwrites an
    // existing file, and the capture may take up to 20 s.
    return runTool({"ffmpeg", "-v", "error", "-f", "x11grab", "-video_size", size, "-i", display, "-frames:v", "1",
                    "-y", path},
                   20000)
        .has_value();
}

} // namespace qle2e
