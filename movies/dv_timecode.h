#pragma once
// The start time code of a DV recording, voted over the subcode packs of one DV frame.
#include <cstddef>
#include <cstdint>

struct DVTimeCode {
    int hours = -1;
    int minutes = -1;
    int seconds = -1;
    int frames = -1;
};

// Scans the 9 pack slots (offsets 6, 14, ..., 70) of the two subcode DIF blocks at byte offsets
// 80 and 160 of the frame. A slot starting with 0x13 is a time-code pack; one whose PC1 is 0xFF
// is ignored. Equal values are counted together (up to 24 distinct values, in the order first
// seen); the most frequent wins, the first seen among equals. False, with every field -1, when
// the frame is shorter than 240 bytes or holds no valid pack.
bool VoteDVTimeCode(const uint8_t* frame, size_t bytes, DVTimeCode& out);
