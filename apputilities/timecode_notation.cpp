// The frame and field notations of qlTimeCode.
#include "apputilities/timecode_notation.h"

#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/basic.h"

namespace ql::apputil {

namespace {

// Pads to two digits only; frameText passes values below 60 here, so a longer result does not
// arise from it.
std::string twoDigits(int32_t v)
{
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

// Left-pads with zeros up to digits; a longer number is kept whole, never cut.
std::string padded(int32_t v, size_t digits)
{
    std::string s = std::to_string(v);
    return s.size() < digits ? std::string(digits - s.size(), '0') + s : s;
}

// Cuts text at ':' into at most maxParts parts, each read as a whole number (0 when not one).
std::vector<int32_t> numericParts(std::string_view text, size_t maxParts)
{
    // Parts not present stay 0, so "1:2" yields 1, 2, 0, 0. Text after the last counted part is
    // ignored, such as the ":o" of a fifth part when maxParts is 4.
    std::vector<int32_t> parts(maxParts, 0);
    size_t index = 0;
    while (index < maxParts) {
        size_t colon = text.find(':');
        std::string_view part = text.substr(0, colon);
        int32_t v = 0;
        // A part that clngText cannot read as a 32-bit number, such as "xx" or "99999999999",
        // leaves its 0.
        if (SUCCEEDED(basic::clngText(part, &v)))
            parts[index] = v;
        ++index;
        if (colon == std::string_view::npos)
            break;
        text.remove_prefix(colon + 1);
    }
    return parts;
}

// a x b, or 0 when it overflows 32 bits: such a product is dropped and the rest still counts.
int32_t productOrZero(int32_t a, int32_t b)
{
    int32_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? 0 : r;
}

// (h x 3600 + m x 60 + s) x radix + f; false when a sum overflows 32 bits.
bool framesOf(const std::vector<int32_t>& p, int32_t radix, int32_t* out)
{
    int32_t t = 0;
    // Only the products are forgiven; an overflowing sum makes the caller store 0. Example: with
    // 700000 h, 700000 x 3600 overflows, so that term is 0, and 1 s 5 f at radix 30 still give 35.
    if (__builtin_add_overflow(productOrZero(p[0], 3600), productOrZero(p[1], 60), &t) ||
        __builtin_add_overflow(t, p[2], &t) || __builtin_add_overflow(productOrZero(t, radix), p[3], &t))
        return false;
    *out = t;
    return true;
}

} // namespace

void clsTimeCode_HMSF::SetRadixOfFrame(int32_t radix)
{
    m_radix = radix < 1 ? 1 : radix;
    // Only the length of m_frameDigits is used: the digit count of radix - 1, so radix 30 gives 2,
    // radix 10 gives 1 and radix 1000 gives 3.
    m_frameDigits.assign(std::to_string(m_radix - 1).size(), '0');
    // Every radix change, even to the same value, resets the picture number and drops the cached
    // text.
    m_pictureNumber = 0;
    m_text.clear();
}

void clsTimeCode_HMSF::setPictureNumber(int32_t value)
{
    if (value < 0)
        value = 0;
    // The cache is dropped only when the stored value actually changes.
    if (value != m_pictureNumber) {
        m_pictureNumber = value;
        m_text.clear();
    }
}

const std::string& clsTimeCode_HMSF::TimeCodeString()
{
    // An empty m_text means not built; a built text always contains colons, so it is never empty.
    if (m_text.empty())
        m_text = buildText();
    return m_text;
}

std::string clsTimeCode_HMSF::frameText(int32_t n) const
{
    int32_t s = n / m_radix;
    int32_t m = s / 60;
    int32_t h = m / 60;
    // Hours are taken modulo 60, so 60 hours read as 00.
    return twoDigits(h % 60) + ":" + twoDigits(m % 60) + ":" + twoDigits(s % 60) + ":" +
           padded(n % m_radix, m_frameDigits.size());
}

std::string clsTimeCode_HMSF::buildText() const
{
    return frameText(m_pictureNumber);
}

void clsTimeCode_HMSF::setTimeCodeString(std::string_view text)
{
    int32_t total = 0;
    if (!framesOf(numericParts(text, 4), m_radix, &total))
        total = 0; // a sum beyond 32 bits
    storeParsed(total);
}

void clsTimeCode_HMSFF::setFieldStringFormat(bool value)
{
    if (value != m_fieldStringFormat) {
        m_fieldStringFormat = value;
        clearText();
    }
}

std::string clsTimeCode_HMSFF::buildText() const
{
    int32_t n = PictureNumber();
    // Even picture numbers get the first mark and odd ones the second, after frame n / 2.
    const char* marks = m_fieldStringFormat ? "oe" : "01";
    return frameText(n / 2) + ":" + marks[n % 2];
}

void clsTimeCode_HMSFF::setTimeCodeString(std::string_view text)
{
    std::string t(text);
    // Only a single letter directly after the last ':' is turned into its digit. Any other mark,
    // such as 0 or 1, is read as a number, so either mark style parses in both field formats.
    if (t.size() >= 2 && t[t.size() - 2] == ':') {
        if (t.back() == 'o')
            t.back() = '0';
        else if (t.back() == 'e')
            t.back() = '1';
    }
    std::vector<int32_t> p = numericParts(t, 5);
    int32_t frames = 0;
    int32_t total = 0;
    // Picture = frames x 2 + mark; e.g. "00:00:01:05:e" at radix 30 gives 35 x 2 + 1 = 71.
    if (!framesOf(p, RadixOfFrame(), &frames) || __builtin_add_overflow(productOrZero(frames, 2), p[4], &total))
        total = 0;
    storeParsed(total);
}

std::unique_ptr<clsTimeCode_HMSF> makeNotation(int32_t format, int32_t radix)
{
    std::unique_ptr<clsTimeCode_HMSF> n;
    if (format == HMSFF_01 || format == HMSFF_oe) {
        auto field = std::make_unique<clsTimeCode_HMSFF>();
        field->setFieldStringFormat(format == HMSFF_oe);
        n = std::move(field);
    } else {
        n = std::make_unique<clsTimeCode_HMSF>();
    }
    n->SetRadixOfFrame(radix);
    return n;
}

TimeCodeValue timeCodeOf(int32_t format, int32_t radix)
{
    return TimeCodeValue{format, radix < 1 ? 1 : radix, 0};
}

std::string timeCodeText(const TimeCodeValue& value)
{
    // Builds a throwaway notation object on each call and renders the value through it.
    auto n = makeNotation(value.format, value.radix);
    n->setPictureNumber(value.picture);
    return n->TimeCodeString();
}

int32_t pictureFromText(int32_t format, int32_t radix, std::string_view text)
{
    auto n = makeNotation(format, radix);
    n->setTimeCodeString(text);
    return n->PictureNumber();
}

TimeCodeValue withPicture(TimeCodeValue value, int32_t picture)
{
    value.picture = picture < 0 ? 0 : picture;
    return value;
}

HRESULT readTimeCode(_qlTimeCode* tc, TimeCodeValue* out)
{
    if (!tc)
        return basic::kObjectNotSet;
    // Stops at the first failing getter and returns its HRESULT; out may then be partly filled.
    HRESULT hr = tc->get_TimeCodeStringFormat(&out->format);
    if (SUCCEEDED(hr))
        hr = tc->get_RadixOfFrame(&out->radix);
    if (SUCCEEDED(hr))
        hr = tc->get_PictureNumber(&out->picture);
    return hr;
}

HRESULT newTimeCodeFrom(const TimeCodeValue& value, _qlTimeCode** out)
{
    *out = nullptr;
    ComPtr<_qlTimeCode> tc = newTimeCode();
    if (!tc)
        return E_OUTOFMEMORY;
    // These are copies because SetTimeCodeStringFormat takes pointers. That call also resets the
    // picture number, so put_PictureNumber has to follow it.
    int32_t format = value.format;
    int32_t radix = value.radix;
    HRESULT hr = tc->SetTimeCodeStringFormat(&format, &radix);
    if (SUCCEEDED(hr))
        hr = tc->put_PictureNumber(value.picture);
    if (FAILED(hr))
        return hr;
    *out = tc.detach();
    return S_OK;
}

} // namespace ql::apputil
