// Out of memory inside the flat spectrum functions: the allocations of a call fail in turn;
// the call answers its failure value (0, or outputs left alone) and leaves the files as they were.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/kernel/files.h"
#include "spectrumstore/qlspe_file.h"
#include "spectrumstore/spectrumstore.h"
#include "testsupport/alloc_failure.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/tempfolder.h"

namespace {

std::string writeSpectrum(const qltest::TempFolder& folder)
{
    const std::string path = folder.file("DU920P.QLSPE");
    cQLSPEFileWriter writer;
    EXPECT_TRUE(writer.Open(path.c_str(), 4));
    const std::vector<double> samples{1, 2, 3, 4, 5, 6, 7, 8};
    writer.AppendSamples(samples.data(), samples.size());
    EXPECT_TRUE(writer.Close());
    return path;
}

std::string fileText(const std::string& path)
{
    std::string text;
    EXPECT_EQ(ql::readWholeFile(path, 1 << 16, text), S_OK);
    return text;
}

TEST(SpectrumExportFailure, CreateAnswersZero)
{
    qltest::TempFolder folder;
    const std::string path = writeSpectrum(folder);
    const uint64_t made = ql::test::failEachAllocation([&] { return qlspevb6Create(path.c_str()); },
                                                       [](int32_t handle, bool refused) {
                                                           if (refused) {
                                                               EXPECT_EQ(handle, 0);
                                                           } else {
                                                               EXPECT_NE(handle, 0);
                                                               EXPECT_EQ(qlspevb6GetFrameCount(handle), 2);
                                                           }
                                                           qlspevb6Delete(handle);
                                                       });
    EXPECT_GT(made, 1u);
}

TEST(SpectrumExportFailure, GraphRangeKeepsTheRememberedValues)
{
    qltest::TempFolder folder;
    const std::string path = writeSpectrum(folder);
    const int32_t handle = qlspevb6Create(path.c_str());
    ASSERT_NE(handle, 0);
    const double oldMinimum = 0.5, oldMaximum = 2;
    ASSERT_EQ(qlspevb6SetGraphViewRange(handle, &oldMinimum, &oldMaximum), 1);
    const std::string remembered = fileText(path + ".OPT");

    const double newMinimum = -1, newMaximum = 9;
    const std::string written = "[GRAPH]\r\nMINIMUM=-1.000000\r\nMAXIMUM=9.000000\r\n";
    const uint64_t made = ql::test::failEachAllocationEitherWay(
        [&] { return qlspevb6SetGraphViewRange(handle, &newMinimum, &newMaximum); },
        [&](int32_t result, bool refused, ql::test::Refusal refusal) {
            const bool lasting = refusal == ql::test::Refusal::ThisAndLater;
            // Before the next save would tidy up: only what recovery is for.
            EXPECT_EQ(qltest::strayLeftovers(folder.path(), refused, lasting), "");
            const std::string text = fileText(path + ".OPT");
            // With memory back the save may get over the failure.
            if (refused && (lasting || result != 1)) {
                EXPECT_EQ(result, 0);
                // A failure after the commit may have replaced the file, but whole.
                EXPECT_TRUE(text == remembered || text == written) << text;
            } else {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(text, written);
            }
            // The next save finishes what a failed one left, and puts the old values back.
            ASSERT_EQ(qlspevb6SetGraphViewRange(handle, &oldMinimum, &oldMaximum), 1);
            EXPECT_EQ(fileText(path + ".OPT"), remembered);
            EXPECT_EQ(qltest::transactionLeftovers(folder.path()), "");
        },
        24); // each run is two saves with their flushes
    EXPECT_GT(made, 1u);
    ASSERT_EQ(qlspevb6SetGraphViewRange(handle, &newMinimum, &newMaximum), 1);

    ql::test::failEachAllocation(
        [&] {
            std::array<double, 2> range{-7, -7};
            qlspevb6GetGraphViewRange(handle, &range[0], &range[1]);
            return range;
        },
        [&](const std::array<double, 2>& range, bool refused) {
            // A value is given whole or not at all.
            EXPECT_TRUE(range[0] == newMinimum || (refused && range[0] == -7)) << range[0];
            EXPECT_TRUE(range[1] == newMaximum || (refused && range[1] == -7)) << range[1];
        });
    qlspevb6Delete(handle);
}

} // namespace
