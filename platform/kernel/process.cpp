/*
 * Builds and checks a mark that tells this process apart from any other, read from the host name,
 * the kernel boot id and /proc. markNow fills in the host, boot id, pid and start ticks.
 * currentProcessMark keeps one mark for the process in a static that is never destroyed.
 * processGone compares a stored mark with the current one, and only when both share a host does it
 * read the stored pid's start time again.
 */
#include "platform/kernel/process.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "platform/base/neverdestroyed.h"
#include "platform/kernel/files.h"

namespace ql {

namespace {

std::string readSmallFile(const std::string& path)
{
    std::string text;
    // A failed read gives an empty string, so an unreadable boot id or stat file yields "" or
    // nullopt further on.
    if (FAILED(readWholeFile(path, 1u << 20, text)))
        return {};
    return text;
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

ProcessMark markNow()
{
    ProcessMark mark;
    char host[256] = {};
    // The buffer is zeroed and one byte is held back, so the name stays terminated even when
    // truncated.
    if (::gethostname(host, sizeof host - 1) == 0)
        mark.host = host;
    mark.boot = trimmed(readSmallFile("/proc/sys/kernel/random/boot_id"));
    mark.pid = ::getpid();
    // A start time that cannot be read is stored as 0.
    mark.start = processStartTime(mark.pid).value_or(0);
    return mark;
}

} // namespace

std::optional<uint64_t> processStartTime(int64_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    const std::string text = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name may hold spaces and parentheses: fields are counted after the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(text).substr(close + 1);
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        // The last field has no trailing space, so npos is clamped to the rest's size.
        const size_t end = std::min(rest.find(' '), rest.size());
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    // fields[0] is the state (field 3), fields[19] the start time (field 22).
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return std::nullopt;
    uint64_t start = 0;
    const auto [end, ec] = std::from_chars(fields[19].data(), fields[19].data() + fields[19].size(), start);
    // The whole field must be digits, so "123x" is refused rather than read as 123.
    if (ec != std::errc() || end != fields[19].data() + fields[19].size())
        return std::nullopt;
    return start;
}

ProcessMark currentProcessMark()
{
    static const NeverDestroyed<ProcessMark> mark(markNow());
    // After a fork the cached pid no longer matches, so the child builds a fresh mark each time
    // instead of reporting its parent.
    return mark->pid == ::getpid() ? *mark : markNow();
}

bool processGone(const ProcessMark& mark)
{
    const ProcessMark me = currentProcessMark();
    if (mark.host != me.host)
        return false;
    // Host names match but boot ids differ, so every process of that boot has ended.
    if (mark.boot != me.boot)
        return true;
    const auto start = processStartTime(mark.pid);
    // The pid is gone, a zombie, or reused by a process with another start tick.
    return !start || *start != mark.start;
}

} // namespace ql
