#pragma once
// Test fixtures: multi-page 16-bit grey TIFF files in either byte order, shaped like Andor
// recordings, with hooks to make damaged variants.
#include <cstdint>
#include <string>
#include <vector>

namespace qltest {

struct TiffSpec {
    bool bigEndian = false;
    uint32_t width = 4;
    uint32_t height = 3;
    uint32_t pages = 3;
    uint32_t stripsPerPage = 1;      // rows split as evenly as possible (the last strip takes the rest)
    std::string description = "[Frame Rate]\r\nAverage=25\r\n"; // first page only; empty: no tag
    bool shortTypes = false;         // width, height and strip tags as SHORT rather than LONG
};

// Sample of row y, column x of page p: distinct per page, so a test sees which page it read.
uint16_t tiffSample(uint32_t page, uint32_t x, uint32_t y);

// The file's bytes. Page data come first, then the IFD chain in page order; ifdOffsets receives
// each page's IFD offset (for tests that damage the chain).
std::string tiffBytes(const TiffSpec& desc, std::vector<uint32_t>* ifdOffsets = nullptr);
// samples (page-major, row-major) replace tiffSample when not empty.
std::string tiffBytes(const TiffSpec& desc, const std::vector<uint16_t>& samples,
                      std::vector<uint32_t>* ifdOffsets = nullptr);
bool writeTiff(const std::string& path, const std::string& bytes);

// Stores value at offset of bytes in the desc's byte order (for damaging a written file).
void putTiff32(std::string& bytes, uint32_t offset, uint32_t value, bool bigEndian);

} // namespace qltest
