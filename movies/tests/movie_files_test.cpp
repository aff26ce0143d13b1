// What a movie finds around it and where it may lie: its sound file in any spelling, paths
// counted in one unit for every kind, and one MV movie seeked from many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "movies/audio_draw.h"
#include "movies/mv_movie.h"
#include "movies/qlmovies.h"
#include "movies/qlmovies_audio.h"
#include "movies/qlmovies_side.h"
#include "movies/tests/movie_test_util.h"
#include "testsupport/qlvideo_recording.h"
#include "platform/base/hresult.h"
#include "platform/text/encoding.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/wav_writer.h"

namespace {

using movietest::TempDir;

// ---- Sound files

struct SoundFile {
    // The name of a file to create beside the movie, and its channel count, which tells the files
    // of one case apart.
    const char* name;
    uint16_t channels;
};

// The movie's file name, the sound files written beside it, and the name of the one expected to be
// picked.
struct SoundCase {
    const char* movie;
    std::vector<SoundFile> files;
    const char* used; // the stereo one
};

// Lets gtest show a failing case as the movie and its sound files instead of as raw bytes.
void PrintTo(const SoundCase& c, std::ostream* os)
{
    *os << c.movie << " ->";
    for (const SoundFile& f : c.files)
        *os << ' ' << f.name;
}

// Each case has exactly one stereo file, so a channel count of 2 proves which file was opened. The
// ".qlvideo" cases also accept a folder-wide sound file in any spelling of "sound.wav".
const SoundCase kSoundCases[] = {
    {"run1.mv", {{"run1.WAV", 2}}, "run1.WAV"},
    {"run1.mv", {{"run1.wav", 2}}, "run1.wav"},
    {"run1.mv", {{"run1.Wav", 2}}, "run1.Wav"},
    {"RUN1.MV", {{"RUN1.wav", 2}}, "RUN1.wav"},
    {"rec.qlvideo", {{"rec.WAV", 2}}, "rec.WAV"},
    {"rec.qlvideo", {{"rec.wav", 2}}, "rec.wav"},
    {"rec.qlvideo", {{"rec.Wav", 2}}, "rec.Wav"},
    {"rec.qlvideo", {{"Sound.wav", 2}}, "Sound.wav"},
    {"rec.qlvideo", {{"sound.wav", 2}}, "sound.wav"},
    {"rec.qlvideo", {{"SOUND.WAV", 2}}, "SOUND.WAV"},
    // Two spellings: the documented one wins, and a sound of the movie's own name beats the
    // folder's.
    {"run1.mv", {{"run1.wav", 1}, {"run1.WAV", 2}}, "run1.WAV"},
    {"rec.qlvideo", {{"rec.wav", 1}, {"rec.WAV", 2}}, "rec.WAV"},
    {"rec.qlvideo", {{"sound.wav", 1}, {"Sound.wav", 2}}, "Sound.wav"},
    {"rec.qlvideo", {{"Sound.wav", 1}, {"rec.wav", 2}}, "rec.wav"},
};

class MovieSoundFileTest : public ::testing::TestWithParam<SoundCase> {};

TEST_P(MovieSoundFileTest, WaveformAndPlayerOpenTheSoundInAnySpelling)
{
    const SoundCase& c = GetParam();
    TempDir dir;
    // Writes every sound file of the case with its own channel count. The movie itself is never
    // written, so finding the sound depends only on the movie's path.
    for (const SoundFile& f : c.files) {
        qltest::WavSpec desc;
        desc.channels = f.channels;
        ASSERT_TRUE(qltest::writeWav(dir.file(f.name), desc, qltest::frameSamples(800, f.channels, 16)));
    }
    const std::string movie = dir.file(c.movie);
    // SoundFileOf must return the spelling that is on disk, not one built from the movie's name.
    EXPECT_EQ(cAudioDraw::SoundFileOf(movie), dir.file(c.used));

    // The waveform object and the player both open from the movie's path, so both must find the
    // same sound file; a handle of 0 means failure.
    const int32_t waveform = qlmaFromFile2(movie.c_str());
    ASSERT_NE(waveform, 0);
    EXPECT_EQ(qlmaGetChannelCount2(waveform), 2) << "the stereo file is the one used";
    EXPECT_EQ(qlmaDelete2(waveform), 1);

    const int32_t player = qlmspFromFile(movie.c_str());
    EXPECT_NE(player, 0);
    // Deleting returns 1 for a live player and 0 for the handle 0.
    EXPECT_EQ(qlmspDelete(player), player ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Spellings, MovieSoundFileTest, ::testing::ValuesIn(kSoundCases));

// ---- Path limits

// Makes folders under root so that folder + "/" + name is exactly `bytes` bytes long, from
// names of `character` (Japanese: 3 bytes in UTF-8) padded with ASCII; "" when that cannot be.
std::string folderForPathOf(const std::string& root, const std::string& name, size_t bytes, const char* character)
{
    // Worked example with a 20-byte root, "rec.qlvideo" and 397 bytes. The first pass has fixed 33
    // and left 364, which is more than 240, so it makes an 80-character, 240-byte folder. The
    // second pass has fixed 274 and left 123, so 41 characters end the path at exactly 397 bytes.
    const size_t width = std::strlen(character);
    constexpr size_t kMostPerName = 80; // keeps every folder name under the 255-byte limit
    std::string folder = root;
    for (;;) {
        // One separator precedes the new folder and one precedes the name. fixed >= bytes means
        // that no folder of at least one byte would fit.
        const size_t fixed = folder.size() + 2 + name.size(); // two separators and the name
        if (fixed >= bytes)
            return {};
        const size_t left = bytes - fixed;
        // The last folder takes the whole remainder; every earlier one is a full 80 characters.
        const bool last = left <= kMostPerName * width;
        const size_t count = last ? left / width : kMostPerName;
        std::string component;
        for (size_t i = 0; i < count; ++i)
            component += character;
        if (last)
            component.append(left - count * width, 'a');
        folder += "/" + component;
        // Each level is created before the next one is appended, so the final folder exists for
        // the files written into it.
        std::filesystem::create_directory(folder);
        if (last)
            return folder;
    }
}

class MoviePathTest : public ::testing::Test {
protected:
    // The library is initialized before each test and uninitialized after it, so the opens in
    // every test happen between those two calls.
    void SetUp() override { movietest::exportOf<int32_t (*)()>("qlmInitialize")(); }
    void TearDown() override { movietest::exportOf<int32_t (*)()>("qlmUninitialize")(); }

    static bool writeQlVideo(const std::string& path)
    {
        movietest::Recording r;
        r.capacity = 3;
        r.after = 3;
        return movietest::writeRecording(path, r);
    }
    // base has no extension; the set's movie is then base + ".mv", as the tests open folder +
    // "/m.mv".
    static bool writeMv(const std::string& base)
    {
        qltest::MvSet set;
        set.frames = 2;
        return qltest::writeMvSet(base, set);
    }

    TempDir m_dir;
};

TEST_F(MoviePathTest, LongJapanesePathOpensButItsNameDoesNotFitTheByteBuffer)
{
    // The path is 397 bytes in UTF-8. Each such character is one UTF-16 unit, so it is under 260
    // UTF-16 units, yet too long for a 260-byte buffer.
    const std::string folder = folderForPathOf(m_dir.path(), "rec.qlvideo", 397, "長");
    ASSERT_FALSE(folder.empty()) << "temp folder path too long for this test";
    const std::string qlvideo = folder + "/rec.qlvideo";
    ASSERT_EQ(qlvideo.size(), 397u);
    ASSERT_LT(ql::utf8ToUtf16(qlvideo).size(), 260u);
    ASSERT_TRUE(writeQlVideo(qlvideo));
    ASSERT_TRUE(writeMv(folder + "/m"));

    for (const std::string& path : {qlvideo, folder + "/m.mv"}) {
        // The last 12 characters tell the two paths apart in failure messages.
        SCOPED_TRACE(path.substr(path.size() - 12));
        const int32_t movie = qlmMovieFromFile2(path.c_str());
        ASSERT_NE(movie, 0) << "opens where the other kinds open";
        EXPECT_EQ(qlmSeek2(movie, 1), 1);
        char name[260];
        std::memset(name, 'x', sizeof name);
        // The 260-byte buffer cannot hold 397 bytes plus a terminator, so the call fails with
        // ERROR_INSUFFICIENT_BUFFER and writes an empty string.
        EXPECT_EQ(qlmGetFilename2Ex(movie, name), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_STREQ(name, "") << "never a cut path";
        qlmRelease2(movie);

        IqlMovie2* created = nullptr;
        // The UTF-16 creation function must accept the same path, and the movie it makes is
        // released right away.
        ASSERT_EQ(QLMCreateMovieFromFile2(ql::utf8ToUtf16(path).c_str(), &created), S_OK);
        created->Release();
    }
}

TEST_F(MoviePathTest, SizedFilenameQueryAnswersTheWholeLongPathOrTheSizeItNeeds)
{
    const std::string folder = folderForPathOf(m_dir.path(), "rec.qlvideo", 397, "長");
    ASSERT_FALSE(folder.empty()) << "temp folder path too long for this test";
    const std::string path = folder + "/rec.qlvideo";
    ASSERT_TRUE(writeQlVideo(path));
    const int32_t movie = qlmMovieFromFile2(path.c_str());
    ASSERT_NE(movie, 0);
    // The 397 path bytes plus the terminator, 398.
    const int32_t whole = static_cast<int32_t>(path.size() + 1);

    int32_t needed = -1;
    // A null buffer of size 0 is a size query: it fails with ERROR_INSUFFICIENT_BUFFER and reports
    // the size needed.
    EXPECT_EQ(qlmGetFilenameSized2Ex(movie, nullptr, 0, &needed), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, whole) << "a size query";

    // One byte short: still refused and needed still reported, while the buffer's first byte is
    // set to 0.
    std::vector<char> small(static_cast<size_t>(whole - 1), 'x');
    needed = -1;
    EXPECT_EQ(qlmGetFilenameSized2Ex(movie, small.data(), whole - 1, &needed),
              HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, whole);
    EXPECT_EQ(small[0], 0) << "never a cut path";

    std::vector<char> exact(static_cast<size_t>(whole), 'x');
    // needed may be null when the buffer is large enough.
    EXPECT_EQ(qlmGetFilenameSized2Ex(movie, exact.data(), whole, nullptr), S_OK);
    EXPECT_EQ(std::string(exact.data()), path);
    qlmRelease2(movie);

    needed = -1;
    // An invalid handle gives E_HANDLE and sets needed to 0.
    EXPECT_EQ(qlmGetFilenameSized2Ex(0, exact.data(), whole, &needed), E_HANDLE);
    EXPECT_EQ(needed, 0);
    // A null buffer with a nonzero size gives E_INVALIDARG even for handle 0, so that argument
    // check comes before the handle check.
    EXPECT_EQ(qlmGetFilenameSized2Ex(0, nullptr, 5, nullptr), E_INVALIDARG);
}

TEST_F(MoviePathTest, PathThatCannotBeStoredWholeIsRefusedAtOpen)
{
    // name is the file opened and units its path length. The folder character is ASCII, so bytes
    // and UTF-16 units are equal.
    struct Case {
        const char* name;
        size_t units;
        bool opens;
    } cases[] = {
        {"rec.qlvideo", 259, true},
        {"rec.qlvideo", 260, false},
        // The pictures' names are 6 units longer than the ".mv" path.
        {"m.mv", 253, true},
        {"m.mv", 254, false},
    };
    // Each case builds its folder chain under its own scratch folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.units));
        TempDir dir;
        const std::string folder = folderForPathOf(dir.path(), c.name, c.units, "d");
        ASSERT_FALSE(folder.empty());
        const std::string path = folder + "/" + c.name;
        ASSERT_EQ(path.size(), c.units);
        // Cases named "rec..." get a ".qlvideo" recording; the others get an MV set whose base is
        // folder + "/m".
        if (c.name[0] == 'r')
            ASSERT_TRUE(writeQlVideo(path));
        else
            ASSERT_TRUE(writeMv(folder + "/m"));
        const int32_t movie = qlmMovieFromFile2(path.c_str());
        // qlvideo paths of 259 units open and those of 260 do not. MV paths of 253 open and those
        // of 254 do not, since their pictures' names would then reach 260.
        EXPECT_EQ(movie != 0, c.opens);
        if (movie) {
            char name[260];
            EXPECT_EQ(qlmGetFilename2Ex(movie, name), S_OK);
            // Every path that opens comes back whole from the 260-byte query.
            EXPECT_EQ(name, path) << "handed out whole";
            qlmRelease2(movie);
        }
    }
}

// ---- One MV movie, many threads

struct MvDeleter {
    // The movie is reference counted, so the owning pointer drops its reference through
    // IqlMovie2's Release instead of deleting it.
    void operator()(cMVMovie* m) const { static_cast<IqlMovie2*>(m)->Release(); }
};

// Copies the current frame of buffer 0. Its size is |height| × width × 4 bytes, because height may
// be negative. The empty result on failure matches no expected frame, so it is counted as wrong or
// torn.
std::vector<uint8_t> currentPixels(cMVMovie& movie)
{
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    if (!movie.GetDibPtr(0, &header, &bits))
        return {};
    return {bits, bits + size_t(std::abs(header->biHeight)) * size_t(header->biWidth) * 4};
}

TEST(MvMovieThreads, EightThreadsSeekingOneMovieSeeWholeFrames)
{
    TempDir dir;
    qltest::MvSet set;
    set.frames = 12;
    set.picture.width = 64;
    set.picture.height = 48;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("t"), set));
    std::vector<std::vector<uint8_t>> expected;
    for (int n = 0; n < set.frames; ++n)
        expected.push_back(qltest::mvExpectedBgra(set.picture, n));
    // Only neighbouring frames are checked for a difference.
    for (int n = 1; n < set.frames; ++n)
        ASSERT_NE(expected[size_t(n)], expected[size_t(n - 1)]) << "frames must differ to be told apart";
    // Open takes the ".mv" path that writeMvSet produced for base "t".
    std::unique_ptr<cMVMovie, MvDeleter> movie(new cMVMovie);
    ASSERT_TRUE(movie->Open(dir.file("t.mv").c_str()));

