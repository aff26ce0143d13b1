#pragma once
// The end-to-end harness's processes: an Xvfb server of its own (a free display number chosen by
// the server), the viewer started in the background, and the X tools run to completion. Every
// process is started with an argument vector, never through a shell, and ended by its own id.
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qle2e {

// A started process; the destructor kills and reaps it when it is still running.
class Child {
public:
    Child() = default;
    // Starts argv[0] (a path) with the current environment; false when it could not start.
    // keepFd, when not negative, is handed to the child as descriptor 3; errPath, when not empty,
    // is the file its standard error is written to.
    bool start(const std::vector<std::string>& argv, int keepFd = -1, const std::string& errPath = {});
    // Starts argv[0] in a mount namespace of its own where folder is mounted read-only (as an
    // archive disk or a share mounted so), whoever runs it; a child that cannot make that mount
    // ends with kNoReadOnlyMount before argv runs.
    static constexpr int kNoReadOnlyMount = 125;
    bool startWithReadOnlyFolder(const std::vector<std::string>& argv, const std::string& folder);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running();
    // The exit status once it ended within timeoutMs (a signal gives 128 + its number).
    std::optional<int> wait(int timeoutMs);
    void kill();
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

class XvfbDisplay {
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 1024;

    // Starts the server and waits for it to name its display (":N"); empty name on failure.
    XvfbDisplay();
    const std::string& name() const { return m_name; }
    // Ends the server now, as a dropped session does to its clients.
    void kill() { m_server.kill(); }

private:
    Child m_server;
    std::string m_name;
};

// Runs a tool to its end with a time-out; its standard output, or nullopt when it failed.
std::optional<std::string> runTool(const std::vector<std::string>& argv, int timeoutMs = 10000);

// The first window on the current $DISPLAY whose title is exactly `title` (other than `besides`),
// waited for up to timeoutMs; 0 when none appeared.
unsigned long waitForWindow(const std::string& title, int timeoutMs, unsigned long besides = 0);
std::string windowTitle(unsigned long window);
// Gives the window the input focus and types the keys (xdotool names, e.g. "ctrl+w").
bool sendKeys(unsigned long window, const std::vector<std::string>& keys);
// Types the keys into whatever holds the keyboard now (an open pop-up menu, a dialog).
bool typeKeys(const std::vector<std::string>& keys);
struct WindowBox {
    int x = 0, y = 0, width = 0, height = 0;
};
// Where the window is on the screen and its size; nullopt when it cannot be read.
std::optional<WindowBox> windowGeometry(unsigned long window);
// The window's width and height; nullopt when it cannot be read.
std::optional<std::pair<int, int>> windowSize(unsigned long window);
// Moves the pointer to (x, y) of the window and clicks button (1 left, 3 right).
bool click(unsigned long window, int x, int y, int button);
// How many windows of the X class are mapped now (a program's pop-up menus count as windows).
int visibleWindows(const std::string& windowClass);
// Whether a window titled exactly `title` exists now.
bool windowExists(const std::string& title);
// Restores a minimised window as a window manager does when the user asks for it (the session
// runs none): its WM_STATE becomes NormalState and it is mapped. False when the X server refused.
bool restoreWindow(unsigned long window);
// Grabs the whole screen of the current $DISPLAY into path (PNG); false on failure.
bool screenshot(const std::string& path);

} // namespace qle2e
