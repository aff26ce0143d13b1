// Cutting a time range out of a WAV file: our own PCM range cutter, writing a new file beside the
// old one from ranges of the mapped old one and renaming it over the old one only when it is
// complete.
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/kernel/files.h"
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

HRESULT cutWaveFile(const char* path, int64_t fromMs, int64_t toMs)
{
    if (!path || !*path)
        return E_POINTER;
    if (fromMs < 0 || toMs < -1 || (toMs != -1 && toMs < fromMs))
        return E_INVALIDARG;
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
        const uint64_t first = uint64_t(frameAtMs(fromMs, wave.sampleRate));
        const uint64_t last = toMs == -1 ? frames : std::min<uint64_t>(uint64_t(frameAtMs(toMs, wave.sampleRate)), frames);
        if (first > frames)
            return E_INVALIDARG;
        if (first >= last)
            return S_FALSE;

        // Only whole frames stay: a trailing partial frame cannot be played and would shift
        // every later cut.
        const uint64_t align = wave.blockAlign;
        const uint64_t keptData = (frames - (last - first)) * align;
        const uint64_t oldEnd = wave.dataOffset + wave.dataSize;
        const uint64_t tailStart = std::min<uint64_t>(oldEnd + (wave.dataSize & 1), file.size());
        const uint64_t newSize = wave.dataOffset + keptData + (keptData & 1) + (file.size() - tailStart);
        if (newSize - 8 > UINT32_MAX)
            return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

        // The new file is written from ranges of the mapped old one: only the header (the
        // chunks before the samples, with the two sizes changed) is copied.
        const char* bytes = reinterpret_cast<const char*>(file.data());
        std::string header(bytes, wave.dataOffset);
        put32(header, 4, uint32_t(newSize - 8));
        put32(header, wave.dataChunk + 4, uint32_t(keptData));
        static constexpr char kPad = '\0';
        const std::string_view pieces[] = {
            header,
            {bytes + wave.dataOffset, first * align},
            {bytes + wave.dataOffset + last * align, (frames - last) * align},
            {&kPad, keptData & 1},
            {bytes + tailStart, file.size() - tailStart},
        };
        return replaceFileContents(path, pieces);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace ql::wave

int32_t CutWaveFile(const char* path, int32_t fromMs, int32_t toMs)
{
    return SUCCEEDED(ql::wave::cutWaveFile(path, fromMs, toMs)) ? 0 : -1;
}
