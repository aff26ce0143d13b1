// qlAudio: the waveform summary and the sound player of one movie, held both or neither.
#include <new>

#include "movieplaycontrol/model/answer.h"
#include "movieplaycontrol/model/objects.h"
#include "movies/qlmovies.h"
#include "platform/com/object.h"

namespace ql::model {

namespace {

// Holds a waveform handle and a sound player handle from the movie library, with 0 meaning none.
// Load installs both or neither. Player calls check m_player, while waveform calls pass m_waveform
// on as it is.
class AudioObject final : public ComObject<DispatchOf<_qlAudio>> {
public:
    // Frees whatever handles are still held.
    ~AudioObject() override { release(); }

    HRESULT get_ChannelCount(int32_t* out) override { return answer(out, qlmaGetChannelCount2(m_waveform)); }
    HRESULT get_Touched(VARIANT_BOOL* out) override { return answerBool(out, m_touched); }
    HRESULT put_Touched(VARIANT_BOOL value) override
    {
        m_touched = value != VARIANT_FALSE;
        return S_OK;
    }
    HRESULT get_Position(double* out) override
    {
        // The answer starts at 0 and goes back to 0 when the player reports failure. A valid out
        // pointer therefore always gets a number with S_OK.
        if (!out)
            return E_POINTER;
        *out = 0;
        if (m_player && !qlmspGetCurrentPosition(m_player, out))
            *out = 0;
        return S_OK;
    }
    HRESULT put_Position(double seconds) override
    {
        if (m_player)
            qlmspSetCurrentPosition(m_player, seconds);
        return S_OK;
    }
    HRESULT get_Enabled(VARIANT_BOOL* out) override { return answerBool(out, m_enabled); }
    HRESULT put_Enabled(VARIANT_BOOL value) override
    {
        m_enabled = value != VARIANT_FALSE;
        return S_OK;
    }
    HRESULT get_Visible(VARIANT_BOOL* out) override { return answerBool(out, m_visible); }
    HRESULT put_Visible(VARIANT_BOOL value) override
    {
        m_visible = value != VARIANT_FALSE;
        return S_OK;
    }

    HRESULT IsConstructed(double timeStart, double timeEnd, VARIANT_BOOL* result) override
    {
        return answerBool(result, isConstructed(timeStart, timeEnd));
    }

    HRESULT Load(BSTR fileName, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_POINTER;
        *result = VARIANT_FALSE;
        const std::string path = bstrToUtf8(fileName);
        const int32_t waveform = qlmaFromFile2(path.c_str());
        // A failed load answers VARIANT_FALSE with S_OK and keeps the handles already held.
        if (!waveform)
            return S_OK;
        const int32_t player = qlmspFromFile(path.c_str());
        // A player whose sound has no channels is dropped together with the waveform.
        if (!player || qlmaGetChannelCount2(waveform) == 0) {
            if (player)
                qlmspDelete(player);
            qlmaDelete2(waveform);
            return S_OK;
        }
        // The old handles are released only once both new ones exist.
        release();
        m_waveform = waveform;
        m_player = player;
        *result = VARIANT_TRUE;
        return S_OK;
    }

    HRESULT Play() override
    {
        if (m_player)
            qlmspPlay(m_player);
        return S_OK;
    }
    HRESULT Pause() override
    {
        if (m_player)
            qlmspStop(m_player);
        return S_OK;
    }
    HRESULT get_Progress(int32_t* out) override { return answer(out, qlmaGetProgress2(m_waveform)); }

    HRESULT Abort() override
    {
        // Forgets the built range and the touched flag, so the next Construct with the same times
        // builds again.
        qlmaAbort2(m_waveform);
        m_begin = 0;
        m_end = 0;
        m_touched = false;
        return S_OK;
    }

    HRESULT Draw(int32_t channel, HDC dc, int32_t x, int32_t y, int32_t width, int32_t height) override
    {
        if (!m_visible || !dc)
            return S_OK;
        // The library takes a rectangle, so width and height become right and bottom: x 10 with
        // width 100 gives right 110.
        RECT area{x, y, x + width, y + height};
        qlmaDraw2(m_waveform, channel, dc, &area);
        return S_OK;
    }

    HRESULT Construct(double beginTime, double endTime) override
    {
        // Skipped when the same range was last built, or while disabled; otherwise the range is
        // built and remembered.
        if (isConstructed(beginTime, endTime) || !m_enabled)
            return S_OK;
        qlmaConstruct2(m_waveform, beginTime, endTime);
        m_begin = beginTime;
        m_end = endTime;
        m_touched = true;
        return S_OK;
    }

private:
    // Exact double comparison: only identical times count. m_touched can also be set from outside
    // through put_Touched.
    bool isConstructed(double begin, double end) const { return m_touched && m_begin == begin && m_end == end; }

    void release()
    {
        if (m_waveform)
            qlmaDelete2(m_waveform);
        if (m_player)
            qlmspDelete(m_player);
        m_waveform = 0;
        m_player = 0;
    }

    int32_t m_waveform = 0;
    int32_t m_player = 0;
    bool m_touched = false;
    double m_begin = 0;
    double m_end = 0;
    bool m_enabled = true;
    bool m_visible = true;
};

} // namespace

HRESULT createAudioObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<AudioObject>(outer, iid, out);
}

} // namespace ql::model

namespace ql {

ComPtr<_qlAudio> newAudio()
{
    // With nothrow, an allocation failure gives a null ComPtr rather than an exception.
    return ComPtr<_qlAudio>::adopt(new (std::nothrow) model::AudioObject());
}

} // namespace ql
