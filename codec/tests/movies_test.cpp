// QLB8 recordings opened through the movie library's exports (loaded by path, as the control
// library loads it): an AVI with a QLB8 stream and a ".qlvideo" recording with a QLB8 track give
// colour frames equal to the reference while the codec is registered, and do not open once it
// colour frames equal to the reference while the codec is registered, and do not open once it
// is unregistered. A program in build/bin finds the codec the build registered with no variable set.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "codec/bayer8_decoder.h"
#include "codec/tests/bayer_reference.h"
#include "codec/tests/qlb8_avi.h"
#include "codec/tests/qlb8_recording.h"
#include "codec/tests/qlb8_samples.h"
#include "platform/base/wintypes.h"
#include "platform/com/create.h"
#include "platform/com/registry.h"
#include "platform/kernel/library.h"
#include "testsupport/tempfolder.h"

extern char** environ;

namespace {

#ifdef QLCODEC_MOVIES_LIBRARY

int regsvr(const char* action)
{
    const char* argv[] = {QLCODEC_REGSVR, action, QLCODEC_MODULE, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, QLCODEC_REGSVR, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

struct MovieExports {
    int32_t (*initialize)();
    int32_t (*open)(const char*);
    int32_t (*release)(int32_t);
    int32_t (*streams)(int32_t);
    int32_t (*frames)(int32_t);
    int32_t (*seek)(int32_t, int32_t);
    int32_t (*width)(int32_t, int32_t);
    int32_t (*height)(int32_t, int32_t);
    int32_t (*dib)(int32_t, int32_t, BITMAPINFOHEADER**, BYTE**);
};

const MovieExports* movies()
{
    // Never unloaded, as the control library keeps it for the life of the process; held by a
    // static so that the leak checker sees it as in use.
    static ql::SharedLibrary* const lib = new ql::SharedLibrary;
    static const MovieExports exports = [] {
        MovieExports e{};
        if (FAILED(lib->open(QLCODEC_MOVIES_LIBRARY)))
            return e;
        e.initialize = lib->function<int32_t (*)()>("qlmInitialize");
        e.open = lib->function<int32_t (*)(const char*)>("qlmMovieFromFile2");
        e.release = lib->function<int32_t (*)(int32_t)>("qlmRelease2");
        e.streams = lib->function<int32_t (*)(int32_t)>("qlmGetStreamCount2");
        e.frames = lib->function<int32_t (*)(int32_t)>("qlmGetFrameCount2");
        e.seek = lib->function<int32_t (*)(int32_t, int32_t)>("qlmSeek2");
        e.width = lib->function<int32_t (*)(int32_t, int32_t)>("qlmGetWidth2");
        e.height = lib->function<int32_t (*)(int32_t, int32_t)>("qlmGetHeight2");
        e.dib = lib->function<int32_t (*)(int32_t, int32_t, BITMAPINFOHEADER**, BYTE**)>("qlmGetDibPtr2");
        return e;
    }();
    const MovieExports& e = exports;
    return e.initialize && e.open && e.release && e.streams && e.frames && e.seek && e.width && e.height && e.dib
               ? &exports
               : nullptr;
}

class Qlb8Movies : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv(ql::kRegistryFolderVariable))
            m_previous = old;
        setenv(ql::kRegistryFolderVariable, m_registry.path().c_str(), 1);
        ASSERT_EQ(regsvr("register"), 0);
        makeSamples();
    }
    void makeSamples()
    {
        ASSERT_NE(movies(), nullptr) << "movie library exports";
        movies()->initialize();
        for (int i = 0; i < 5; ++i) {
            m_mosaics.push_back(bayerref::randomMosaic(m_w, m_h, uint32_t(50 + i)));
            // Layout 1 (GRBG) with gains that change on the third frame.
            m_gains.push_back(i < 2 ? bayerref::Gains{1, 1, 1} : bayerref::Gains{1, 1.5, 2});
            m_samples.push_back(qlb8test::sample1(m_gains.back(), m_mosaics.back()));
        }
    }
    void TearDown() override
    {
        ql::freeUnusedLibraries();
        if (m_previous.empty())
            unsetenv(ql::kRegistryFolderVariable);
        else
            setenv(ql::kRegistryFolderVariable, m_previous.c_str(), 1);
    }

