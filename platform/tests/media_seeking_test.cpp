// CSourceSeeking on its own: formats, conversions, positioning flags and rate, with positions
// kept in media time or in frames and shown in either format.
#include <gtest/gtest.h>

#include "platform/media/seeking.h"

using namespace ql::media;

namespace {

// In 100-nanosecond units, 400000 is 40 ms.
constexpr LONGLONG kFrame = 400000; // 25 frames a second
constexpr LONGLONG kFrames = 10;

// Ten frames; stands alone (no pin), counts the restarts a source would do.
class Seeker final : public CSourceSeeking {
public:
    // kept sets the unit in which positions are stored; frames sets whether the frame format is
    // offered at all. Duration and stop are 10 in frames, or 10 * 400000 = 4,000,000 in media
    // time.
    Seeker(const GUID& kept, bool frames) : CSourceSeeking(&m_lock)
    {
        m_keptFormat = kept;
        m_bFramesFormat = frames;
        m_rtFrameDuration = kFrame;
        const bool inFrames = kept == TIME_FORMAT_FRAME;
        m_rtDuration = m_rtStop = inFrames ? kFrames : kFrames * kFrame;
    }
    // A stack object: the reference counts are fixed at 1 and nothing is ever deleted; every
    // interface query is refused.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    // Stored in m_hrOtherRate; the tests show a rate other than 1.0 then fails with this code and
    // the rate reads 1.0, while 1.0 itself is still accepted.
    void refuseOtherRates(HRESULT hr) { m_hrOtherRate = hr; }

    // Incremented by ChangeStart and ChangeStop, so the tests can tell which SetPositions rows
    // caused a restart.
    int starts = 0, stops = 0;
    // Returned from ChangeRate; a failure makes SetRate fail, and the rate then reads 1.0.
    HRESULT rateAnswer = S_OK;

protected:
    HRESULT ChangeStart() override { return ++starts, S_OK; }
    HRESULT ChangeStop() override { return ++stops, S_OK; }
    HRESULT ChangeRate() override { return rateAnswer; }

private:
    // The lock whose address is handed to the base class in the constructor.
    CCritSec m_lock;
};

const GUID kUnits[] = {TIME_FORMAT_MEDIA_TIME, TIME_FORMAT_FRAME};

// Anything other than the frame format is labelled media time; the label only appears in trace
// output.
const char* nameOf(const GUID& g) { return g == TIME_FORMAT_FRAME ? "frames" : "media time"; }

} // namespace

