// The first waveform object: the whole sound read at once, drawn whole or in part.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "movies/avi_audio.h"
#include "movies/qlmovies_audio.h"
#include "movies/tests/movie_test_util.h"
#include "platform/gdi/devicecontext.h"
#include "platform/media/mediatype.h"
#include "platform/media/systemfilters.h"
#include "platform/media/transform.h"
#include "testsupport/require_tool.h"
#include "testsupport/wav_writer.h"

namespace {

// Rows that hold the waveform's colour in image column x: (top, bottom), -1 when none.
std::pair<int, int> greenRows(const QImage& image, int x)
{
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        if (image.pixel(x, y) == qRgb(0, 170, 0)) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    return {top, bottom};
}

class AviAudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The waveforms are built from a generated AVI, so every test in this fixture needs
        // ffmpeg.
        QLTEST_REQUIRE_TOOL("ffmpeg");
        // First half of the sound +-4000, second half +-16000; a second, mono track of +-1000.
        const uint32_t frames = 16000;
        std::vector<int32_t> stereo, mono;
        for (uint32_t f = 0; f < frames; ++f) {
            const int32_t sign = f % 2 ? -1 : 1;
            const int32_t a = f < frames / 2 ? 4000 : 16000;
            stereo.push_back(sign * a);
            // The second stereo channel carries half the first one's amplitude.
            stereo.push_back(sign * a / 2);
            mono.push_back(sign * 1000);
        }
        qltest::WavSpec two, one;
        two.channels = 2;
        ASSERT_TRUE(qltest::writeWav(m_dir.file("a.wav"), two, stereo));
        ASSERT_TRUE(qltest::writeWav(m_dir.file("b.wav"), one, mono));
        m_avi = m_dir.file("sound.avi");
        const qltest::ToolResult made = qltest::runTool(
            {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=32x24:rate=25:duration=2", "-i",
             m_dir.file("a.wav"), "-i", m_dir.file("b.wav"), "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v",
             "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le", m_avi});
        ASSERT_TRUE(made.ok()) << made.err;
    }

    // Same polling as in the newer API's test, through the first API's progress call.
    static bool waitBuilt(int32_t handle)
    {
        for (int i = 0; i < 1000; ++i) {
            if (qlmaGetProgress(handle) == 1000)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    movietest::TempDir m_dir;
    std::string m_avi;
};

TEST_F(AviAudioTest, ReadsEveryTrackAndDrawsAPartAcrossTheRectangle)
{
    // The file is read with no Construct call, so opening alone starts the build.
    const int32_t handle = qlmaFromFile(m_avi.c_str());
    ASSERT_NE(handle, 0);
    EXPECT_EQ(qlmaGetChannelCount(handle), 3);
    ASSERT_TRUE(waitBuilt(handle));

    QImage whole(200, 101, QImage::Format_RGB32), half(200, 101, QImage::Format_RGB32);
    whole.fill(Qt::white);
    half.fill(Qt::white);
    RECT rect{0, 0, 199, 100};
    {
        ql::gdi::DeviceContext dc(whole);
        // The last two arguments 0 and 100 draw the whole sound. In the next drawing, 50 and 100
        // draw only its second half, as the checks below show.
        ASSERT_EQ(qlmaDrawEx(handle, 0, dc.handle(), &rect, 99, 0, 100), 1);
        // Channel 3 lies outside the three channels of the two tracks.
        EXPECT_EQ(qlmaDraw(handle, 3, dc.handle(), &rect), 0);
        EXPECT_EQ(qlmaDraw(handle, 0, dc.handle(), nullptr), 0);
    }
    {
        ql::gdi::DeviceContext dc(half);
        ASSERT_EQ(qlmaDrawEx(handle, 0, dc.handle(), &rect, 99, 50, 100), 1);
    }
    const auto rowOf = [](double v) { return (v + 32768) * 101 / 65536; };
    // Whole: the quiet half on the left, the loud half on the right.
    EXPECT_NEAR(greenRows(whole, 50).first, rowOf(-4000), 1.5);
    EXPECT_NEAR(greenRows(whole, 150).first, rowOf(-16000), 1.5);
    // Second half only: loud across the rectangle.
    EXPECT_NEAR(greenRows(half, 20).first, rowOf(-16000), 1.5);
    EXPECT_NEAR(greenRows(half, 180).second, rowOf(16000), 1.5);

    EXPECT_EQ(qlmaDelete(handle), 1);
    EXPECT_EQ(qlmaDelete(handle), 0);
}

TEST_F(AviAudioTest, AbortCountsAsBuilt)
{
    cAVIAudio audio;
    ASSERT_EQ(audio.Open(m_avi.c_str()), S_OK);
    // A second Open on an open object is refused with E_FAIL.
    EXPECT_EQ(audio.Open(m_avi.c_str()), E_FAIL) << "already open";
    audio.Abort();
    // Abort sets progress to 1000 and marks the object built.
    EXPECT_EQ(audio.Progress(), 1000);
    EXPECT_TRUE(audio.IsBuilt());
}

// Lets the samples of a stream through one at a time, at the test's word: a decoder of A-law that
// outranks the system's, turning each byte into a 16-bit sample (the values do not matter here).
struct SampleGate {
    std::mutex lock;
    std::condition_variable changed;
    int arrived = 0; // samples that reached the gate
    int allowed = 0; // samples let through
    void reset()
    {
        std::lock_guard guard(lock);
        arrived = allowed = 0;
    }
    // INT_MAX opens the gate for good without overflowing allowed+n. The notification wakes the
    // Transform calls waiting on the gate.
    void allow(int n)
    {
        std::lock_guard guard(lock);
        allowed = n == INT_MAX ? INT_MAX : allowed + n;
        changed.notify_all();
    }
    // True when the n-th sample arrived; false once done() holds first (or after 10 s).
    template <class Done>
    bool waitArrived(int n, Done done)
    {
        std::unique_lock guard(lock);
        // Waiting in 10 ms slices rechecks done() even when no notification arrives.
        for (int i = 0; i < 1000 && arrived < n && !done(); ++i)
            changed.wait_for(guard, std::chrono::milliseconds(10));
        return arrived >= n;
    }
};
// The filter is created through a factory that takes no arguments, so it reaches the gate through
// this global.
SampleGate g_gate;

constexpr GUID kAlaw = ql::media::fourccSubtype(6);
// Identifies the gate filter both when it is registered and when it is removed.
constexpr CLSID kGateClsid{0x5D0A31E6, 0x2C4B, 0x4F7E, {0x8A, 0x19, 0x60, 0xB3, 0x47, 0xD2, 0x9E, 0x15}};
const ql::media::MediaPinType kGateIn[] = {{MEDIATYPE_Audio, kAlaw}};
const ql::media::MediaPinType kGateOut[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};

class GatedAlawDecoder final : public ql::media::CTransformFilter {
public:
    GatedAlawDecoder() : CTransformFilter(u"Gated A-law", nullptr, kGateClsid) {}

    // Besides the audio type and subtype, the input must carry a wave format.
    HRESULT CheckInputType(const ql::media::CMediaType* in) override
    {
        return in->majortype == MEDIATYPE_Audio && in->subtype == kAlaw && ql::media::waveFormat(*in)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const ql::media::CMediaType*, const ql::media::CMediaType* out) override
    {
        return out->subtype == MEDIASUBTYPE_PCM ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Offers one output type, at position 0: the input's wave format rewritten as 16-bit PCM. The
    // block alignment becomes channels*2, and the byte rate becomes sample rate times alignment.
    HRESULT GetMediaType(int position, ql::media::CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        WAVEFORMATEX wf = *ql::media::waveFormat(InputPin()->CurrentMediaType());
        wf.wFormatTag = 1;
        wf.wBitsPerSample = 16;
        wf.nBlockAlign = WORD(wf.nChannels * 2);
        wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
        wf.cbSize = 0;
        type->SetType(&MEDIATYPE_Audio);
        type->SetSubtype(&MEDIASUBTYPE_PCM);
        type->SetFormatType(&FORMAT_WaveFormatEx);
        type->SetSampleSize(wf.nBlockAlign);
        return type->SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof wf) ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override
    {
        // One 128 KiB buffer (1<<17 = 131072 bytes). Because output is twice the input, an input
        // sample holding more than 65536 bytes fails in Transform.
        props->cBuffers = 1;
        props->cbBuffer = 1 << 17;
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(props, &actual);
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override
    {
        {
            std::unique_lock guard(g_gate.lock);
            // Takes a sequence number and announces its arrival before blocking, so waitArrived
            // sees it. The sample waits until allowed reaches that number.
            const int mine = ++g_gate.arrived;
            g_gate.changed.notify_all();
            g_gate.changed.wait(guard, [&] { return g_gate.allowed >= mine; });
        }
        BYTE *from = nullptr, *to = nullptr;
        in->GetPointer(&from);
        out->GetPointer(&to);
        const LONG bytes = in->GetActualDataLength();
        if (bytes * 2 > out->GetSize())
            return E_FAIL;
        for (LONG i = 0; i < bytes; ++i) {
            // Each byte is widened to (byte-128)*256. This is no real A-law decoding, since only
            // the pacing matters here.
            const int16_t v = int16_t((int(from[i]) - 128) * 256);
            std::memcpy(to + 2 * i, &v, 2);
        }
        out->SetActualDataLength(bytes * 2);
        return S_OK;
    }
};

TEST(AviAudio, ProgressRisesWhileTheFileIsRead)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    movietest::TempDir dir;
    const std::string avi = dir.file("alaw.avi");
    const qltest::ToolResult made =
        qltest::runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=20",
                         "-c:a", "pcm_alaw", avi});
    ASSERT_TRUE(made.ok()) << made.err;
    g_gate.reset();
    // MERIT_PREFERRED lets the gate win over the system's decoder for the A-law track.
    ql::media::addProcessFilter({"Gated A-law", kGateClsid, MERIT_PREFERRED, &ql::createObject<GatedAlawDecoder>,
                                 kGateIn, kGateOut});
    // Opening the gate fully and unregistering on any exit lets a Transform blocked at the gate
    // finish, even when an assertion ends the test early.
    struct Cleanup {
        ~Cleanup()
        {
            g_gate.allow(INT_MAX);
            ql::media::removeProcessFilter(kGateClsid);
        }
    } cleanup;

    cAVIAudio audio;
    ASSERT_EQ(audio.Open(avi.c_str()), S_OK);
    ASSERT_EQ(audio.ChannelCount(), 1);
    // One sample at a time: when the next one waits at the gate, the one before has been read.
    std::vector<int> seen{audio.Progress()};
    // Waits for sample n to arrive, meaning the samples before it were handled. It records the
    // progress at that moment and then releases one more sample. The loop stops once the object is
    // built or a wait times out.
    for (int n = 1; !audio.IsBuilt(); ++n) {
        if (!g_gate.waitArrived(n, [&] { return audio.IsBuilt(); }))
            break;
        seen.push_back(audio.Progress());
        g_gate.allow(1);
    }
    // The read may still be finishing after the last sample passes, so this waits for it to
    // complete.
    for (int i = 0; i < 1000 && !audio.IsBuilt(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(audio.IsBuilt());
    seen.push_back(audio.Progress());
    // Progress must never fall, must start at 0 and end at 1000, and must show at least 5 values
    // in between. Excluding the final reading, some value must already exceed 900.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 1000);
    const auto between = std::count_if(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 1000; });
    EXPECT_GE(between, 5) << ::testing::PrintToString(seen);
    EXPECT_GT(*std::max_element(seen.begin(), seen.end() - 1), 900) << "near the end before it is built";
}

TEST(AviAudio, FilesThatAreNoAviDoNotOpen)
{
    movietest::TempDir dir;
    // A null path, a missing file and handle 0 all give 0.
    EXPECT_EQ(qlmaFromFile(nullptr), 0);
    EXPECT_EQ(qlmaFromFile(dir.file("none.avi").c_str()), 0);
    EXPECT_EQ(qlmaGetProgress(0), 0);
    EXPECT_EQ(qlmaAbort(0), 0);
}

} // namespace
