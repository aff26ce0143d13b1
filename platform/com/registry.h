#pragma once
// The class registry: one small UTF-8 text file per class, "<{CLSID}>.class", of key=value lines
// (CLSID, Name, ProgID, VersionIndependentProgID, CurVer, Module, Factory, ThreadingModel, then
// any extra lines a module adds, such as a filter's merit, pins and media types, kept in order).
// Files are written atomically (temp file + rename), so a reader sees the old or the new entry.
//
// Folders, searched in order (an entry shadows one with the same CLSID in a later folder):
//   $QL_COM_REGISTRY when it is set to an absolute path (tests, the build tree), alone;
//   else $XDG_CONFIG_HOME/Quasarline/classes (per user), then the install folder
//   <prefix>/share/Quasarline/classes, where <prefix> is the folder above libqlplatform's own.
// Writes go to the first folder. A folder is read once per process and read again only when it
// or one of its entry files changed (device, inode, size or modification time), so another
// process's registration is still seen at once. A damaged file is skipped with a report on the
// debug output each time its folder is read.
// All functions are thread-safe.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/export.h"
#include "platform/com/unknown.h"

namespace ql {

struct ClassRecord {
    CLSID clsid{};
    std::string name;                     // display name, free text
    std::string progId;                   // "Vendor.Class.1"; may be empty
    std::string versionIndependentProgId; // "Vendor.Class"; may be empty
    std::string curVer;                   // ProgID the version-independent one stands for; empty = progId
    std::string modulePath;               // absolute path of the shared library
    std::string factorySymbol;            // exported name of the class-object function
    std::string threadingModel;           // a note only ("Both", "Apartment"); nothing enforces it
    std::vector<std::pair<std::string, std::string>> extras;
    std::string file; // the file it was read from (empty when not read)
};

constexpr const char* kRegistryFolderVariable = "QL_COM_REGISTRY";
constexpr const char* kDefaultFactorySymbol = "DllGetClassObject";
// Longest ProgID the registry accepts.
constexpr size_t kMaxProgIdLength = 39;

class QLP_API ClassRegistry {
public:
    explicit ClassRegistry(std::vector<std::string> folders);
    // The folders described above, taken from the environment now.
    static ClassRegistry fromEnvironment();

    const std::vector<std::string>& folders() const { return m_folders; }

    // Creates the first folder when needed and replaces the class's file atomically.
    // E_INVALIDARG for a null CLSID, a relative module path, a ProgID longer than 39 characters,
    // a line break in any value or an extra key that is empty, holds '=' or repeats a fixed key.
    HRESULT write(const ClassRecord& record) const;
    // Removes the class's file from the first folder; S_FALSE when there was none.
    HRESULT remove(const CLSID& clsid) const;

    std::optional<ClassRecord> find(const CLSID& clsid) const;
    // progId ignoring ASCII case: a ProgID first, else a version-independent one, resolved through
    // its CurVer when that names a registered ProgID.
    std::optional<ClassRecord> findProgId(std::string_view progId) const;
    // Every valid entry once (first folder wins), in folder order, then file name order.
    std::vector<ClassRecord> all() const;

    // How often this process has read the folder's entries (for tests of the cache).
    static uint64_t folderReads(const std::string& folder);

private:
    std::vector<std::string> m_folders;
};

} // namespace ql
