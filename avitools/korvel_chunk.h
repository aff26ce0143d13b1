#pragma once
// The "KRVL" chunk that the control library appends to an exported AVI: one top-level RIFF chunk
// of form type "KRVL" holding a LIST "INFO" with a 24-byte "v1h " chunk (the format's GUID, then a
// double). The file's own chunks are not touched; nothing here reads the chunk back.
#include <array>
#include <cstddef>
#include <cstdint>

#include "avitools/export.h"

namespace ql::avitools {

constexpr size_t kKorvelChunkBytes = 56;

// The 56 bytes of the chunk holding value, little-endian.
QLAVITOOLS_API std::array<uint8_t, kKorvelChunkBytes> korvelChunk(double value);

} // namespace ql::avitools

// Appends the chunk to the existing file at path (UTF-8). 1 when the file opened for writing,
// begins with "RIFF" and took all 56 bytes in one write at its old end; else 0 with the file as it
// was (a failed write is cut back to the old size) and nothing created.
extern "C" QLAVITOOLS_API int32_t qlavivb6AppendKorvelChunkV1(const char* path, double value);
