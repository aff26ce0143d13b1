#pragma once
// The frame a time code reaches: the last file whose time code (GetTimeCodeFromFileNumber) is at
// or before the picture number, so intervals above 1 and separately stored fields map right.
#include <cstdint>

#include "apputilities/qlmvfile.h"
#include "apputilities/qltimecode.h"

namespace ql {

// The picture number of file n's time code, or 0 when the time base gives none.
inline int32_t pictureOfFile(_qlMVFile* timeBase, int32_t n)
{
    ComPtr<_qlTimeCode> tc;
    int32_t picture = 0;
    if (SUCCEEDED(timeBase->GetTimeCodeFromFileNumber(n, tc.put())) && tc)
        tc->get_PictureNumber(&picture);
    return picture;
}

// Before the first file: -1 (the player keeps frames within the movie).
inline int32_t frameOfPicture(_qlMVFile* timeBase, int32_t frameCount, int32_t picture)
{
    if (frameCount <= 0 || picture < pictureOfFile(timeBase, 0))
        return -1;
    // Time codes rise with the file number: binary search for the last one not after picture.
    int32_t low = 0;
    int32_t high = frameCount - 1;
    while (low < high) {
        const int32_t mid = low + (high - low + 1) / 2;
        if (pictureOfFile(timeBase, mid) <= picture)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

} // namespace ql
