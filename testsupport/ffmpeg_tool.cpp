/*
 * Runs outside tools, chiefly ffmpeg and ffprobe, and turns their output into fixtures and
 * measurements. runTool spawns a process with three pipes and pumps them all in one poll loop;
 * toolAvailable, makeWithTool, the decoders and ffprobeStream all go through it. makeWithTool
 * keeps made files in a cache named by a hash of the arguments and the input. writeFixtureAvi
 * builds an ffmpeg command line from a FixtureSpec, hands it to makeWithTool, and may then patch
 * the AVI's rate fields. The PSNR helpers compare decoded BGRA pictures.
 */
#include "testsupport/ffmpeg_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>

#include "testsupport/tempfolder.h"

// Passed to posix_spawnp, so the tool inherits this process's environment.
extern char** environ;

namespace qltest {

namespace {

// O_CLOEXEC keeps both ends out of the tool, except where dup2 places them on descriptors 0, 1 and
// 2.
struct Pipe {
    int fd[2] = {-1, -1};
    bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void closeEnd(int i)
    {
        if (fd[i] >= 0)
            ::close(fd[i]);
        // Setting the end to -1 makes a second close harmless. The early returns and the
        // destructor both rely on this.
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
    // An empty argv or a failed pipe returns the result as default-constructed.
    if (argv.empty())
        return result;
    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open())
        return result;

    // The child gets the pipe ends as stdin, stdout and stderr. The originals close in the child
    // through O_CLOEXEC.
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
    // The parent closes the child's ends at once. Otherwise its own copies of the write ends would
    // keep the read ends from ever seeing end of file.
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);
    // A failed spawn returns the default result.
    if (rc != 0)
        return result;

    // Feed stdin and drain both outputs together so that no pipe fills up and blocks the tool.
    size_t written = 0;
    // With no input, the write end closes at once, so the tool sees end of file on stdin.
    if (input.empty()) {
        in.closeEnd(1);
    } else {
        // A tool that exits before reading all of its input must not kill the test with SIGPIPE.
        static const bool sigpipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);
        (void)sigpipeIgnored;
        ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
    }
    // The loop runs until stdout and stderr have both reached end of file or an error.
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
        // EINTR retries the poll. Any other failure leaves the loop, keeping what was read so far.
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        auto drain = [&](int index, Pipe& p, std::string& sink) {
            // POLLHUP and POLLERR also trigger a read, which returns 0 or fails, and the pipe is
            // then closed here.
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
            // The write end is non-blocking. A full pipe therefore returns EAGAIN instead of
            // stalling while the outputs still need draining.
            const ssize_t n = ::write(in.fd[1], input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            // The input closes after its last byte, or on a hard error such as EPIPE from a tool
            // that stopped reading.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                in.closeEnd(1);
        }
    }
    // Closes the input here too, in case both outputs ended before all the input was written.
    in.closeEnd(1);

    int status = 0;
    // Waits across signals. A tool ended by a signal gets exit code -1.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool toolAvailable(const char* name)
{
    // Asked before every media test; a start of the tool costs a good part of a second.
    static std::mutex lock;
    static std::map<std::string, bool> known;
    std::lock_guard guard(lock);
    // try_emplace enters the name before the tool runs, so each name starts the tool once per
    // process. Concurrent callers wait on the lock.
    const auto [at, added] = known.try_emplace(name, false);
    if (added)
        at->second = runTool({name, "-version"}).ok();
    return at->second;
}

bool toolsRequired()
{
    // Any value of CI, even an empty one, makes the tools required.
    return std::getenv("CI") != nullptr;
}

namespace {

// FNV-1a: stable across runs and builds, unlike std::hash.
uint64_t hashOf(const std::string& text)
{
    // The 64-bit FNV offset basis and prime. XORing each byte in before the multiply is what makes
    // this the 1a variant.
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string cacheFolder()
{
#ifdef QLTEST_TOOL_CACHE
    // A build can fix the cache folder with QLTEST_TOOL_CACHE.
    return QLTEST_TOOL_CACHE;
#else
    // Built into a test executable directly: the build tree's bin folder is beside the cache.
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // For /x/build/bin/test this gives /x/build/testcache/tool. An empty result switches the cache
    // off in makeWithTool.
    return ec ? std::string() : (exe.parent_path().parent_path() / "testcache" / "tool").string();
#endif
}

// The bytes alone, written in order: a card's file system refuses the modes a copy of the file
// system library sets.
bool copyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out)
        return false;
    std::vector<char> chunk(size_t(1) << 20);
    // The last read fails on a partial block, but gcount still counts its bytes, so the loop
    // writes that block too.
    while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0)
        out.write(chunk.data(), in.gcount());
    // Success needs the input read to its end rather than stopped by an error.
    return in.eof() && out.flush().good();
}

