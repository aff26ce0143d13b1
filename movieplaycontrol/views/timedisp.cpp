/*
 * Formats a seconds value as text such as "01h02m03s500" using Decimal arithmetic, and exposes
 * this through a dispatch object. TimeText::initialize derives the number of fraction digits from
 * the minimum and keeps the maximum, which decides whether minutes and hours appear. setSeconds
 * stores the value, and format builds the text from it. TimeDispObject wraps one TimeText and
 * turns its false results into HRESULTs. The table at the end routes by-name calls on _qlTimeDisp
 * to those methods.
 */
#include "movieplaycontrol/views/timedisp.h"

#include <cmath>
#include <string>

#include "movieplaycontrol/model/answer.h"
#include "platform/com/basic.h"
#include "platform/com/object.h"

namespace ql::views {

namespace {

using St = DecimalStatus;

// Every step either succeeds or makes the whole text fail (only an overflow can happen).
struct Calc {
    // Once a step fails, status stays failed, and later steps are skipped and return a default
    // Decimal. Callers therefore check status once, after every step.
    St status = St::Ok;
    Decimal mul(const Decimal& a, int64_t b) { return run(&Decimal::multiply, a, Decimal::fromInt(b)); }
    Decimal div(const Decimal& a, int64_t b) { return run(&Decimal::divide, a, Decimal::fromInt(b)); }
    Decimal mod(const Decimal& a, int64_t b) { return run(&Decimal::mod, a, Decimal::fromInt(b)); }
    // Rounds down and then converts; a value outside int32 fails the whole calculation.
    int32_t whole(const Decimal& a)
    {
        int32_t v = 0;
        if (status == St::Ok)
            status = a.floor().toInt32(&v);
        return v;
    }

private:
    Decimal run(St (*op)(const Decimal&, const Decimal&, Decimal*), const Decimal& a, const Decimal& b)
    {
        Decimal r;
        if (status == St::Ok)
            status = op(a, b, &r);
        return r;
    }
};

std::string padded(int32_t value, size_t width)
{
    std::string s = std::to_string(value);
    if (s.size() < width)
        s.insert(0, width - s.size(), '0');
    return s;
}

} // namespace

bool TimeText::initialize(double minimumSeconds, double maximumSeconds)
{
    // Rejects zero, negative values and NaN before taking the logarithm.
    if (!(minimumSeconds > 0))
        return false;
    Decimal lnMin;
    Decimal ln10;
    Decimal maximum;
    Decimal v;
    // v becomes log10 of the minimum, for example -3 for 0.001.
    if (Decimal::fromDouble(std::log(minimumSeconds), &lnMin) != St::Ok ||
        Decimal::fromDouble(std::log(10.0), &ln10) != St::Ok || Decimal::fromDouble(maximumSeconds, &maximum) != St::Ok ||
        Decimal::divide(lnMin, ln10, &v) != St::Ok)
        return false;
    // A minimum of one second or more is clamped to 0, which leads to no fraction digits.
    if (v > Decimal{})
        v = Decimal{};
    Decimal absV;
    Decimal point9;
    Decimal::fromDigits(false, "9", -1, &point9);
    // The digit count is floor(|v| + 0.9). Examples: 0.001 gives 3.9, so 3 digits; 0.0001 gives 4;
    // 0.5 gives 1, which is raised to 3; and 2 gives 0.
    if (Decimal::subtract(Decimal{}, v, &absV) != St::Ok || Decimal::add(absV, point9, &absV) != St::Ok)
        return false;
    int32_t digits = 0;
    if (absV.floor().toInt32(&digits) != St::Ok)
        return false;
    // The fraction has no digits or at least milliseconds.
    if (digits == 1 || digits == 2)
        digits = 3;
    // Assigned only after every step succeeds, so a failed call keeps the previous maximum and
    // digits.
    m_maximum = maximum;
    m_digits = digits;
    return true;
}

bool TimeText::setSeconds(double seconds)
{
    if (!(seconds >= 0))
        return false;
    // An equal value keeps the stored Decimal untouched.
    if (seconds == m_seconds.toDouble())
        return true;
    Decimal d;
    if (Decimal::fromDouble(seconds, &d) != St::Ok)
        return false;
    m_seconds = d;
    return true;
}

bool TimeText::format(std::string* out) const
{
    Calc c;
    const Decimal& s = m_seconds;
    const bool showMinutes = m_maximum >= Decimal::fromInt(60);
    const bool showHours = m_maximum >= Decimal::fromInt(3600);
    // For 3723.5 s: milli is 3723500 mod 1000 = 500, micro is 0, secs is floor(3.5) = 3, mins is
    // floor(62.06 mod 60) = 2 and hours is 1.
    int32_t micro = c.whole(c.mod(c.mul(s, 1000000), 1000));
    int32_t milli = c.whole(c.mod(c.mul(s, 1000), 1000));
    // When minutes are hidden, seconds carry the whole value, so 75 s with a maximum below 60
    // gives "75s".
    int32_t secs = c.whole(showMinutes ? c.mod(s, 60) : s);
    int32_t mins = c.whole(showHours ? c.mod(c.div(s, 60), 60) : c.div(s, 60));
    int32_t hours = c.whole(c.div(s, 3600));
    if (c.status != St::Ok)
        return false;
    std::string text;
    if (showHours)
        text += padded(hours, 2) + "h";
    if (showMinutes)
        text += padded(mins, 2) + "m";
    text += padded(secs, 2) + "s";
    // The fraction follows "s" with no separator and is cut to m_digits, with at most 6 digits
    // available.
    if (m_digits >= 1) {
        std::string fraction = padded(milli, 3) + padded(micro, 3);
        text += fraction.substr(0, std::min<size_t>(size_t(m_digits), fraction.size()));
    }
    *out = std::move(text);
    return true;
}

namespace {

class TimeDispObject final : public ComObject<DispatchOf<_qlTimeDisp>> {
public:
    HRESULT Initialize(double minimumSeconds, double maximumSeconds) override
    {
        // A failed initialize reports E_INVALIDARG and leaves the earlier settings in force.
        return m_text.initialize(minimumSeconds, maximumSeconds) ? S_OK : E_INVALIDARG;
    }
    HRESULT get_Seconds(double* out) override { return model::answer(out, m_text.seconds()); }
    HRESULT put_Seconds(double seconds) override
    {
        // Checked here so that an invalid value gives E_INVALIDARG, while basic::kOverflow is left
        // for a failed conversion.
        if (!(seconds >= 0))
            return E_INVALIDARG;
        return m_text.setSeconds(seconds) ? S_OK : basic::kOverflow;
    }
    HRESULT ToString(BSTR* out) override
    {
        if (!out)
            return E_POINTER;
        std::string text;
        if (!m_text.format(&text))
            return basic::kOverflow;
        return model::answerText(out, text);
    }

private:
    TimeText m_text;
};

} // namespace

HRESULT createTimeDispObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<TimeDispObject>(outer, iid, out);
}

} // namespace ql::views

