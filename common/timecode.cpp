#include "common/timecode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/text/ascii.h"

namespace {

constexpr int kFormatLength = 32;
constexpr int kMarkLength = 8;

__extension__ typedef __int128 Wide;

// Low 32 bits of x truncated toward zero. Below zero there is no picture, so 0 rather than a wrap
// to some four billion; NaN and infinities carry no bits either.
uint32_t LowPictureBits(double x)
{
    if (!(x > 0.0) || !std::isfinite(x))
        return 0;
    return static_cast<uint32_t>(std::fmod(std::trunc(x), 4294967296.0));
}

// A picture taken to the time-code clock and back lands a few ulps short of itself (31 at radix 30
// comes back as 30.999...), which truncation would turn into the picture before; a value that close
// to the next whole picture is that picture.
double SnapToWholeAbove(double x)
{
    const double up = std::ceil(x);
    return up - x <= 1e-12 * std::max(1.0, up) ? up : x;
}

// "%02lu:%02lu:%02lu:%0Nlu" with N the number of digits of radix - 1, then ":%s" for a field mark.
void BuildFormat(char (&format)[kFormatLength], int radix, bool withMark)
{
    int digits = 1;
    for (unsigned long v = static_cast<unsigned long>(radix) - 1; v >= 10; v /= 10)
        ++digits;
    std::snprintf(format, sizeof format, "%%02lu:%%02lu:%%02lu:%%0%hhulu%s",
                  static_cast<unsigned char>(digits), withMark ? ":%s" : "");
}

void WriteText(char16_t (&text)[cTimeCode::kTextLength], const char* format, uint32_t frame,
               int radix, const char* mark)
{
    const unsigned long r = static_cast<unsigned long>(radix);
    const unsigned long s = frame / r;
    char narrow[cTimeCode::kTextLength];
    std::snprintf(narrow, sizeof narrow, format, (s / 3600) % 60, (s / 60) % 60, s % 60, frame % r,
                  mark);
    int i = 0;
    for (; narrow[i] != '\0'; ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(narrow[i]));
    text[i] = u'\0';
}

struct ParsedText {
    long long part[4] = {};           // hours, minutes, seconds, frames
    bool hasMark = false;
    const char16_t* mark = nullptr;   // fifth part, up to the next ':' or the end
    size_t markLength = 0;
};

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Leading blanks, a sign, then digits up to the first non-digit; saturates at the int range.
long long ReadPart(const char16_t* p, const char16_t* end)
{
    while (p < end && IsBlank(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == u'+' || *p == u'-')) {
        negative = *p == u'-';
        ++p;
    }
    const long long limit = negative ? 2147483648LL : 2147483647LL;
    long long value = 0;
    for (; p < end && *p >= u'0' && *p <= u'9'; ++p)
        value = std::min(value * 10 + (*p - u'0'), limit);
    return negative ? -value : value;
}

ParsedText ParseText(const char16_t* text)
{
    ParsedText parsed;
    if (text == nullptr)
        return parsed;
    const char16_t* p = text;
    for (int i = 0; i < 5; ++i) {
        const char16_t* end = p;
        while (*end != u'\0' && *end != u':')
            ++end;
        if (i < 4) {
            parsed.part[i] = ReadPart(p, end);
        } else {
            parsed.hasMark = true;
            parsed.mark = p;
            parsed.markLength = static_cast<size_t>(end - p);
        }
        if (*end == u'\0')
            break;
        p = end + 1;
    }
    return parsed;
}

// Parts fit in 32 bits, so the exact sum fits in 128; a sum below zero is picture 0.
uint32_t PictureFromText(const ParsedText& t, int radix, int fieldsPerFrame, int field)
{
    Wide n = (Wide(t.part[0]) * 3600 + Wide(t.part[1]) * 60 + t.part[2]) * radix + t.part[3];
    n = n * fieldsPerFrame + field;
    return n < 0 ? 0 : static_cast<uint32_t>(n);
}

bool IsSecondField(const ParsedText& t, const char* secondMark)
{
    if (!t.hasMark)
        return false;
    const char16_t c = t.markLength > 0 ? t.mark[0] : u'\0';
    if (c == u'0' || c == u'O' || c == u'o')
        return false;
    if (c == u'1' || c == u'E' || c == u'e')
        return true;
    return ql::equalsIgnoringAsciiCase(std::u16string_view(t.mark, t.markLength), secondMark);
}

} // namespace

// Plain frames. The format is kept narrow: it is fed to snprintf and holds ASCII only.
class cTimeCode::cTimeCodeHMSF final : public cTimeCodeImpl {
public:
    cTimeCodeHMSF(cTimeCode* holder, int radix, double rate) : cTimeCodeImpl(holder)
    {
        cTimeCodeHMSF::SetRadix(radix, rate);
    }

    void SetRadix(int radix, double rate) override
    {
        cTimeCode& h = *m_holder;
        h.m_radix = radix;
        h.m_rate = rate;
        h.m_picturePeriodMs = 1000.0 / rate;
        BuildFormat(m_format, radix, false);
        SetTimeCodeMilliSeconds(h.m_timeCodeMilliSeconds);
    }

