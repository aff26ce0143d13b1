// Cutting a time range out of a WAV file: our own PCM range cutter, writing a new file beside the
// old one from ranges of the mapped old one and renaming it over the old one only when it is
// complete.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/base/exportguard.h"
#include "platform/kernel/files.h"
#include "platform/kernel/transaction.h"
#include "wavecompo/wavecompo.h"
#include "wavecompo/wavefile.h"

namespace ql::wave {

namespace {

void put32(std::string& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// Cuts may come from several libraries and threads of one process; they run one at a time.
std::mutex& cutLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

int64_t frameAtMs(int64_t ms, uint32_t sampleRate)
{
    if (ms <= 0)
        return 0;
    return int64_t(__int128(ms) * sampleRate / 1000);
}

namespace {

// Rewrites a PCM WAV file keeping the frames that span(rate, frames, &first, &last) chooses:
// [first, last) removed (cut) or kept alone (!cut). span answers S_OK, or what the call answers.
template <class Span>
HRESULT rewriteFrames(const char* path, bool cut, Span span)
{
    try {
        std::lock_guard lock(cutLock());
        MappedFile file;
        HRESULT hr = file.open(path);
        if (FAILED(hr))
            return hr;
        WaveLayout wave;
        hr = parseWave({file.data(), file.size()}, wave);
        if (FAILED(hr))
            return hr;

        const uint64_t frames = wave.frames();
        uint64_t first = 0, last = 0;
        hr = span(wave.sampleRate, frames, &first, &last);
        if (hr != S_OK)
            return hr;

        // Only whole frames stay: a trailing partial frame cannot be played and would shift
        // every later cut.
        const uint64_t align = wave.blockAlign;
        const uint64_t keptData = (cut ? frames - (last - first) : last - first) * align;
        const uint64_t oldEnd = wave.dataOffset + wave.dataSize;
        const uint64_t tailStart = std::min<uint64_t>(oldEnd + (wave.dataSize & 1), file.size());
        const uint64_t newSize = wave.dataOffset + keptData + (keptData & 1) + (file.size() - tailStart);
        if (newSize - 8 > UINT32_MAX)
            return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

        // The new file is written from ranges of the mapped old one: only the header (the
        // chunks before the samples, with the two sizes changed) is copied.
        const char* bytes = reinterpret_cast<const char*>(file.data());
        const char* samples = bytes + wave.dataOffset;
        std::string header(bytes, wave.dataOffset);
        put32(header, 4, uint32_t(newSize - 8));
        put32(header, wave.dataChunk + 4, uint32_t(keptData));
        static constexpr char kPad = '\0';
        const std::string_view before = cut ? std::string_view(samples, first * align) : std::string_view();
        const std::string_view kept = cut ? std::string_view(samples + last * align, (frames - last) * align)
                                          : std::string_view(samples + first * align, (last - first) * align);
        const std::string_view pieces[] = {
            header, before, kept, {&kPad, keptData & 1}, {bytes + tailStart, file.size() - tailStart},
        };
        // The old file goes out of use before the new one replaces it (a share refuses to
        // replace a file that is open or mapped).
        return writeFileTransacted(path, pieces, [&file] { file.close(); });
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace

HRESULT cutWaveFile(const char* path, int64_t fromMs, int64_t toMs)
{
    if (!path || !*path)
        return E_POINTER;
    if (fromMs < 0 || toMs < -1 || (toMs != -1 && toMs < fromMs))
        return E_INVALIDARG;
    return rewriteFrames(path, true, [&](uint32_t rate, uint64_t frames, uint64_t* first, uint64_t* last) {
        *first = uint64_t(frameAtMs(fromMs, rate));
        *last = toMs == -1 ? frames : std::min<uint64_t>(uint64_t(frameAtMs(toMs, rate)), frames);
        if (*first > frames)
            return E_INVALIDARG;
        return *first >= *last ? S_FALSE : S_OK;
    });
}

int64_t frameNearUnits(int64_t units, uint32_t sampleRate)
{
    if (units <= 0)
        return 0;
    return int64_t((__int128(units) * sampleRate * 2 + 10'000'000) / 20'000'000);
}

HRESULT keepWaveSpan(const char* path, int64_t fromUnits, int64_t toUnits)
{
    if (!path || !*path)
        return E_POINTER;
    if (fromUnits < 0 || toUnits < -1 || (toUnits != -1 && toUnits < fromUnits))
        return E_INVALIDARG;
    return rewriteFrames(path, false, [&](uint32_t rate, uint64_t frames, uint64_t* first, uint64_t* last) {
        *first = std::min<uint64_t>(uint64_t(frameNearUnits(fromUnits, rate)), frames);
        *last = toUnits == -1 ? frames : std::min<uint64_t>(uint64_t(frameNearUnits(toUnits, rate)), frames);
        *last = std::max(*first, *last);
        return *first == 0 && *last == frames ? S_FALSE : S_OK;
    });
}

} // namespace ql::wave

int32_t CutWaveFile(const char* path, int32_t fromMs, int32_t toMs)
{
    return ql::guardExport(int32_t{-1}, [&] { return SUCCEEDED(ql::wave::cutWaveFile(path, fromMs, toMs)) ? 0 : -1; });
}
