// The DV time-code vote over the subcode packs of one frame.
#include <gtest/gtest.h>

#include <vector>

#include "movies/dv_timecode.h"

namespace {

constexpr size_t kDvFrame = 120000; // 525/60 frame: 10 DIF sequences of 150 blocks

struct Pack {
    uint8_t pc[5];
};

Pack timeCodePack(uint8_t h, uint8_t m, uint8_t s, uint8_t f, uint8_t flags = 0)
{
    return {{0x13, uint8_t(f | flags), s, m, h}};
}

// Writes packs into the 18 slots of the two subcode blocks, in slot order; other slots get an
// empty pack (0xFF).
std::vector<uint8_t> frameWith(const std::vector<Pack>& packs)
{
    std::vector<uint8_t> frame(kDvFrame, 0);
    size_t i = 0;
    for (size_t block : {80u, 160u}) {
        for (size_t slot = 6; slot <= 70; slot += 8) {
            uint8_t* p = frame.data() + block + slot;
            if (i < packs.size())
                std::copy(packs[i].pc, packs[i].pc + 5, p);
            else
                std::fill(p, p + 5, 0xFF);
            ++i;
        }
    }
    return frame;
}

TEST(DVTimeCode, MostFrequentValueWins)
{
    std::vector<Pack> packs;
    for (int i = 0; i < 4; ++i)
        packs.push_back(timeCodePack(0x09, 0x09, 0x09, 0x09)); // seen first, fewer times
    for (int i = 0; i < 6; ++i)
        packs.push_back(timeCodePack(0x01, 0x02, 0x03, 0x04));
    packs.push_back({{0x62, 1, 2, 3, 4}}); // a date pack, not a time code
    DVTimeCode tc;
    const std::vector<uint8_t> frame = frameWith(packs);
    ASSERT_TRUE(VoteDVTimeCode(frame.data(), frame.size(), tc));
    EXPECT_EQ(tc.hours, 1);
    EXPECT_EQ(tc.minutes, 2);
    EXPECT_EQ(tc.seconds, 3);
    EXPECT_EQ(tc.frames, 4);
}

TEST(DVTimeCode, DecodesTensAndIgnoresFlagBits)
{
    // Drop-frame and colour-frame flags in PC1's top bits, the field flag in PC2's.
    const std::vector<uint8_t> frame = frameWith({{{0x13, 0x29 | 0xC0, 0x56 | 0x80, 0x34 | 0x80, 0x12 | 0xC0}}});
    DVTimeCode tc;
    ASSERT_TRUE(VoteDVTimeCode(frame.data(), frame.size(), tc));
    EXPECT_EQ(tc.hours, 12);
    EXPECT_EQ(tc.minutes, 34);
    EXPECT_EQ(tc.seconds, 56);
    EXPECT_EQ(tc.frames, 29);
}

TEST(DVTimeCode, TieGoesToTheValueSeenFirst)
{
    const std::vector<uint8_t> frame = frameWith({timeCodePack(0, 0, 5, 0), timeCodePack(0, 0, 7, 0),
                                                  timeCodePack(0, 0, 7, 0), timeCodePack(0, 0, 5, 0)});
    DVTimeCode tc;
    ASSERT_TRUE(VoteDVTimeCode(frame.data(), frame.size(), tc));
    EXPECT_EQ(tc.seconds, 5);
}

TEST(DVTimeCode, NoValidPackFails)
{
    std::vector<Pack> packs(18, Pack{{0x13, 0xFF, 0x01, 0x02, 0x03}});
    std::vector<uint8_t> frame = frameWith(packs);
    DVTimeCode tc;
    EXPECT_FALSE(VoteDVTimeCode(frame.data(), frame.size(), tc));
    EXPECT_EQ(tc.hours, -1);
    EXPECT_EQ(tc.frames, -1);
    frame = frameWith({timeCodePack(1, 2, 3, 4)});
    EXPECT_FALSE(VoteDVTimeCode(frame.data(), 239, tc)) << "too short for both subcode blocks";
    EXPECT_FALSE(VoteDVTimeCode(nullptr, 0, tc));
}

} // namespace
