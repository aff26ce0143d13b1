/*
 * Builds proposed output names by appending " 編集済" and the first free number, testing candidates
 * only for existence, and decides whether an output would share the source's side files by
 * comparing base names ignoring case and folders by identity.
 */
#include "movieplaycontrol/export/proposals.h"

#include <array>
#include <climits>
#include <string_view>

#include "platform/kernel/files.h"
#include "platform/kernel/paths.h"
#include "platform/text/ascii.h"

namespace ql::exportui {

namespace {

constexpr std::string_view kEdited = " 編集済";

// Any entry counts as taken, a file where a folder is wanted too: it could not be made.
bool nameTaken(const std::string& path)
{
    return entryInfo(path).has_value();
}

// The first free "<stem><n><suffix>", n from 1.
std::string firstFree(const std::string& stem, const std::string& suffix)
{
    // The name returned after the loop ends is not tested.
    for (int n = 1; n < INT_MAX; ++n) {
        std::string candidate = stem + std::to_string(n) + suffix;
        if (!nameTaken(candidate))
            return candidate;
    }
    return stem + std::to_string(INT_MAX) + suffix;
}

} // namespace

std::string proposeTargetFile(const std::string& source)
{
    static constexpr std::array<std::string_view, 4> kKinds{"avi", "qlvideo", "mv", "cm8"};
    const std::string stem = std::string(folderWithSeparator(source)) + std::string(baseName(source));
    // Lower-casing the extension makes "RUN.AVI" give "RUN 編集済1.avi".
    const std::string ext = asciiLowercased(std::string(extensionPart(source)));
    for (std::string_view kind : kKinds) {
        if (ext == kind)
            return firstFree(stem + std::string(kEdited), "." + std::string(kind));
    }
    // Other kinds get no number and are not tested for a free name.
    return stem + ".qlvideo";
}

std::string proposeTargetFolder(const std::string& source)
{
    // An empty suffix numbers the parent folder itself: "/d/Movies" gives "/d/Movies 編集済1".
    const std::string folder = firstFree(std::string(parentFolder(source)) + std::string(kEdited), "");
    return folder + "/" + std::string(fileNamePart(source));
}

std::string shownFolderOf(const std::string& target)
{
    return std::string(parentFolder(target));
}

bool sharesSourceSideFiles(const std::string& source, const std::string& output)
{
    if (asciiLowercased(std::string(baseName(source))) != asciiLowercased(std::string(baseName(output))))
        return false;
    const auto folderOf = [](const std::string& path) {
        const std::string folder(parentFolder(path));
        // A bare file name has an empty parent, which is compared as the current folder.
        return folder.empty() ? std::string(".") : folder;
    };
    return isSameFile(folderOf(source), folderOf(output));
}

} // namespace ql::exportui
