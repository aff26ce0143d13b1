#pragma once
// Wave file tools: cut a time range out of a PCM WAV file, draw a time range of its waveform into
// a device context, read the size of a BMP file. No state is kept between calls.
//
// Paths are UTF-8, owned by the caller. Nothing throws across these functions.
#include <cstdint>
#include <string>

#include "platform/base/export.h"
#include "platform/base/hresult.h"
#include "platform/gdi/gdi.h"

#define QLWAVE_API __attribute__((visibility("default")))

// Deletes the time range [from, to) in milliseconds from the WAV file (to = -1: to the end), see
// ql::wave::cutWaveFile. 0 done (also when the range holds no frame), -1 failed, file unchanged.
QL_EXPORT int32_t CutWaveFile(const char* path, int32_t fromMs, int32_t toMs);

// Draws DrawWaveformEx into the window's client rectangle. The window is only a pointer-sized
// value here: the client rectangle is the DC target's size, (0, 0) to (HORZRES, VERTRES).
// 0 drawn, -1 not drawn (null path, unknown DC, file that is not a readable PCM WAV, start
// beyond the sound).
QL_EXPORT int32_t DrawWaveform(const char* path, double startMs, double durationMs, void* window,
                               HDC dc, COLORREF colour);

// Draws the frames from startMs for durationMs of every channel of a PCM WAV file into rect:
// per pixel column the first, lowest, highest and last sample, one polyline per channel in a
// one-pixel pen of the colour, scaled so that the largest absolute sample of the range lies
// height / 2.15 from the middle line. Nothing is erased first; the DC's state is restored.
// 0 drawn, -1 not drawn (also for a rectangle whose right is left of its left).
QL_EXPORT int32_t DrawWaveformEx(const char* path, double startMs, double durationMs, HDC dc,
                                 const RECT* rect, COLORREF colour);

// Reads the width and height fields of a BMP file's header (a top-down bitmap has a negative
// height). 1 read; 0 when either output is null, the file cannot be read, is not a bitmap or is
// too short to hold the fields; then the outputs are not touched.
QL_EXPORT int32_t GetBMPSize(const char* path, int32_t* width, int32_t* height);

namespace ql::wave {

// The one rule by which every cut turns milliseconds into sample frames: the frame that is
// playing at that time, floor(ms x rate / 1000), computed exactly. ms must not be negative.
QLWAVE_API int64_t frameAtMs(int64_t ms, uint32_t sampleRate);

// Deletes the frames [frameAtMs(fromMs), frameAtMs(toMs)) of a PCM WAV file; toMs = -1 deletes
// to the end, a toMs past the end is taken as the end. The rest of the file (other chunks) is
// kept as it is and only whole frames of the data chunk are kept. The new file is written beside
// the old one and renamed over it only when it is complete. One cut runs at a time per process.
// Results: S_OK cut; S_FALSE nothing to cut (file untouched); E_POINTER null or empty path;
// E_INVALIDARG negative times, to before from, or from beyond the end of the sound;
// ERROR_INVALID_DATA (as HRESULT) damaged file; ERROR_NOT_SUPPORTED not 8..32-bit integer PCM
// (float, extensible, RIFX/RF64); a file-system error as HRESULT otherwise.
QLWAVE_API HRESULT cutWaveFile(const char* path, int64_t fromMs, int64_t toMs);

// The rule by which sound is cut to pictures: the sample frame nearest a time in 100 ns units
// (a time half-way between two takes the later one). units must not be negative.
QLWAVE_API int64_t frameNearUnits(int64_t units, uint32_t sampleRate);

// Keeps only the frames [frameNearUnits(fromUnits), frameNearUnits(toUnits)) of a PCM WAV file
// (toUnits = -1 or past the end: to the end; from past the end: no frame), the rest of the file as
// cutWaveFile keeps it. S_FALSE when that is the whole sound (file untouched); E_INVALIDARG for
// negative times or to before from; the other results as cutWaveFile's.
QLWAVE_API HRESULT keepWaveSpan(const char* path, int64_t fromUnits, int64_t toUnits);

} // namespace ql::wave
