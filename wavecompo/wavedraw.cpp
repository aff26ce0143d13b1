// Drawing a time range of a WAV file's waveform: per pixel column the first, lowest, highest and
// last sample, straight from the mapped file, one polyline per channel.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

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

int32_t drawWaveform(const char* path, double startMs, double durationMs, HDC dc, const RECT* rect,
                     COLORREF colour)
{
    if (!path || !rect || !gdi::DeviceContext::fromHandle(dc))
        return -1;
    MappedFile file;
    if (FAILED(file.open(path)))
        return -1;
    WaveLayout wave;
    if (FAILED(parseWave({file.data(), file.size()}, wave)))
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
    const uint8_t* data = file.data() + wave.dataOffset;
    auto sample = [&](uint64_t frame, uint32_t channel) {
        return read(data + frame * wave.blockAlign + channel * wave.sampleBytes);
    };

    long long peak = 1;
    for (uint64_t f = first; f < first + count; ++f)
        for (uint32_t c = 0; c < wave.channels; ++c)
            peak = std::max<long long>(peak, std::llabs(sample(f, c)));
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
        int32_t v = sample(first, c);
        int32_t firstV = v, low = v, high = v, lastV = v;
        auto emit = [&] {
            for (int32_t value : {firstV, low, high, lastV})
                points.push_back(POINT{toLong(x), yOf(value)});
        };
        for (uint64_t j = 1; j < count; ++j) {
            const long long column = rect->left + (long long)(__int128(width) * j / count);
            if (column > rect->right)
                break;
            v = sample(first + j, c);
            if (column == x) {
                lastV = v;
                low = std::min(low, v);
                high = std::max(high, v);
                continue;
            }
            emit();
            x = column;
            firstV = low = high = lastV = v;
        }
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
    try {
        return ql::wave::drawWaveform(path, startMs, durationMs, dc, rect, colour);
    } catch (...) {
        return -1;
    }
}

int32_t DrawWaveform(const char* path, double startMs, double durationMs, void*, HDC dc, COLORREF colour)
{
    if (!path || !ql::gdi::DeviceContext::fromHandle(dc))
        return -1;
    const RECT client{0, 0, GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES)};
    return DrawWaveformEx(path, startMs, durationMs, dc, &client, colour);
}
