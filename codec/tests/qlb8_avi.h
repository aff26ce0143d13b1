#pragma once
// A minimal AVI 1.0 file with one video stream of QLB8 samples (FOURCC "QLB8" as handler and
// compression, 8 bits), written chunk by chunk for the tests, with an idx1 index.
#include <cstdint>
#include <string>
#include <vector>

namespace qlb8test {

// samples: whole QLB8 samples (header and mosaic); frameMicroseconds: time per frame.
bool writeQlb8Avi(const std::string& path, int32_t width, int32_t height,
                  const std::vector<std::vector<uint8_t>>& samples, uint32_t frameMicroseconds = 33333);

} // namespace qlb8test
