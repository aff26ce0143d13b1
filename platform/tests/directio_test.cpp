/*
 * Tests the direct I/O layer: sector-size lookup with a scoped override, page-aligned zeroed
 * buffers, prefaulting and page locking, and DirectFile creating, sizing, writing and reading a
 * file. Faults are injected by filling a DirectIoFaults and installing it with
 * ScopedDirectIoFaults, and the fixture's TearDown clears any left over so each test starts
 * without them. Each test gets its own temporary folder with a data.bin path in it, and sizeOnDisk
 * reads that file's size through stat.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/directio.h"
#include "testsupport/tempfolder.h"

namespace {

class DirectIoTest : public ::testing::Test {
protected:
    void TearDown() override { ql::clearDirectIoFaults(); }
    uint64_t sizeOnDisk() const
    {
        struct stat st {};
        // A missing file reads as size 0, the same as an empty one.
        return ::stat(m_path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }

    qltest::TempFolder m_temp{"qldirectio"};
    // m_temp is declared before these members, so it exists when they are built from it.
    std::string m_folder = m_temp.path();
    std::string m_path = m_temp.file("data.bin");
};

TEST_F(DirectIoTest, SectorSizeIsAPowerOfTwoAndCanBeInjected)
{
    const uint32_t real = ql::sectorSizeOfFolder(m_folder);
    EXPECT_GE(real, 512u);
    EXPECT_LE(real, 65536u);
    EXPECT_EQ(real & (real - 1), 0u);
    // A folder that does not exist falls back to 4096.
    EXPECT_EQ(ql::sectorSizeOfFolder(m_folder + "/missing/deeper"), 4096u);
    {
        ql::ScopedSectorSize forced(512);
        EXPECT_EQ(ql::sectorSizeOfFolder(m_folder), 512u);
        // Overrides nest: the inner one wins, even for a path that does not exist, and leaving the
        // block brings back the real value.
        ql::ScopedSectorSize inner(8192);
        EXPECT_EQ(ql::sectorSizeOfFolder("/nowhere"), 8192u);
    }
    EXPECT_EQ(ql::sectorSizeOfFolder(m_folder), real);
}

TEST_F(DirectIoTest, PagesAreAlignedAndZero)
{
    ql::PageBuffer buffer(10000);
    ASSERT_NE(buffer.data(), nullptr);
    // 10000 bytes is not a page multiple, yet the last byte is readable and zero.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % ql::pageSize(), 0u);
    EXPECT_EQ(buffer.data()[9999], 0);
    ql::PageBuffer moved(std::move(buffer));
    // The moved-from buffer is left holding null.
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(moved.size(), 10000u);
    EXPECT_EQ(ql::allocatePages(0), nullptr);
    // A failed allocation returns false and leaves the buffer with size 0.
    EXPECT_FALSE(moved.allocate(SIZE_MAX / 2));
    EXPECT_EQ(moved.size(), 0u);
}

// Only whole pages inside the block are touched, and what they hold stays: the heap block around
// an unaligned range keeps its neighbours' bytes.
TEST_F(DirectIoTest, PrefaultKeepsContentsOfAnUnalignedBlock)
{
    const size_t page = ql::pageSize();
    std::vector<uint8_t> block(page * 5 + 123);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i * 7 + 1);
    const std::vector<uint8_t> before = block;
    // Starts 17 bytes in and ends 23 bytes short of the end, so neither edge is page aligned.
    ql::prefaultForWriting(block.data() + 17, block.size() - 40);
    ql::prefaultForWriting(block.data() + 1, 10); // less than a page: nothing to do
    // A null start must be tolerated.
    ql::prefaultForWriting(nullptr, page);
    EXPECT_EQ(block, before);
}

TEST_F(DirectIoTest, MemoryLockRefusalIsReported)
{
    ql::PageBuffer buffer(ql::pageSize());
    ql::DirectIoFaults faults;
    faults.refuseMemoryLock = true;
    ql::ScopedDirectIoFaults scope(faults);
    EXPECT_FALSE(ql::lockPages(buffer.data(), buffer.size()));
}

// directBeforeWrite and directAfterWrite are what isDirect should report right after open and
// after the first write; a refused direct write still succeeds but turns isDirect off.
struct ModeCase {
    const char* what;
    bool refuseOpen;
    bool refuseWrite;
    bool directBeforeWrite;
    bool directAfterWrite;
};

class DirectIoModes : public DirectIoTest, public ::testing::WithParamInterface<ModeCase> {};

// Aligned blocks written at aligned offsets read back the same whichever path carried them.
TEST_P(DirectIoModes, WritesReadBack)
{
    const ModeCase& c = GetParam();
    ql::DirectIoFaults faults;
    faults.refuseDirectOpen = c.refuseOpen;
    faults.refuseDirectWrite = c.refuseWrite;
    ql::ScopedDirectIoFaults scope(faults);

    ql::DirectFile file;
    ASSERT_EQ(file.open(m_path, ql::DirectFile::Create::exclusive, true), S_OK);
    EXPECT_EQ(file.isDirect(), c.directBeforeWrite) << c.what;
    // 12288 bytes, so the 8192-byte write at offset 4096 fills pages 1 and 2 without growing the
    // file.
    ASSERT_EQ(file.preallocate(3 * 4096), S_OK);
    EXPECT_EQ(sizeOnDisk(), 3u * 4096);

    ql::PageBuffer block(2 * 4096);
    for (size_t i = 0; i < block.size(); ++i)
        block.data()[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(file.writeAt(block.data(), block.size(), 4096), S_OK);
    EXPECT_EQ(file.isDirect(), c.directAfterWrite) << c.what;
    ASSERT_EQ(file.writeAt(block.data(), 4096, 0), S_OK);

    ql::PageBuffer back(3 * 4096);
    ASSERT_EQ(file.readAt(back.data(), back.size(), 0), S_OK);
    EXPECT_EQ(std::memcmp(back.data(), block.data(), 4096), 0);
    EXPECT_EQ(std::memcmp(back.data() + 4096, block.data(), 2 * 4096), 0);
    // A read starting exactly at the 12288-byte end reports end of file.
    EXPECT_EQ(file.readAt(back.data(), 4096, 3 * 4096), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));

    // Truncating to an unaligned length keeps exactly 4106 bytes.
    ASSERT_EQ(file.truncate(4096 + 10), S_OK);
    EXPECT_EQ(file.sync(), S_OK);
    EXPECT_EQ(file.close(), S_OK);
    EXPECT_EQ(sizeOnDisk(), 4096u + 10);
}

INSTANTIATE_TEST_SUITE_P(Paths, DirectIoModes, ::testing::Values(
    ModeCase{"O_DIRECT", false, false, true, true},
    ModeCase{"O_DIRECT refused at open", true, false, false, false},
    ModeCase{"O_DIRECT refused at the first write", false, true, true, false}));

TEST_F(DirectIoTest, ExclusiveCreateRefusesAnExistingFile)
{
    ql::DirectFile first;
    ASSERT_EQ(first.open(m_path, ql::DirectFile::Create::exclusive, false), S_OK);
    ql::DirectFile second;
    // The failed exclusive open leaves EEXIST in errno.
    EXPECT_TRUE(FAILED(second.open(m_path, ql::DirectFile::Create::exclusive, true)));
    EXPECT_EQ(errno, EEXIST);
    ql::DirectFile existing;
    EXPECT_EQ(existing.open(m_path, ql::DirectFile::Create::openExisting, true), S_OK);
    ql::DirectFile missing;
    EXPECT_TRUE(FAILED(missing.open(m_folder + "/none", ql::DirectFile::Create::openExisting, false)));
}

TEST_F(DirectIoTest, InjectedWriteFailureIsReportedOnce)
{
    ql::DirectFile file;
    ASSERT_EQ(file.open(m_path, ql::DirectFile::Create::exclusive, true), S_OK);
    ql::PageBuffer block(4096);
    ql::DirectIoFaults faults;
    // Only the second write fails, with ENOSPC; the retry of that same write then succeeds.
    faults.failWriteNumber = 2;
    ql::ScopedDirectIoFaults scope(faults);
    EXPECT_EQ(file.writeAt(block.data(), 4096, 0), S_OK);
    const HRESULT hr = file.writeAt(block.data(), 4096, 4096);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(file.writeAt(block.data(), 4096, 4096), S_OK);
}

TEST_F(DirectIoTest, PreallocateAlsoShrinks)
{
    ql::DirectFile file;
    // preallocate sets the exact size, shrinking as well as growing, down to zero.
    ASSERT_EQ(file.open(m_path, ql::DirectFile::Create::openAlways, false), S_OK);
    ASSERT_EQ(file.preallocate(1 << 20), S_OK);
    EXPECT_EQ(sizeOnDisk(), 1u << 20);
    ASSERT_EQ(file.preallocate(4096), S_OK);
    EXPECT_EQ(sizeOnDisk(), 4096u);
    ASSERT_EQ(file.preallocate(0), S_OK);
    EXPECT_EQ(sizeOnDisk(), 0u);
}

} // namespace
