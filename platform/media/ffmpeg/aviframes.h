#pragma once
// How many frames an AVI video stream really holds, as opposed to what its headers claim: a
// recording cut short by a crash, or one whose header counts frames it never wrote, opens with
// the frames that are there.
#include <cstdint>
#include <vector>

#include "platform/media/ffmpeg/avio.h"

struct AVStream;

namespace ql::media::ff {

// A picture that stands for more than one frame: a capture that dropped frames wrote an empty
// chunk (and its index entry) for each, and the picture before them is shown again.
struct AviRepeat {
    int64_t data;    // file offset of the picture's bytes (a packet's pos)
    int64_t frames;  // frames it stands for, itself included (2 or more)
};

struct AviFrames {
    int64_t count = -1;              // -1: not an AVI video stream we can count
    std::vector<AviRepeat> repeats;  // by offset
};

// Frames of AVI video stream st (its chunks are numbered st->id) in a file of fileLength bytes:
// the entries of its index whose chunk lies whole inside the file, empty ones included, and, when
// the whole index does, the stream's chunks after the last indexed one (an OpenDML part cut before
// its index was written). Without an index the chunk headers are walked from the start. Only
// chunk headers are read; a file with a sound index costs a few reads past its last indexed
// picture.
AviFrames aviHeldFrames(AVStream* st, ByteReader& reader, int64_t fileLength);

}  // namespace ql::media::ff