TEST(SourceSeeking, FormatsAndConversionsInEitherKeptUnit)
{
    for (const GUID& kept : kUnits) {
        SCOPED_TRACE(nameOf(kept));
        // Without the frame format, frames are neither offered nor settable, and a conversion from
        // frames is refused.
        Seeker timeOnly(kept, false);
        EXPECT_EQ(timeOnly.IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
        EXPECT_EQ(timeOnly.SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
        LONGLONG v = -1;
        EXPECT_EQ(timeOnly.ConvertTimeFormat(&v, &TIME_FORMAT_MEDIA_TIME, 2, &TIME_FORMAT_FRAME), E_INVALIDARG);

        Seeker s(kept, true);
        GUID format{};
        ASSERT_EQ(s.GetTimeFormat(&format), S_OK);
        // The format starts as media time even when positions are kept in frames.
        EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
        EXPECT_EQ(s.IsFormatSupported(&TIME_FORMAT_BYTE), S_FALSE);
        EXPECT_EQ(s.SetTimeFormat(&TIME_FORMAT_BYTE), E_INVALIDARG);
        EXPECT_EQ(s.IsFormatSupported(nullptr), E_POINTER);

        struct Row {
            GUID current; // null formats stand for this one
            const GUID* to;
            LONGLONG from;
            const GUID* fromFormat;
            HRESULT hr;
            LONGLONG expected;
        };
        // Row 1: 3 * 400000 + 399999 = 1,599,999 media time truncates to frame 3. Row 3: 7 in the
        // current format, media time, is under one frame, so 0. Rows with the byte format fail and
        // leave out at -1.
        const Row rows[] = {
            {TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_FRAME, 3 * kFrame + kFrame - 1, &TIME_FORMAT_MEDIA_TIME, S_OK, 3},
            {TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_MEDIA_TIME, 4, &TIME_FORMAT_FRAME, S_OK, 4 * kFrame},
            {TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_FRAME, 7, nullptr, S_OK, 0},
            {TIME_FORMAT_FRAME, &TIME_FORMAT_MEDIA_TIME, 2, nullptr, S_OK, 2 * kFrame},
            {TIME_FORMAT_FRAME, nullptr, 5, nullptr, S_OK, 5},
            {TIME_FORMAT_FRAME, &TIME_FORMAT_BYTE, 5, nullptr, E_INVALIDARG, -1},
            {TIME_FORMAT_MEDIA_TIME, nullptr, 5, &TIME_FORMAT_BYTE, E_INVALIDARG, -1},
        };
        for (const Row& r : rows) {
            // Set first on every row, because the row's null formats are resolved against it.
            ASSERT_EQ(s.SetTimeFormat(&r.current), S_OK);
            EXPECT_EQ(s.IsUsingTimeFormat(&r.current), S_OK);
            LONGLONG out = -1;
            EXPECT_EQ(s.ConvertTimeFormat(&out, r.to, r.from, r.fromFormat), r.hr) << r.from;
            EXPECT_EQ(out, r.expected) << r.from;
        }
    }
}

TEST(SourceSeeking, PositionsFollowTheFlagsInEitherFormatAndUnit)
{
    struct Row {
        LONGLONG current;
        DWORD currentFlags;
        LONGLONG stop;
        DWORD stopFlags;
        HRESULT hr;
        LONGLONG wantCurrent, wantStop; // frames; the request is made in the format under test
    };
    // Each row starts from the previous one's positions.
    const Row rows[] = {
        {3, AM_SEEKING_AbsolutePositioning, 8, AM_SEEKING_AbsolutePositioning, S_OK, 3, 8},
        {2, AM_SEEKING_RelativePositioning, -1, AM_SEEKING_RelativePositioning, S_OK, 5, 7},
        {1, AM_SEEKING_AbsolutePositioning, 2, AM_SEEKING_IncrementalPositioning, S_OK, 1, 3},
        {-1, AM_SEEKING_RelativePositioning, 0, AM_SEEKING_NoPositioning, S_OK, 0, 3},
        {-1, AM_SEEKING_RelativePositioning, 0, AM_SEEKING_NoPositioning, E_INVALIDARG, 0, 3},
        {4, AM_SEEKING_IncrementalPositioning, 0, AM_SEEKING_NoPositioning, E_INVALIDARG, 0, 3},
    };
    // Every pairing of kept unit and shown format runs through the same rows, each made relative
    // to the positions left by the row before.
    for (const GUID& kept : kUnits)
        for (const GUID& shown : kUnits) {
            SCOPED_TRACE(std::string("kept in ") + nameOf(kept) + ", shown in " + nameOf(shown));
            Seeker s(kept, true);
            ASSERT_EQ(s.SetTimeFormat(&shown), S_OK);
            // Scales a row's frame counts into the shown format: in media time, row 1 asks for
            // 1,200,000 and 3,200,000.
            const LONGLONG unit = shown == TIME_FORMAT_FRAME ? 1 : kFrame;
            LONGLONG value = -1;
            ASSERT_EQ(s.GetDuration(&value), S_OK);
            EXPECT_EQ(value, kFrames * unit);
            for (const Row& r : rows) {
                LONGLONG c = r.current * unit, t = r.stop * unit;
                EXPECT_EQ(s.SetPositions(&c, r.currentFlags, &t, r.stopFlags), r.hr) << r.current;
                LONGLONG gc = -1, gt = -1;
                ASSERT_EQ(s.GetPositions(&gc, &gt), S_OK);
                EXPECT_EQ(gc, r.wantCurrent * unit) << r.current;
                EXPECT_EQ(gt, r.wantStop * unit) << r.stop;
                ASSERT_EQ(s.GetCurrentPosition(&value), S_OK);
                EXPECT_EQ(value, gc);
                ASSERT_EQ(s.GetStopPosition(&value), S_OK);
                EXPECT_EQ(value, gt);
            }
            // The last two rows changed nothing: no restart for them.
            EXPECT_EQ(s.starts, 4);
            EXPECT_EQ(s.stops, 3);
            LONGLONG earliest = -1, latest = -1;
            // Seekable data runs from 0 to the full duration in the shown format.
            ASSERT_EQ(s.GetAvailable(&earliest, &latest), S_OK);
            EXPECT_EQ(earliest, 0);
            EXPECT_EQ(latest, kFrames * unit);

            // Values come back in media time whatever the format.
            LONGLONG c = 6 * unit, t = 9 * unit;
            // AM_SEEKING_ReturnTime writes the new positions back in media time, so 6 frames come
            // back as 2,400,000 even when shown in frames.
            ASSERT_EQ(s.SetPositions(&c, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, &t,
                                     AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime),
                      S_OK);
            EXPECT_EQ(c, 6 * kFrame);
            EXPECT_EQ(t, 9 * kFrame);
            // A null pointer is refused whenever its flags ask for a move; a null stop with flags
            // 0 is accepted, as in the line before.
            EXPECT_EQ(s.SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_POINTER);
            EXPECT_EQ(s.SetPositions(&c, 0, nullptr, AM_SEEKING_AbsolutePositioning), E_POINTER);
        }
}

TEST(SourceSeeking, RelativeMediaTimeMovesWholeFramesTowardZero)
{
    // Kept in frames: a move of 1.5 frames either way is one frame.
    Seeker s(TIME_FORMAT_FRAME, true);
    LONGLONG c = 5 * kFrame;
    ASSERT_EQ(s.SetPositions(&c, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    const struct {
        LONGLONG move;
        LONGLONG want;
    } rows[] = {{kFrame * 3 / 2, 6}, {-kFrame * 3 / 2, 5}, {kFrame - 1, 5}};
    for (const auto& r : rows) {
        LONGLONG move = r.move;
        ASSERT_EQ(s.SetPositions(&move, AM_SEEKING_RelativePositioning, nullptr, 0), S_OK);
        LONGLONG at = -1;
        ASSERT_EQ(s.GetCurrentPosition(&at), S_OK);
        EXPECT_EQ(at, r.want * kFrame) << r.move;
    }
}

// A caller's values at the ends of the 64-bit range: conversions and moves are held at the ends
// instead of wrapping round to the other side.
TEST(SourceSeeking, ValuesAtTheEndsOfTheRangeAreHeldThere)
{
    constexpr LONGLONG kMax = INT64_MAX, kMin = INT64_MIN;
    Seeker s(TIME_FORMAT_MEDIA_TIME, true);
    LONGLONG v = 0;
    // kMax / 2 frames times 400000 would overflow, so the result is held at kMax; the negative
    // case is held at kMin.
    EXPECT_EQ(s.ConvertTimeFormat(&v, &TIME_FORMAT_MEDIA_TIME, kMax / 2, &TIME_FORMAT_FRAME), S_OK);
    EXPECT_EQ(v, kMax);
    EXPECT_EQ(s.ConvertTimeFormat(&v, &TIME_FORMAT_MEDIA_TIME, kMin / 2, &TIME_FORMAT_FRAME), S_OK);
    EXPECT_EQ(v, kMin);

    // Kept in media time, moved in frames: as far as media time reaches.
    ASSERT_EQ(s.SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    LONGLONG c = 5, t = 8;
    ASSERT_EQ(s.SetPositions(&c, AM_SEEKING_AbsolutePositioning, &t, AM_SEEKING_AbsolutePositioning), S_OK);
    // Moving 5 and 8 frames on by kMax frames goes past what media time can hold, so both land at
    // kMax in media time, which reads back as kMax / kFrame frames.
    c = t = kMax;
    ASSERT_EQ(s.SetPositions(&c, AM_SEEKING_RelativePositioning, &t, AM_SEEKING_RelativePositioning), S_OK);
    ASSERT_EQ(s.GetPositions(&c, &t), S_OK);
    EXPECT_EQ(c, kMax / kFrame);
    EXPECT_EQ(t, kMax / kFrame);

    // Kept in frames, moved back by the most media time there is: before the start, refused.
    Seeker frames(TIME_FORMAT_FRAME, true);
    c = 5 * kFrame;
    ASSERT_EQ(frames.SetPositions(&c, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    c = kMin;
    // The move would end before the start, so it is refused and frame 5 stays.
    EXPECT_EQ(frames.SetPositions(&c, AM_SEEKING_RelativePositioning, nullptr, 0), E_INVALIDARG);
    ASSERT_EQ(frames.GetCurrentPosition(&c), S_OK);
    EXPECT_EQ(c, 5 * kFrame);
}

TEST(SourceSeeking, CapabilitiesRateAndPreroll)
{
    Seeker s(TIME_FORMAT_MEDIA_TIME, false);
    DWORD caps = 0;
    ASSERT_EQ(s.GetCapabilities(&caps), S_OK);
    // Playing backwards is not offered.
    EXPECT_EQ(caps, DWORD(AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanSeekAbsolute |
                          AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration));
    const struct {
        DWORD asked;
        HRESULT hr;
        DWORD left;
    } rows[] = {
        {0, S_OK, 0},
        {AM_SEEKING_CanSeekAbsolute, S_OK, AM_SEEKING_CanSeekAbsolute},
        {AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanPlayBackwards, S_FALSE, AM_SEEKING_CanSeekAbsolute},
        {AM_SEEKING_CanPlayBackwards, E_FAIL, 0},
    };
    for (const auto& r : rows) {
        DWORD asked = r.asked;
        EXPECT_EQ(s.CheckCapabilities(&asked), r.hr) << r.asked;
        EXPECT_EQ(asked, r.left) << r.asked;
    }

    double rate = 0;
    // Without a refusal set, a rate of 2.0 is stored and read back unchanged.
    ASSERT_EQ(s.SetRate(2.0), S_OK);
    ASSERT_EQ(s.GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 2.0);
    s.rateAnswer = E_FAIL; // the source refuses the change itself
    EXPECT_EQ(s.SetRate(0.5), E_FAIL);
    ASSERT_EQ(s.GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 1.0);
    s.rateAnswer = S_OK;
    ASSERT_EQ(s.SetRate(2.0), S_OK);
    s.refuseOtherRates(E_NOTIMPL); // a source that plays only at its own pace
    EXPECT_EQ(s.SetRate(0.5), E_NOTIMPL);
    ASSERT_EQ(s.GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 1.0);
    // 1.0 is still accepted after other rates are refused.
    EXPECT_EQ(s.SetRate(1.0), S_OK);
    LONGLONG preroll = -1;
    EXPECT_EQ(s.GetPreroll(&preroll), S_OK);
    // No preroll is reported.
    EXPECT_EQ(preroll, 0);
}
