#pragma once
// Media tests need the ffmpeg tools: without them a test is skipped, except where CI is set,
// where a missing tool means a broken set-up and fails the test.
#include <gtest/gtest.h>

#include "testsupport/ffmpeg_tool.h"

#define QLTEST_REQUIRE_TOOL(name)                                                                  \
    do {                                                                                           \
        if (!::qltest::toolAvailable(name)) {                                                      \
            if (::qltest::toolsRequired())                                                         \
                FAIL() << "the " << (name) << " tool is missing and CI is set";                    \
            else                                                                                   \
                GTEST_SKIP() << "the " << (name) << " tool is not installed";                      \
        }                                                                                          \
    } while (0)
