#pragma once
// The running process as another process, on this machine or another one sharing a folder, can
// tell it: its host, the boot of that host, its pid and when it started. Records of who works on
// a shared folder (a save's journal, a temporary movie) carry it, so that what a process left is
// taken for abandoned only when that is proven.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/export.h"

namespace ql {

struct ProcessMark {
    std::string host;
    std::string boot; // the kernel's boot id: another one means the machine has started again
    int64_t pid = 0;
    uint64_t start = 0; // clock ticks after boot (/proc stat)
};

// This process (a forked child is another process, and may run under another host name).
QLP_API ProcessMark currentProcessMark();
// The start time of a running process; nullopt when the pid runs nothing (a zombie counts as gone).
QLP_API std::optional<uint64_t> processStartTime(int64_t pid);
// Whether mark's process has provably ended: it ran on this host, and this host has started again
// since, or its pid runs no process or another one. Another host's process is never provably gone
// from here (locks on a share bind the processes of one client only).
QLP_API bool processGone(const ProcessMark& mark);

} // namespace ql
