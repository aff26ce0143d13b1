#pragma once
// AVIs written byte by byte so that they test the splitters instead of sharing code with them:
// type-1 DV (one "iavs" stream whose chunks each carry a whole DV frame, picture and sound
// together) and 8-bit gray video as the ffmpeg tool writes it (top-down, no colour table).
#include <string>
#include <vector>

#include "testsupport/ffmpeg_tool.h"

namespace qltest {

// The AVI around frames DV frames of 120,000 bytes (NTSC 720 x 480, 30000/1001) given in order.
std::string typeOneDvAvi(const std::string& dvFrames, int frames);

// Writes such a file of numbered pictures (numberedFrameBgr24) with 48 kHz stereo sound, the DV
// frames made by the ffmpeg tool. Answers the tool's result (exit code -1 when the file could not
// be written or the tool gave the wrong size).
ToolResult writeTypeOneDvAvi(const std::string& path, int frames);

// One raw 8-bit stream at 25 fps: `strf` is a 40-byte BITMAPINFOHEADER of width x -height (top
// down), BI_RGB, biClrUsed 0 and no table after it. pictures holds each frame's rows, top row
// first, each padded to 4 bytes.
std::string grayTopDownAvi(int width, int height, const std::vector<std::string>& pictures);

}  // namespace qltest
