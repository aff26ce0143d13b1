/*
 * Checks that only http and https addresses with a host are opened, with ScopedUrlRecorder taking
 * each open in place of a real one. It also checks that DetachedProcessStarter hands arguments
 * straight to the program, that it reports a missing program as a failed start, and that
 * ScopedProcessRecorder replaces the process starter for its own scope only.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/forms/processstarter.h"
#include "platform/forms/urlopener.h"
#include "testsupport/tempfolder.h"

namespace {

namespace fs = std::filesystem;

struct AddressCase {
    const char* address;
    bool web;
};

// GoogleTest uses this to print each parameter as its address in failure output.
void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << c.address;
}

class FormsWebAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(FormsWebAddress, OnlyHttpAndHttpsWithAHostAreOpened)
{
    const AddressCase& c = GetParam();
    ql::forms::ScopedUrlRecorder recorder;
    EXPECT_EQ(ql::forms::isWebAddress(c.address), c.web) << c.address;
    EXPECT_EQ(ql::forms::openWebAddress(c.address), c.web) << c.address;
    EXPECT_EQ(recorder->opened().size(), c.web ? 1u : 0u) << c.address;
}

INSTANTIATE_TEST_SUITE_P(Addresses, FormsWebAddress,
                         ::testing::Values(AddressCase{"http://example.com/", true},
                                           AddressCase{"HTTPS://example.com/a?b=c", true},
                                           AddressCase{"file:///etc/passwd", false},
                                           AddressCase{"javascript:alert(1)", false},
                                           AddressCase{"ftp://example.com/", false},
                                           AddressCase{"http://", false},
                                           AddressCase{"example.com", false},
                                           AddressCase{"", false}));

// The arguments reach the program as they are: no shell sees the quote, ';' or "$(...)".
TEST(FormsProcessStarter, PassesArgumentsWithoutAShell)
{
    qltest::TempFolder folder;
    // If a shell parsed this name, '$(touch x)' would create x; passed as one argument, touch
    // makes a file with exactly this name.
    const std::string odd = folder.path() + "/a b \"c\"; $(touch x)";
    ql::forms::DetachedProcessStarter starter;
    const auto pid = starter.start({"/usr/bin/touch", {odd}});
    ASSERT_TRUE(pid.has_value());
    // The started program runs on its own, so the file is polled for up to 500 × 10 ms = 5 s.
    for (int i = 0; i < 500 && !fs::exists(odd); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(odd));
    EXPECT_FALSE(fs::exists(folder.path() + "/x"));
    EXPECT_FALSE(fs::exists("x"));
}

TEST(FormsProcessStarter, MissingProgramIsAFailedStart)
{
    ql::forms::DetachedProcessStarter starter;
    EXPECT_FALSE(starter.start({"/nonexistent/program", {"a"}}).has_value());
}

TEST(FormsProcessStarter, RecorderKeepsEachRequestAndRestoresTheStarter)
{
    ql::forms::ProcessStarter* before = &ql::forms::processStarter();
    {
        ql::forms::ScopedProcessRecorder recorder;
        // With no answer the recorder reports a failed start, yet it still records the request.
        recorder->answer = std::nullopt;
        EXPECT_FALSE(ql::forms::processStarter().start({"/bin/prog", {"--", "p"}}).has_value());
        ASSERT_EQ(recorder->requests().size(), 1u);
        EXPECT_EQ(recorder->requests()[0].arguments, (std::vector<std::string>{"--", "p"}));
    }
    EXPECT_EQ(&ql::forms::processStarter(), before);
}

} // namespace
