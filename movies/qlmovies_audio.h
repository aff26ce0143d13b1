#pragma once
// Sound exports. Waveforms (version 2): the sound of a movie for a time range, reduced per channel and
// drawn into a device context. Handles are 32-bit ids of the library's own table (0 = none);
// an unknown id answers 0. Each handle is used from one caller thread. Every export catches any
// exception, reports "<export> で例外が発生しました。" and answers 0.
#include <cstdint>

#include "platform/base/export.h"
#include "platform/gdi/gdi.h"

// Builds the graph for the movie's sound (".mv" and ".qlvideo" use their WAV file); 0 when it
// cannot be opened. Nothing is decoded yet.
QL_EXPORT int32_t qlmaFromFile2(const char* moviePath);
// Stops a running build, waits for it and frees everything.
QL_EXPORT int32_t qlmaDelete2(int32_t handle);
QL_EXPORT int32_t qlmaGetChannelCount2(int32_t handle);
// Milliseconds; the same range as before starts nothing.
QL_EXPORT int32_t qlmaConstruct2(int32_t handle, double startMs, double endMs);
// 1 without drawing while not built; 0 for a null rect or a channel outside 0..count-1.
QL_EXPORT int32_t qlmaDraw2(int32_t handle, int32_t channel, HDC dc, RECT* rect);
// Does not wait for the worker; the range becomes empty so that the same range builds again.
QL_EXPORT int32_t qlmaAbort2(int32_t handle);
// 0 or 1000.
QL_EXPORT int32_t qlmaGetProgress2(int32_t handle);

// Waveform exports (version 1): the whole sound of an AVI or WAV file, read at once.
QL_EXPORT int32_t qlmaFromFile(const char* path);
// Waits (without a time-out) until the read has ended; call qlmaAbort first to cut it short.
QL_EXPORT int32_t qlmaDelete(int32_t handle);
QL_EXPORT int32_t qlmaGetChannelCount(int32_t handle);
// 0 while the read runs.
QL_EXPORT int32_t qlmaDraw(int32_t handle, int32_t channel, HDC dc, RECT* rect);
// The part from..to of the whole (length + 1 units) fills rect's width.
QL_EXPORT int32_t qlmaDrawEx(int32_t handle, int32_t channel, HDC dc, RECT* rect, double length, double from, double to);
// The waveform counts as built from then on.
QL_EXPORT int32_t qlmaAbort(int32_t handle);
// 0..1000.
QL_EXPORT int32_t qlmaGetProgress(int32_t handle);

// Sound player: the movie's sound in real time. Positions in seconds.
QL_EXPORT int32_t qlmspFromFile(const char* moviePath);
QL_EXPORT int32_t qlmspDelete(int32_t handle);
QL_EXPORT int32_t qlmspPlay(int32_t handle);
// Waits for the graph to stop.
QL_EXPORT int32_t qlmspStop(int32_t handle);
QL_EXPORT int32_t qlmspGetCurrentPosition(int32_t handle, double* seconds);
QL_EXPORT int32_t qlmspSetCurrentPosition(int32_t handle, double seconds);