    // Opens path through the exports and checks every frame (visited backwards, so each is a seek).
    void expectFramesEqualReference(const std::string& path)
    {
        const MovieExports& m = *movies();
        const int32_t movie = m.open(path.c_str());
        ASSERT_NE(movie, 0) << path;
        EXPECT_EQ(m.streams(movie), 1);
        EXPECT_EQ(m.width(movie, 0), m_w);
        EXPECT_EQ(m.height(movie, 0), m_h);
        ASSERT_EQ(m.frames(movie), int32_t(m_samples.size()));
        const size_t row = size_t(4 * m_w);
        for (int32_t f = m.frames(movie) - 1; f >= 0; --f) {
            SCOPED_TRACE(f);
            ASSERT_EQ(m.seek(movie, f), 1);
            BITMAPINFOHEADER* header = nullptr;
            BYTE* bits = nullptr;
            ASSERT_EQ(m.dib(movie, 0, &header, &bits), 1);
            ASSERT_EQ(header->biBitCount, 32);
            ASSERT_EQ(header->biWidth, m_w);
            ASSERT_EQ(std::abs(header->biHeight), m_h);
            const auto expected = bayerref::develop(m_mosaics[size_t(f)].data(), m_w, m_h, 1, bayerref::Out::RGB32,
                                                    true, m_gains[size_t(f)]);
            for (int y = 0; y < m_h; ++y) {
                const int stored = header->biHeight > 0 ? m_h - 1 - y : y; // bottom-up DIBs keep the last row first
                EXPECT_EQ(0, std::memcmp(bits + size_t(stored) * row, expected.data() + size_t(y) * row, row)) << y;
            }
        }
        m.release(movie);
    }

    const int m_w = 24, m_h = 10;
    std::vector<std::vector<uint8_t>> m_mosaics, m_samples;
    std::vector<bayerref::Gains> m_gains;
    qltest::TempFolder m_folder{"qlcodecmovie"};
    qltest::TempFolder m_registry{"qlcodecreg"};
    std::string m_previous;
};

TEST_F(Qlb8Movies, AviWithABayerStreamOpensInColourUntilTheCodecIsUnregistered)
{
    const std::string path = m_folder.file("bayer.avi");
    ASSERT_TRUE(qlb8test::writeQlb8Avi(path, m_w, m_h, m_samples));
    expectFramesEqualReference(path);

    ASSERT_EQ(regsvr("unregister"), 0);
    const int32_t movie = movies()->open(path.c_str());
    EXPECT_EQ(movie, 0) << "no decoder, no movie";
    if (movie)
        movies()->release(movie);
}

TEST_F(Qlb8Movies, QlvideoWithABayerTrackOpensInColourUntilTheCodecIsUnregistered)
{
    const std::string path = m_folder.file("bayer.qlvideo");
    ASSERT_TRUE(qlb8test::writeQlb8Recording(path, m_w, m_h, m_samples));
    expectFramesEqualReference(path);

    ASSERT_EQ(regsvr("unregister"), 0);
    const int32_t movie = movies()->open(path.c_str());
    EXPECT_EQ(movie, 0);
    if (movie)
        movies()->release(movie);
}

// This executable sits in build/bin beside libqlplatform, as the viewer does: with no variable set
// and an empty per-user folder the registry reads build/share/Quasarline/classes, where the
// codec's build step registered it.
class Qlb8MoviesFromTheBuildTree : public Qlb8Movies {
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv(ql::kRegistryFolderVariable))
            m_previous = old;
        unsetenv(ql::kRegistryFolderVariable);
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            m_previousConfig = old;
        setenv("XDG_CONFIG_HOME", m_config.path().c_str(), 1);
        makeSamples();
    }
    void TearDown() override
    {
        if (m_previousConfig.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", m_previousConfig.c_str(), 1);
        Qlb8Movies::TearDown();
    }
    qltest::TempFolder m_config{"qlcodecconfig"};
    std::string m_previousConfig;
};

TEST_F(Qlb8MoviesFromTheBuildTree, FindTheDecoderWithNoVariableSet)
{
    const auto registry = ql::ClassRegistry::fromEnvironment();
    const auto decoder = registry.find(qlcodec::CLSID_qlBayer8Decorder);
    ASSERT_TRUE(decoder.has_value()) << "not registered in " << QLCODEC_BUILD_REGISTRY;
    EXPECT_EQ(std::filesystem::path(decoder->file).parent_path(), std::filesystem::path(QLCODEC_BUILD_REGISTRY));
    EXPECT_TRUE(std::filesystem::equivalent(decoder->modulePath, QLCODEC_MODULE));

    const std::string path = m_folder.file("bayer.qlvideo");
    ASSERT_TRUE(qlb8test::writeQlb8Recording(path, m_w, m_h, m_samples));
    expectFramesEqualReference(path);
}

#else
TEST(Qlb8Movies, NeedsTheMovieLibrary)
{
    GTEST_SKIP() << "the movie library is not part of this build";
}
#endif

} // namespace
