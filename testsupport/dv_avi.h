#pragma once
// Type-1 DV AVIs: one "iavs" stream whose chunks each carry a whole DV frame, picture and sound
// together, written byte by byte so that they test the splitters instead of sharing code with them.
#include <string>

#include "testsupport/ffmpeg_tool.h"

namespace qltest {

// The AVI around frames DV frames of 120,000 bytes (NTSC 720 x 480, 30000/1001) given in order.
std::string typeOneDvAvi(const std::string& dvFrames, int frames);

// Writes such a file of numbered pictures (numberedFrameBgr24) with 48 kHz stereo sound, the DV
// frames made by the ffmpeg tool. Answers the tool's result (exit code -1 when the file could not
// be written or the tool gave the wrong size).
ToolResult writeTypeOneDvAvi(const std::string& path, int frames);

}  // namespace qltest
