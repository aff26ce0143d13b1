#include "movies/comment_file.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <optional>
#include <set>

#include "common/qlvideo_format.h"
#include "movies/side_file.h"
#include "platform/kernel/files.h"
#include "platform/kernel/transaction.h"
#include "platform/kernel/write_target.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"

namespace {

constexpr uint64_t kMaxCommentFileBytes = 64u << 20;

std::string_view trimmed(std::string_view s)
{
    constexpr std::string_view blanks = " \t\r\n";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Leading blanks, an optional sign, digits up to the first other character; 0 without digits;
// saturating at [low, high].
int64_t parseInteger(std::string_view s, int64_t low, int64_t high)
{
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    int64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const int digit = s[i] - '0';
        if (!negative)
            value = value > (high - digit) / 10 ? high : value * 10 + digit;
        else
            value = value < (low + digit) / 10 ? low : value * 10 - digit;
    }
    return value;
}

int32_t parseInt32(std::string_view s) { return int32_t(parseInteger(s, INT32_MIN, INT32_MAX)); }

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to)
{
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = s.find(from, pos)) != std::string_view::npos; pos = hit + from.size())
        out.append(s.substr(pos, hit - pos)).append(to);
    out.append(s.substr(pos));
    return out;
}

size_t extensionStart(const std::string& path)
{
    const size_t name = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (name != std::string::npos && dot < name))
        return path.size();
    return dot;
}

bool isMovieItself(const std::string& sideFile, const std::string& moviePath)
{
    return sideFile == moviePath || ql::isSameFile(sideFile, moviePath);
}

// The comment file a load reads: either name, found ignoring case, never the movie itself.
std::optional<std::string> findCommentFile(const std::string& moviePath)
{
    std::optional<std::string> file = FindMovieSideFile(moviePath, ".qlcomment");
    if (!file)
        file = FindMovieSideFile(moviePath, "qlcomment");
    if (!file || isMovieItself(*file, moviePath))
        return std::nullopt;
    return file;
}

// The file a link leads to for identity and size (a save replaces that file); the time of the entry.
cCommentFileStamp stampOf(const std::optional<std::string>& path)
{
    cCommentFileStamp stamp;
    if (!path)
        return stamp;
    const auto identity = ql::fileIdentity(*path);
    const auto size = ql::fileSize(*path);
    const auto entry = ql::entryInfo(*path);
    if (!identity || !size || !entry)
        return stamp;
    stamp.exists = true;
    stamp.identity = *identity;
    stamp.size = *size;
    stamp.modifiedNs = entry->modifiedNs;
    return stamp;
}

bool readCommentFile(const std::string& file, cMovieCommentData& data)
{
    std::string bytes;
    if (FAILED(ql::readWholeFile(file, kMaxCommentFileBytes, bytes)))
        return false;
    data.encoding = ql::detectLegacyEncoding(bytes);
    ParseCommentText(ql::decodeLegacyText(bytes, data.encoding), data);
    return true;
}

const std::string* textAt(const std::map<int64_t, std::string>& comments, int64_t frame)
{
    const auto it = comments.find(frame);
    return it == comments.end() ? nullptr : &it->second;
}

bool sameText(const std::string* a, const std::string* b)
{
    return a && b ? *a == *b : a == b;
}

} // namespace

