/*
 * Checks the base helpers one behavior at a time: GUID text and byte forms, handle tables whose
 * ids carry a family tag in the top byte and skip live ids when the counter wraps, message boxes
 * answered by a recorder or by a list in the environment, the debug-output sink, checked and
 * saturating 64-bit arithmetic, and errno-to-HRESULT mapping. The tests are independent except the
 * environment pair, where the parent reruns this same executable filtered to the child test and
 * judges it by its exit status.
 */
#include <gtest/gtest.h>

#include "platform/base/diagnostics.h"
#include "platform/base/guid.h"
#include "platform/base/handletable.h"
#include "platform/base/hresult.h"
#include "platform/base/intmath.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include <unistd.h>

namespace {

TEST(Guid, TextAndBinaryForms)
{
    // Braced upper-case text parses; the value prints back in both the braced upper-case and the
    // bare lower-case form, and the bare form parses to the same value.
    const auto g = ql::guidFromString("{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Data1, 0x6BA7B810u);
    EXPECT_EQ(g->Data2, 0x9DADu);
    EXPECT_EQ(g->Data4[7], 0xC8);
    EXPECT_EQ(ql::guidToString(*g), "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}");
    EXPECT_EQ(ql::guidToPlainString(*g), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    EXPECT_EQ(ql::guidFromString("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), g);

    // Stored little-endian in the first three groups.
    const auto bytes = ql::guidToBytes(*g);
    // Data1 0x6BA7B810 is written low byte first, so bytes[0] is 0x10 and bytes[3] is 0x6B; Data2
    // 0x9DAD follows with 0xAD at bytes[4].
    EXPECT_EQ(bytes[0], 0x10);
    EXPECT_EQ(bytes[3], 0x6B);
    EXPECT_EQ(bytes[4], 0xAD);
    EXPECT_EQ(ql::guidFromBytes(bytes.data()), *g);

    // Refused in turn: empty text, an opening brace never closed, a separator that is not a
    // hyphen, a non-hex digit, and a brace closed by a parenthesis.
    for (const char* bad : {"", "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "6ba7b810x9dad-11d1-80b4-00c04fd430c8",
                            "6ba7b810-9dad-11d1-80b4-00c04fd430cg", "{6ba7b810-9dad-11d1-80b4-00c04fd430c8)"})
        EXPECT_FALSE(ql::guidFromString(bad)) << bad;

    const GUID a = ql::createGuid(), b = ql::createGuid();
    EXPECT_NE(a, b);
    EXPECT_EQ(ql::guidFromString(ql::guidToString(a)), a);
}

TEST(HandleTable, StaleAndUnknownIdsFindNothing)
{
    ql::HandleTable<int> table;
    // The first id is nonzero, so 0 can mean no object, which is also what find answers for 0 and
    // for ids never handed out.
    const int32_t id = table.add(std::make_shared<int>(42));
    EXPECT_NE(id, 0);
    EXPECT_EQ(*table.find(id), 42);
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_EQ(table.find(id + 1000), nullptr);
    EXPECT_EQ(*table.remove(id), 42);
    EXPECT_EQ(table.find(id), nullptr);
    EXPECT_EQ(table.remove(id), nullptr);
    EXPECT_NE(table.add(std::make_shared<int>(1)), id) << "ids are not reused";
    // A null object is refused with id 0.
    EXPECT_EQ(table.add(nullptr), 0);
}

TEST(HandleTable, FamilyTagKeepsTablesApartAndWrapsInTwentyFourBits)
{
    // The constructor argument is the family placed from bit 24 up; a default table has family 0.
    ql::HandleTable<int> movies(3), readers(4), untagged;
    const int32_t m = movies.add(std::make_shared<int>(1));
    const int32_t r = readers.add(std::make_shared<int>(2));
    // 3 << 24 | 1 is 0x03000001: family 3 in the top byte, serial 1 below it.
    EXPECT_EQ(m, 3 << 24 | 1);
    EXPECT_EQ(ql::HandleTable<int>::familyOf(m), 3);
    EXPECT_EQ(ql::HandleTable<int>::familyOf(untagged.add(std::make_shared<int>(3))), 0);
    EXPECT_EQ(readers.find(m), nullptr) << "a foreign family's id finds nothing";
    EXPECT_EQ(movies.find(r), nullptr);
    EXPECT_EQ(movies.find(1), nullptr) << "the bare serial is not the id";

    // Start at the last 24-bit serial, 0xFFFFFF, so this add uses it and the next must wrap.
    movies.setNextIdForTest((1 << 24) - 1);
    EXPECT_EQ(movies.add(std::make_shared<int>(4)), 3 << 24 | ((1 << 24) - 1));
    // Past the last serial the live serial 1 is skipped; the family stays.
    EXPECT_EQ(movies.add(std::make_shared<int>(5)), 3 << 24 | 2);
    EXPECT_EQ(*movies.find(m), 1);
}

TEST(HandleTable, CounterWrapSkipsLiveIdsAndReusesFreedOnes)
{
    ql::HandleTable<int> table;
    const int32_t live = table.add(std::make_shared<int>(1));
    const int32_t freed = table.add(std::make_shared<int>(2));
    const int32_t liveToo = table.add(std::make_shared<int>(3));
    // Ids 1, 2 and 3 were handed out; freeing 2 leaves the only gap the wrap can use.
    table.remove(freed);

    // An untagged table counts through the whole positive int32 range before wrapping.
    table.setNextIdForTest(INT32_MAX - 1);
    EXPECT_EQ(table.add(std::make_shared<int>(4)), INT32_MAX - 1);
    EXPECT_EQ(table.add(std::make_shared<int>(5)), INT32_MAX);
    // Past the wrap: 0 and the live ids are skipped, the freed one comes back.
    EXPECT_EQ(table.add(std::make_shared<int>(6)), freed);
    const int32_t next = table.add(std::make_shared<int>(7));
    EXPECT_NE(next, 0);
    EXPECT_NE(next, live);
    EXPECT_NE(next, liveToo);
    EXPECT_EQ(*table.find(live), 1);
    EXPECT_EQ(*table.find(liveToo), 3);
    EXPECT_EQ(*table.find(next), 7);

    // A counter left at 0 or below never hands out 0 or a negative id.
    table.setNextIdForTest(INT32_MIN);
    const int32_t fromNegative = table.add(std::make_shared<int>(8));
    EXPECT_GT(fromNegative, 0);
    EXPECT_EQ(*table.find(live), 1);
}

TEST(Diagnostics, MessageBoxesAreRecordedAndAnsweredFromScript)
{
    ql::ScopedMessageBoxRecorder boxes;
    // With one scripted answer, the first box gets IDNO; the second, with the script used up, gets
    // its default second button, No; the third gets its first button, OK.
    boxes->script(IDNO);
    EXPECT_EQ(ql::messageBox(nullptr, "削除しますか？", "確認", MB_YESNO), IDNO);
    EXPECT_EQ(ql::messageBox(nullptr, "x", "y", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(ql::messageBox(nullptr, "x", "y", MB_OKCANCEL), IDOK);
    ASSERT_EQ(boxes->shown().size(), 3u);
    EXPECT_EQ(boxes->shown()[0].text, "削除しますか？");
}

// Runs in a child started by the test below, with the variable set before the first box.
TEST(Diagnostics, HeadlessBoxesTakeAnswersFromTheEnvironmentChild)
{
    if (!std::getenv("QL_TEST_SCRIPTED_BOXES_CHILD"))
        GTEST_SKIP() << "runs only in the child process";
    std::string seen;
    // Collects each debug line followed by a bar, to show which boxes were reported; the previous
    // sink is restored before the check.
    auto previous = ql::setDebugSink([&](std::string_view t) { seen.append(t).append("|"); });
    // The first listed answer, 7, is IDNO.
    EXPECT_EQ(ql::messageBox(nullptr, "削除しますか?", "確認", MB_YESNO), IDNO);
    {
        ql::ScopedMessageBoxRecorder boxes; // an installed service never sees the script
        // The recorder answers with the first button, Yes, and this box adds nothing to the sink,
        // as the expected text shows.
        EXPECT_EQ(ql::messageBox(nullptr, "x", "y", MB_YESNO), IDYES);
    }
    EXPECT_EQ(ql::messageBox(nullptr, "a", "", MB_YESNO), IDOK); // "abc" is skipped
    // The list is used up, so the default second button answers No.
    EXPECT_EQ(ql::messageBox(nullptr, "b", "c", MB_YESNO | MB_DEFBUTTON2), IDNO);
    ql::setDebugSink(previous);
    // Each box answered from the environment was logged as its caption in brackets, a blank, then
    // its text.
    EXPECT_EQ(seen, "[確認] 削除しますか?|[] a|[c] b|");
}

TEST(Diagnostics, HeadlessBoxesTakeAnswersFromTheEnvironment)
{
    if (std::getenv("QL_TEST_SCRIPTED_BOXES_CHILD"))
        GTEST_SKIP() << "the child runs only its own half";
    // Reruns this binary through /proc/<pid>/exe with both variables set, filtered to the child
    // test, output discarded; the answer list holds 7, a non-number and 1.
    const std::string command = "QL_TEST_SCRIPTED_BOXES_CHILD=1 QL_MESSAGEBOX_ANSWERS=7,abc,1 /proc/" +
                                std::to_string(::getpid()) +
                                "/exe --gtest_filter=Diagnostics.HeadlessBoxesTakeAnswersFromTheEnvironmentChild "
                                ">/dev/null 2>&1";
    // std::system returns 0 only when the child exits successfully, that is, when the child test
    // passed.
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(Diagnostics, DebugOutputGoesToTheInstalledSink)
{
    std::string seen;
    auto previous = ql::setDebugSink([&](std::string_view t) { seen.append(t); });
    ql::outputDebugString("qlmGetAVIInfo で例外が発生しました。");
    ql::setDebugSink(previous);
    EXPECT_EQ(seen, "qlmGetAVIInfo で例外が発生しました。");
}

// The helpers every conversion of a file's or a caller's numbers goes through: exact where the
// result fits, held at the ends of the range (or refused) where it does not.
TEST(IntMath, CheckedAndSaturatingArithmetic)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    int64_t r = 0;
    // 333,333 × 2^40 is about 3.7e17 and fits; with 2^60 the product is far above the int64
    // maximum, so checkedMul answers false.
    EXPECT_TRUE(ql::checkedMul<int64_t>(333'333, int64_t{1} << 40, &r));
    EXPECT_EQ(r, 333'333 * (int64_t{1} << 40));
    EXPECT_FALSE(ql::checkedMul<int64_t>(333'333, int64_t{1} << 60, &r));
    EXPECT_FALSE(ql::checkedAdd<int64_t>(kMax, 1, &r));
    uint64_t u = 0;
    // 2^32 × 2^32 is 2^64, one past the unsigned range.
    EXPECT_FALSE(ql::checkedMul<uint64_t>(uint64_t{1} << 32, uint64_t{1} << 32, &u));

    // A true result above the range sticks at kMax, one below at kMin; for example kMin × -1 is
    // 2^63, so it becomes kMax.
    const struct {
        int64_t a, b, product, sum;
    } rows[] = {
        {6, 7, 42, 13},
        {kMax, 2, kMax, kMax},
        {kMax, -2, kMin, kMax - 2},
        {kMin, -1, kMax, kMin},
        {kMin, 1, kMin, kMin + 1},
        {-3, kMin, kMax, kMin},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ql::saturatingMul(row.a, row.b), row.product) << row.a << " * " << row.b;
        EXPECT_EQ(ql::saturatingAdd(row.a, row.b), row.sum) << row.a << " + " << row.b;
    }

    // A double converts by truncating toward zero.
    EXPECT_EQ(ql::saturatingInt64(-2.9), -2);
    EXPECT_EQ(ql::saturatingInt64(9.2e18), int64_t(9.2e18));
    // 2^63 is just above kMax and clamps, while -2^63 is exactly kMin.
    EXPECT_EQ(ql::saturatingInt64(9223372036854775808.0), kMax);
    EXPECT_EQ(ql::saturatingInt64(-9223372036854775808.0), kMin);
    EXPECT_EQ(ql::saturatingInt64(-1e300), kMin);
    EXPECT_EQ(ql::saturatingInt64(std::numeric_limits<double>::infinity()), kMax);
    // NaN has no end to hold to and maps to 0.
    EXPECT_EQ(ql::saturatingInt64(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(HResult, FromErrno)
{
    // ENOENT maps to the Win32-facility HRESULT for code 2, ENOSPC to the disk-full code, and
    // errno 0 to success.
    EXPECT_EQ(ql::hresultFromErrno(ENOENT), static_cast<HRESULT>(0x80070002u));
    EXPECT_EQ(ql::hresultFromErrno(ENOSPC), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(ql::hresultFromErrno(0), S_OK);
    EXPECT_TRUE(FAILED(E_HANDLE));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

} // namespace
