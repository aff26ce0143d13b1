/*
 * Edits AVI byte images in memory by following RIFF chunk headers. walkAviChunks does the
 * traversal for dropAviIndex, aviIndexedSizes and claimAviFrames, which read or patch fields in
 * place. splitIntoOpenDmlParts scans the top level itself, collects the pictures of the movi list
 * and writes a new buffer. It uses openChunk and closeChunk, which write a chunk header with a
 * zero size and patch that size once the body is complete.
 */
#include "testsupport/avi_surgery.h"

#include <cstring>

#include "testsupport/qlvideo_fixture.h"

namespace qltest {

namespace {

// Bits of the avih flags word that dropAviIndex clears, and the idx1 entry flag written for key
// pictures.
constexpr uint32_t kHasIndex = 0x10, kMustUseIndex = 0x20;
constexpr uint32_t kKeyFrame = 0x10;

// Reads the four bytes at at as a chunk id; the caller must ensure at + 4 fits in b.
std::string idAt(const std::vector<uint8_t>& b, size_t at) { return std::string(b.begin() + long(at), b.begin() + long(at) + 4); }

void append(std::vector<uint8_t>& out, const std::string& fourcc) { out.insert(out.end(), fourcc.begin(), fourcc.end()); }

// Little-endian: 0x12345678 is written as 78 56 34 12.
void append32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void append64(std::vector<uint8_t>& out, uint64_t v)
{
    append32(out, uint32_t(v));
    append32(out, uint32_t(v >> 32));
}

// Opens a chunk; close() writes its size.
size_t openChunk(std::vector<uint8_t>& out, const std::string& id, const std::string& form = {})
{
    append(out, id);
    append32(out, 0);
    // at is the id's offset; the size field sits at at + 4. The optional form type counts as data,
    // so it is included in the size closeChunk later writes.
    const size_t at = out.size() - 8;
    if (!form.empty())
        append(out, form);
    return at;
}

void closeChunk(std::vector<uint8_t>& out, size_t at)
{
    // The pad byte is added before the size is measured, so the body ends on an even offset. For
    // an id at 100 with 5 data bytes, out grows to 113, is padded to 114, and the size written is
    // 6.
    if (out.size() % 2)
        out.push_back(0);
    put32(out, at + 4, uint32_t(out.size() - at - 8));
}

struct Picture {
    size_t data;   // offset of the picture's bytes
    uint32_t size;
    bool key;
};

// The "ix00" of pictures [first, end) of part whose "movi" list starts at movi.
void appendChunkIndex(std::vector<uint8_t>& out, const std::vector<size_t>& dataAt, const std::vector<Picture>& pictures,
                      size_t first, size_t end, size_t movi)
{
    const size_t ix = openChunk(out, "ix00");
    // Two 32-bit words per entry, matching the two append32 calls per picture below.
    out.push_back(2);
    out.push_back(0);
    out.push_back(0); // index sub-type
    out.push_back(1); // an index of chunks
    append32(out, uint32_t(end - first));
    append(out, "00dc");
    // A 64-bit base offset; each entry's offset is relative to it.
    append64(out, movi);
    append32(out, 0);
    for (size_t k = first; k < end; ++k) {
        append32(out, uint32_t(dataAt[k] - movi));
        // The top bit marks a non-key picture. Every picture collected in splitIntoOpenDmlParts is
        // marked key, so here it stays clear.
        append32(out, pictures[k].size | (pictures[k].key ? 0 : 0x80000000u));
    }
    closeChunk(out, ix);
}

} // namespace

void walkAviChunks(std::vector<uint8_t>& b, size_t begin, size_t end,
                   const std::function<void(const std::string&, size_t, uint32_t)>& visit)
{
    // The at < end test stops the loop when a padded chunk ends past end, where end - at would
    // wrap.
    for (size_t at = begin; end - at >= 8 && at < end;) {
        const std::string id = idAt(b, at);
        const uint32_t size = get32(b, at + 4);
        const size_t data = at + 8;
        // A chunk claiming more bytes than remain ends the walk without visiting it.
        if (size > end - data)
            return;
        // Recursion starts after the 4-byte form type, and a movi list is skipped whole.
        if ((id == "RIFF" || id == "LIST") && size >= 4) {
            if (idAt(b, data) != "movi")
                walkAviChunks(b, data + 4, data + size, visit);
        } else {
            visit(id, data, size);
        }
        at = data + size + (size & 1);
    }
}

void dropAviIndex(std::vector<uint8_t>& b)
{
    walkAviChunks(b, 0, b.size(), [&](const std::string& id, size_t data, uint32_t) {
        if (id == "idx1" || id == "indx")
            std::memcpy(&b[data - 8], "JUNK", 4);
        if (id == "avih")
            put32(b, data + 12, get32(b, data + 12) & ~(kHasIndex | kMustUseIndex));
    });
}

std::vector<uint32_t> aviIndexedSizes(std::vector<uint8_t>& b, const std::string& chunkId)
{
    std::vector<uint32_t> sizes;
    walkAviChunks(b, 0, b.size(), [&](const std::string& id, size_t data, uint32_t size) {
        if (id != "idx1")
            return;
        // Each idx1 entry is 16 bytes: id, flags, offset and size, with the size at +12.
        for (size_t e = data; e + 16 <= data + size; e += 16) {
            if (idAt(b, e) == chunkId)
                sizes.push_back(get32(b, e + 12));
        }
    });
    return sizes;
}

void claimAviFrames(std::vector<uint8_t>& b, uint32_t frames)
{
    walkAviChunks(b, 0, b.size(), [&](const std::string& id, size_t data, uint32_t) {
        if (id == "avih")
            put32(b, data + 16, frames);
        if (id == "strh")
            put32(b, data + 32, frames);
        if (id == "dmlh")
            put32(b, data, frames);
    });
}

bool splitIntoOpenDmlParts(std::vector<uint8_t>& b, uint32_t firstPartFrames)
{
    if (b.size() < 12 || idAt(b, 0) != "RIFF")
        return false;
    // The layout ffmpeg writes: hdrl (avih, one strl with a reserved JUNK, a JUNK for odml), ...,
    // LIST movi, idx1.
    size_t avih = 0, strh = 0, indxRoom = 0, odmlRoom = 0, movi = 0, moviEnd = 0;
    uint32_t indxRoomSize = 0, odmlRoomSize = 0;
    int streams = 0;
    // Starts after the 12-byte RIFF header. Each step needs 12 bytes so that a LIST's form type
    // can be read.
    for (size_t at = 12; b.size() - at >= 12;) {
        const std::string id = idAt(b, at);
        const uint32_t size = get32(b, at + 4);
        if (size > b.size() - at - 8)
            return false;
        if (id == "LIST" && idAt(b, at + 8) == "movi") {
            movi = at + 8;
            moviEnd = at + 8 + size;
            break;
        }
        at += 8 + size + (size & 1);
    }
    walkAviChunks(b, 12, movi - 8, [&](const std::string& id, size_t data, uint32_t size) {
        if (id == "avih")
            avih = data;
        else if (id == "strh")
            strh = data, ++streams;
        else if (id == "JUNK" && strh && !indxRoom && streams == 1 && !odmlRoom)
            indxRoom = data, indxRoomSize = size;
        else if (id == "JUNK" && indxRoom && !odmlRoom)
            odmlRoom = data, odmlRoomSize = size;
    });
    constexpr uint32_t kIndxHeader = 24, kSuperEntry = 16;
    // The indx room must hold its 24-byte header and two 16-byte entries, which is 56 bytes. The
    // odml room must hold "odml", the dmlh header and a 4-byte frame count, which is 16 bytes.
    if (!avih || !movi || streams != 1 || indxRoomSize < kIndxHeader + 2 * kSuperEntry || odmlRoomSize < 4 + 8 + 4)
        return false;

    // The pictures, in order.
    std::vector<Picture> pictures;
    for (size_t at = movi + 4; at + 8 <= moviEnd;) {
        const uint32_t size = get32(b, at + 4);
        if (size > moviEnd - at - 8)
            return false;
        if (idAt(b, at) == "00dc" || idAt(b, at) == "00db")
            pictures.push_back({at + 8, size, true});
        at += 8 + size + (size & 1);
    }
    // Both parts need at least one picture: with 10 pictures, firstPartFrames may be 1 to 9.
    if (firstPartFrames == 0 || firstPartFrames >= pictures.size())
        return false;

    // Copies the whole header region unchanged, so the offsets found above stay valid in out.
    std::vector<uint8_t> out(b.begin(), b.begin() + long(movi - 8));
    const uint32_t total = uint32_t(pictures.size());
    put32(out, avih + 16, firstPartFrames); // the first part's frames
    put32(out, strh + 32, total);
    // LIST odml with dmlh in the room ffmpeg left for it; the rest of that room stays JUNK.
    std::memcpy(&out[odmlRoom - 8], "LIST", 4);
    std::memcpy(&out[odmlRoom], "odmldmlh", 8);
    // The dmlh body is the room minus "odml" (4) and dmlh's own id and size (8).
    put32(out, odmlRoom + 8, odmlRoomSize - 12);
    std::fill(out.begin() + long(odmlRoom + 12), out.begin() + long(odmlRoom + odmlRoomSize), 0);
    put32(out, odmlRoom + 12, total);

    std::vector<size_t> dataAt(pictures.size());
    size_t ix[2] = {}, ixSize[2] = {};
    // Offset of the "movi" form type; the ix00 base and the idx1 offsets are measured from it.
    const size_t firstMovi = out.size() + 8;
    const size_t moviList = openChunk(out, "LIST", "movi");
    auto writePictures = [&](size_t first, size_t end) {
        for (size_t k = first; k < end; ++k) {
            const size_t chunk = openChunk(out, "00dc");
            dataAt[k] = out.size();
            out.insert(out.end(), b.begin() + long(pictures[k].data), b.begin() + long(pictures[k].data + pictures[k].size));
            closeChunk(out, chunk);
        }
    };
    writePictures(0, firstPartFrames);
    ix[0] = out.size();
    appendChunkIndex(out, dataAt, pictures, 0, firstPartFrames, firstMovi);
    ixSize[0] = out.size() - ix[0];
    closeChunk(out, moviList);
    const size_t idx1 = openChunk(out, "idx1");
    for (size_t k = 0; k < firstPartFrames; ++k) {
        append(out, "00dc");
        append32(out, pictures[k].key ? kKeyFrame : 0);
        // idx1 offsets point at each picture's chunk header, 8 bytes before its data.
        append32(out, uint32_t(dataAt[k] - 8 - firstMovi));
        append32(out, pictures[k].size);
    }
    closeChunk(out, idx1);
    // Closes the first RIFF at offset 0, which now spans everything written so far.
    closeChunk(out, 0);

    const size_t riff2 = openChunk(out, "RIFF", "AVIX");
    const size_t secondMovi = out.size() + 8;
    const size_t moviList2 = openChunk(out, "LIST", "movi");
    writePictures(firstPartFrames, pictures.size());
    ix[1] = out.size();
    appendChunkIndex(out, dataAt, pictures, firstPartFrames, pictures.size(), secondMovi);
    ixSize[1] = out.size() - ix[1];
    closeChunk(out, moviList2);
    closeChunk(out, riff2);

    // The super index over both parts' indexes.
    std::memcpy(&out[indxRoom - 8], "indx", 4);
    std::fill(out.begin() + long(indxRoom), out.begin() + long(indxRoom + indxRoomSize), 0);
    out[indxRoom] = 4; // longs per entry
    // Two entries in use, one per part. Each entry holds the ix00's 64-bit file offset, its size
    // and the part's picture count.
    put32(out, indxRoom + 4, 2);
    std::memcpy(&out[indxRoom + 8], "00dc", 4);
    const uint32_t durations[2] = {firstPartFrames, total - firstPartFrames};
    for (int part = 0; part < 2; ++part) {
        const size_t entry = indxRoom + kIndxHeader + size_t(part) * kSuperEntry;
        put32(out, entry, uint32_t(ix[part]));
        put32(out, entry + 4, uint32_t(uint64_t(ix[part]) >> 32));
        put32(out, entry + 8, uint32_t(ixSize[part]));
        put32(out, entry + 12, durations[part]);
    }
    // b is replaced only here; every false return happens earlier, leaving b untouched.
    b = std::move(out);
    return true;
}

}  // namespace qltest
