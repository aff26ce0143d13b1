// Drawing a time range of a WAV file's waveform: per pixel column the first, lowest, highest and
// last sample, one polyline per channel. The header is parsed from a mapping; the samples are
// read with positioned reads, a block at a time, because another process may shorten the file
// while we draw (a cut rewrites it in place): a read through the mapping would then fault, a
// short read just ends the frames.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/base/exportguard.h"
#include "platform/gdi/devicecontext.h"
#include "platform/kernel/files.h"
#include "wavecompo/wavecompo.h"
#include "wavecompo/wavefile.h"

namespace ql::wave {

namespace {

using SampleReader = int32_t (*)(const uint8_t*);

// Every width is brought to a 16-bit scale: the top byte or bytes of the sample.
int32_t ReadSampleU8(const uint8_t* p) { return int32_t(p[0]) - 128; }
int32_t ReadSampleS16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }
int32_t ReadSample24(const uint8_t* p) { return int16_t(uint16_t(p[1] | p[2] << 8)); }
int32_t ReadSample32(const uint8_t* p)
{
    const int32_t v = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    return v / 65536; // truncates toward zero
}

SampleReader readerFor(uint32_t sampleBytes)
{
    static constexpr SampleReader kReaders[] = {ReadSampleU8, ReadSampleS16, ReadSample24, ReadSample32};
    return kReaders[sampleBytes - 1];
}

long long floorDiv(__int128 n, long long d)
{
    __int128 q = n / d;
    if ((n % d != 0) && ((n < 0) != (d < 0)))
        --q;
    return (long long)std::clamp<__int128>(q, std::numeric_limits<long long>::min(),
                                           std::numeric_limits<long long>::max());
}

LONG toLong(long long v)
{
    return LONG(std::clamp<long long>(v, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

// Owns a pen and the DC's saved state for the time of one drawing.
class PenScope {
public:
    PenScope(HDC dc, COLORREF colour) : m_dc(dc), m_saved(SaveDC(dc)), m_pen(CreatePen(PS_SOLID, 0, colour))
    {
        SelectObject(dc, m_pen);
    }
    ~PenScope()
    {
        if (m_saved)
            RestoreDC(m_dc, m_saved);
        DeleteObject(m_pen);
    }
    PenScope(const PenScope&) = delete;
    PenScope& operator=(const PenScope&) = delete;

private:
    HDC m_dc;
    int m_saved;
    HPEN m_pen;
};

// The frames of one data chunk, read from the file a block at a time.
class FrameReader {
public:
    FrameReader(const File& file, const WaveLayout& wave)
        : m_file(file), m_wave(wave), m_blockFrames(std::max<uint64_t>(1, kBlockBytes / wave.blockAlign))
    {
    }

    // Calls visit(j, frame bytes) for frames first + j, j = 0 .. count - 1 in order, until the
    // file ends early; answers how many frames were visited.
    template <class Visit>
    uint64_t forEach(uint64_t first, uint64_t count, Visit&& visit)
    {
        uint64_t done = 0;
        while (done < count) {
            const uint64_t want = std::min(m_blockFrames, count - done);
            const uint64_t got = readFrames(first + done, want);
            for (uint64_t j = 0; j < got; ++j)
                visit(done + j, m_block.data() + j * m_wave.blockAlign);
            done += got;
            if (got < want)
                break;
        }
        return done;
    }

private:
    static constexpr uint64_t kBlockBytes = 1 << 20;

    // Whole frames read, up to n.
    uint64_t readFrames(uint64_t frame, uint64_t n)
    {
        const size_t bytes = size_t(n * m_wave.blockAlign);
        m_block.resize(bytes);
        size_t have = 0;
        const uint64_t offset = m_wave.dataOffset + frame * m_wave.blockAlign;
        if (FAILED(m_file.readSomeAt(m_block.data(), bytes, offset, have)))
            have = 0;
        return have / m_wave.blockAlign;
    }

    const File& m_file;
    const WaveLayout& m_wave;
    uint64_t m_blockFrames;
    std::vector<uint8_t> m_block;
};

// The layout of the WAV file open in file, parsed from a mapping that is dropped again at once.
HRESULT layoutOf(const File& file, WaveLayout& wave)
{
    MappedFile mapped;
    const HRESULT hr = mapped.map(file);
    if (FAILED(hr) || mapped.size() == 0)
        return E_FAIL;
    return parseWave({mapped.data(), mapped.size()}, wave);
}

int32_t drawWaveform(const char* path, double startMs, double durationMs, HDC dc, const RECT* rect,
                     COLORREF colour)
{
    if (!path || !rect || !gdi::DeviceContext::fromHandle(dc))
        return -1;
    // One descriptor for the header and the samples, so both come from the same file even when
    // the path is replaced meanwhile.
    File file;
    WaveLayout wave;
    if (FAILED(file.open(path)) || FAILED(layoutOf(file, wave)))
        return -1;

    const uint64_t frames = wave.frames();
    const double rate = wave.sampleRate;
    const double firstExact = std::trunc(rate * startMs * 0.001);
    if (!(firstExact >= 0.0) || firstExact >= double(frames))
        return -1;
    const uint64_t first = uint64_t(firstExact);
    const double countExact = std::ceil(rate * durationMs * 0.001);
    uint64_t count = 0;
    if (countExact >= double(frames - first))
        count = frames - first;
    else if (countExact > 0.0)
        count = uint64_t(countExact);

    const long long width = (long long)rect->right - rect->left;
    const long long height = (long long)rect->bottom - rect->top;
    if (width < 0)
        return -1;

    const SampleReader read = readerFor(wave.sampleBytes);
    auto sample = [&](const uint8_t* frame, uint32_t channel) { return read(frame + channel * wave.sampleBytes); };
    FrameReader reader(file, wave);

    long long peak = 1;
    if (count > 0) {
        count = reader.forEach(first, count, [&](uint64_t, const uint8_t* frame) {
            for (uint32_t c = 0; c < wave.channels; ++c)
                peak = std::max<long long>(peak, std::llabs(sample(frame, c)));
        });
        if (count == 0)
            return -1; // shortened before its first frame could be read
    }
    peak = (long long)(double(peak) * 2.15);

    const long long mid = rect->top + height / 2;
    auto yOf = [&](int32_t v) { return toLong(mid - floorDiv(__int128(v) * height, peak)); };

    // At most four points for each column that a frame falls in.
    const uint64_t columns = std::min<uint64_t>(uint64_t(width) + 1, std::max<uint64_t>(count, 1));
    std::vector<POINT> points;
    points.reserve(size_t(columns) * 4);

    PenScope pen(dc, colour);
    for (uint32_t c = 0; c < wave.channels; ++c) {
        points.clear();
        long long x = rect->left;
        int32_t firstV = 0, low = 0, high = 0, lastV = 0;
        auto emit = [&] {
            for (int32_t value : {firstV, low, high, lastV})
                points.push_back(POINT{toLong(x), yOf(value)});
        };
        // Columns follow the frame count measured above, so a file shortened since then only
        // leaves the right end of the range undrawn; an empty range still shows its first frame.
        const uint64_t drawn = reader.forEach(first, std::max<uint64_t>(count, 1), [&](uint64_t j, const uint8_t* frame) {
            const int32_t v = sample(frame, c);
            if (j == 0) {
                firstV = low = high = lastV = v;
                return;
            }
            const long long column = rect->left + (long long)(__int128(width) * j / count);
            if (column > rect->right)
                return;
            if (column == x) {
                lastV = v;
                low = std::min(low, v);
                high = std::max(high, v);
                return;
            }
            emit();
            x = column;
            firstV = low = high = lastV = v;
        });
        if (drawn == 0)
            break;
        emit();
        Polyline(dc, points.data(), int(points.size()));
    }
    return 0;
}

} // namespace

} // namespace ql::wave

int32_t DrawWaveformEx(const char* path, double startMs, double durationMs, HDC dc, const RECT* rect,
                       COLORREF colour)
{
    return ql::guardExport(int32_t{-1},
                           [&] { return ql::wave::drawWaveform(path, startMs, durationMs, dc, rect, colour); });
}

int32_t DrawWaveform(const char* path, double startMs, double durationMs, void*, HDC dc, COLORREF colour)
{
    return ql::guardExport(int32_t{-1}, [&] {
        if (!path || !ql::gdi::DeviceContext::fromHandle(dc))
            return -1;
        const RECT client{0, 0, GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES)};
        return DrawWaveformEx(path, startMs, durationMs, dc, &client, colour);
    });
}
