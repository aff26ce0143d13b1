// Parallel parts for large pictures: every part runs once however many callers share the workers,
// copies and reads land byte for byte, and a read past the end of the file or from a bad
// descriptor fails instead of leaving part of the buffer unread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/kernel/parallel.h"
#include "testsupport/tempfolder.h"

namespace {

std::vector<uint8_t> pattern(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> v(bytes);
    uint32_t x = seed;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return v;
}

} // namespace

TEST(Parallel, EveryPartRunsOnceWithConcurrentCallers)
{
    constexpr size_t kParts = 37;
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int c = 0; c < 6; ++c) {
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                std::vector<std::atomic<int>> runs(kParts);
                ql::runParts(kParts, [&](size_t i) {
                    runs[i]++;
                    // Nested use runs inline rather than waiting for the busy workers.
                    ql::runParts(2, [](size_t) {});
                });
                for (auto& r : runs)
                    if (r != 1)
                        ++wrong;
            }
        });
    }
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(wrong, 0);
}

TEST(Parallel, CopyMatchesMemcpyAroundThePartBoundaries)
{
    for (size_t bytes : {size_t(0), size_t(1), size_t(1) << 20, (size_t(3) << 20) + 17,
                         size_t(1920) * 1080 * 4 + 3}) {
        const std::vector<uint8_t> from = pattern(bytes, uint32_t(bytes));
        std::vector<uint8_t> to(bytes + 2, 0xEE);
        ql::copyMemory(to.data() + 1, from.data(), bytes);
        EXPECT_EQ(to.front(), 0xEE) << bytes;
        EXPECT_EQ(to.back(), 0xEE) << bytes;
        EXPECT_TRUE(std::equal(from.begin(), from.end(), to.begin() + 1)) << bytes;
    }
}

TEST(Parallel, ReadSegmentsReadsWholeRangesOrFails)
{
    qltest::TempFolder folder;
    const std::string path = folder.file("data.bin");
    const std::vector<uint8_t> file = pattern((size_t(9) << 20) + 4321, 7);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);

    // A small header, a picture of several parts and one that ends exactly at the end of the file.
    std::vector<uint8_t> head(100), picture(size_t(5) << 20), tail(size_t(4) << 20);
    const uint64_t tailAt = file.size() - tail.size();
    const ql::ReadSegment segments[] = {{head.data(), head.size(), 3},
                                        {picture.data(), picture.size(), 200},
                                        {tail.data(), tail.size(), tailAt}};
    ASSERT_TRUE(ql::readSegments(fd, segments, 3));
    EXPECT_EQ(0, std::memcmp(head.data(), file.data() + 3, head.size()));
    EXPECT_EQ(0, std::memcmp(picture.data(), file.data() + 200, picture.size()));
    EXPECT_EQ(0, std::memcmp(tail.data(), file.data() + tailAt, tail.size()));

    const ql::ReadSegment past{tail.data(), tail.size(), tailAt + 1};
    errno = EINVAL;
    EXPECT_FALSE(ql::readSegments(fd, &past, 1));
    EXPECT_EQ(errno, 0) << "the end of the file is no system error";
    ::close(fd);

    EXPECT_FALSE(ql::readSegments(fd, segments, 3));
    EXPECT_EQ(errno, EBADF);
}
