// The journal of a folder transaction, its owner, the commit lock and the roll forward.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>

#include "platform/kernel/files_internal.h"
#include "platform/kernel/transaction_internal.h"

namespace ql::txn {

namespace {

constexpr std::string_view kMagic = "qlsave-journal 1";

HRESULT lastError()
{
    const int err = errno;
    return err == 0 ? E_FAIL : hresultFromErrno(err);
}

// Names may hold any byte but '/' and NUL: line ends and the escape itself are escaped.
std::string escape(std::string_view text)
{
    if (text.find_first_of("%\n\r") == std::string_view::npos)
        return std::string(text);
    std::string out;
    for (char c : text) {
        if (c == '%')
            out += "%25";
        else if (c == '\n')
            out += "%0A";
        else if (c == '\r')
            out += "%0D";
        else
            out += c;
    }
    return out;
}

std::optional<std::string> unescape(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (text.size() - i < 3)
            return std::nullopt;
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        if (ec != std::errc() || end != text.data() + i + 3)
            return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

template <typename T>
bool parseNumber(std::string_view text, T& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

std::string readSmallFile(const std::string& path)
{
    std::string text;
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

std::mutex g_liveMutex;
std::set<std::string>& liveSet()
{
    static std::set<std::string> live;
    return live;
}

} // namespace

std::string join(const std::string& folder, std::string_view name)
{
    std::string out = folder.empty() ? std::string(".") : folder;
    if (out.back() != '/')
        out += '/';
    out += name;
    return out;
}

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
        const size_t end = std::min(rest.find(' '), rest.size());
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    // fields[0] is the state (field 3), fields[19] the start time (field 22).
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return std::nullopt;
    uint64_t start = 0;
    if (!parseNumber(fields[19], start))
        return std::nullopt;
    return start;
}

Owner currentOwner()
{
    static const Owner owner = [] {
        Owner made;
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0)
            made.host = host;
        made.boot = trimmed(readSmallFile("/proc/sys/kernel/random/boot_id"));
        made.pid = ::getpid();
        made.start = processStartTime(made.pid).value_or(0);
        return made;
    }();
    // A forked child is another owner.
    if (owner.pid != ::getpid()) {
        Owner child = owner;
        child.pid = ::getpid();
        child.start = processStartTime(child.pid).value_or(0);
        return child;
    }
    return owner;
}

std::string encodeJournal(const Journal& journal)
{
    std::string out(kMagic);
    out += journal.state == Journal::State::staging ? "\nstate staging" : "\nstate committing";
    out += "\nhost " + escape(journal.owner.host);
    out += "\nboot " + escape(journal.owner.boot);
    out += "\npid " + std::to_string(journal.owner.pid);
    out += "\nstart " + std::to_string(journal.owner.start);
    for (const Journal::Move& move : journal.moves) {
        if (move.from.empty()) {
            out += (move.replaces ? "\nmove replace " : "\nmove new ") + escape(move.name);
            continue;
        }
        // Names hold no '/': it parts the two.
        out += (move.replaces ? "\nrename replace " : "\nrename new ") + std::to_string(move.identity.device) + " " +
               std::to_string(move.identity.inode) + " " + escape(move.from) + "/" + escape(move.name);
    }
    for (const Journal::Removal& removal : journal.removals) {
        out += "\nremove " + std::to_string(removal.identity.device) + " " + std::to_string(removal.identity.inode) +
               " " + escape(removal.path);
    }
    out += "\nend\n";
    return out;
}

std::optional<Journal> decodeJournal(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt; // every line ends, "end" included
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (lines.size() < 7 || lines.front() != kMagic || lines.back() != "end")
        return std::nullopt;
    Journal journal;
    auto value = [](std::string_view line, std::string_view key) -> std::optional<std::string_view> {
        if (line.size() < key.size() + 1 || line.substr(0, key.size()) != key || line[key.size()] != ' ')
            return std::nullopt;
        return line.substr(key.size() + 1);
    };
    const auto state = value(lines[1], "state");
    const auto host = value(lines[2], "host");
    const auto boot = value(lines[3], "boot");
    const auto pid = value(lines[4], "pid");
    const auto start = value(lines[5], "start");
    if (!state || !host || !boot || !pid || !start || !parseNumber(*pid, journal.owner.pid) ||
        !parseNumber(*start, journal.owner.start))
        return std::nullopt;
    if (*state == "staging")
        journal.state = Journal::State::staging;
    else if (*state == "committing")
        journal.state = Journal::State::committing;
    else
        return std::nullopt;
    const auto hostText = unescape(*host);
    const auto bootText = unescape(*boot);
    if (!hostText || !bootText)
        return std::nullopt;
    journal.owner.host = *hostText;
    journal.owner.boot = *bootText;
    for (size_t i = 6; i + 1 < lines.size(); ++i) {
        if (const auto move = value(lines[i], "move")) {
            const bool replaces = move->starts_with("replace ");
            if (!replaces && !move->starts_with("new "))
                return std::nullopt;
            const auto name = unescape(move->substr(replaces ? 8 : 4));
            if (!name || name->empty() || name->find('/') != std::string::npos)
                return std::nullopt;
            journal.moves.push_back({*name, replaces, {}, {}});
        } else if (const auto rename = value(lines[i], "rename")) {
            // rename new|replace <device> <inode> <from>/<name>
            const bool replaces = rename->starts_with("replace ");
            if (!replaces && !rename->starts_with("new "))
                return std::nullopt;
            const std::string_view rest = rename->substr(replaces ? 8 : 4);
            const size_t space1 = rest.find(' ');
            const size_t space2 = space1 == std::string_view::npos ? space1 : rest.find(' ', space1 + 1);
            const size_t slash = space2 == std::string_view::npos ? space2 : rest.find('/', space2 + 1);
            if (slash == std::string_view::npos)
                return std::nullopt;
            Journal::Move made;
            made.replaces = replaces;
            const auto from = unescape(rest.substr(space2 + 1, slash - space2 - 1));
            const auto name = unescape(rest.substr(slash + 1));
            if (!from || !name || from->empty() || name->empty() || name->find('/') != std::string::npos ||
                !parseNumber(rest.substr(0, space1), made.identity.device) ||
                !parseNumber(rest.substr(space1 + 1, space2 - space1 - 1), made.identity.inode))
                return std::nullopt;
            made.from = *from;
            made.name = *name;
            journal.moves.push_back(std::move(made));
        } else if (const auto removal = value(lines[i], "remove")) {
            const size_t space1 = removal->find(' ');
            const size_t space2 = space1 == std::string_view::npos ? space1 : removal->find(' ', space1 + 1);
            if (space2 == std::string_view::npos)
                return std::nullopt;
            Journal::Removal made;
            const auto path = unescape(removal->substr(space2 + 1));
            if (!path || path->empty() || !parseNumber(removal->substr(0, space1), made.identity.device) ||
                !parseNumber(removal->substr(space1 + 1, space2 - space1 - 1), made.identity.inode))
                return std::nullopt;
            made.path = *path;
            journal.removals.push_back(std::move(made));
        } else {
            return std::nullopt;
        }
    }
    return journal;
}

HRESULT writeJournal(const std::string& staging, const Journal& journal)
{
    const std::string text = encodeJournal(journal);
    const std::string fresh = join(staging, kJournalNewName);
    ::unlink(fresh.c_str());
    File file;
    HRESULT hr = file.open(fresh, File::readWrite | File::exclusive);
    if (SUCCEEDED(hr))
        hr = file.writeAt(text.data(), text.size(), 0);
    if (SUCCEEDED(hr))
        hr = file.sync();
    if (SUCCEEDED(hr))
        hr = file.close();
    if (SUCCEEDED(hr))
        hr = renameFile(fresh, join(staging, kJournalName), true);
    if (FAILED(hr)) {
        const int err = errno;
        ::unlink(fresh.c_str());
        errno = err;
        return hr;
    }
    syncFolder(staging);
    return S_OK;
}

CommitLock::CommitLock(const std::string& folder) : m_path(join(folder, kCommitLockName))
{
    // Commits are a few renames; a holder that keeps it longer is stuck, and the commit's own
    // checks still keep others' files safe without it.
    constexpr int kWaitMs = 30000;
    if (!m_lock.lockCreating(m_path, kWaitMs) && errno != ENOLCK)
        m_path.clear();
}

CommitLock::~CommitLock()
{
    // Removed while held, so that nothing of ours stays; a waiter then finds the file gone and
    // makes a new one. Where locks are missing, the file is removed as well.
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    m_lock.unlock();
}

HRESULT rollForward(const std::string& folder, const StagingAt& staging, const Journal& journal)
{
    const int from = staging.stagingFd;
    const int to = staging.folderFd;
    for (const Journal::Move& move : journal.moves) {
        const char* name = move.name.c_str();
        struct stat staged {}, final {};
        if (!move.from.empty()) {
            // The folder's own file, renamed only while it is still the one recorded.
            if (::fstatat(to, move.from.c_str(), &staged, AT_SYMLINK_NOFOLLOW) != 0 ||
                fileio::identityOf(staged) != move.identity)
                continue;
            if (FAILED(moveEntry(to, move.from, to, move.name, move.replaces)) && errno != EEXIST)
                return lastError();
            reachWritePoint();
            continue;
        }
        if (::fstatat(from, name, &staged, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // moved in before the stop
        // Writers stage files only: anything else was not put there by a transaction.
        if (!S_ISREG(staged.st_mode)) {
            errno = EINVAL;
            return lastError();
        }
        if (::fstatat(to, name, &final, AT_SYMLINK_NOFOLLOW) == 0 && final.st_dev == staged.st_dev &&
            final.st_ino == staged.st_ino) {
            ::unlinkat(from, name, 0);
            continue;
        }
        if (FAILED(moveIn(from, to, move.name, move.replaces))) {
            // A free name that another writer has taken since keeps that writer's file.
            if (errno != EEXIST)
                return lastError();
            ::unlinkat(from, name, 0);
        }
        reachWritePoint();
    }
    return finishCommit(folder, staging, journal);
}

HRESULT finishCommit(const std::string& folder, const StagingAt& staging, const Journal& journal)
{
    const std::string base = absolutePath(folder);
    bool syncBase = false;
    std::set<std::string> others;
    for (const Journal::Removal& removal : journal.removals) {
        // The old names in the folder itself are looked at and removed through its descriptor.
        const std::string_view name = nameIn(base, removal.path);
        const std::string entry(name);
        struct stat st {};
        const bool found = name.empty() ? ::lstat(removal.path.c_str(), &st) == 0
                                        : ::fstatat(staging.folderFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!found || fileio::identityOf(st) != removal.identity)
            continue; // gone, or another file by now
        const bool removed = name.empty() ? ::unlink(removal.path.c_str()) == 0
                                          : ::unlinkat(staging.folderFd, entry.c_str(), 0) == 0;
        if (!removed && errno != ENOENT)
            return lastError();
        if (name.empty())
            others.insert(nativeFolderOf(removal.path));
        else
            syncBase = true;
        reachWritePoint();
    }
    // The new names and the removals must be durable before the journal that lists them goes.
    // Best effort: a folder that cannot be opened (no read permission) cannot be synced.
    if (syncBase || !journal.moves.empty())
        syncFolder(folder);
    for (const std::string& each : others)
        syncFolder(each);
    removeStaging(staging);
    syncFolder(folder);
    reachWritePoint();
    return S_OK;
}

void registerLive(const std::string& staging)
{
    const std::lock_guard lock(g_liveMutex);
    liveSet().insert(staging);
}

void unregisterLive(const std::string& staging)
{
    const std::lock_guard lock(g_liveMutex);
    liveSet().erase(staging);
}

bool isLive(const std::string& staging)
{
    const std::lock_guard lock(g_liveMutex);
    return liveSet().count(staging) != 0;
}

} // namespace ql::txn
