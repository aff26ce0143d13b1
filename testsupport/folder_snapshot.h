#pragma once
// Every entry of a folder with its bytes, for tests that check that an operation changed nothing
// (or exactly what it should) in a folder. Folders are listed as "name/" and taken in whole.
// Header-only, for the platform tests too.
#include <filesystem>
#include <map>
#include <string>

#include "testsupport/file_bytes.h"

namespace qltest {

using FolderSnapshot = std::map<std::string, std::string>;

// fn(entry) for every entry below folder, folders before what they hold.
template <typename Fn>
void forEachEntry(const std::string& folder, Fn fn)
{
    namespace fs = std::filesystem;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        fn(*it);
}

inline FolderSnapshot folderSnapshot(const std::string& folder)
{
    FolderSnapshot snapshot;
    forEachEntry(folder, [&](const std::filesystem::directory_entry& entry) {
        std::error_code error;
        const std::string name = std::filesystem::relative(entry.path(), folder, error).string();
        if (entry.is_directory(error))
            snapshot[name + "/"] = "";
        else
            snapshot[name] = fileBytes(entry.path().string());
    });
    return snapshot;
}

// Every entry of a folder as it stands, following nothing: a file's bytes ("= " first), a
// symbolic link's target ("-> " first), a folder as "name/". For checks that no byte of a file
// changed also where links in the folder point out of it or nowhere.
inline FolderSnapshot entrySnapshot(const std::string& folder)
{
    namespace fs = std::filesystem;
    FolderSnapshot snapshot;
    forEachEntry(folder, [&](const fs::directory_entry& entry) {
        std::error_code error;
        const std::string name = entry.path().lexically_relative(folder).string();
        const fs::file_status status = entry.symlink_status(error);
        if (fs::is_symlink(status))
            snapshot[name] = "-> " + fs::read_symlink(entry.path(), error).string();
        else if (fs::is_directory(status))
            snapshot[name + "/"] = "";
        else
            snapshot[name] = "= " + fileBytes(entry.path().string());
    });
    return snapshot;
}

// Names of the entries that the folder transactions make (staging folders, the commit lock).
inline std::string transactionLeftovers(const std::string& folder)
{
    std::string found;
    for (const auto& [name, bytes] : folderSnapshot(folder)) {
        if (name.starts_with(".qlsave-"))
            found += name + " ";
    }
    return found;
}

// What a folder transaction left in folder beyond what it may leave until the next one, named;
// empty when nothing. One that worked leaves nothing. A failed one may leave staging folders that
// hold their journal, for the next one's recovery: saying committing (a commit cut short), or any,
// where the failure left no memory to undo itself (failedForGood). Never the commit lock, nor a
// staging folder without its journal.
inline std::string strayLeftovers(const std::string& folder, bool failed, bool failedForGood = false)
{
    const FolderSnapshot snapshot = folderSnapshot(folder);
    std::string found;
    for (const auto& [name, bytes] : snapshot) {
        if (!name.starts_with(".qlsave-") || name.find('/') < name.size() - 1)
            continue; // not ours, or inside a staging folder
        const auto journal = snapshot.find(name + ".qlsave-journal");
        if (!failed || !name.ends_with("/"))
            found += name + " ";
        else if (journal == snapshot.end())
            found += name + " without its journal ";
        else if (!failedForGood && journal->second.find("\nstate committing\n") == std::string::npos)
            found += name + " not committing ";
    }
    return found;
}

} // namespace qltest