// Placeholders that makeWithTool replaces with its own files. The key is built before the
// replacement, so it stays the same whatever folder a test uses.
constexpr const char* kInputMark = "<input>";
constexpr const char* kOutputMark = "<output>";

// The argument vector with the marks replaced by real paths.
std::vector<std::string> withPaths(std::vector<std::string> argv, const std::string& input,
                                   const std::string& output)
{
    for (std::string& a : argv) {
        if (a == kInputMark)
            a = input;
        else if (a == kOutputMark)
            a = output;
    }
    return argv;
}

} // namespace

ToolResult makeWithTool(const std::vector<std::string>& argv, const std::string& path, const std::string& input)
{
    std::string key;
    // The NUL after each argument keeps {"ab", "c"} and {"a", "bc"} from giving the same key.
    for (const std::string& a : argv)
        key.append(a).push_back('\0');
    key.append(input);
    const std::string folder = cacheFolder();
    std::string cached;
    if (!folder.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hashOf(key)));
        cached = folder + "/" + name + std::filesystem::path(path).extension().string();
        // A cache hit copies the file and returns exit code 0 with no output, without running the
        // tool.
        if (std::filesystem::exists(cached) && copyFile(cached, path))
            return {0, {}, {}};
    }
    // The tool writes in a folder of its own and the whole file is copied to path: a target file
    // system that loses writes going back into a file (fusefat) would otherwise keep, and the cache
    // take, a file whose headers the tool patched after its data.
    const TempFolder work("qltool");
    // The made file keeps the extension of path, since ffmpeg picks the output format from it.
    const std::string made = work.file("made" + std::filesystem::path(path).extension().string());
    const std::string inputPath = work.file("input");
    // The input file is written only when there is input. Without input, an <input> mark still
    // becomes this path.
    if (!input.empty()) {
        std::ofstream raw(inputPath, std::ios::binary | std::ios::trunc);
        raw.write(input.data(), static_cast<std::streamsize>(input.size()));
        if (!raw.flush())
            return {};
    }
    ToolResult r = runTool(withPaths(argv, inputPath, made));
    if (!r.ok())
        return r;
    if (!copyFile(made, path)) {
        r.exitCode = -1;
        r.err += "the made file cannot be copied to " + path;
        return r;
    }
    // With no cache folder, the made file is not kept.
    if (cached.empty())
        return r;
    // Another test process may make the same file at the same time: each writes a name of its
    // own and the rename puts a complete file in place.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    static std::atomic<unsigned> counter{0};
    // The PID plus a per-process counter keeps the temporary name apart across processes and
    // threads.
    const std::string temporary = cached + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    // If the rename fails, the temporary file is removed. The tool's result is returned either
    // way, so a failed cache store does not fail the fixture.
    if (copyFile(made, temporary) && std::rename(temporary.c_str(), cached.c_str()) != 0)
        std::remove(temporary.c_str());
    return r;
}

