#pragma once
// The stream extractor's flat exports (extractor_exports.cpp). Handles are ids of the library's
// handle table (0 = none); paths are UTF-8 of fewer than 260 UTF-16 units; frames are inclusive.
// Results: 1 success / 0 failure, or the count or percent asked for (0 on failure).
#include <cstdint>

extern "C" {
int32_t qlavivb6CreateHandle(const char* path);
int32_t qlavivb6CloseHandle(int32_t h);
int32_t qlavivb6SetOutputFileName(int32_t h, const char* path, int32_t first, int32_t last);
int32_t qlavivb6GetVideoStreamCount(int32_t h);
int32_t qlavivb6GetAudioStreamCount(int32_t h);
int32_t qlavivb6SetVideoStreamOptions(int32_t h, int32_t index, int32_t enabled, int32_t compressor, int32_t quality);
int32_t qlavivb6SetAudioStreamOptions(int32_t h, int32_t index, int32_t enabled, int32_t compressor, int32_t value);
int32_t qlavivb6GetPosition(int32_t h);
// Not among the suite's exports: the job status of the copy (0 idle, 2 running, 3 finished, 5
// failed), so that a poller learns that a run failed while its position stays below 100.
int32_t qlavivb6GetStatus(int32_t h);
int32_t qlavivb6Run(int32_t h);
int32_t qlavivb6Stop(int32_t h);
int32_t qlavivb6WaitForCompletion(int32_t h);
int32_t qlavivb6IsEnabledOption(int32_t h, int32_t option);
int32_t qlavivb6EnableOption(int32_t h, int32_t option);
int32_t qlavivb6DisableOption(int32_t h, int32_t option);
int32_t qlavivb6IsSupportedVideoCompressor(int32_t id);
int32_t qlavivb6IsSupportedAudioCompressor(int32_t id);
}
