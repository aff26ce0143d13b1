// IDispatch from a static table: names, argument order, coercion, optional and by-reference
// parameters, errors; IEnumVARIANT; ISupportErrorInfo.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "platform/com/autoclient.h"
#include "platform/com/dispatch.h"
#include "platform/com/enumvariant.h"
#include "platform/com/object.h"

namespace {

using ql::DispGet;
using ql::DispLet;
using ql::DispMethod;
using ql::DispSet;

// The tested interface: its IID, plus the static member table from which, as the tests show,
// GetIDsOfNames and Invoke answer.
struct ICalc : IDispatch {
    static constexpr IID iid{0x7d1f8a52, 0x6c3e, 0x4b0a, {0x8e, 0x21, 0x5a, 0x4c, 0x90, 0x13, 0x2b, 0x7e}};
    static const ql::DispTable& dispatchTable();
};

// Member DISPIDs; parameters have no ids of their own, GetIDsOfNames gives them their zero-based
// position in the member's parameter list.
constexpr DISPID kLabel = 1, kCell = 2, kOwner = 3, kMix = 10, kBump = 11, kFail = 12, kThrow = 13,
                 kCount = 14, kAdvance = 15;

// Holds the state the table's members read and write; its COM bases supply IDispatch from the
// table and ISupportErrorInfo.
class Calc final : public ql::ComObject<ql::DispatchOf<ICalc>, ql::SupportErrorInfoFor<ICalc>> {
public:
    int32_t value = 0;
    std::string label;
    double cells[3][3] = {};
    ql::ComPtr<IDispatch> owner;
};

// The call lambdas receive the object as an ICalc pointer, so the cast goes through ICalc to reach
// the Calc that derives from it.
Calc* calc(void* self)
{
    return static_cast<Calc*>(static_cast<ICalc*>(self));
}

std::string show(const VARIANT& v)
{
    // An omitted optional parameter that has no default shows as missing; anything else is shown
    // by its UTF-8 text.
    if (ql::isMissing(v))
        return "missing";
    return ql::Variant(v).asUtf8();
}

const ql::DispParam kValueParam[] = {{"lngValue", VT_I4}};
const ql::DispParam kLabelParam[] = {{"strLabel", VT_BSTR}};
const ql::DispParam kCellGet[] = {{"intRow", VT_I2}, {"lngCol", VT_I4}};
const ql::DispParam kCellLet[] = {{"intRow", VT_I2}, {"lngCol", VT_I4}, {"dblValue", VT_R8}};
const ql::DispParam kOwnerParam[] = {{"objOwner", VT_DISPATCH}};
// Entries are name, type, then whether optional and a default: c defaults to 1.5, d is optional
// with no default and so arrives missing.
const ql::DispParam kMixParams[] = {
    {"a", VT_I4}, {"b", VT_BSTR}, {"c", VT_R8, true, 1.5}, {"d", VT_VARIANT, true}};
// By-reference parameters reach the member as pointers to the caller's storage; s may be omitted
// and then points at a default of "opt".
const ql::DispParam kBumpParams[] = {
    {"n", VT_BYREF | VT_I4}, {"v", VT_BYREF | VT_VARIANT}, {"s", VT_BYREF | VT_BSTR, true, 0, "opt"}};
const ql::DispParam kFailParams[] = {{"code", VT_I4}};
// A pointer-sized cursor: moved by the step, answered as the new position.
const ql::DispParam kAdvanceParams[] = {{"cursor", VT_BYREF | VT_I8}, {"step", VT_I8, true, 1}};

// Get and Let forms share a name and DISPID and are told apart by kind. Each call sees its
// arguments in declaration order, already coerced to the declared types; the result's vt is set
// from the declared result type, since the lambdas fill only the value field.
const ql::DispMember kCalcMembers[] = {
    {.name = "Value", .id = DISPID_VALUE, .kind = DispGet, .result = VT_I4,
     .call = [](void* s, VARIANT*, VARIANT* r) { r->lVal = calc(s)->value; return S_OK; },
     .help = "値を設定します。"},
    {.name = "Value", .id = DISPID_VALUE, .kind = DispLet, .params = kValueParam, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { calc(s)->value = a[0].lVal; return S_OK; }},
    {.name = "Label", .id = kLabel, .kind = DispGet, .result = VT_BSTR,
     .call = [](void* s, VARIANT*, VARIANT* r) {
         // The new BSTR belongs to the result VARIANT, and the caller frees it.
         r->bstrVal = ql::bstrFromUtf8(calc(s)->label);
         return S_OK;
     }},
    {.name = "Label", .id = kLabel, .kind = DispLet, .params = kLabelParam, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) {
         calc(s)->label = ql::bstrToUtf8(a[0].bstrVal);
         return S_OK;
     }},
    {.name = "Cell", .id = kCell, .kind = DispGet, .result = VT_R8, .params = kCellGet, .paramCount = 2,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         // Indexes outside 0 to 2 are refused before touching the 3×3 array.
         if (a[0].iVal < 0 || a[0].iVal > 2 || a[1].lVal < 0 || a[1].lVal > 2)
             return E_INVALIDARG;
         r->dblVal = calc(s)->cells[a[0].iVal][a[1].lVal];
         return S_OK;
     }},
    {.name = "Cell", .id = kCell, .kind = DispLet, .params = kCellLet, .paramCount = 3,
     .call = [](void* s, VARIANT* a, VARIANT*) {
         if (a[0].iVal < 0 || a[0].iVal > 2 || a[1].lVal < 0 || a[1].lVal > 2)
             return E_INVALIDARG;
         calc(s)->cells[a[0].iVal][a[1].lVal] = a[2].dblVal;
         return S_OK;
     }},
    {.name = "Owner", .id = kOwner, .kind = DispGet, .result = VT_DISPATCH,
     .call = [](void* s, VARIANT*, VARIANT* r) {
         // Copying then detaching hands the caller its own reference while owner keeps the
         // object's own.
         r->pdispVal = ql::ComPtr<IDispatch>(calc(s)->owner).detach();
         return S_OK;
     }},
    {.name = "Owner", .id = kOwner, .kind = DispSet, .params = kOwnerParam, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) {
         calc(s)->owner = ql::ComPtr<IDispatch>(a[0].pdispVal);
         return S_OK;
     }},
    {.name = "Mix", .id = kMix, .kind = DispMethod, .result = VT_BSTR, .params = kMixParams, .paramCount = 4,
     .call = [](void*, VARIANT* a, VARIANT* r) {
         std::string t = "a=" + show(a[0]) + ";b=" + show(a[1]) + ";c=" + show(a[2]) + ";d=" + show(a[3]);
         r->bstrVal = ql::bstrFromUtf8(t);
         return S_OK;
     }},
    {.name = "Bump", .id = kBump, .kind = DispMethod, .params = kBumpParams, .paramCount = 3,
     .call = [](void*, VARIANT* a, VARIANT*) {
         *a[0].plVal += 1;
         // The old contents are released before the variant is overwritten with a new string.
         VariantClear(a[1].pvarVal);
         a[1].pvarVal->vt = VT_BSTR;
         a[1].pvarVal->bstrVal = ql::bstrFromUtf8("set");
         std::string s = ql::bstrToUtf8(*a[2].pbstrVal) + "!";
         // The caller's old string is freed before being replaced through the same pointer.
         SysFreeString(*a[2].pbstrVal);
         *a[2].pbstrVal = ql::bstrFromUtf8(s);
         return S_OK;
     }},
    {.name = "Fail", .id = kFail, .kind = DispMethod, .params = kFailParams, .paramCount = 1,
     .call = [](void*, VARIANT* a, VARIANT*) { return HRESULT(a[0].lVal); }},
    {.name = "Throw", .id = kThrow, .kind = DispMethod,
     .call = [](void*, VARIANT*, VARIANT*) -> HRESULT { throw std::runtime_error("member bug"); }},
    {.name = "Advance", .id = kAdvance, .kind = DispMethod, .result = VT_I8, .params = kAdvanceParams,
     .paramCount = 2,
     .call = [](void*, VARIANT* a, VARIANT* r) {
         *a[0].pllVal += a[1].llVal;
         // The answer is the cursor after the move, so result and caller's variable agree.
         r->llVal = *a[0].pllVal;
         return S_OK;
     }},
    {.name = "Count", .id = kCount, .kind = DispGet, .result = VT_I4,
     .call = [](void*, VARIANT*, VARIANT* r) { r->lVal = 3; return S_OK; }},
};