    void SetPictureNumber(uint32_t n) override
    {
        cTimeCode& h = *m_holder;
        h.m_pictureNumber = n;
        h.m_timeCodeMilliSeconds = n * 1000.0 / h.m_radix;
        h.m_milliSeconds = n * 1000.0 / h.m_rate;
        WriteText(h.m_text, m_format, n, h.m_radix, "");
    }

    void SetTimeCodeString(const char16_t* text) override
    {
        SetPictureNumber(PictureFromText(ParseText(text), m_holder->m_radix, 1, 0));
    }

    void SetTimeCodeMilliSeconds(double ms) override
    {
        SetPictureNumber(LowPictureBits(SnapToWholeAbove(m_holder->m_radix * ms * 0.001)));
    }

    void SetMilliSeconds(double ms) override
    {
        SetPictureNumber(LowPictureBits(m_holder->m_rate * ms * 0.001 + 0.5));
    }

private:
    char m_format[kFormatLength] = {};
};

// Two fields per frame; picture numbers count fields and the text ends in the field's mark.
class cTimeCode::cTimeCodeHMSFF final : public cTimeCodeImpl {
public:
    cTimeCodeHMSFF(cTimeCode* holder, int radix, double rate, const char* firstMark,
                   const char* secondMark)
        : cTimeCodeImpl(holder)
    {
        std::snprintf(m_firstMark, sizeof m_firstMark, "%s", firstMark);
        std::snprintf(m_secondMark, sizeof m_secondMark, "%s", secondMark);
        cTimeCodeHMSFF::SetRadix(radix, rate);
    }

    void SetRadix(int radix, double rate) override
    {
        cTimeCode& h = *m_holder;
        h.m_radix = radix;
        h.m_rate = rate;
        h.m_picturePeriodMs = 1000.0 / (rate * 2.0);
        BuildFormat(m_format, radix, true);
        SetTimeCodeMilliSeconds(h.m_timeCodeMilliSeconds);
    }

    void SetPictureNumber(uint32_t n) override
    {
        cTimeCode& h = *m_holder;
        h.m_pictureNumber = n;
        h.m_timeCodeMilliSeconds = n * 1000.0 / (h.m_radix * 2.0);
        h.m_milliSeconds = n * 1000.0 / (h.m_rate * 2.0);
        WriteText(h.m_text, m_format, n / 2, h.m_radix, n % 2 == 0 ? m_firstMark : m_secondMark);
    }

    void SetTimeCodeString(const char16_t* text) override
    {
        const ParsedText parsed = ParseText(text);
        const int field = IsSecondField(parsed, m_secondMark) ? 1 : 0;
        SetPictureNumber(PictureFromText(parsed, m_holder->m_radix, 2, field));
    }

    void SetTimeCodeMilliSeconds(double ms) override
    {
        SetPictureNumber(LowPictureBits(SnapToWholeAbove(m_holder->m_radix * ms * 0.002)));
    }

    void SetMilliSeconds(double ms) override
    {
        SetPictureNumber(LowPictureBits(m_holder->m_rate * ms * 0.002 + 0.5));
    }

private:
    char m_format[kFormatLength] = {};
    char m_firstMark[kMarkLength] = {};
    char m_secondMark[kMarkLength] = {};
};

cTimeCode::cTimeCode(int notation, int radix)
{
    SetTimeCodeStringFormat(radix, -1.0, notation);
}

cTimeCode::~cTimeCode() = default;

void cTimeCode::SetTimeCodeStringFormat(int radix, double rate, int notation)
{
    ApplyFormat(radix, rate, notation, true);
}

void cTimeCode::ApplyFormat(int radix, double rate, int notation, bool keepNotationObject)
{
    if (radix <= 0) {
        radix = 1;
        rate = 1.0;
    } else if (!(rate > 0.0)) {   // NaN as well: it would poison every millisecond value
        rate = radix;
    }
    // A fresh object asked for notation -1 has no notation object to keep yet.
    if (keepNotationObject && m_impl && notation == m_notation) {
        m_impl->SetRadix(radix, rate);
        return;
    }
    std::unique_ptr<cTimeCodeImpl> next;
    switch (notation) {
    case HMSFF_01:
        next = std::make_unique<cTimeCodeHMSFF>(this, radix, rate, "0", "1");
        break;
    case HMSFF_oe:
        next = std::make_unique<cTimeCodeHMSFF>(this, radix, rate, "o", "e");
        break;
    default:
        next = std::make_unique<cTimeCodeHMSF>(this, radix, rate);
        break;
    }
    m_impl = std::move(next);
    m_notation = notation;
}

void cTimeCode::Assign(const cTimeCode& other)
{
    // Read before anything changes: other may be this object.
    const int notation = other.m_notation;
    const int radix = other.m_radix;
    const double rate = other.m_rate;
    const uint32_t picture = other.m_pictureNumber;
    ApplyFormat(radix, rate, notation, false);
    m_impl->SetPictureNumber(picture);
}

void cTimeCode::SetPictureNumber(uint32_t n) { m_impl->SetPictureNumber(n); }
void cTimeCode::SetTimeCodeString(const char16_t* text) { m_impl->SetTimeCodeString(text); }
void cTimeCode::SetTimeCodeMilliSeconds(double ms) { m_impl->SetTimeCodeMilliSeconds(ms); }
void cTimeCode::SetMilliSeconds(double ms) { m_impl->SetMilliSeconds(ms); }