namespace ql {

namespace {

// Parameter names and VARIANT types for by-name calls, listed in argument order.
const DispParam kInitialize[] = {{"dblMinimumSeconds", VT_R8}, {"dblMaximumSeconds", VT_R8}};
const DispParam kSecondsValue[] = {{"Value", VT_R8}};

_qlTimeDisp* self(void* s)
{
    return static_cast<_qlTimeDisp*>(s);
}

// The get and let entries for Seconds share one id. Each call takes its arguments from a in table
// order, so a[0] of Initialize is the minimum.
const DispMember kTimeDispMembers[] = {
    {.name = "Seconds", .id = 0x68030000, .kind = DispGet, .result = VT_R8,
     .call = [](void* s, VARIANT*, VARIANT* r) { return self(s)->get_Seconds(&r->dblVal); }},
    {.name = "Seconds", .id = 0x68030000, .kind = DispLet, .params = kSecondsValue, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return self(s)->put_Seconds(a[0].dblVal); }},
    {.name = "Initialize", .id = 0x60030002, .kind = DispMethod, .params = kInitialize, .paramCount = 2,
     .call = [](void* s, VARIANT* a, VARIANT*) { return self(s)->Initialize(a[0].dblVal, a[1].dblVal); }},
    {.name = "ToString", .id = 0x60030003, .kind = DispMethod, .result = VT_BSTR,
     .call = [](void* s, VARIANT*, VARIANT* r) { return self(s)->ToString(&r->bstrVal); }},
};

} // namespace

const DispTable& _qlTimeDisp::dispatchTable()
{
    // Built on the first call and shared by every later one.
    static const DispTable table{kTimeDispMembers, std::size(kTimeDispMembers)};
    return table;
}

} // namespace ql