ToolResult writeFixtureAvi(const std::string& path, const FixtureSpec& desc)
{
    std::string input;
    // All pictures go into one rawvideo input, written to the <input> file by makeWithTool.
    for (int n = 0; n < desc.frames; ++n) {
        const auto frame = numberedFrameBgr24(desc.width, desc.height, n);
        input.append(reinterpret_cast<const char*>(frame.data()), frame.size());
    }
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo",
                                     "-pix_fmt", "bgr24", "-s",
                                     std::to_string(desc.width) + "x" + std::to_string(desc.height),
                                     "-framerate", desc.rate, "-i", kInputMark};
    // The counting source puts n mod 32768 on the first channel and n / 32768 on the second, so
    // each sample's position can be read back. -shortest ends the sound with the video.
    if (desc.withPcm) {
        // k / 32768 converts to the 16-bit value k exactly.
        const char* source = desc.countingPcm
                                 ? "aevalsrc=exprs=mod(n\\,32768)/32768|floor(n/32768)/32768:sample_rate=48000"
                                 : "sine=frequency=440:sample_rate=48000";
        argv.insert(argv.end(), {"-f", "lavfi", "-i", source, "-ac", "2", "-c:a", desc.pcmCodec, "-shortest"});
    }
    // Input 0 is mapped once, then once more for each moreVideo entry. The sound, if any, is
    // mapped last.
    argv.insert(argv.end(), {"-map", "0:v"});
    for (size_t i = 0; i < desc.moreVideo.size(); ++i)
        argv.insert(argv.end(), {"-map", "0:v"});
    if (desc.withPcm)
        argv.insert(argv.end(), {"-map", "1:a"});
    argv.insert(argv.end(), {"-c:v", desc.codec});
    if (!desc.pixFmt.empty())
        argv.insert(argv.end(), {"-pix_fmt", desc.pixFmt});
    for (size_t i = 0; i < desc.moreVideo.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        // Extra streams are numbered from 1. Stream 0 takes desc.codec and desc.pixFmt, which
        // apply to every video stream unless an indexed option overrides them.
        argv.insert(argv.end(), {"-c:v:" + n, desc.moreVideo[i].codec});
        if (!desc.moreVideo[i].pixFmt.empty())
            argv.insert(argv.end(), {"-pix_fmt:v:" + n, desc.moreVideo[i].pixFmt});
    }
    if (!desc.codecTag.empty())
        argv.insert(argv.end(), {"-tag:v", desc.codecTag});
    if (!desc.droppedFrames.empty()) {
        std::string keep = "select=not(";
        for (size_t i = 0; i < desc.droppedFrames.size(); ++i)
            keep += (i ? "+eq(n\\," : "eq(n\\,") + std::to_string(desc.droppedFrames[i]) + ")";
        argv.insert(argv.end(), {"-vf", keep + ")", "-fps_mode", "passthrough"});
    }
    argv.insert(argv.end(), desc.extraArgs.begin(), desc.extraArgs.end());
    argv.push_back(kOutputMark);
    // Without a header rate, the file goes straight to path through the cache.
    if (desc.headerRate <= 0)
        return makeWithTool(argv, path, input);
    // Patched off the target's file system and copied there whole, as makeWithTool does.
    const TempFolder work("qltool");
    const std::string patched = work.file("patched.avi");
    // The cache holds the unpatched file, so the key does not depend on the header rate.
    ToolResult made = makeWithTool(argv, patched, input);
    if (made.ok() && !patchAviVideoRate(patched, desc.headerRate, desc.headerScale)) {
        made.exitCode = -1;
        made.err += "no video stream header to set the rate in";
    }
    if (made.ok() && !copyFile(patched, path)) {
        made.exitCode = -1;
        made.err += "the patched file cannot be copied to " + path;
    }
    return made;
}

bool patchAviVideoRate(const std::string& path, int rate, int scale)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // Only the first 64 KiB are searched for headers.
    std::string head(64 * 1024, '\0');
    file.read(head.data(), std::streamsize(head.size()));
    head.resize(size_t(file.gcount()));
    // clear resets the end-of-file state that a short file sets, so the writes after the read can
    // go through.
    file.clear();
    const auto put32 = [&file](size_t at, uint32_t v) {
        const char le[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        file.seekp(std::streamoff(at));
        file.write(le, 4);
    };
    bool any = false;
    // strh: fccType "vids" ... dwScale at 20, dwRate at 24 of its data.
    for (size_t at = head.find("strh"); at != std::string::npos && at + 36 <= head.size();
         at = head.find("strh", at + 1)) {
        // at + 8 skips the id and size to fccType. The loop bound keeps dwRate's four bytes inside
        // what was read.
        if (head.compare(at + 8, 4, "vids") != 0)
            continue;
        put32(at + 8 + 20, uint32_t(scale));
        put32(at + 8 + 24, uint32_t(rate));
        any = true;
    }
    const size_t avih = head.find("avih");
    // The first avih field is 1,000,000 × scale / rate in integer arithmetic. For example, scale
    // 1001 and rate 30000 give 33366.
    if (any && avih != std::string::npos)
        put32(avih + 8, uint32_t(int64_t(1000000) * scale / rate));
    // Also false when the file did not open, since nothing is read and no strh is found.
    return any && bool(file);
}

std::vector<OutsideAvi> outsideAvis()
{
    const auto fixtureOf = [](const char* codec, const char* pixFmt, int width, int height, int frames,
                              const char* pcm) {
        FixtureSpec s;
        s.codec = codec;
        s.pixFmt = pixFmt;
        s.width = width;
        s.height = height;
        s.frames = frames;
        s.withPcm = true;
        s.pcmCodec = pcm;
        // mjpeg fixtures get a fixed quality of 3.
        if (std::string(codec) == "mjpeg")
            s.extraArgs = {"-q:v", "3"};
        return s;
    };
    return {{"Mjpeg420W322", fixtureOf("mjpeg", "yuvj420p", 322, 48, 6, "pcm_s16le")},
            {"Mjpeg422W328", fixtureOf("mjpeg", "yuvj422p", 328, 40, 6, "pcm_s24le")},
            {"HuffyuvYuvW1000", fixtureOf("huffyuv", "yuv422p", 1000, 24, 6, "pcm_u8")},
            {"Mjpeg1080p", fixtureOf("mjpeg", "yuvj422p", 1920, 1080, 3, "pcm_s16le")}};
}