void ParseCommentText(std::string_view text, cMovieCommentData& data)
{
    enum class Section { None, Playback, Flag, Comment } section = Section::None;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trimmed(text.substr(pos, end - pos));
        pos = end + 1;

        if (section == Section::None) {
            if (line == "[Playback]")
                section = Section::Playback;
            else if (line == "[Flag]")
                section = Section::Flag;
            else if (line == "[Comment]")
                section = Section::Comment;
            continue;
        }
        const size_t eq = line.find('=');
        if (section == Section::Comment) {
            if (line.empty() || eq == std::string_view::npos)
                continue;
            const int64_t frame = parseInteger(line, INT64_MIN, INT64_MAX);
            data.comments[frame] = replaceAll(trimmed(line.substr(eq + 1)), "\\n", "\r\n");
            continue;
        }
        // The line that ends a key section is consumed with it, as the Windows build does.
        if (line.empty() || eq == std::string_view::npos) {
            section = Section::None;
            continue;
        }
        const std::string_view key = line.substr(0, eq);
        const int32_t value = parseInt32(line.substr(eq + 1));
        if (section == Section::Playback && key == "Playback_StartFrame")
            data.playStart = value;
        else if (section == Section::Playback && key == "Playback_EndFrame")
            data.playEnd = value;
        else if (section == Section::Flag && key == "Deinterlace")
            data.deinterlace = value;
    }
    data.cursor = data.comments.cbegin();
}

std::string FormatCommentText(const cMovieCommentData& data)
{
    std::string out = "[Format]\r\nVersion=1.2\r\n\r\n[Playback]\r\n";
    out += "Playback_StartFrame=" + std::to_string(int32_t(uint32_t(uint64_t(data.playStart)))) + "\r\n";
    out += "Playback_EndFrame=" + std::to_string(int32_t(uint32_t(uint64_t(data.playEnd)))) + "\r\n";
    out += "\r\n[Flag]\r\nDeinterlace=" + std::to_string(data.deinterlace) + "\r\n\r\n[Comment]\r\n";
    for (const auto& [frame, text] : data.comments) {
        std::string number = std::to_string(frame);
        if (number.size() < 8)
            number.insert(0, 8 - number.size(), ' ');
        // The format keeps line ends as backslash-n, so a comment that itself holds backslash-n
        // reads back with a line end there: the one lossy case, kept for the Windows readers.
        std::string escaped;
        for (char c : text) {
            if (c == '\r')
                continue;
            if (c == '\n')
                escaped += "\\n";
            else
                escaped += c;
        }
        out += number + " = " + escaped + "\r\n";
    }
    return out;
}

std::string CommentFileName(const std::string& moviePath)
{
    return moviePath.substr(0, extensionStart(moviePath)) + ".qlcomment";
}

std::string LegacyCommentFileName(const std::string& moviePath)
{
    return moviePath.substr(0, extensionStart(moviePath)) + "qlcomment";
}

bool LoadCommentFile(const std::string& moviePath, cMovieCommentData& data)
{
    const std::optional<std::string> file = findCommentFile(moviePath);
    // Taken before the read: a change in between then shows as a change at the save.
    data.base.stamp = stampOf(file);
    return file && readCommentFile(*file, data);
}

void RememberCommentBase(cMovieCommentData& data)
{
    data.base.comments = data.comments;
    data.base.deinterlace = data.deinterlace;
    data.base.playStart = data.playStart;
    data.base.playEnd = data.playEnd;
}

std::vector<int64_t> MergeCommentChanges(const cCommentBase& base, const cMovieCommentData& theirs,
                                         cMovieCommentData& mine)
{
    std::set<int64_t> frames;
    using Comments = std::map<int64_t, std::string>;
    for (const Comments* comments : {&base.comments, &theirs.comments, static_cast<const Comments*>(&mine.comments)})
        for (const auto& entry : *comments)
            frames.insert(entry.first);
    std::map<int64_t, std::string> merged;
    std::vector<int64_t> keptOverTheirs;
    for (const int64_t frame : frames) {
        const std::string* before = textAt(base.comments, frame);
        const std::string* other = textAt(theirs.comments, frame);
        const std::string* own = textAt(mine.comments, frame);
        const std::string* kept = own;
        if (sameText(own, before))
            kept = other;
        else if (!sameText(other, before) && !sameText(other, own))
            keptOverTheirs.push_back(frame);
        if (kept)
            merged.emplace(frame, *kept);
    }
    const bool cursorAtEnd = mine.cursor == mine.comments.cend();
    const int64_t cursorFrame = cursorAtEnd ? 0 : mine.cursor->first;
    mine.comments = std::move(merged);
    mine.cursor = cursorAtEnd ? mine.comments.cend() : mine.comments.lower_bound(cursorFrame);

    if (mine.playStart == base.playStart && mine.playEnd == base.playEnd) {
        mine.playStart = theirs.playStart;
        mine.playEnd = theirs.playEnd;
    }
    if (mine.deinterlace == base.deinterlace)
        mine.deinterlace = theirs.deinterlace;
    return keptOverTheirs;
}

