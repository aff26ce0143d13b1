#pragma once
// Timing helpers of the benchmarks that time a tool (dd, ffmpeg) as their reference.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace bench {

inline double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs a program with an argument vector (no shell); its time in seconds, or -1 on failure.
// Spawned, not forked: a fork marks every page of this (large) process copy-on-write, and the
// next write to each of them would be billed to whatever the benchmark times next.
inline double runTimed(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    const double elapsed = seconds(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

// The whole run of the ffmpeg tool decoding a file's first picture, in seconds; -1 on failure.
inline double ffmpegFirstFrame(const std::string& path)
{
    return runTimed({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-frames:v", "1", "-f", "null", "-"});
}

// Evicts a file's cached pages so that the next read comes from the device.
inline void evict(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace bench