    // Half the threads hold the buffer around their seek and must see their own frame; the others
    // seek, then lock and must see some whole frame.
    std::atomic<int> wrongFrame{0}, tornFrame{0}, failedSeek{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                // Spreads the frames over threads and iterations: t 1 and i 2 give (5 + 14) % 12 =
                // 7.
                const int n = (t * 5 + i * 7) % set.frames;
                // Even threads hold buffer 0 across both the seek and the read, so no other
                // thread's seek may change the frame in between; they must see exactly frame n.
                if (t % 2 == 0) {
                    movie->LockBuffer(0);
                    failedSeek += !movie->Seek(n);
                    wrongFrame += currentPixels(*movie) != expected[size_t(n)];
                    movie->UnlockBuffer(0);
                } else {
                    // Odd threads seek without the lock, so another thread may move the frame
                    // before they lock. Any whole frame is accepted, but never a mix.
                    failedSeek += !movie->Seek(n);
                    movie->LockBuffer(0);
                    const std::vector<uint8_t> seen = currentPixels(*movie);
                    movie->UnlockBuffer(0);
                    tornFrame += std::find(expected.begin(), expected.end(), seen) == expected.end();
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // All three counters must be 0 after 8 × 150 = 1200 seeks.
    EXPECT_EQ(failedSeek, 0);
    EXPECT_EQ(wrongFrame, 0);
    EXPECT_EQ(tornFrame, 0);
}

} // namespace
