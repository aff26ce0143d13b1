#pragma once
// Frame lists: the result of a comment search, combined, stepped through, saved and loaded by the
// control library behind 32-bit handles (the qlresult exports). Frames are 0..2,147,483,647 so
// that -1 from the stepping export always means the end. One thread at a time per list.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/hresult.h"

class cFrameList {
public:
    cFrameList() { m_frames.reserve(1000); }

    const std::vector<int64_t>& Frames() const { return m_frames; }
    // False (nothing added) for a frame outside 0..INT32_MAX.
    bool Add(int64_t frame);
    // Removes every occurrence.
    void Remove(int64_t frame);
    void Reset() { m_cursor = 0; m_stale = false; }
    // The frame at the cursor and advances; -1 at the end, before the first Reset and after a
    // change since the last Reset.
    int64_t Next();

    // Appends the decimal numbers of a text file (after a UTF-8 byte-order mark, if any), up to
    // the first text that is not one; numbers outside 0..INT32_MAX are skipped. False when the
    // file cannot be read.
    bool Load(const std::string& path);
    // One number per line, CR LF; written atomically. The failure's HRESULT (E_ACCESSDENIED for a
    // link of ours to a movie's file, or to a new file in the folder of a movie the list came from).
    HRESULT Save(const std::string& path) const;
    // The folder of a movie the list was found in; a merge keeps both lists' folders.
    void AddSourceFolder(std::string folder) { m_sourceFolders.push_back(std::move(folder)); }
    const std::vector<std::string>& SourceFolders() const { return m_sourceFolders; }

    // Union, intersection and symmetric difference by one walk over both lists from the front.
    static cFrameList MergeOr(const cFrameList& a, const cFrameList& b);
    static cFrameList MergeAnd(const cFrameList& a, const cFrameList& b);
    static cFrameList MergeXor(const cFrameList& a, const cFrameList& b);

private:
    void changed() { m_stale = true; }

    std::vector<int64_t> m_frames;
    std::optional<size_t> m_cursor;
    bool m_stale = false;
    std::vector<std::string> m_sourceFolders;
};

// The handle table of the lists (thread-safe). Register takes ownership; 0 for null.
int32_t RegisterFrameList(cFrameList* list);
std::shared_ptr<cFrameList> FindFrameList(int32_t handle);
bool UnregisterFrameList(int32_t handle);
