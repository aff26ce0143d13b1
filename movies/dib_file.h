#pragma once
// Writing a movie frame as a ".bmp" file: BITMAPFILEHEADER, the 40-byte header, the rows.
#include <cstddef>
#include <string>

#include "platform/base/wintypes.h"

// Replaces path (through a temporary file in its folder, renamed over it only when every write
// succeeded) with a BMP of the header and bitsBytes bytes of rows. The header is written with
// biSize 40. False when the file cannot be written or is larger than a BMP can declare, and when
// path is this user's symbolic link to a movie's file or to a new file in movieFolder (the folder
// of the movie the picture comes from).
bool WriteDibFile(const char* path, const std::string& movieFolder, const BITMAPINFOHEADER& header, const void* bits,
                  size_t bitsBytes);
