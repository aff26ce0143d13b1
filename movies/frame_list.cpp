/*
 * Keeps frame lists as plain vectors in insertion order, with a cursor for stepping, text load and
 * save, merges and a process-wide handle table. Add and Remove mark the cursor stale, so Next
 * answers -1 until Reset is called again.
 */
#include "movies/frame_list.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/base/handletable.h"
#include "platform/base/neverdestroyed.h"
#include "platform/kernel/files.h"
#include "platform/kernel/transaction.h"
#include "platform/kernel/write_target.h"

namespace {

// Load reads at most 64 MiB of list text.
constexpr uint64_t kMaxListFileBytes = 64u << 20;

bool isFrame(int64_t frame) { return frame >= 0 && frame <= INT32_MAX; }

ql::HandleTable<cFrameList>& lists()
{
    static ql::NeverDestroyed<ql::HandleTable<cFrameList>> table;
    return *table;
}

enum class Merge { Or, And, Xor };

cFrameList merge(const cFrameList& first, const cFrameList& second, Merge kind)
{
    cFrameList out;
    // Source folders are appended from both lists, duplicates included.
    for (const cFrameList* list : {&first, &second}) {
        for (const std::string& folder : list->SourceFolders())
            out.AddSourceFolder(folder);
    }
    const std::vector<int64_t>& a = first.Frames();
    const std::vector<int64_t>& b = second.Frames();
    size_t i = 0, j = 0;
    // The walk is a sorted merge, so the result is ordered when both inputs are. For a = 1, 3, 5
    // and b = 3, 4, Or gives 1, 3, 4, 5, And gives 3, and Xor gives 1, 4, 5.
    while (i < a.size() && j < b.size()) {
        if (a[i] < b[j]) {
            if (kind != Merge::And)
                out.Add(a[i]);
            ++i;
        } else if (b[j] < a[i]) {
            if (kind != Merge::And)
                out.Add(b[j]);
            ++j;
        } else {
            if (kind != Merge::Xor)
                out.Add(a[i]);
            ++i;
            ++j;
        }
    }
    // Leftovers of either list have no partner, so they belong in Or and Xor but not in And.
    if (kind != Merge::And) {
        for (; i < a.size(); ++i)
            out.Add(a[i]);
        for (; j < b.size(); ++j)
            out.Add(b[j]);
    }
    return out;
}

} // namespace

bool cFrameList::Add(int64_t frame)
{
    if (!isFrame(frame))
        return false;
    // The frame is appended with no sorting or duplicate check.
    m_frames.push_back(frame);
    changed();
    return true;
}

void cFrameList::Remove(int64_t frame)
{
    m_frames.erase(std::remove(m_frames.begin(), m_frames.end(), frame), m_frames.end());
    // The list is marked changed even when the frame was absent.
    changed();
}

int64_t cFrameList::Next()
{
    // An empty cursor means Reset was never called.
    if (!m_cursor || m_stale || *m_cursor >= m_frames.size())
        return -1;
    return m_frames[(*m_cursor)++];
}

bool cFrameList::Load(const std::string& path)
{
    std::string text;
    if (FAILED(ql::readWholeFile(path, kMaxListFileBytes, text)))
        return false;
    // Editors on Windows mark UTF-8 files so; the mark is no number and ends no list.
    size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (;;) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
            ++pos;
        if (pos == text.size())
            break;
        bool negative = false;
        if (text[pos] == '+' || text[pos] == '-')
            negative = text[pos++] == '-';
        const size_t digits = pos;
        int64_t value = 0;
        bool tooBig = false;
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
            // Past INT64_MAX the digits are still consumed, so the whole number is skipped rather
            // than split into pieces.
            if (value > (INT64_MAX - (text[pos] - '0')) / 10)
                tooBig = true;
            else
                value = value * 10 + (text[pos] - '0');
        }
        if (pos == digits)
            break; // not a number: reading ends, the numbers before it stay
        // Negative numbers are read and dropped, and Add also skips values above INT32_MAX, so "-5
        // 7" keeps only 7.
        if (!negative && !tooBig)
            Add(value);
    }
    return true;
}

HRESULT cFrameList::Save(const std::string& path) const
{
    std::string text;
    for (int64_t frame : m_frames)
        text += std::to_string(frame) + "\r\n";
    // The list's name may be this user's symbolic link: never into a movie's files, nor to a new
    // file beside the movie the list came from.
    if (const HRESULT refused = ql::checkLinkedWrite(path, ql::Writer::followsOwnLinks, {}, m_sourceFolders);
        FAILED(refused))
        return refused;
    return ql::writeFileTransacted(path, text);
}

cFrameList cFrameList::MergeOr(const cFrameList& a, const cFrameList& b) { return merge(a, b, Merge::Or); }
cFrameList cFrameList::MergeAnd(const cFrameList& a, const cFrameList& b) { return merge(a, b, Merge::And); }
cFrameList cFrameList::MergeXor(const cFrameList& a, const cFrameList& b) { return merge(a, b, Merge::Xor); }

int32_t RegisterFrameList(cFrameList* list)
{
    if (!list)
        return 0;
    // The shared_ptr deletes the list once it is unregistered and no caller still holds it.
    return lists().add(std::shared_ptr<cFrameList>(list));
}

std::shared_ptr<cFrameList> FindFrameList(int32_t handle) { return handle ? lists().find(handle) : nullptr; }

bool UnregisterFrameList(int32_t handle) { return handle && lists().remove(handle) != nullptr; }
