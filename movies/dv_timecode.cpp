/*
 * Reads the time-code packs of two subcode blocks in a DV frame and keeps the value seen most
 * often.
 */
#include "movies/dv_timecode.h"

bool VoteDVTimeCode(const uint8_t* frame, size_t bytes, DVTimeCode& out)
{
    // Cleared first so that every failure leaves -1 in each field.
    out = {};
    constexpr size_t kBlocks[] = {80, 160};
    constexpr size_t kDifBlock = 80;
    if (!frame || bytes < kBlocks[1] + kDifBlock)
        return false;

    struct Vote {
        int key;
        int count;
        DVTimeCode value;
    };
    constexpr int kMaxValues = 24;
    Vote votes[kMaxValues];
    int used = 0;
    // Decodes a BCD byte, where tensMask keeps only the tens bits the field uses; pc[2] = 0x45
    // gives 45 seconds.
    const auto bcd = [](uint8_t v, int tensMask) { return (v & 15) + 10 * ((v >> 4) & tensMask); };

    for (size_t block : kBlocks) {
        for (size_t slot = 6; slot <= 70; slot += 8) {
            const uint8_t* pc = frame + block + slot;
            if (pc[0] != 0x13 || pc[1] == 0xFF)
                continue;
            DVTimeCode value;
            value.frames = bcd(pc[1], 3);
            value.seconds = bcd(pc[2], 7);
            value.minutes = bcd(pc[3], 7);
            value.hours = bcd(pc[4], 3);
            const int key = value.frames + 30 * (value.seconds + 60 * (value.minutes + 60 * value.hours));
            int i = 0;
            while (i < used && votes[i].key != key)
                ++i;
            if (i < used)
                ++votes[i].count;
            else if (used < kMaxValues)
                votes[used++] = {key, 1, value};
        }
    }
    if (used == 0)
        return false;
    int best = 0;
    for (int i = 1; i < used; ++i)
        if (votes[i].count > votes[best].count)
            best = i;
    out = votes[best].value;
    return true;
}
