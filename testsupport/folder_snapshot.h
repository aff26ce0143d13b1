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

inline FolderSnapshot folderSnapshot(const std::string& folder)
{
    namespace fs = std::filesystem;
    FolderSnapshot snapshot;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string name = fs::relative(it->path(), folder, error).string();
        if (it->is_directory(error))
            snapshot[name + "/"] = "";
        else
            snapshot[name] = fileBytes(it->path().string());
    }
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

} // namespace qltest
