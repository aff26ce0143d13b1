#pragma once
// A ".qlvideo" recording with one QLB8 track, all frames after the trigger.
#include <cstdint>
#include <string>
#include <vector>

namespace qlb8test {

// samples: whole QLB8 samples of equal size; height as the track stores it (positive).
bool writeQlb8Recording(const std::string& path, int32_t width, int32_t height,
                        const std::vector<std::vector<uint8_t>>& samples, int64_t frameDuration = 333667);

} // namespace qlb8test
