#pragma once
// Damaged and rebuilt copies of AVIs the ffmpeg tool wrote: chunks are found by walking from the
// RIFF header, never by searching pixel data.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qltest {

// Calls visit(id, dataOffset, size) for each chunk in [begin, end), inside RIFF and LIST chunks
// (but not inside "movi", which holds the pictures).
void walkAviChunks(std::vector<uint8_t>& b, size_t begin, size_t end,
                   const std::function<void(const std::string& id, size_t data, uint32_t size)>& visit);

// Renames "idx1" and "indx" to "JUNK" and clears the header's index flags: a reader must find the
// frames by reading.
void dropAviIndex(std::vector<uint8_t>& b);

// The sizes the "idx1" index gives the chunks with that id ("00dc"), in index order.
std::vector<uint32_t> aviIndexedSizes(std::vector<uint8_t>& b, const std::string& chunkId);

// Every frame count of the headers (avih, strh, dmlh) says frames.
void claimAviFrames(std::vector<uint8_t>& b, uint32_t frames);

// Rebuilds an ffmpeg AVI of one video stream and no sound as an OpenDML file of two RIFF parts,
// the first holding firstPartFrames pictures, each part with its own "ix00" index listed in the
// stream's "indx" super index, and an "idx1" for the first part, as recorders write files beyond
// 1 GiB. Uses the room ffmpeg reserves for "indx" and "odml". False when the file has another
// layout.
bool splitIntoOpenDmlParts(std::vector<uint8_t>& b, uint32_t firstPartFrames);

}  // namespace qltest
