#pragma once
// Time codes: a picture number shown as hours:minutes:seconds:frames (plus a field mark in the field
// notations) and converted to and from milliseconds on two clocks: the time-code clock, which counts
// `Radix` frames per second, and the real clock, which counts `Rate` frames per second (30 against
// 29.97, say).
//
// Threads: none of its own; an object is used by one thread at a time.
// Consistency: every setter ends in SetPictureNumber, so the text, both millisecond values and the
// picture number always describe the same position.
// Pictures are 32-bit: conversions keep the low 32 bits of a large positive result; a negative
// position (negative milliseconds, a '-' in a text summing below zero) becomes picture 0.
#include <cstdint>
#include <memory>

class cTimeCode;

// One notation. It writes the fields of the cTimeCode that owns it; only that cTimeCode calls it.
class cTimeCodeImpl {
public:
    explicit cTimeCodeImpl(cTimeCode* holder) : m_holder(holder) {}
    virtual ~cTimeCodeImpl() = default;
    cTimeCodeImpl(const cTimeCodeImpl&) = delete;
    cTimeCodeImpl& operator=(const cTimeCodeImpl&) = delete;

    // radix >= 1 and rate > 0 (cTimeCode::SetTimeCodeStringFormat sees to it). Keeps the position on
    // the time-code clock and recomputes the picture number for the new radix.
    virtual void SetRadix(int radix, double rate) = 0;
    // Text: hours count modulo 60 (not 24); the frame field has as many digits as radix - 1.
    virtual void SetPictureNumber(uint32_t n) = 0;
    // "h:m:s:f" (field notations: "h:m:s:f:mark"). Each part is a decimal integer with optional
    // leading white space and sign, read up to its first non-digit; missing parts are 0 and values
    // beyond the usual ranges add up. A null text reads as empty.
    virtual void SetTimeCodeString(const char16_t* text) = 0;
    // Truncates to a whole picture on the time-code clock.
    virtual void SetTimeCodeMilliSeconds(double ms) = 0;
    // Rounds to the nearest picture on the real clock.
    virtual void SetMilliSeconds(double ms) = 0;

protected:
    cTimeCode* const m_holder;
};

// Not polymorphic. The public references point into the object itself, so it cannot be copied or
// moved; Assign copies the state of another one.
class cTimeCode {
public:
    // Notation numbers; any other value is stored as given and behaves as HMSF.
    enum : int { HMSF = 0, HMSFF_01 = 1, HMSFF_oe = 2 };
    static constexpr int kTextLength = 32;   // text field, terminator included

    // Picture 0 in the given notation, with rate = radix.
    cTimeCode(int notation, int radix);
    ~cTimeCode();
    cTimeCode(const cTimeCode&) = delete;
    cTimeCode& operator=(const cTimeCode&) = delete;

    // radix <= 0 means radix 1 and rate 1.0 (the given rate is ignored); otherwise a rate that is
    // not > 0 means rate = radix. The position on the time-code clock is kept; the notation object
    // is replaced only when the notation changes.
    void SetTimeCodeStringFormat(int radix, double rate, int notation);
    // Afterwards every field equals the other's. Self-assignment is harmless.
    void Assign(const cTimeCode& other);

    // Forwarded to the notation object; see cTimeCodeImpl.
    void SetPictureNumber(uint32_t n);
    void SetTimeCodeString(const char16_t* text);
    void SetTimeCodeMilliSeconds(double ms);
    void SetMilliSeconds(double ms);

    class cTimeCodeHMSF;
    class cTimeCodeHMSFF;

private:
    void ApplyFormat(int radix, double rate, int notation, bool keepNotationObject);

    std::unique_ptr<cTimeCodeImpl> m_impl;
    int m_notation = -1;                 // -1 until the first format is set
    int m_radix = 0;                     // frames per time-code second (frames, not fields)
    double m_rate = 0.0;                 // frames per real second
    double m_picturePeriodMs = 0.0;      // one picture (a field in the field notations), real clock
    uint32_t m_pictureNumber = 0;        // field notations: 2 x frame + field
    char16_t m_text[kTextLength] = {};
    double m_timeCodeMilliSeconds = 0.0;
    double m_milliSeconds = 0.0;

public:
    // Read-only views of the fields above, valid for the object's lifetime.
    const int& Notation = m_notation;
    const int& Radix = m_radix;
    const double& Rate = m_rate;
    const double& PicturePeriodMs = m_picturePeriodMs;
    const uint32_t& PictureNumber = m_pictureNumber;
    const char16_t (&TimeCodeString)[kTextLength] = m_text;
    const double& TimeCodeMilliSeconds = m_timeCodeMilliSeconds;
    const double& MilliSeconds = m_milliSeconds;
};
