#pragma once
// PlotData, the outside library of graph data that hosts of the player keep beside the movies.
// It is bound at the first use from "libPlotData.so" in the control library's own folder, by
// absolute path (never the loader's search path, never a change of the current folder). A missing
// library or symbol only skips the calls: they trim graph data after an export that has already
// succeeded, so nothing about them changes a command's result.
#include <cstdint>
#include <string>

#include "movieplaycontrol/model/export.h"

namespace ql::plotdata {

// Trims the graph data of a movie to the frames [first, end) into outputFolder.
void trim(const std::string& moviePath, const std::string& outputFolder, int32_t frameCount, int32_t first,
          int32_t end);
// The same for the graph data a host holds under a handle of PlotData.
void trim2(int32_t syncDataHandle, const std::string& outputFolder, int32_t first, int32_t end);

// The folder PlotData is looked for in: the control library's own.
QLMPC_API std::string libraryFolder();

// Tests: binds PlotData from another folder for the object's lifetime (the binding is made anew
// at the next use, and again after the object is gone).
class QLMPC_API ScopedPlotDataFolder {
public:
    explicit ScopedPlotDataFolder(std::string folder);
    ~ScopedPlotDataFolder();
    ScopedPlotDataFolder(const ScopedPlotDataFolder&) = delete;
    ScopedPlotDataFolder& operator=(const ScopedPlotDataFolder&) = delete;
};

} // namespace ql::plotdata
