// BSTR and VARIANT: ownership, copies and the coercions automation clients rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "platform/com/object.h"
#include "platform/com/variant.h"

namespace {

// A BSTR stores its byte length in the four bytes just before the text and a zero character after
// it. Its length therefore comes from the prefix, and embedded zeros survive.
TEST(Bstr, LengthPrefixEmbeddedZerosAndNull)
{
    const OLECHAR text[] = {u'a', 0, u'b'};
    // Three characters with a zero in the middle. The prefix, not the terminator, gives the
    // length, so SysStringLen is 3 and the byte length is 6 (two bytes per UTF-16 unit).
    BSTR s = SysAllocStringLen(text, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    uint32_t prefix = 0;
    // memcpy reads the prefix without assuming that the address four bytes back is aligned for
    // uint32_t.
    std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
    EXPECT_EQ(prefix, 6u) << "byte length stored before the text";
    EXPECT_EQ(s[3], 0) << "terminated";
    EXPECT_EQ(ql::bstrView(s), std::u16string_view(text, 3));
    SysFreeString(s);

    // With no source text, the requested number of characters is still allocated, and each is
    // zeroed.
    BSTR zeros = SysAllocStringLen(nullptr, 2);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(zeros[0], 0);
    EXPECT_EQ(zeros[1], 0);
    SysFreeString(zeros);

    // A null BSTR counts as empty text: its length is 0, its UTF-8 form is "", and freeing it does
    // nothing.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(ql::bstrToUtf8(nullptr), "");
    SysFreeString(nullptr);
    // An oversized length must come back as null instead of being allocated.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x7FFFFFFFu), nullptr) << "a length beyond the prefix is refused";

    // Two CJK characters, a space and "ok" make five UTF-16 units, and the UTF-8 form comes back
    // unchanged.
    ql::Bstr jp("表題 ok");
    EXPECT_EQ(SysStringLen(jp.get()), 5u);
    EXPECT_EQ(jp.utf8(), "表題 ok");
    ql::Bstr copy = jp;
    // A copied Bstr owns a separate buffer with the same text.
    EXPECT_NE(copy.get(), jp.get());
    EXPECT_EQ(copy.view(), jp.view());
}

// A counted object to watch references held by VARIANTs.
struct ICounted : IUnknown {
    static constexpr IID iid{0x5e4b3c1a, 0x2f10, 0x4c3d, {0x9a, 0x11, 0x20, 0x33, 0x44, 0x55, 0x66, 0x77}};
};
// Counted exists only to give the tests a reference count they can read through refsOf.
class Counted final : public ql::ComObject<ICounted> {};

// Adds one reference, drops it again and returns what Release reports. That is the count from
// before the call, which the call leaves unchanged.
ULONG refsOf(IUnknown* p)
{
    p->AddRef();
    return p->Release();
}

TEST(Variant, CopyClearAndIndirectionOwnWhatTheyShould)
{
    {
        // Reference trace: obj holds 1, and the manual AddRef is the one v owns (2). The copy adds
        // one (3) and leaving its scope drops it (2). VariantClear releases v's reference (1), and
        // obj's goes at the end of the block.
        ql::ComPtr<Counted> obj = ql::makeObject<Counted>();
        ql::Variant v;
        v.vt = VT_UNKNOWN;
        v.punkVal = obj.get();
        obj->AddRef();
        EXPECT_EQ(refsOf(obj.get()), 2u);
        {
            ql::Variant copy = v;
            EXPECT_EQ(refsOf(obj.get()), 3u) << "a copy holds its own reference";
        }
        EXPECT_EQ(refsOf(obj.get()), 2u);
        VariantClear(&v);
        EXPECT_EQ(v.vt, VT_EMPTY);
        EXPECT_EQ(refsOf(obj.get()), 1u);
    }
    // Once obj and v are gone, the module's count must be back at zero.
    EXPECT_EQ(ql::thisModule().count(), 0);

    ql::Variant text("abc");
    // Copying a text Variant allocates new text instead of sharing the pointer.
    ql::Variant deep = text;
    EXPECT_NE(deep.bstrVal, text.bstrVal);
    EXPECT_EQ(ql::bstrView(deep.bstrVal), u"abc");

    // A BYREF VARIANT owns nothing; the indirect copy owns its own text.
    BSTR target = ql::bstrFromUtf8("by ref");
    {
        ql::Variant ref = ql::byRef(target);
        ql::Variant value;
        // VariantCopyInd follows the reference and gives value its own copy of the text.
        ASSERT_EQ(VariantCopyInd(&value, &ref), S_OK);
        EXPECT_EQ(value.vt, VT_BSTR);
        EXPECT_NE(value.bstrVal, target);
        EXPECT_EQ(ql::bstrToUtf8(value.bstrVal), "by ref");
    }
    EXPECT_EQ(ql::bstrToUtf8(target), "by ref") << "clearing the BYREF did not free the caller's text";
    SysFreeString(target);

    // Arrays are not handled: clearing or copying one fails with DISP_E_BADVARTYPE. vt is set back
    // to VT_EMPTY so that array no longer holds an array type when it is destroyed.
    ql::Variant array;
    array.vt = VT_ARRAY | VT_I4;
    EXPECT_EQ(VariantClear(&array), DISP_E_BADVARTYPE);
    ql::Variant copy;
    EXPECT_EQ(VariantCopy(&copy, &array), DISP_E_BADVARTYPE);
    array.vt = VT_EMPTY;
    // VT_VARIANT on its own is not a target kind, even when the source is plain text.
    EXPECT_EQ(VariantChangeType(&copy, &text, 0, VT_VARIANT), DISP_E_BADVARTYPE);

    // In place: the text is replaced by the number.
    ql::Variant five("5");
    // The same VARIANT is passed as both source and destination, and the call must still succeed.
    ASSERT_EQ(VariantChangeType(&five, &five, 0, VT_I4), S_OK);
    EXPECT_EQ(five.vt, VT_I4);
    EXPECT_EQ(five.lVal, 5);
}

// Inputs of the coercion table.
ql::Variant of(VARTYPE vt, double value)
{
    // Stores value with a plain C++ cast into the union member that matches vt. BOOL becomes
    // VARIANT_TRUE for any non-zero value, and kinds not listed, such as VT_NULL, get only their
    // vt.
    ql::Variant v;
    v.vt = vt;
    switch (vt) {
    case VT_I1: v.cVal = int8_t(value); break;
    case VT_UI1: v.bVal = uint8_t(value); break;
    case VT_I2: v.iVal = int16_t(value); break;
    case VT_UI2: v.uiVal = uint16_t(value); break;
    case VT_I4: v.lVal = int32_t(value); break;
    case VT_UI4: v.ulVal = uint32_t(value); break;
    case VT_R4: v.fltVal = float(value); break;
    case VT_R8: v.dblVal = value; break;
    case VT_BOOL: v.boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_ERROR: v.scode = int32_t(value); break;
    default: break;
    }
    return v;
}

ql::Variant i8(int64_t value)
{
    // Wraps a 64-bit integer, which gives the I8 variant the I8 tables use.
    return ql::Variant(value);
}

ql::Variant text(const char* s)
{
    // Builds a text variant from UTF-8.
    return ql::Variant(s);
}

ql::Variant dec(uint64_t mantissa, int scale, bool negative = false)
{
    // Only the low 64 bits of the mantissa are set. The value is the mantissa divided by 10 to the
    // power of scale, so dec(25, 1) is 2.5 and dec(251, 2) is 2.51.
    ql::Variant v;
    v.vt = VT_DECIMAL;
    v.decVal.Lo64 = mantissa;
    v.decVal.scale = uint8_t(scale);
    v.decVal.sign = negative ? DECIMAL_NEG : 0;
    return v;
}

// The exact value of a result, for comparison with the table.
std::string describe(const VARIANT& v)
{
    // Reals are printed with 9 and 17 significant digits, enough to tell any two floats or doubles
    // apart, so rows compare exact values. A DECIMAL is shown through its own text conversion, so
    // DEC rows also depend on that conversion.
    char buf[64];
    switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_I1: return "I1:" + std::to_string(v.cVal);
    case VT_UI1: return "UI1:" + std::to_string(v.bVal);
    case VT_I2: return "I2:" + std::to_string(v.iVal);
    case VT_UI2: return "UI2:" + std::to_string(v.uiVal);
    case VT_I4: return "I4:" + std::to_string(v.lVal);
    case VT_UI4: return "UI4:" + std::to_string(v.ulVal);
    case VT_I8: return "I8:" + std::to_string(v.llVal);
    case VT_INT: return "INT:" + std::to_string(v.intVal);
    case VT_UINT: return "UINT:" + std::to_string(v.uintVal);
    // VARIANT_TRUE prints as -1 and VARIANT_FALSE as 0.
    case VT_BOOL: return "BOOL:" + std::to_string(v.boolVal);
    case VT_R4: std::snprintf(buf, sizeof buf, "R4:%.9g", double(v.fltVal)); return buf;
    case VT_R8: std::snprintf(buf, sizeof buf, "R8:%.17g", v.dblVal); return buf;
    case VT_BSTR: return "BSTR:" + ql::bstrToUtf8(v.bstrVal);
    case VT_DECIMAL: {
        VARIANT t;
        VariantInit(&t);
        VariantChangeType(&t, &v, 0, VT_BSTR);
        std::string s = "DEC:" + ql::bstrToUtf8(t.bstrVal);
        VariantClear(&t);
        return s;
    }
    default: return "vt " + std::to_string(v.vt);
    }
}

// One row of a coercion table: the input, the kind asked for, the VariantChangeType flags and the
// expected result.
struct Coercion {
    ql::Variant input;
    VARTYPE target;
    USHORT flags;
    HRESULT hr;
    const char* expected; // describe() of the result when hr is S_OK
};

void checkCoercions(std::span<const Coercion> rows)
{
    for (const Coercion& row : rows) {
        // Labels any failure in this row with its input and target kind.
        SCOPED_TRACE(describe(row.input) + " -> vt " + std::to_string(row.target));
        ql::Variant out;
        HRESULT hr = VariantChangeType(&out, &row.input, row.flags, row.target);
        EXPECT_EQ(hr, row.hr);
        // Results are compared only when both the table and the call report success. Otherwise the
        // destination must still be EMPTY.
        if (row.hr == S_OK && hr == S_OK) {
            EXPECT_EQ(describe(out), row.expected);
        } else {
            EXPECT_EQ(out.vt, VT_EMPTY) << "a failed coercion leaves the destination alone";
        }
    }
}

TEST(Variant, CoercionTable)
{
    // NaN has no integer neighbour, so the table expects overflow for it rather than zero.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Hex text: "&hFFFF" reads as the 16-bit -1, while "&H10000", too long for 16 bits, gives
    // 65536. DECIMAL keeps at most 28 fraction digits and rounds half to even. 5e-29 is half the
    // smallest step of 1e-28 and goes to 0, 5.1e-29 goes up to 1e-28, and 1.5e-28 goes to 2e-28.
    // Keeping 29 digits of 7922816251426433759354395033.56 would give
    // 79228162514264337593543950336, one above the largest mantissa. A scale of 29, as in dec(1,
    // 29), is refused.
    const Coercion rows[] = {
        // Real to integer: ties go to the even neighbour; the rounded value must fit.
        {of(VT_R8, 2.5), VT_I4, 0, S_OK, "I4:2"},
        {of(VT_R8, 3.5), VT_I4, 0, S_OK, "I4:4"},
        {of(VT_R8, -2.5), VT_I4, 0, S_OK, "I4:-2"},
        {of(VT_R8, -0.5), VT_I4, 0, S_OK, "I4:0"},
        {of(VT_R8, 2.5000001), VT_I4, 0, S_OK, "I4:3"},
        {of(VT_R8, 2147483647.4), VT_I4, 0, S_OK, "I4:2147483647"},
        {of(VT_R8, 2147483647.5), VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {of(VT_R8, -2147483648.5), VT_I4, 0, S_OK, "I4:-2147483648"},
        {of(VT_R8, -2147483648.6), VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {of(VT_R8, nan), VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {of(VT_R8, 32767.5), VT_I2, 0, DISP_E_OVERFLOW, nullptr},
        {of(VT_R8, 254.5), VT_UI1, 0, S_OK, "UI1:254"},
        {of(VT_R8, 255.5), VT_UI1, 0, DISP_E_OVERFLOW, nullptr},
        {of(VT_R8, -0.5), VT_UI1, 0, S_OK, "UI1:0"},
        {of(VT_R8, -0.6), VT_UI1, 0, DISP_E_OVERFLOW, nullptr},
        {of(VT_R4, 1.5), VT_I2, 0, S_OK, "I2:2"},
        // Integer ranges.
        {of(VT_I4, 70000), VT_I2, 0, DISP_E_OVERFLOW, nullptr},
        {of(VT_I4, -1), VT_UI4, 0, DISP_E_OVERFLOW, nullptr},
        {of(VT_I4, -129), VT_I1, 0, DISP_E_OVERFLOW, nullptr},
        {of(VT_UI4, 4000000000.0), VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {of(VT_UI2, 65535), VT_R8, 0, S_OK, "R8:65535"},
        {of(VT_I1, -5), VT_UI2, 0, DISP_E_OVERFLOW, nullptr},
        // BOOL: True is -1, all bits in unsigned kinds; any non-zero number is True.
        {of(VT_BOOL, 1), VT_I4, 0, S_OK, "I4:-1"},
        {of(VT_BOOL, 1), VT_UI1, 0, S_OK, "UI1:255"},
        {of(VT_BOOL, 1), VT_R8, 0, S_OK, "R8:-1"},
        {of(VT_BOOL, 1), VT_BSTR, VARIANT_ALPHABOOL, S_OK, "BSTR:True"},
        {of(VT_BOOL, 0), VT_BSTR, VARIANT_ALPHABOOL, S_OK, "BSTR:False"},
        {of(VT_BOOL, 1), VT_BSTR, 0, S_OK, "BSTR:-1"},
        {of(VT_I4, 0), VT_BOOL, 0, S_OK, "BOOL:0"},
        {of(VT_R8, 0.1), VT_BOOL, 0, S_OK, "BOOL:-1"},
        {text(" tRUE "), VT_BOOL, 0, S_OK, "BOOL:-1"},
        {text("false"), VT_BOOL, 0, S_OK, "BOOL:0"},
        {text("2"), VT_BOOL, 0, S_OK, "BOOL:-1"},
        {text("yes"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, nullptr},
        // Text to numbers, without the locale.
        {text(" 12 "), VT_I4, 0, S_OK, "I4:12"},
        {text("2.5"), VT_I4, 0, S_OK, "I4:2"},
        {text("3.5"), VT_I2, 0, S_OK, "I2:4"},
        {text("-1.5E+1"), VT_I4, 0, S_OK, "I4:-15"},
        {text("1e3"), VT_I4, 0, S_OK, "I4:1000"},
        {text("&H10"), VT_I4, 0, S_OK, "I4:16"},
        {text("&hFFFF"), VT_I4, 0, S_OK, "I4:-1"},
        {text("&H10000"), VT_I4, 0, S_OK, "I4:65536"},
        {text("&O17"), VT_I4, 0, S_OK, "I4:15"},
        {text("&H1FFFFFFFF"), VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {text("&HG"), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
        {text("99999999999"), VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {text("12abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
        {text(""), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
        {text("1,5"), VT_R8, 0, DISP_E_TYPEMISMATCH, nullptr},
        {text("+"), VT_R8, 0, DISP_E_TYPEMISMATCH, nullptr},
        {text("e5"), VT_R8, 0, DISP_E_TYPEMISMATCH, nullptr},
        {text("1e"), VT_R8, 0, DISP_E_TYPEMISMATCH, nullptr},
        {text("inf"), VT_R8, 0, DISP_E_TYPEMISMATCH, nullptr},
        {text("0.1"), VT_R8, 0, S_OK, "R8:0.10000000000000001"},
        {text(".5"), VT_R8, 0, S_OK, "R8:0.5"},
        {text("5."), VT_R8, 0, S_OK, "R8:5"},
        {text("1e400"), VT_R8, 0, DISP_E_OVERFLOW, nullptr},
        {text("1e-400"), VT_R8, 0, S_OK, "R8:0"},
        {text("1e39"), VT_R4, 0, DISP_E_OVERFLOW, nullptr},
        {of(VT_R8, 1e39), VT_R4, 0, DISP_E_OVERFLOW, nullptr},
        // Numbers to text: 15 significant digits for doubles, 7 for floats, exponent as E+XX.
        {of(VT_R8, 0.1 + 0.2), VT_BSTR, 0, S_OK, "BSTR:0.3"},
        {of(VT_R8, 29.97), VT_BSTR, 0, S_OK, "BSTR:29.97"},
        {of(VT_R8, 1.0 / 3), VT_BSTR, 0, S_OK, "BSTR:0.333333333333333"},
        {of(VT_R8, 1e20), VT_BSTR, 0, S_OK, "BSTR:1E+20"},
        {of(VT_R8, 1e-5), VT_BSTR, 0, S_OK, "BSTR:1E-05"},
        {of(VT_R8, 0.0001), VT_BSTR, 0, S_OK, "BSTR:0.0001"},
        {of(VT_R8, 123456789012345678.0), VT_BSTR, 0, S_OK, "BSTR:1.23456789012346E+17"},
        {of(VT_R8, -0.0), VT_BSTR, 0, S_OK, "BSTR:0"},
        {of(VT_R4, 0.1), VT_BSTR, 0, S_OK, "BSTR:0.1"},
        {of(VT_I4, -5), VT_BSTR, 0, S_OK, "BSTR:-5"},
        {of(VT_UI4, 4000000000.0), VT_BSTR, 0, S_OK, "BSTR:4000000000"},
        // EMPTY reads as zero or empty text; NULL and ERROR convert to nothing else.
        {ql::Variant(), VT_BSTR, 0, S_OK, "BSTR:"},
        {ql::Variant(), VT_I4, 0, S_OK, "I4:0"},
        {of(VT_NULL, 0), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
        {of(VT_ERROR, 0), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
        {of(VT_I4, 1), VT_DISPATCH, 0, DISP_E_TYPEMISMATCH, nullptr},
        // DECIMAL: exact digits, rounding half to even where they do not fit.
        {text("1.50"), VT_DECIMAL, 0, S_OK, "DEC:1.5"},
        {text("-0.000"), VT_DECIMAL, 0, S_OK, "DEC:0"},
        {text("79228162514264337593543950335"), VT_DECIMAL, 0, S_OK, "DEC:79228162514264337593543950335"},
        {text("79228162514264337593543950336"), VT_DECIMAL, 0, DISP_E_OVERFLOW, nullptr},
        {text("1234567890123456789012345678.96"), VT_DECIMAL, 0, S_OK, "DEC:1234567890123456789012345679"},
        // 29 digits would round up past the largest mantissa: one digit fewer is kept.
        {text("7922816251426433759354395033.56"), VT_DECIMAL, 0, S_OK, "DEC:7922816251426433759354395034"},
        {text("1.2345678901234567890123456789"), VT_DECIMAL, 0, S_OK, "DEC:1.2345678901234567890123456789"},
        {text("0.00000000000000000000000000005"), VT_DECIMAL, 0, S_OK, "DEC:0"},
        {text("0.000000000000000000000000000051"), VT_DECIMAL, 0, S_OK, "DEC:0.0000000000000000000000000001"},
        {text("0.000000000000000000000000000150"), VT_DECIMAL, 0, S_OK, "DEC:0.0000000000000000000000000002"},
        {text("1e-40"), VT_DECIMAL, 0, S_OK, "DEC:0"},
        {text("1e28"), VT_DECIMAL, 0, S_OK, "DEC:10000000000000000000000000000"},
        {text("1e29"), VT_DECIMAL, 0, DISP_E_OVERFLOW, nullptr},
        {of(VT_R8, 0.1), VT_DECIMAL, 0, S_OK, "DEC:0.1"},
        {of(VT_R8, 1.0 / 3), VT_DECIMAL, 0, S_OK, "DEC:0.333333333333333"},
        {of(VT_R8, -4.35), VT_DECIMAL, 0, S_OK, "DEC:-4.35"},
        {of(VT_R8, 1e29), VT_DECIMAL, 0, DISP_E_OVERFLOW, nullptr},
        {of(VT_I4, -7), VT_DECIMAL, 0, S_OK, "DEC:-7"},
        {dec(25, 1), VT_I4, 0, S_OK, "I4:2"},
        {dec(35, 1), VT_I4, 0, S_OK, "I4:4"},
        {dec(25, 1, true), VT_I4, 0, S_OK, "I4:-2"},
        {dec(251, 2), VT_I2, 0, S_OK, "I2:3"},
        {dec(15, 1, true), VT_R8, 0, S_OK, "R8:-1.5"},
        {dec(5, 3), VT_BSTR, 0, S_OK, "BSTR:0.005"},
        {dec(0, 0), VT_BOOL, 0, S_OK, "BOOL:0"},
        {dec(3000000000, 0), VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {dec(1, 29), VT_I4, 0, E_INVALIDARG, nullptr},
    };
    // Every row runs even after an earlier row fails, and each failure carries its row's trace
    // label.
    checkCoercions(rows);
}

// I8 against every other kind, at the edges of each range.
TEST(Variant, I8CoercionTable)
{
    // NaN and both infinities have no integer value, so they are expected to overflow.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Static so that the reference built from it stays valid for the whole table. -5000000000 lies
    // outside 32 bits, so the by-reference rows show that the full 64-bit value is read through
    // the pointer.
    static int64_t referenced = -5000000000;
    // Doubles just below 2^63 are 1024 apart, so 9223372036854774784 (2^63 - 1024) is the largest
    // that fits. 0x1p63 is one past INT64_MAX, and -0x1p63 is exactly INT64_MIN. From text,
    // -9223372036854775808.5 ties to the even INT64_MIN, but .51 rounds to one below it. A DECIMAL
    // mantissa of 2^63 fits only when negative.
    const Coercion rows[] = {
        // I8 to the narrower integers.
        {i8(INT32_MAX), VT_I4, 0, S_OK, "I4:2147483647"},
        {i8(int64_t(INT32_MAX) + 1), VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {i8(INT32_MIN), VT_I4, 0, S_OK, "I4:-2147483648"},
        {i8(int64_t(INT32_MIN) - 1), VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {i8(int64_t(INT32_MAX) + 1), VT_INT, 0, DISP_E_OVERFLOW, nullptr},
        {i8(-7), VT_INT, 0, S_OK, "INT:-7"},
        {i8(UINT32_MAX), VT_UI4, 0, S_OK, "UI4:4294967295"},
        {i8(int64_t(UINT32_MAX) + 1), VT_UI4, 0, DISP_E_OVERFLOW, nullptr},
        {i8(-1), VT_UI4, 0, DISP_E_OVERFLOW, nullptr},
        {i8(-1), VT_UINT, 0, DISP_E_OVERFLOW, nullptr},
        {i8(UINT32_MAX), VT_UINT, 0, S_OK, "UINT:4294967295"},
        {i8(-32768), VT_I2, 0, S_OK, "I2:-32768"},
        {i8(-32769), VT_I2, 0, DISP_E_OVERFLOW, nullptr},
        {i8(65535), VT_UI2, 0, S_OK, "UI2:65535"},
        {i8(65536), VT_UI2, 0, DISP_E_OVERFLOW, nullptr},
        {i8(-128), VT_I1, 0, S_OK, "I1:-128"},
        {i8(128), VT_I1, 0, DISP_E_OVERFLOW, nullptr},
        {i8(255), VT_UI1, 0, S_OK, "UI1:255"},
        {i8(256), VT_UI1, 0, DISP_E_OVERFLOW, nullptr},
        {i8(INT64_MIN), VT_UI1, 0, DISP_E_OVERFLOW, nullptr},
        // I8 to reals, DECIMAL, BOOL and text.
        {i8(INT64_MAX), VT_R8, 0, S_OK, "R8:9.2233720368547758e+18"},
        {i8(int64_t(1) << 40), VT_R4, 0, S_OK, "R4:1.09951163e+12"},
        {i8(INT64_MAX), VT_DECIMAL, 0, S_OK, "DEC:9223372036854775807"},
        {i8(INT64_MIN), VT_DECIMAL, 0, S_OK, "DEC:-9223372036854775808"},
        {i8(0), VT_BOOL, 0, S_OK, "BOOL:0"},
        {i8(int64_t(1) << 40), VT_BOOL, 0, S_OK, "BOOL:-1"},
        {i8(INT64_MAX), VT_BSTR, 0, S_OK, "BSTR:9223372036854775807"},
        {i8(INT64_MIN), VT_BSTR, 0, S_OK, "BSTR:-9223372036854775808"},
        {i8(5), VT_I8, 0, S_OK, "I8:5"},
        // Other integers to I8.
        {of(VT_I1, -5), VT_I8, 0, S_OK, "I8:-5"},
        {of(VT_UI1, 200), VT_I8, 0, S_OK, "I8:200"},
        {of(VT_I2, -300), VT_I8, 0, S_OK, "I8:-300"},
        {of(VT_UI2, 65535), VT_I8, 0, S_OK, "I8:65535"},
        {of(VT_I4, INT32_MIN), VT_I8, 0, S_OK, "I8:-2147483648"},
        {of(VT_UI4, 4000000000.0), VT_I8, 0, S_OK, "I8:4000000000"},
        {of(VT_BOOL, 1), VT_I8, 0, S_OK, "I8:-1"},
        {ql::Variant(), VT_I8, 0, S_OK, "I8:0"},
        {of(VT_NULL, 0), VT_I8, 0, DISP_E_TYPEMISMATCH, nullptr},
        {ql::byRef(referenced), VT_I8, 0, S_OK, "I8:-5000000000"},
        {ql::byRef(referenced), VT_BSTR, 0, S_OK, "BSTR:-5000000000"},
        // Reals to I8: ties to even; 2^63 is the first double that does not fit.
        {of(VT_R8, 2.5), VT_I8, 0, S_OK, "I8:2"},
        {of(VT_R8, -3.5), VT_I8, 0, S_OK, "I8:-4"},
        {of(VT_R4, 1.5), VT_I8, 0, S_OK, "I8:2"},
        {of(VT_R8, 9223372036854774784.0), VT_I8, 0, S_OK, "I8:9223372036854774784"},
        {of(VT_R8, 0x1p63), VT_I8, 0, DISP_E_OVERFLOW, nullptr},
        {of(VT_R8, -0x1p63), VT_I8, 0, S_OK, "I8:-9223372036854775808"},
        {of(VT_R8, -0x1p64), VT_I8, 0, DISP_E_OVERFLOW, nullptr},
        {of(VT_R8, 1e300), VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {of(VT_R8, nan), VT_I8, 0, DISP_E_OVERFLOW, nullptr},
        {of(VT_R8, inf), VT_I8, 0, DISP_E_OVERFLOW, nullptr},
        {of(VT_R8, -inf), VT_I8, 0, DISP_E_OVERFLOW, nullptr},
        // Text and DECIMAL to I8 keep every digit.
        {text(" 9223372036854775807 "), VT_I8, 0, S_OK, "I8:9223372036854775807"},
        {text("9223372036854775808"), VT_I8, 0, DISP_E_OVERFLOW, nullptr},
        {text("-9223372036854775808"), VT_I8, 0, S_OK, "I8:-9223372036854775808"},
        {text("-9223372036854775808.5"), VT_I8, 0, S_OK, "I8:-9223372036854775808"},
        {text("-9223372036854775808.51"), VT_I8, 0, DISP_E_OVERFLOW, nullptr},
        {text("5000000000.5"), VT_I8, 0, S_OK, "I8:5000000000"},
        {text("&HFFFF"), VT_I8, 0, S_OK, "I8:-1"},
        {text("12abc"), VT_I8, 0, DISP_E_TYPEMISMATCH, nullptr},
        {dec(35, 1, true), VT_I8, 0, S_OK, "I8:-4"},
        {dec(9223372036854775807ull, 0), VT_I8, 0, S_OK, "I8:9223372036854775807"},
        {dec(9223372036854775808ull, 0), VT_I8, 0, DISP_E_OVERFLOW, nullptr},
        {dec(9223372036854775808ull, 0, true), VT_I8, 0, S_OK, "I8:-9223372036854775808"},
    };
    // Same runner as the general table, so on failure the destination must stay EMPTY.
    checkCoercions(rows);
}

// An I8 copies and clears as a plain value. A BYREF I8 reads and writes the caller's variable and
// leaves it alone when cleared.
TEST(Variant, I8CopiesClearsAndDereferences)
{
    const ql::Variant big(int64_t(0x123456789A));
    ql::Variant copy = big;
    EXPECT_EQ(copy.vt, VT_I8);
    EXPECT_EQ(copy.llVal, 0x123456789A);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);

    // INT64_MIN checks that the dereferenced copy keeps the sign and all 64 bits.
    int64_t target = INT64_MIN;
    ql::Variant ref = ql::byRef(target);
    EXPECT_EQ(ref.vt, VT_BYREF | VT_I8);
    ql::Variant value;
    ASSERT_EQ(VariantCopyInd(&value, &ref), S_OK);
    EXPECT_EQ(value.vt, VT_I8);
    EXPECT_EQ(value.llVal, INT64_MIN);
    *ref.pllVal = 7;
    EXPECT_EQ(target, 7) << "the reference points at the caller's variable";
    int64_t read = 0;
    // toInt64 follows the reference and sees the value written through it.
    EXPECT_EQ(ref.toInt64(&read), S_OK);
    EXPECT_EQ(read, 7);
    EXPECT_EQ(VariantClear(&ref), S_OK);
    EXPECT_EQ(target, 7);
}

TEST(Variant, DecimalKeepsItsExactDigits)
{
    // 29 significant digits, 9 of them after the point: the mantissa is
    // 12345678901234567890123456789 and the scale is 9.
    ql::Variant big("-12345678901234567890.123456789");
    ql::Variant d;
    ASSERT_EQ(VariantChangeType(&d, &big, 0, VT_DECIMAL), S_OK);
    EXPECT_EQ(d.decVal.scale, 9);
    EXPECT_EQ(d.decVal.sign, DECIMAL_NEG);
    // The mantissa needs more than 64 bits, so Hi32 must carry the top part.
    unsigned __int128 mantissa = (unsigned __int128)(d.decVal.Hi32) << 64 | d.decVal.Lo64;
    // 1234567890123456789 × 10^10 + 123456789 gives the same 29 digits without going through
    // decimal code.
    unsigned __int128 expected = (unsigned __int128)(1234567890123456789ull) * 10000000000ull + 123456789;
    EXPECT_TRUE(mantissa == expected);
    ql::Variant back;
    // Converting back to text must give the original digits and sign.
    ASSERT_EQ(VariantChangeType(&back, &d, 0, VT_BSTR), S_OK);
    EXPECT_EQ(ql::bstrToUtf8(back.bstrVal), "-12345678901234567890.123456789");
}

// Doubles go to text at 15 significant digits, so reading the text back must agree within a
// relative 1e-14.
TEST(Variant, RoundTripThroughTextKeepsDoublesTo15Digits)
{
    for (double x : {0.5, 30.0, 29.97, -1234.5678, 6.02214076e23, 1.5e-7}) {
        ql::Variant v(x);
        std::string s;
        ASSERT_EQ(v.toUtf8(&s), S_OK);
        ql::Variant t(s);
        double back = 0;
        ASSERT_EQ(t.toDouble(&back), S_OK) << s;
        // The tolerance scales with x, since 15 digits bound the relative error, not the absolute
        // one.
        EXPECT_NEAR(back, x, std::fabs(x) * 1e-14) << s;
    }
}

} // namespace
