#pragma once
// The AVI information loader and the DV time-code reader, each on a private filter graph built
// and torn down on the caller's thread.
#include <vector>

#include "movies/dv_timecode.h"
#include "movies/info_loader.h"
#include "platform/media/graph.h"

// Duration and frame count from the graph's seeking, the picture size of the decoded video (or
// of the DV stream as stored), and for DV video the start time code voted over frame 0's subcode.
// Load fails when the file cannot be added as a source or the graph gives it neither a length nor
// a frame count; an AVI whose video cannot be connected keeps a size of 0.
class cAVIInfoLoader : public cInfoLoader {
public:
    using cInfoLoader::cInfoLoader;
    bool Load() override;
};

class cTimeCodeReader {
public:
    cTimeCodeReader();
    virtual ~cTimeCodeReader();
    cTimeCodeReader(const cTimeCodeReader&) = delete;
    cTimeCodeReader& operator=(const cTimeCodeReader&) = delete;

    // Builds source -> grabber (DV video only) -> null renderer for the file, without a clock and
    // in frame time format. False when any of it fails.
    bool Open(const char* path);
    // Cues frame 0 and votes over its subcode packs. False, with every field -1, when the frame
    // cannot be had within a few seconds or holds no time code.
    bool ReadTimeCode(DVTimeCode& out);

private:
    ql::ComPtr<IGraphBuilder> m_graph;
    ql::ComPtr<ISampleGrabber> m_grabber;
    std::vector<uint8_t> m_frame;
};
