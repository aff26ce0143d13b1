#pragma once
// Test fixtures: MV sets (numbered bitmaps, a WAV and an information file) built in code. Every
// pixel of a picture holds its number, so a test can tell which picture a file really is after a
// set has been renumbered, copied or moved. Header texts are written byte for byte as given, so
// tests can make the variants a Windows installation leaves (LF-only lines, odd case, quotes).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ql::testsupport {

// base + n as at least five digits + ext.
std::string mvPictureName(const std::string& base, int32_t n, std::string_view ext = ".bmp");

// Pictures first .. first + count - 1, 24-bit bottom-up, width x height pixels of value n.
bool writeMvPictures(const std::string& base, int32_t first, int32_t count, std::string_view ext = ".bmp",
                     int32_t width = 8, int32_t height = 4);

// The number a picture written above holds; -1 when the file is missing or not such a picture.
int32_t mvPictureNumber(const std::string& path);

// A mono 16-bit PCM sound of 1000 frames per second, so frame i is millisecond i; each sample
// holds its frame number (wav_writer.h frameSample; below 16384 frames).
bool writeMvSound(const std::string& path, uint32_t milliseconds);

// The frames of such a sound after cuts: the frame number each kept sample came from, in order;
// empty when the file is not a canonical PCM WAV.
std::vector<int32_t> mvSoundFrames(const std::string& path);

// Hand-written version-3 header lines with CR LF (the layout the object writes).
std::string mvVersion3Text(int32_t width, int32_t height, int32_t count, const std::string& duration,
                           bool fieldMode, int32_t intervalMinusOne, int32_t radix, const std::string& start);

// Writes bytes as they are.
bool writeTextFile(const std::string& path, std::string_view bytes);
std::string readTextFile(const std::string& path);

} // namespace ql::testsupport
