// In every test program that links the allocation-failure library (sanitizer builds only): the
// library's global operator new must still let AddressSanitizer pair each new with its delete.
#include <gtest/gtest.h>

namespace {

int* volatile g_probe = nullptr;

TEST(AllocationFailureLibrary, SanitizerStillPairsNewWithDelete)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            g_probe = new int[4];
            delete g_probe;
        },
        "alloc-dealloc-mismatch");
}

} // namespace