const ql::DispTable& ICalc::dispatchTable()
{
    // Built once on first use and shared by every lookup.
    static const ql::DispTable table{kCalcMembers, std::size(kCalcMembers)};
    return table;
}

// Raw Invoke with arguments in call order; they are reversed here as a client does.
struct Call {
    // argErr starts at 0xFFFF so a failure that leaves it untouched shows.
    HRESULT hr = S_OK;
    ql::Variant result;
    UINT argErr = 0xFFFF;
    EXCEPINFO info;
};

Call invoke(IDispatch* d, DISPID id, WORD flags, std::vector<VARIANT> args, std::vector<DISPID> named = {})
{
    Call c;
    // Clients pass arguments last first, so rgvarg[0] holds the final argument in call order.
    std::vector<VARIANT> rgvarg(args.rbegin(), args.rend());
    DISPPARAMS dp;
    dp.rgvarg = rgvarg.data();
    dp.cArgs = UINT(rgvarg.size());
    // Named arguments are the first entries of rgvarg, in the order given.
    dp.rgdispidNamedArgs = named.data();
    dp.cNamedArgs = UINT(named.size());
    VARIANT r;
    VariantInit(&r);
    c.hr = d->Invoke(id, GUID_NULL, 0, flags, &dp, &r, &c.info, &c.argErr);
    // The result variant is adopted so it is released with the Call.
    c.result = ql::Variant::adopt(r);
    return c;
}

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_calc = ql::makeObject<Calc>();
        ASSERT_TRUE(m_calc);
        // The IDispatch is reached through ICalc, whose dispatch base is the one the table serves.
        m_disp = ql::ComPtr<IDispatch>(static_cast<ICalc*>(m_calc.get()));
    }
    void TearDown() override
    {
        m_disp.reset();
        m_calc.reset();
        // Both references are dropped before the check, so any object still counted by the module
        // leaked.
        EXPECT_EQ(ql::thisModule().count(), 0) << "an object leaked";
    }

    ql::ComPtr<Calc> m_calc;
    ql::ComPtr<IDispatch> m_disp;
};

