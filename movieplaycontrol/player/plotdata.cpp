/*
 * Binds the PlotData library on first use and forwards trim and trim2 to its two exported
 * functions, doing nothing when a symbol was not found. The binding sits in a process-wide slot
 * that is filled once and kept even after a failed open. ScopedPlotDataFolder sets a folder
 * override and empties that slot both when made and when destroyed, so the next call binds again
 * from the folder then in force.
 */
#include "movieplaycontrol/player/plotdata.h"

#include <optional>

#include "platform/base/diagnostics.h"
#include "platform/base/neverdestroyed.h"
#include "platform/kernel/library.h"

namespace ql::plotdata {

namespace {

using TrimFunction = int32_t (*)(const char*, const char*, int32_t, int32_t, int32_t);
using Trim2Function = int32_t (*)(int32_t, const char*, int32_t, int32_t);

// Either pointer stays null when the library did not open or lacks that symbol, and a null pointer
// turns its call into a no-op.
struct Binding {
    SharedLibrary library;
    TrimFunction trim = nullptr;
    Trim2Function trim2 = nullptr;
};

std::optional<std::string>& folderOverride()
{
    static NeverDestroyed<std::optional<std::string>> folder;
    return *folder;
}

std::optional<Binding>& bindingSlot()
{
    static NeverDestroyed<std::optional<Binding>> binding;
    return *binding;
}

// Bound once; a failed binding is kept too, so a missing library is looked for only once.
const Binding& binding()
{
    std::optional<Binding>& slot = bindingSlot();
    if (!slot) {
        slot.emplace();
        // An empty folder never tries an open and takes the not-bound branch.
        const std::string folder = folderOverride() ? *folderOverride() : libraryFolder();
        if (!folder.empty() && SUCCEEDED(slot->library.open(folder + "/libPlotData.so"))) {
            slot->trim = slot->library.function<TrimFunction>("PLT_Trim");
            slot->trim2 = slot->library.function<Trim2Function>("PLT_Trim2");
        } else {
            outputDebugString("PlotData is not bound: " + slot->library.error());
        }
    }
    return *slot;
}

} // namespace

std::string libraryFolder()
{
    return moduleFolder(reinterpret_cast<const void*>(&libraryFolder));
}

void trim(const std::string& moviePath, const std::string& outputFolder, int32_t frameCount, int32_t first,
          int32_t end)
{
    if (const TrimFunction function = binding().trim)
        function(moviePath.c_str(), outputFolder.c_str(), frameCount, first, end);
}

void trim2(int32_t syncDataHandle, const std::string& outputFolder, int32_t first, int32_t end)
{
    if (const Trim2Function function = binding().trim2)
        function(syncDataHandle, outputFolder.c_str(), first, end);
}

ScopedPlotDataFolder::ScopedPlotDataFolder(std::string folder)
{
    folderOverride() = std::move(folder);
    // Emptying the slot makes binding() load again from the override on its next call.
    bindingSlot().reset();
}

ScopedPlotDataFolder::~ScopedPlotDataFolder()
{
    folderOverride().reset();
    bindingSlot().reset();
}

} // namespace ql::plotdata
