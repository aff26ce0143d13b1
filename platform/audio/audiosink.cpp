/*
 * Queues PCM bytes in a deque behind one mutex and plays them through an SDL audio device, whose
 * callback drains the queue on SDL's thread; when no device opens, advanceSilent drops queued
 * frames at the steady clock's rate instead. start opens the device on its first call, which
 * starts SDL's audio system through startSoundSystem; that system is shared by all sinks and ended
 * only by endSoundSystem. Every member that reads or changes the queue first runs advanceSilent
 * under the lock, so the silent clock is caught up before the answer.
 */
#include "platform/audio/audiosink.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>

namespace ql::audio {

using Clock = std::chrono::steady_clock;

namespace {

std::mutex g_systemLock;
bool g_systemStarted = false;

// True when SDL's audio system runs (started now if it did not).
bool startSoundSystem()
{
    std::lock_guard guard(g_systemLock);
    if (!g_systemStarted) {
        // SDL would take SIGINT and SIGTERM and turn them into quit events that nobody reads:
        // the program that plays sound ends on them as it decides.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // A failed start leaves this false, so the next sink to open retries.
        g_systemStarted = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    return g_systemStarted;
}

} // namespace

void endSoundSystem()
{
    std::lock_guard guard(g_systemLock);
    if (g_systemStarted)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_systemStarted = false;
}

struct AudioSink::State {
    PcmFormat format;
    mutable std::mutex lock;
    std::deque<uint8_t> queue;
    // Counts only queued frames handed on, never the padding silence of the callback.
    uint64_t played = 0; // frames
    bool running = false;
    bool opened = false;
    bool silent = false;
    SDL_AudioDeviceID device = 0;
    // Silent sink: the time and played count when it last started running.
    Clock::time_point runningSince{};
    uint64_t playedAtStart = 0;

    // Silent sink, lock held: brings played up to the clock.
    void advanceSilent()
    {
        if (!silent || !running)
            return;
        const Clock::time_point now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - runningSince).count();
        // For example, at 48000 Hz, 0.1 s after starting with playedAtStart 0 and played 0, due is
        // 4800; with 3000 frames queued all 3000 are taken and the clock restarts from now.
        const uint64_t due = playedAtStart + uint64_t(seconds * format.sampleRate);
        const uint64_t owed = due > played ? due - played : 0;
        const uint64_t take = std::min<uint64_t>(queue.size() / format.frameBytes(), owed);
        queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(take * format.frameBytes()));
        played += take;
        if (take < owed) {
            // The queue ran dry: later writes play from now on, not in the past.
            runningSince = now;
            playedAtStart = played;
        }
    }

    static void callback(void* user, Uint8* stream, int length)
    {
        auto* self = static_cast<State*>(user);
        std::lock_guard guard(self->lock);
        const size_t frameBytes = self->format.frameBytes();
        // Only whole queued frames are copied: with length 4096, 4-byte frames and 1002 bytes
        // queued, 1000 bytes (250 frames) go out.
        const size_t take = std::min(size_t(length), self->queue.size()) / frameBytes * frameBytes;
        std::copy_n(self->queue.begin(), take, stream);
        self->queue.erase(self->queue.begin(), self->queue.begin() + std::ptrdiff_t(take));
        self->played += take / frameBytes;
        // The rest is silence, which does not count as played.
        const uint8_t zero = self->format.bitsPerSample == 8 ? 0x80 : 0;
        std::memset(stream + take, zero, size_t(length) - take);
    }

    void open()
    {
        // Set first, so a failed open is not retried and the sink stays silent for its life.
        opened = true;
        // start admits only 8, 16 or 32 bits, so 16 is the remaining case.
        SDL_AudioFormat sdlFormat = AUDIO_S16LSB;
        if (format.bitsPerSample == 8)
            sdlFormat = AUDIO_U8;
        else if (format.bitsPerSample == 32)
            sdlFormat = AUDIO_S32LSB;
        if (startSoundSystem()) {
            SDL_AudioSpec wanted{};
            wanted.freq = int(format.sampleRate);
            wanted.format = sdlFormat;
            wanted.channels = Uint8(std::min<uint16_t>(format.channels, 255));
            wanted.samples = 1024;
            wanted.callback = &State::callback;
            // State stays at one address inside the unique_ptr, and the destructor closes the
            // device before State is freed.
            wanted.userdata = this;
            SDL_AudioSpec got{};
            // SDL cannot be given more than 255 channels, so no device is opened and the sink goes
            // silent.
            if (format.channels <= 255)
                device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, 0);
        }
        silent = device == 0;
    }
};

AudioSink::AudioSink(const PcmFormat& format) : m_state(std::make_unique<State>())
{
    m_state->format = format;
}

AudioSink::~AudioSink()
{
    // Only the device: the audio system stays for the next sink.
    if (m_state->device)
        SDL_CloseAudioDevice(m_state->device);
}

bool AudioSink::start()
{
    // An invalid format never opens a device.
    if (!m_state->format.valid())
        return false;
    if (!m_state->opened)
        m_state->open();
    {
        std::lock_guard guard(m_state->lock);
        // Starting again keeps runningSince, so the silent clock is not reset.
        if (m_state->running)
            return true;
        m_state->running = true;
        m_state->runningSince = Clock::now();
        m_state->playedAtStart = m_state->played;
    }
    // SDL opens devices paused; unpausing outside the lock lets the callback take the lock.
    if (m_state->device)
        SDL_PauseAudioDevice(m_state->device, 0);
    return true;
}

void AudioSink::stop()
{
    // The device stops first; then silent time is charged up to now before running is cleared and
    // the clock freezes.
    if (m_state->device)
        SDL_PauseAudioDevice(m_state->device, 1);
    std::lock_guard guard(m_state->lock);
    m_state->advanceSilent();
    m_state->running = false;
}

void AudioSink::flush()
{
    std::lock_guard guard(m_state->lock);
    // Frames already due count as played before the rest is dropped.
    m_state->advanceSilent();
    m_state->queue.clear();
}

size_t AudioSink::write(const uint8_t* bytes, size_t count)
{
    const size_t frameBytes = m_state->format.frameBytes();
    if (!bytes || frameBytes == 0)
        return 0;
    // For example, 10 bytes of 16-bit stereo take 8.
    const size_t take = count / frameBytes * frameBytes;
    std::lock_guard guard(m_state->lock);
    // Caught up first, so time spent with an empty queue is not paid with these new bytes.
    m_state->advanceSilent();
    m_state->queue.insert(m_state->queue.end(), bytes, bytes + take);
    return take;
}

uint64_t AudioSink::playedFrames() const
{
    std::lock_guard guard(m_state->lock);
    m_state->advanceSilent();
    return m_state->played;
}

uint64_t AudioSink::queuedFrames() const
{
    std::lock_guard guard(m_state->lock);
    m_state->advanceSilent();
    const size_t frameBytes = m_state->format.frameBytes();
    // frameBytes is 0 only for an invalid format.
    return frameBytes ? m_state->queue.size() / frameBytes : 0;
}

bool AudioSink::isSilent() const
{
    std::lock_guard guard(m_state->lock);
    // False until start has tried to open a device.
    return m_state->silent;
}

bool AudioSink::isRunning() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->running;
}

} // namespace ql::audio
