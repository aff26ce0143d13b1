#pragma once
// Test fixtures: binary sync files ("*.qlbin") with free control over the header fields, so that
// tests can make damaged variants too. Each sample identifies its row and channel.
#include <cstdint>
#include <string>
#include <vector>

namespace qltest {

struct QlbinFixture {
    uint32_t channels = 1;
    uint16_t mask = 1;
    uint16_t mode = 1;
    std::vector<uint16_t> markers; // one row per marker word
    bool badSignature = false;
    // Overrides of the header fields, for damaged files; the descriptors written stay `channels`.
    int64_t channelCountField = -1;
    int64_t dataOffsetField = -1;
};

constexpr size_t qlbinStride(uint32_t channels) { return (2 * size_t(channels) + 5) & ~size_t(3); }
constexpr size_t qlbinDataOffset(uint32_t channels) { return 76 + 412 * size_t(channels); }
// The sample of channel c in row r.
constexpr uint16_t qlbinSample(uint64_t row, uint32_t channel) { return uint16_t(row * 16 + channel); }

std::string qlbinBytes(const QlbinFixture& fixture);
bool writeQlbin(const std::string& path, const QlbinFixture& fixture);

} // namespace qltest