HRESULT SaveCommentFile(const std::string& moviePath, cMovieCommentData& data, std::vector<int64_t>* conflicts)
{
    if (conflicts)
        conflicts->clear();
    const std::string documented = CommentFileName(moviePath);
    // Rewrite a case variant that is already there rather than add a second file beside it.
    const std::string target = FindMovieSideFile(moviePath, ".qlcomment").value_or(documented);
    if (target == moviePath)
        return E_INVALIDARG;
    // The save replaces the name, following this user's symbolic link: never into a movie's own
    // files or those its folder shares, nor to a new file beside the movie. Another name of the
    // movie's file (a hard link) is only replaced, and the movie keeps its bytes.
    static constexpr std::string_view kCommentEndings[] = {".qlcomment", "qlcomment"};
    const std::string movieFolder = ql::nativeFolderOf(moviePath);
    if (const HRESULT refused = ql::checkLinkedWrite(target, ql::Writer::followsOwnLinks, kCommentEndings,
                                                     std::span(&movieFolder, 1));
        FAILED(refused))
        return refused;
    // Another writer saved since this one read (a second window, another user of the folder): its
    // changes join ours. A file that went (a rename of the set) holds nothing to keep.
    HRESULT answer = S_OK;
    const std::optional<std::string> current = findCommentFile(moviePath);
    if (current && !(stampOf(current) == data.base.stamp)) {
        cMovieCommentData theirs;
        if (readCommentFile(*current, theirs)) {
            std::vector<int64_t> kept = MergeCommentChanges(data.base, theirs, data);
            if (!kept.empty())
                answer = QL_S_COMMENTS_MERGED_OVER;
            if (conflicts)
                *conflicts = std::move(kept);
        }
    }
    // Each change of the folder is a transaction: a kill leaves the older comments whole.
    const HRESULT hr = ql::writeFileTransacted(target, ql::encodeLegacyText(FormatCommentText(data), data.encoding));
    if (FAILED(hr))
        return hr;
    data.base.stamp = stampOf(target);
    RememberCommentBase(data);
    if (const auto legacy = FindMovieSideFile(moviePath, "qlcomment")) {
        // The save writes through a symbolic link: where one name reaches the other's file, that
        // file now holds the comments and stays.
        if (!isMovieItself(*legacy, moviePath) && !ql::isSameFile(*legacy, target)) {
            ql::FolderTransaction tx;
            HRESULT removed = tx.begin(ql::nativeFolderOf(*legacy));
            if (SUCCEEDED(removed))
                removed = tx.addOldFile(*legacy);
            if (SUCCEEDED(removed))
                removed = tx.commit();
            if (FAILED(removed))
                return removed;
        }
    }
    return answer;
}

int64_t QlVideoTriggerFrame(const std::string& path)
{
    ql::File file; // never blocks on a FIFO given as the movie
    alignas(8) qlVideoFileHeader1 header;
    if (FAILED(file.open(path)) || FAILED(file.readAt(&header, sizeof header, 0)))
        return -1;
    const auto size = file.size();
    if (!size || header.trackCount > kqlVideoMaxTracks ||
        *size < kqlVideoHeaderSize + uint64_t(header.trackCount) * kqlVideoTrackRecordSize)
        return -1;
    if (header.postTriggerFrames == 0 || header.firstPostTriggerSlot < 0 || header.preTriggerFrames < 0)
        return -1;
    // Frame T, the first after the trigger, follows the T frames that the ring kept.
    return header.preTriggerFrames;
}