TEST_F(DispatchTest, NamesAreFoundIgnoringCaseWithTheirParameters)
{
    struct Row {
        std::vector<std::u16string> names;
        HRESULT hr;
        std::vector<DISPID> ids;
    };
    // Matching ignores ASCII case but not accents and takes no prefixes; an unknown parameter name
    // still fills the found member's id, while an unknown member leaves every slot DISPID_UNKNOWN.
    const Row rows[] = {
        {{u"vALUE"}, S_OK, {DISPID_VALUE}},
        {{u"mix"}, S_OK, {kMix}},
        {{u"MIX", u"D", u"a"}, S_OK, {kMix, 3, 0}},
        {{u"Cell", u"dblValue"}, S_OK, {kCell, 2}},
        {{u"Mix", u"zz"}, DISP_E_UNKNOWNNAME, {kMix, DISPID_UNKNOWN}},
        {{u"Nothing", u"a"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN, DISPID_UNKNOWN}},
        {{u"Valu"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
        {{u"Välue"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
    };
    for (const Row& row : rows) {
        std::vector<const OLECHAR*> names;
        for (const auto& n : row.names)
            names.push_back(n.c_str());
        // Pre-filled with 12345 so every slot must be written, found or not.
        std::vector<DISPID> ids(names.size(), 12345);
        EXPECT_EQ(m_disp->GetIDsOfNames(GUID_NULL, names.data(), UINT(names.size()), 0, ids.data()), row.hr);
        EXPECT_EQ(ids, row.ids);
    }
    const ql::DispMember* m = ql::findDispMember(ICalc::dispatchTable(), "value");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->help, "値を設定します。");
    UINT count = 9;
    EXPECT_EQ(m_disp->GetTypeInfoCount(&count), S_OK);
    // No type information is offered.
    EXPECT_EQ(count, 0u);
}

TEST_F(DispatchTest, ArgumentsArriveInDeclarationOrderCoercedAndDefaulted)
{
    struct Row {
        std::vector<ql::Variant> args;
        std::vector<DISPID> named;
        HRESULT hr;
        const char* text;   // the result when hr is S_OK
        UINT argErr = 0;    // rgvarg index named by a failure
    };
    // Coercion examples: "7" becomes 7, 2.0 becomes the text 2, true shows as True, and 2.5 rounds
    // to the even 2. argErr counts in rgvarg, where positional arguments are reversed: with two
    // arguments a sits at index 1, and with three, c sits at index 0.
    const Row rows[] = {
        {{1, "x"}, {}, S_OK, "a=1;b=x;c=1.5;d=missing"},
        {{"7", 2.0, "2.5", true}, {}, S_OK, "a=7;b=2;c=2.5;d=True"},
        {{1, "x", ql::missingArg(), 4}, {}, S_OK, "a=1;b=x;c=1.5;d=4"},
        {{2.5, "x"}, {}, S_OK, "a=2;b=x;c=1.5;d=missing"},
        // Named: values first in rgvarg, their parameter indexes in rgdispidNamedArgs.
        {{"named-b", 5, 9}, {1, 3, 0}, S_OK, "a=9;b=named-b;c=1.5;d=5"},
        {{"b", 1}, {1, 7}, DISP_E_PARAMNOTFOUND, nullptr, 1},
        {{1}, {}, DISP_E_BADPARAMCOUNT, nullptr},
        {{1, "x", 1.0, 2, 3}, {}, DISP_E_BADPARAMCOUNT, nullptr},
        {{ql::missingArg(), "x"}, {}, DISP_E_PARAMNOTOPTIONAL, nullptr, 1},
        {{"abc", "x"}, {}, DISP_E_TYPEMISMATCH, nullptr, 1},
        {{1e10, "x"}, {}, DISP_E_OVERFLOW, nullptr, 1},
        {{1, "x", "not a number"}, {}, DISP_E_TYPEMISMATCH, nullptr, 0},
    };
    for (const Row& row : rows) {
        std::vector<VARIANT> args(row.args.begin(), row.args.end());
        // invoke() reverses; named arguments must stay at the front, so undo that for them.
        std::vector<VARIANT> ordered(args.rbegin(), args.rend());
        Call c = row.named.empty() ? invoke(m_disp.get(), kMix, DISPATCH_METHOD, args)
                                   : invoke(m_disp.get(), kMix, DISPATCH_METHOD, ordered, row.named);
        SCOPED_TRACE(row.text ? row.text : "failure");
        EXPECT_EQ(c.hr, row.hr);
        if (row.hr == S_OK) {
            EXPECT_EQ(c.result.asUtf8(), row.text);
        } else if (row.hr != DISP_E_BADPARAMCOUNT) {
            EXPECT_EQ(c.argErr, row.argErr);
        }
    }
}

TEST_F(DispatchTest, PropertiesGetLetSetAndIndexes)
{
    ql::Variant five(5);
    // DISPID_PROPERTYPUT names the value argument of a property put.
    EXPECT_EQ(invoke(m_disp.get(), DISPID_VALUE, DISPATCH_PROPERTYPUT, {five}, {DISPID_PROPERTYPUT}).hr, S_OK);
    EXPECT_EQ(m_calc->value, 5);
    // A put without the named value still takes the last argument as the value.
    EXPECT_EQ(invoke(m_disp.get(), DISPID_VALUE, DISPATCH_PROPERTYPUT, {ql::Variant("6")}).hr, S_OK);
    EXPECT_EQ(m_calc->value, 6);
    Call get = invoke(m_disp.get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {});
    EXPECT_EQ(get.hr, S_OK);
    EXPECT_EQ(get.result.vt, VT_I4);
    EXPECT_EQ(get.result.lVal, 6);
    // Basic asks "method or get" when it reads a value.
    EXPECT_EQ(invoke(m_disp.get(), kCount, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}).result.lVal, 3);

    // Indexed: index arguments in order, then the value (named DISPID_PROPERTYPUT, rgvarg[0]).
    ql::Variant row(1), col(2), value(4.25);
    // With no named put, the last argument, the value, is taken as the new cell and the two before
    // it as row and column.
    EXPECT_EQ(invoke(m_disp.get(), kCell, DISPATCH_PROPERTYPUT, {row, col, value}, {}).hr, S_OK);
    EXPECT_EQ(m_calc->cells[1][2], 4.25);
    {
        // The raw form: value first in rgvarg as the named put, then column and row reversed; null
        // result, exception and argErr pointers are accepted.
        std::vector<VARIANT> rgvarg = {value, col, row};
        DISPID putId = DISPID_PROPERTYPUT;
        DISPPARAMS dp{rgvarg.data(), &putId, 3, 1};
        m_calc->cells[1][2] = 0;
        EXPECT_EQ(m_disp->Invoke(kCell, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(m_calc->cells[1][2], 4.25);
    }
    EXPECT_EQ(invoke(m_disp.get(), kCell, DISPATCH_PROPERTYGET, {row, col}).result.dblVal, 4.25);

    struct Bad {
        DISPID id;
        WORD flags;
        HRESULT hr;
    };
    // Each flag must meet a member of that kind: Count has only a get, Owner only a reference set,
    // Label is no method, Mix is no property, and 999 is no member.
    for (const Bad& b : {Bad{kCount, DISPATCH_PROPERTYPUT, DISP_E_MEMBERNOTFOUND},
                         Bad{kOwner, DISPATCH_PROPERTYPUT, DISP_E_MEMBERNOTFOUND},
                         Bad{kLabel, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND},
                         Bad{kMix, DISPATCH_PROPERTYGET, DISP_E_MEMBERNOTFOUND},
                         Bad{999, DISPATCH_METHOD | DISPATCH_PROPERTYGET, DISP_E_MEMBERNOTFOUND}}) {
        EXPECT_EQ(invoke(m_disp.get(), b.id, b.flags, {five}, {}).hr, b.hr) << b.id;
    }

    // Set (object reference) keeps the object; reading it back gives the same object.
    {
        ql::ComPtr<Calc> other = ql::makeObject<Calc>();
        ql::Variant obj(static_cast<IDispatch*>(static_cast<ICalc*>(other.get())));
        // DISPATCH_PROPERTYPUTREF reaches the Set form, which keeps the object itself.
        EXPECT_EQ(invoke(m_disp.get(), kOwner, DISPATCH_PROPERTYPUTREF, {obj}, {DISPID_PROPERTYPUT}).hr, S_OK);
        Call back = invoke(m_disp.get(), kOwner, DISPATCH_PROPERTYGET, {});
        EXPECT_EQ(back.result.vt, VT_DISPATCH);
        EXPECT_EQ(back.result.pdispVal, obj.pdispVal);
    }
    // Drops the reference to the other object held by the owner field.
    m_calc->owner.reset();
}

TEST_F(DispatchTest, ByReferenceParametersWriteBackIntoTheCallersVariables)
{
    int32_t n = 41;
    ql::Variant v(1.5);
    BSTR s = ql::bstrFromUtf8("hey");
    // byRef wraps a pointer to each variable, so the member writes into n, v and s directly.
    Call c = invoke(m_disp.get(), kBump, DISPATCH_METHOD, {ql::byRef(n), ql::byRef(v), ql::byRef(s)});
    EXPECT_EQ(c.hr, S_OK);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(v.asUtf8(), "set");
    EXPECT_EQ(ql::bstrToUtf8(s), "hey!");

    // A variable of another kind is converted in and written back in its own kind; a value
    // passed by value is not touched; an omitted optional by-reference gets its default.
    double d = 1.6; // rounds to 2, comes back as 3
    // Passed by value, so Bump changes only its own copy.
    ql::Variant plain("text");
    // With two arguments, s is omitted and Bump works on its default.
    Call c2 = invoke(m_disp.get(), kBump, DISPATCH_METHOD, {ql::byRef(d), plain});
    EXPECT_EQ(c2.hr, S_OK);
    EXPECT_EQ(d, 3.0);
    EXPECT_EQ(plain.asUtf8(), "text");

    // A variable that cannot take the value: the by-reference write back fails clearly.
    VARIANT_BOOL flag = VARIANT_TRUE;
    // "set" cannot be stored into a VARIANT_BOOL, and v is rgvarg index 1 of the three, so argErr
    // is 1.
    Call c3 = invoke(m_disp.get(), kBump, DISPATCH_METHOD, {ql::byRef(n), ql::byRef(flag), ql::byRef(s)});
    EXPECT_EQ(c3.hr, DISP_E_TYPEMISMATCH) << "\"set\" does not fit a BOOL variable";
    EXPECT_EQ(c3.argErr, 1u);
    // The caller still owns s, now holding the string Bump stored there.
    SysFreeString(s);
}

TEST_F(DispatchTest, MemberFailuresComeBackAsExceptionsWithTheirHresult)
{
    Call c = invoke(m_disp.get(), kFail, DISPATCH_METHOD, {ql::Variant(int32_t(E_ACCESSDENIED))});
    // The member's code travels in the exception info, not as the HRESULT, and no result is
    // produced.
    EXPECT_EQ(c.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(c.info.scode, E_ACCESSDENIED);
    EXPECT_EQ(c.result.vt, VT_EMPTY);
    // Frees the strings the exception info may hold.
    ql::clearExcepInfo(&c.info);

    Call t = invoke(m_disp.get(), kThrow, DISPATCH_METHOD, {});
    EXPECT_EQ(t.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(t.info.scode, E_FAIL) << "nothing thrown leaves Invoke";

    DISPPARAMS none;
    EXPECT_EQ(m_disp->Invoke(kThrow, GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_EXCEPTION);
    // Without DISPPARAMS, Invoke refuses the call even for a member taking no arguments.
    EXPECT_EQ(m_disp->Invoke(kCount, GUID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr),
              E_INVALIDARG);

    ql::AutomationClient client(m_disp.get());
    // The client turns DISP_E_EXCEPTION back into the member's own code.
    EXPECT_EQ(client.call("Fail", {int32_t(E_ACCESSDENIED)}), E_ACCESSDENIED) << "the client unwraps it";
    EXPECT_EQ(client.call("NoSuchMember"), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(client.call("Mix", {"abc", "x"}), DISP_E_TYPEMISMATCH);
    // The client keeps the argErr of its last call: a, at rgvarg index 1, failed.
    EXPECT_EQ(client.lastArgError(), 1u);
}

TEST_F(DispatchTest, I8ValuesRoundTripThroughTheClientByName)
{
    ql::AutomationClient client(m_disp.get());
    // 0x7FFF1234 shifted 16 bits is 0x7FFF12340000, above 32 bits.
    const int64_t base = int64_t(0x7FFF'1234) << 16; // a pointer-sized value beyond 32 bits
    int64_t cursor = base;
    ql::Variant result;
    // Names are looked up ignoring case; the step is 2^33, also beyond 32 bits.
    ASSERT_EQ(client.call("advance", {ql::byRef(cursor), ql::Variant(int64_t(1) << 33)}, &result), S_OK);
    EXPECT_EQ(cursor, base + (int64_t(1) << 33)) << "written back into the caller's variable";
    ASSERT_EQ(result.vt, VT_I8);
    EXPECT_EQ(result.llVal, cursor);

    // Omitted step: the default; other kinds are coerced to the I8 parameters.
    ASSERT_EQ(client.call("Advance", {ql::byRef(cursor)}, &result), S_OK);
    EXPECT_EQ(result.llVal, base + (int64_t(1) << 33) + 1);
    // The text is coerced to the 64-bit step, -5,000,000,000.
    ASSERT_EQ(client.call("Advance", {ql::byRef(cursor), "-5000000000"}, &result), S_OK);
    EXPECT_EQ(result.llVal, base + (int64_t(1) << 33) + 1 - 5000000000);
    int64_t read = 0;
    ASSERT_EQ(result.toInt64(&read), S_OK);
    EXPECT_EQ(read, cursor);

    // A 32-bit caller variable gets the I8 result back only while it fits.
    int32_t narrow = 10;
    // The 32-bit variable is widened in, moved by -3 to 7, and narrowed back on return.
    ASSERT_EQ(client.call("Advance", {ql::byRef(narrow), int32_t(-3)}, &result), S_OK);
    EXPECT_EQ(narrow, 7);
    EXPECT_EQ(result.llVal, 7);
    // 7 + INT32_MAX does not fit 32 bits, so the write-back overflows.
    EXPECT_EQ(client.call("Advance", {ql::byRef(narrow), ql::Variant(int64_t(INT32_MAX))}, &result),
              DISP_E_OVERFLOW);
    EXPECT_EQ(narrow, 7) << "an overflowing write-back leaves the caller's variable alone";

    // A step that no I8 holds is refused before the member runs.
    EXPECT_EQ(client.call("Advance", {ql::byRef(cursor), 0x1p63}, &result), DISP_E_OVERFLOW);
    EXPECT_EQ(client.call("Advance", {ql::byRef(cursor), std::nan("")}, &result), DISP_E_OVERFLOW);
    EXPECT_EQ(cursor, base + (int64_t(1) << 33) + 1 - 5000000000);
}

TEST_F(DispatchTest, ObjectsGiveTheirDefaultMemberWhereAValueIsExpected)
{
    m_calc->value = 42;
    ql::Variant obj(m_disp.get());
    ql::Variant out;
    // Converting an object reads its default member, Value, here 42.
    ASSERT_EQ(VariantChangeType(&out, &obj, 0, VT_BSTR), S_OK);
    EXPECT_EQ(ql::bstrToUtf8(out.bstrVal), "42");
    // With VARIANT_NOVALUEPROP the default member is not consulted, and the conversion fails.
    EXPECT_EQ(VariantChangeType(&out, &obj, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
    ql::Variant nothing(static_cast<IDispatch*>(nullptr));
    EXPECT_EQ(VariantChangeType(&out, &nothing, 0, VT_I4), DISP_E_TYPEMISMATCH);

    ql::AutomationClient client(m_disp.get());
    ql::Variant text;
    // Every object argument, even the untyped d, arrives as its default value 42.
    EXPECT_EQ(client.call("Mix", {obj, obj, ql::missingArg(), obj}, &text), S_OK);
    EXPECT_EQ(text.asUtf8(), "a=42;b=42;c=1.5;d=42");
}

TEST_F(DispatchTest, SupportErrorInfoAnswersForTheDefaultInterfaceOnly)
{
    ql::ComPtr<ISupportErrorInfo> sei;
    ASSERT_EQ(m_disp.as(&sei), S_OK);
    // Only the object's own interface reports error info; IDispatch gets S_FALSE.
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(ICalc::iid), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IDispatch::iid), S_FALSE);
}

class EnumTest : public ::testing::Test {
protected:
    // Each enumerator and clone must be released by the end of the test.
    void TearDown() override { EXPECT_EQ(ql::thisModule().count(), 0); }
};

TEST_F(EnumTest, NextSkipResetCloneOverASnapshot)
{
    std::vector<ql::Variant> source = {ql::Variant(1), ql::Variant("two"), ql::Variant(3.0)};
    ql::ComPtr<IEnumVARIANT> e;
    ASSERT_EQ(ql::createVariantEnumerator(source.data(), source.size(), e.put()), S_OK);
    // Changed after creation, so the later reads show whether the enumerator copied the items.
    source[1] = ql::Variant("changed");

    VARIANT got[2];
    ULONG fetched = 0;
    ASSERT_EQ(e->Next(2, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(ql::Variant::adopt(got[0]).asInt32(), 1);
    EXPECT_EQ(ql::Variant::adopt(got[1]).asUtf8(), "two") << "later changes do not reach the enumerator";

    ql::ComPtr<IEnumVARIANT> clone;
    // The clone starts at the original's position, item 2.
    ASSERT_EQ(e->Clone(clone.put()), S_OK);
    // Only one item is left, so Next fills one and answers S_FALSE.
    ASSERT_EQ(e->Next(2, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(ql::Variant::adopt(got[0]).asDouble(), 3.0);
    EXPECT_EQ(e->Next(1, got, nullptr), S_FALSE);

    ASSERT_EQ(clone->Next(1, got, nullptr), S_OK) << "the clone kept its position";
    EXPECT_EQ(ql::Variant::adopt(got[0]).asDouble(), 3.0);

    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(2), S_OK);
    // One item remains after Reset and Skip(2), so skipping two more falls short.
    EXPECT_EQ(e->Skip(2), S_FALSE);
    EXPECT_EQ(e->Next(2, got, nullptr), E_POINTER) << "fetched may be omitted only for one item";
}

TEST_F(EnumTest, ByReferenceItemsAreCopiedByValue)
{
    int32_t x = 5;
    // The enumerator is given a by-reference item pointing at x.
    ql::Variant ref = ql::byRef(x);
    ql::ComPtr<IEnumVARIANT> e;
    ASSERT_EQ(ql::createVariantEnumerator(&ref, 1, e.put()), S_OK);
    x = 6;
    VARIANT got;
    ASSERT_EQ(e->Next(1, &got, nullptr), S_OK);
    EXPECT_EQ(got.vt, VT_I4);
    // The item was copied as a plain VT_I4 when the enumerator was created, so x changing to 6
    // later is not seen.
    EXPECT_EQ(got.lVal, 5);
}

} // namespace
