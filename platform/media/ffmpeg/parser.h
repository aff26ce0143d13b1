#pragma once
// Parsers that pull a file from the async source and push its streams: the AVI splitter
// ("AVI Splitter", CLSID_AviSplitter) and the WAVE parser ("Wave Parser", CLSID_WAVEParser).
//
// Connecting the input pin to an IAsyncReader pin opens the file with libavformat and makes one
// output pin per video or audio stream ("Stream 00", "Stream 01", ... for AVI; "output" for WAVE),
// with the types of formats.h: compressed video keeps its FOURCC subtype (unknown FOURCCs such as
// QLB8 included) for a decoder to be inserted; a DV type-1 stream ("iavs") comes out as a dvsd
// video pin and a PCM audio pin. Disconnecting the input removes the output pins.
//
// Streaming: one thread per filter, started by Pause from Stopped and ended by Stop, reads the
// file in order and hands every packet to its pin's output queue, whose own thread delivers it
// (so a renderer cueing in Paused holds only its pin, not the file's other streams). Video
// samples carry times relative to the segment start, media times = frame numbers, and the
// sync-point flag of the file's index; frames before the start that a decoder needs (from the
// key frame on) are delivered as preroll. At the stop
// position or the end of the file every pin gets an end of stream; a read failure sends
// EC_ERRORABORT with the failure and no end of stream.
//
// Seeking: each output pin answers IMediaSeeking; the first video pin also in TIME_FORMAT_FRAME
// (frame n starts at n x dwScale / dwRate exactly). Positions are the filter's: a change from any
// pin restarts the stream (flush, restart at the new start). A current position past the end is
// clamped to the last frame, so a seek always shows a picture of the file.
#include "platform/media/basefilter.h"

namespace ql::media::ff {

HRESULT createAviSplitter(IUnknown* outer, REFIID iid, void** out);
HRESULT createWaveParser(IUnknown* outer, REFIID iid, void** out);

}  // namespace ql::media::ff
