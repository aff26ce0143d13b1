#include "testsupport/ffmpeg_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qltest {

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void closeEnd(int i)
    {
        if (fd[i] >= 0)
            ::close(fd[i]);
        fd[i] = -1;
    }
    ~Pipe()
    {
        closeEnd(0);
        closeEnd(1);
    }
};

}  // namespace

ToolResult runTool(const std::vector<std::string>& argv, const std::string& input)
{
    ToolResult result;
    if (argv.empty())
        return result;
    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open())
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);

    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);
    if (rc != 0)
        return result;

    // Feed stdin and drain both outputs together so that no pipe fills up and blocks the tool.
    size_t written = 0;
    if (input.empty()) {
        in.closeEnd(1);
    } else {
        // A tool that exits before reading all of its input must not kill the test with SIGPIPE.
        static const bool sigpipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);
        (void)sigpipeIgnored;
        ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
    }
    char buffer[65536];
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        pollfd fds[3];
        int count = 0;
        int outIndex = -1, errIndex = -1, inIndex = -1;
        if (out.fd[0] >= 0) {
            outIndex = count;
            fds[count++] = {out.fd[0], POLLIN, 0};
        }
        if (err.fd[0] >= 0) {
            errIndex = count;
            fds[count++] = {err.fd[0], POLLIN, 0};
        }
        if (in.fd[1] >= 0) {
            inIndex = count;
            fds[count++] = {in.fd[1], POLLOUT, 0};
        }
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        auto drain = [&](int index, Pipe& p, std::string& sink) {
            if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR)))
                return;
            const ssize_t n = ::read(p.fd[0], buffer, sizeof buffer);
            if (n > 0)
                sink.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                p.closeEnd(0);
        };
        drain(outIndex, out, result.out);
        drain(errIndex, err, result.err);
        if (inIndex >= 0 && (fds[inIndex].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(in.fd[1], input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                in.closeEnd(1);
        }
    }
    in.closeEnd(1);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool toolAvailable(const char* name)
{
    return runTool({name, "-version"}).ok();
}

std::vector<uint8_t> numberedFrameBgr24(int width, int height, int n)
{
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &frame[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
            p[1] = static_cast<uint8_t>(64 + y * 127 / (height > 1 ? height - 1 : 1));
            p[2] = static_cast<uint8_t>((n * 23 + x + y) & 0xFF);
            if (y < 8 && x < 64) {
                const uint8_t v = (n >> (x / 8)) & 1 ? 255 : 0;
                p[0] = p[1] = p[2] = v;
            }
        }
    }
    return frame;
}

int readFrameNumber(const uint8_t* pixels, int width, int height, int bytesPerPixel, int stride,
                    bool bottomUp)
{
    if (width < 64 || height < 8)
        return -1;
    int n = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const int x = bit * 8 + 4;
        const int y = 4;
        const int row = bottomUp ? height - 1 - y : y;
        const uint8_t* p = pixels + static_cast<ptrdiff_t>(row) * stride + x * bytesPerPixel;
        if (p[1] > 128)
            n |= 1 << bit;
    }
    return n;
}

ToolResult writeFixtureAvi(const std::string& path, const FixtureSpec& desc)
{
    const std::string rawPath = path + ".input.bgr";
    {
        std::ofstream raw(rawPath, std::ios::binary | std::ios::trunc);
        for (int n = 0; n < desc.frames; ++n) {
            const auto frame = numberedFrameBgr24(desc.width, desc.height, n);
            raw.write(reinterpret_cast<const char*>(frame.data()),
                      static_cast<std::streamsize>(frame.size()));
        }
        if (!raw)
            return {};
    }
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo",
                                     "-pix_fmt", "bgr24", "-s",
                                     std::to_string(desc.width) + "x" + std::to_string(desc.height),
                                     "-framerate", desc.rate, "-i", rawPath};
    if (desc.withPcm) {
        argv.insert(argv.end(), {"-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=48000", "-ac", "2",
                                 "-c:a", "pcm_s16le", "-shortest"});
    }
    argv.insert(argv.end(), {"-map", "0:v"});
    if (desc.withPcm)
        argv.insert(argv.end(), {"-map", "1:a"});
    argv.insert(argv.end(), {"-c:v", desc.codec});
    if (!desc.pixFmt.empty())
        argv.insert(argv.end(), {"-pix_fmt", desc.pixFmt});
    if (!desc.codecTag.empty())
        argv.insert(argv.end(), {"-tag:v", desc.codecTag});
    argv.insert(argv.end(), desc.extraArgs.begin(), desc.extraArgs.end());
    argv.push_back(path);
    ToolResult r = runTool(argv);
    std::remove(rawPath.c_str());
    return r;
}

std::optional<std::vector<uint8_t>> ffmpegDecodeFrameBgra(const std::string& path, int n,
                                                          int width, int height,
                                                          const std::string& swsFlags)
{
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin"};
    if (!swsFlags.empty())
        argv.insert(argv.end(), {"-sws_flags", swsFlags});
    argv.insert(argv.end(), {"-i", path, "-map", "0:v:0", "-vf",
                             "select=eq(n\\," + std::to_string(n) + ")", "-fps_mode",
                             "passthrough", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                             "bgra", "pipe:1"});
    ToolResult r = runTool(argv);
    const size_t expected = static_cast<size_t>(width) * height * 4;
    if (!r.ok() || r.out.size() != expected)
        return std::nullopt;
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

std::string ffprobeStream(const std::string& path, const std::string& selector)
{
    ToolResult r = runTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams",
                            selector, "-show_streams", "-of", "default=noprint_wrappers=1",
                            path});
    return r.ok() ? r.out : std::string();
}

std::string probeValue(const std::string& probeText, const std::string& key)
{
    std::istringstream lines(probeText);
    std::string line;
    const std::string prefix = key + "=";
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    }
    return {};
}

}  // namespace qltest
