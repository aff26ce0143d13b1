// Without libFuzzer (the ordinary test build), a target runs as a test: its seeds, then each seed
// cut short at several points and with bytes flipped at fixed pseudo-random places. Any crash or
// sanitizer report fails the test; the readers' answers are theirs to check in their own tests.
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"

int main()
{
    qlfuzz::silenceReports();
    const std::string seeds = qlfuzz::scratchFolder() + "/seeds";
    std::filesystem::create_directories(seeds);
    qlfuzz::writeSeeds(seeds);
    size_t inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> seed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        auto run = [&](const std::vector<uint8_t>& bytes) {
            qlfuzz::testOne(bytes.data(), bytes.size());
            ++inputs;
        };
        run(seed);
        for (size_t cut : {size_t(0), size_t(1), size_t(16), seed.size() / 3, seed.size() / 2, seed.size() - 1}) {
            if (cut < seed.size())
                run(std::vector<uint8_t>(seed.begin(), seed.begin() + ptrdiff_t(cut)));
        }
        // A few flipped copies catch a reader that stopped checking; the fuzz runs cover the rest.
        constexpr int kFlippedCopies = 12;
        uint32_t x = 2463534242u;
        for (int round = 0; round < kFlippedCopies && !seed.empty(); ++round) {
            std::vector<uint8_t> bytes = seed;
            for (int k = 0; k <= round % 4; ++k) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                // Headers hold the fields that size everything: aim half of the flips at them.
                const size_t span = (x & 1) ? std::min<size_t>(bytes.size(), 512) : bytes.size();
                bytes[(x >> 1) % span] ^= uint8_t(1u << (x >> 24) % 8) | uint8_t((x >> 8) & 0x80);
            }
            run(bytes);
        }
    }
    std::printf("%zu inputs\n", inputs);
    return inputs > 0 ? 0 : 1;
}
