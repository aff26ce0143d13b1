// The waveform exports over a table of cAudioDraw objects.
#include <memory>

#include "movies/audio_draw.h"
#include "movies/avi_audio.h"
#include "movies/sound_player.h"
#include "movies/handles.h"
#include "movies/qlmovies_audio.h"
#include "platform/base/handletable.h"
#include "platform/base/neverdestroyed.h"

namespace {

ql::HandleTable<cAudioDraw>& table()
{
    static ql::NeverDestroyed<ql::HandleTable<cAudioDraw>> t;
    return *t;
}

// Gives a shared pointer, so the object stays alive for the whole call even if another thread
// deletes its handle meanwhile.
std::shared_ptr<cAudioDraw> find(int32_t handle) { return table().find(handle); }

// Table of sound players, the objects behind the qlmsp calls.
ql::HandleTable<cAVISoundPlayer>& players()
{
    static ql::NeverDestroyed<ql::HandleTable<cAVISoundPlayer>> t;
    return *t;
}

// Table of cAVIAudio objects, the objects behind the qlma calls without the 2 suffix.
ql::HandleTable<cAVIAudio>& table1()
{
    static ql::NeverDestroyed<ql::HandleTable<cAVIAudio>> t;
    return *t;
}

} // namespace

int32_t qlmaFromFile2(const char* moviePath)
{
    return GuardedExport("qlmaFromFile2", [&]() -> int32_t {
        // 0 is never a handle here: null paths and failed opens answer it.
        if (!moviePath)
            return 0;
        auto object = std::make_shared<cAudioDraw>();
        if (FAILED(object->Open(moviePath)))
            return 0;
        return table().add(std::move(object));
    });
}

int32_t qlmaDelete2(int32_t handle)
{
    return GuardedExport("qlmaDelete2", [&]() -> int32_t {
        // Removed first, so no later call finds it. The object is destroyed here, or when the last
        // concurrent call holding it ends.
        std::shared_ptr<cAudioDraw> object = table().remove(handle);
        if (!object)
            return 0;
        object.reset(); // stops and awaits the build outside the table's lock
        return 1;
    });
}

int32_t qlmaGetChannelCount2(int32_t handle)
{
    return GuardedExport("qlmaGetChannelCount2", [&]() -> int32_t {
        const auto object = find(handle);
        return object ? object->ChannelCount() : 0;
    });
}

int32_t qlmaConstruct2(int32_t handle, double startMs, double endMs)
{
    return GuardedExport("qlmaConstruct2", [&]() -> int32_t {
        const auto object = find(handle);
        if (!object)
            return 0;
        object->Construct(startMs, endMs);
        // 1 for any existing handle, even when Construct ignored the range.
        return 1;
    });
}

int32_t qlmaDraw2(int32_t handle, int32_t channel, HDC dc, RECT* rect)
{
    return GuardedExport("qlmaDraw2", [&]() -> int32_t {
        const auto object = find(handle);
        // 1 also when the waveform is not built yet, as cAudioDraw::Draw answers true then.
        return object && object->Draw(channel, dc, rect) ? 1 : 0;
    });
}

int32_t qlmaAbort2(int32_t handle)
{
    return GuardedExport("qlmaAbort2", [&]() -> int32_t {
        const auto object = find(handle);
        // 0 when the object has no graph.
        return object && object->Abort() ? 1 : 0;
    });
}

int32_t qlmaGetProgress2(int32_t handle)
{
    return GuardedExport("qlmaGetProgress2", [&]() -> int32_t {
        const auto object = find(handle);
        return object ? object->Progress() : 0;
    });
}

int32_t qlmaFromFile(const char* path)
{
    return GuardedExport("qlmaFromFile", [&]() -> int32_t {
        auto object = std::make_shared<cAVIAudio>();
        // A null path reaches Open, which answers E_POINTER. A successful Open already starts
        // reading the sound on the worker.
        if (FAILED(object->Open(path)))
            return 0;
        return table1().add(std::move(object));
    });
}

int32_t qlmaDelete(int32_t handle)
{
    return GuardedExport("qlmaDelete", [&]() -> int32_t {
        // No abort is set: a read still running delays this until the graph completes, unless
        // qlmaAbort came first.
        std::shared_ptr<cAVIAudio> object = table1().remove(handle);
        if (!object)
            return 0;
        object.reset(); // waits for the read outside the table's lock
        return 1;
    });
}

int32_t qlmaGetChannelCount(int32_t handle)
{
    return GuardedExport("qlmaGetChannelCount", [&]() -> int32_t {
        const auto object = table1().find(handle);
        return object ? object->ChannelCount() : 0;
    });
}

int32_t qlmaDraw(int32_t handle, int32_t channel, HDC dc, RECT* rect)
{
    return GuardedExport("qlmaDraw", [&]() -> int32_t {
        const auto object = table1().find(handle);
        return object && object->Draw(channel, dc, rect) ? 1 : 0;
    });
}

int32_t qlmaDrawEx(int32_t handle, int32_t channel, HDC dc, RECT* rect, double length, double from, double to)
{
    return GuardedExport("qlmaDrawEx", [&]() -> int32_t {
        const auto object = table1().find(handle);
        // length, from and to pass unchanged to the waveform's DrawRange.
        return object && object->DrawEx(channel, dc, rect, length, from, to) ? 1 : 0;
    });
}

int32_t qlmaAbort(int32_t handle)
{
    return GuardedExport("qlmaAbort", [&]() -> int32_t {
        const auto object = table1().find(handle);
        if (!object)
            return 0;
        // cAVIAudio::Abort answers nothing, so any existing handle gives 1.
        object->Abort();
        return 1;
    });
}

int32_t qlmaGetProgress(int32_t handle)
{
    return GuardedExport("qlmaGetProgress", [&]() -> int32_t {
        const auto object = table1().find(handle);
        return object ? object->Progress() : 0;
    });
}

int32_t qlmspFromFile(const char* moviePath)
{
    return GuardedExport("qlmspFromFile", [&]() -> int32_t {
        auto player = std::make_shared<cAVISoundPlayer>();
        // A player whose file does not open is dropped and gives 0.
        if (FAILED(player->Open(moviePath)))
            return 0;
        return players().add(std::move(player));
    });
}

int32_t qlmspDelete(int32_t handle)
{
    // The player is released when the removed pointer goes away, or later if another call still
    // holds it.
    return GuardedExport("qlmspDelete", [&]() -> int32_t { return players().remove(handle) ? 1 : 0; });
}

int32_t qlmspPlay(int32_t handle)
{
    return GuardedExport("qlmspPlay", [&]() -> int32_t {
        const auto player = players().find(handle);
        return player && player->Play() ? 1 : 0;
    });
}

int32_t qlmspStop(int32_t handle)
{
    return GuardedExport("qlmspStop", [&]() -> int32_t {
        const auto player = players().find(handle);
        return player && player->Stop() ? 1 : 0;
    });
}

int32_t qlmspGetCurrentPosition(int32_t handle, double* seconds)
{
    return GuardedExport("qlmspGetCurrentPosition", [&]() -> int32_t {
        const auto player = players().find(handle);
        return player && player->GetCurrentPosition(seconds) ? 1 : 0;
    });
}

int32_t qlmspSetCurrentPosition(int32_t handle, double seconds)
{
    return GuardedExport("qlmspSetCurrentPosition", [&]() -> int32_t {
        const auto player = players().find(handle);
        return player && player->SetCurrentPosition(seconds) ? 1 : 0;
    });
}
