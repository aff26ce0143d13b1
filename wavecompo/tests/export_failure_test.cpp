// Out of memory inside a wave tool: the allocations of a call fail in turn, and the tool
// answers its failure value with the file as it was, never an exception through the C boundary.
#include <gtest/gtest.h>

#include <array>

#include "platform/kernel/transaction.h"
#include "testsupport/alloc_failure.h"
#include "testsupport/bmp_writer.h"
#include "testsupport/folder_snapshot.h"
#include "wavecompo/tests/testfiles.h"
#include "wavecompo/wavecompo.h"

namespace {

class ExportFailure : public wavetest::TempFolder {};

TEST_F(ExportFailure, CutWaveFileAnswersMinusOneAndLeavesTheFile)
{
    const std::string path = pathOf("take.wav");
    const qltest::WavSpec format = wavetest::wavSpec(1, 2, 1000, 16);
    ASSERT_TRUE(qltest::writeWav(path, format, qltest::frameSamples(2000, 2, 16)));
    const std::string before = readAll(path);
    ASSERT_EQ(CutWaveFile(path.c_str(), 500, 1500), 0);
    const std::string cut = readAll(path);
    writeAll(path, before);
    const auto check = [&](int32_t result, bool refused, ql::test::Refusal refusal) {
        const bool lasting = refusal == ql::test::Refusal::ThisAndLater;
        // Before a next save would tidy up: only what recovery is for.
        EXPECT_EQ(qltest::strayLeftovers(m_folder.string(), refused, lasting), "");
        const std::string now = readAll(path);
        // With memory back the cut may get over the failure.
        if (refused && (lasting || result != 0)) {
            EXPECT_EQ(result, -1);
            // A failure after the commit may have cut the file, but whole.
            EXPECT_TRUE(now == before || now == cut);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(now, cut);
        }
        // The next save in the folder finishes what a failed one left; then nothing else is there.
        ASSERT_EQ(ql::writeFileTransacted(path, before), S_OK);
        EXPECT_EQ(entryCount(), 1u);
    };
    // Each run is two saves with their flushes: a spread of failure points, not every one.
    const uint64_t made =
        ql::test::failEachAllocationEitherWay([&] { return CutWaveFile(path.c_str(), 500, 1500); }, check, 24);
    EXPECT_GT(made, 1u); // the cut allocates, so failures were met on the way
}

TEST_F(ExportFailure, GetBMPSizeAnswersZeroAndLeavesTheOutputs)
{
    const std::string path = pathOf("frame.bmp");
    qltest::BmpImage image;
    image.width = 3;
    image.height = 2;
    image.bitCount = 24;
    image.pixels.assign(6, 0x123456);
    ASSERT_TRUE(qltest::writeBmp(path, image));
    ql::test::failEachAllocation(
        [&] {
            int32_t width = -5, height = -5;
            const int32_t result = GetBMPSize(path.c_str(), &width, &height);
            return std::array<int32_t, 3>{result, width, height};
        },
        [](const std::array<int32_t, 3>& answer, bool refused) {
            const std::array<int32_t, 3> expected = refused ? std::array<int32_t, 3>{0, -5, -5}
                                                            : std::array<int32_t, 3>{1, 3, 2};
            EXPECT_EQ(answer, expected);
        });
}

} // namespace
