#include "platform/media/ffmpeg/aviframes.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace ql::media::ff {

namespace {

constexpr int64_t kChunkHeader = 8;
constexpr int64_t kListHeader = 12;  // id, size and the form or list type
// Chunk headers are read a page or two at a time: pictures of a few kilobytes then cost one read
// for several headers, large ones one small read each.
constexpr int32_t kWindow = 8192;

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Chunk headers at arbitrary positions through a small read window.
class HeaderReader {
public:
    HeaderReader(ByteReader& reader, int64_t length) : m_reader(reader), m_length(length), m_window(kWindow) {}

    // The id and size of the chunk at pos; false when the header is not whole inside the file or
    // cannot be read.
    bool at(int64_t pos, char id[4], uint32_t* size)
    {
        if (pos < 0 || m_length - pos < kChunkHeader)
            return false;
        if (pos < m_start || pos - m_start > m_got - kChunkHeader) {
            int32_t got = 0;
            if (FAILED(m_reader.readAt(pos, m_window.data(), kWindow, &got)) || got < kChunkHeader)
                return false;
            m_start = pos;
            m_got = got;
        }
        const uint8_t* p = m_window.data() + (pos - m_start);
        std::memcpy(id, p, 4);
        *size = le32(p + 4);
        return true;
    }

private:
    ByteReader& m_reader;
    int64_t m_length;
    std::vector<uint8_t> m_window;
    int64_t m_start = 0;
    int64_t m_got = 0;
};

// A picture chunk of stream number n: two digits, then "db" (uncompressed) or "dc".
bool isPictureChunk(const char id[4], int n)
{
    return id[0] == '0' + n / 10 && id[1] == '0' + n % 10 && id[2] == 'd' && (id[3] == 'b' || id[3] == 'c');
}

bool isList(const char id[4])
{
    return std::memcmp(id, "RIFF", 4) == 0 || std::memcmp(id, "LIST", 4) == 0;
}

// Picture chunks of stream n whose data lies whole inside the file, from the chunk at pos on,
// into out: the count and the pictures followed by empty chunks. Empty chunks before the first
// picture with data are the caller's (they repeat the picture before pos); the number is
// answered. RIFF parts and lists are stepped into rather than over: their sizes are what a file
// cut short gets wrong. The walk ends at the end of the file or at the first chunk that runs
// past it.
int64_t countPictureChunks(HeaderReader& headers, int64_t pos, int64_t length, int n, AviFrames& out)
{
    int64_t leadingEmpty = 0;
    int64_t picture = -1;  // data offset of the last picture with data
    char id[4];
    uint32_t size = 0;
    while (headers.at(pos, id, &size)) {
        if (isList(id)) {
            pos += kListHeader;
            continue;
        }
        const int64_t data = pos + kChunkHeader;
        if (int64_t(size) > length - data)
            break;
        if (isPictureChunk(id, n)) {
            ++out.count;
            if (size > 0) {
                picture = data;
            } else if (picture < 0) {
                ++leadingEmpty;
            } else if (!out.repeats.empty() && out.repeats.back().data == picture) {
                ++out.repeats.back().frames;
            } else {
                out.repeats.push_back({picture, 2});
            }
        }
        pos = data + size + (size & 1);
    }
    return leadingEmpty;
}

}  // namespace

AviFrames aviHeldFrames(AVStream* st, ByteReader& reader, int64_t fileLength)
{
    AviFrames out;
    const int n = st->id;
    if (n < 0 || n > 99 || fileLength <= 0)
        return out;
    HeaderReader headers(reader, fileLength);
    out.count = 0;
    const int entries = avformat_index_get_entries_count(st);
    if (entries <= 0) {
        countPictureChunks(headers, 0, fileLength, n, out);
        return out;
    }

    // libavformat leaves empty chunks out of its index, but its time stamps count them: an
    // entry stands for the frames up to the next entry's time stamp. Entries count from the
    // first; one whose chunk is not whole inside the file ends the frames the index can reach.
    const AVIndexEntry* last = nullptr;
    auto hold = [&out](const AVIndexEntry* e, int64_t frames) {
        out.count += frames;
        if (frames > 1)
            out.repeats.push_back({e->pos + kChunkHeader, frames});
    };
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (!e || e->pos < 0 || e->size < 0 || e->pos > fileLength - kChunkHeader ||
            e->size > fileLength - kChunkHeader - e->pos)
            break;
        if (last)
            hold(last, std::max<int64_t>(1, e->timestamp - last->timestamp));
        last = e;
    }
    if (!last)
        return out;
    // Pictures written after the last index that reached the disk are held too; the walk starts
    // only from a chunk that is what the index says it is. Empty chunks right after the last
    // indexed picture repeat it.
    char id[4];
    uint32_t size = 0;
    AviFrames after;
    after.count = 0;
    int64_t repeated = 0;
    if (last == avformat_index_get_entry(st, entries - 1) && headers.at(last->pos, id, &size) &&
        isPictureChunk(id, n) && int64_t(size) == last->size)
        repeated = countPictureChunks(headers, last->pos + kChunkHeader + size + (size & 1), fileLength, n, after);
    hold(last, 1 + repeated);
    out.count += after.count - repeated;
    out.repeats.insert(out.repeats.end(), after.repeats.begin(), after.repeats.end());
    std::sort(out.repeats.begin(), out.repeats.end(),
              [](const AviRepeat& a, const AviRepeat& b) { return a.data < b.data; });
    return out;
}

}  // namespace ql::media::ff