double psnrBgra(const uint8_t* a, const uint8_t* b, int width, int height, int x0, int x1)
{
    double squares = 0;
    int64_t count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = x0; x < x1; ++x) {
            // x0 to x1 selects a band of columns over all rows. Only the three colour bytes of
            // each BGRA pixel count; alpha is skipped.
            const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
            for (int c = 0; c < 3; ++c) {
                const double d = double(a[at + c]) - double(b[at + c]);
                squares += d * d;
                ++count;
            }
        }
    }
    // Identical pictures or an empty band give infinity rather than a division by zero.
    if (count == 0 || squares == 0)
        return std::numeric_limits<double>::infinity();
    // The mean squared error is squares / count. An error of 1 in every channel gives 10 ·
    // log10(65025) ≈ 48.1 dB.
    return 10 * std::log10(255.0 * 255.0 * double(count) / squares);
}

double psnrBgraWithEdges(const uint8_t* a, const uint8_t* b, int width, int height)
{
    // Takes the worst of the whole picture, its first 8 columns and its last 16 columns, so a
    // defect at an edge is not averaged away.
    return std::min({psnrBgra(a, b, width, height, 0, width), psnrBgra(a, b, width, height, 0, std::min(8, width)),
                     psnrBgra(a, b, width, height, std::max(0, width - 16), width)});
}

double worstPsnrOfCrop(const std::string& source, int sourceWidth, int sourceHeight, const std::string& out, int x,
                       int y, int width, int height, int first, int count)
{
    const auto whole = ffmpegDecodeFramesBgra(source, sourceWidth, sourceHeight);
    const auto got = ffmpegDecodeFramesBgra(out, width, height);
    // Returns -1 when either decode fails, when out does not have exactly count frames, or when
    // the source ends before first + count.
    if (!whole || !got || int(got->size()) != count || int(whole->size()) < first + count)
        return -1;
    double worst = std::numeric_limits<double>::infinity();
    std::vector<uint8_t> cut(size_t(width) * size_t(height) * 4);
    for (int n = 0; n < count; ++n) {
        const std::vector<uint8_t>& picture = (*whole)[size_t(first + n)];
        // Copies the crop row by row into a tight buffer. x + width and y + height must lie inside
        // the source picture.
        for (int row = 0; row < height; ++row)
            std::copy_n(&picture[(size_t(y + row) * size_t(sourceWidth) + size_t(x)) * 4], size_t(width) * 4,
                        &cut[size_t(row) * size_t(width) * 4]);
        worst = std::min(worst, psnrBgraWithEdges((*got)[size_t(n)].data(), cut.data(), width, height));
    }
    return worst;
}

std::optional<std::vector<std::vector<uint8_t>>> ffmpegDecodeFramesBgra(const std::string& path, int width,
                                                                        int height, const std::string& swsFlags)
{
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin"};
    if (!swsFlags.empty())
        argv.insert(argv.end(), {"-sws_flags", swsFlags});
    argv.insert(argv.end(), {"-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo",
                             "-pix_fmt", "bgra", "pipe:1"});
    ToolResult r = runTool(argv);
    const size_t frameBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // The output must split evenly into frames of width × height × 4 bytes. A wrong width, for
    // instance, gives nullopt.
    if (!r.ok() || frameBytes == 0 || r.out.empty() || r.out.size() % frameBytes != 0)
        return std::nullopt;
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at < r.out.size(); at += frameBytes)
        frames.emplace_back(r.out.begin() + static_cast<ptrdiff_t>(at),
                            r.out.begin() + static_cast<ptrdiff_t>(at + frameBytes));
    return frames;
}

std::optional<std::vector<uint8_t>> ffmpegDecodeFrameBgra(const std::string& path, int n,
                                                          int width, int height,
                                                          const std::string& swsFlags)
{
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin"};
    if (!swsFlags.empty())
        argv.insert(argv.end(), {"-sws_flags", swsFlags});
    // select keeps only frame n, passthrough stops frame duplication, and -frames:v 1 ends the run
    // after that frame.
    argv.insert(argv.end(), {"-i", path, "-map", "0:v:0", "-vf",
                             "select=eq(n\\," + std::to_string(n) + ")", "-fps_mode",
                             "passthrough", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                             "bgra", "pipe:1"});
    ToolResult r = runTool(argv);
    const size_t expected = static_cast<size_t>(width) * height * 4;
    // A frame number past the end gives no output, and so nullopt.
    if (!r.ok() || r.out.size() != expected)
        return std::nullopt;
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

std::string ffprobeStream(const std::string& path, const std::string& selector)
{
    // -count_frames makes ffprobe decode the whole stream to count its frames.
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
        // rfind at position 0 works as a starts-with test, and the first matching line wins.
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    }
    return {};
}

}  // namespace qltest
