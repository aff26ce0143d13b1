// Allocation failures inside the exports: each export answers its refusal (0, or E_FAIL /
// E_OUTOFMEMORY for the HRESULT ones) and no exception leaves it. The value exports report the
// failure under their name; the HRESULT exports report nothing.
//
// Each allocation of a call fails in turn and alone, so the failure path itself may allocate; then
// a shortage lasts from each allocation on, where nothing the failure path does (destructors,
// reports) may need memory to end the call.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "movies/qlmovies.h"
#include "movies/qlmovies_audio.h"
#include "movies/tests/movie_test_util.h"
#include "testsupport/alloc_failure.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/qlvideo_fixture.h"
#include "testsupport/sound_driver.h"
#include "testsupport/tiff_writer.h"

namespace {

struct FailingCall {
    const char* name;
    // The names a report may carry (an export that runs another reports under that one's name).
    std::vector<std::string> reporters;
    bool mustReport;
    std::function<int64_t()> call;
    std::function<bool(int64_t)> answers; // what the call may answer when an allocation failed
    std::function<void(int64_t)> undo;    // frees what a successful call made
    std::string savesInto = {};           // where the call saves: no run may leave a transaction's entries
};

struct Outcome {
    int64_t answer = 0;
    bool threw = false;
};

void sweep(const FailingCall& c, ql::test::Refusal refusal)
{
    const bool lasting = refusal == ql::test::Refusal::ThisAndLater;
    SCOPED_TRACE(std::string(c.name) + (lasting ? ", lasting shortage" : ""));
    movietest::DebugRecorder recorder;
    size_t seen = 0;  // reports of the earlier runs
    uint64_t run = 0; // the free run, then the allocation failing in run - 1
    const auto call = [&] {
        Outcome out;
        try {
            out.answer = c.call();
        } catch (...) {
            out.threw = true;
        }
        return out;
    };
    const auto check = [&](const Outcome& out, bool refused) {
        const std::vector<std::string> all = recorder.lines();
        const std::vector<std::string> lines(all.begin() + std::ptrdiff_t(seen), all.end());
        seen = all.size();
        const uint64_t failing = run++ - 1;
        // One allocation failed and the failure path had memory again: only a commit cut short
        // is left for recovery to finish. A lasting shortage may leave any journal to it.
        if (!c.savesInto.empty()) {
            EXPECT_EQ(qltest::strayLeftovers(c.savesInto, refused, lasting), "") << "allocation " << failing;
        }
        if (!refused) {
            ASSERT_FALSE(out.threw) << "an exception left the export";
            c.undo(out.answer);
            return;
        }
        ASSERT_FALSE(out.threw) << "allocation " << failing << ": an exception left the export";
        EXPECT_TRUE(c.answers(out.answer)) << "allocation " << failing << " answered " << out.answer;
        if (c.reporters.empty()) {
            EXPECT_TRUE(lines.empty()) << "allocation " << failing << ": " << lines.front();
        } else if ((c.mustReport && !lasting) || !lines.empty()) {
            // In a lasting shortage the report cannot be made; it is left out, never half made.
            ASSERT_EQ(lines.size(), 1u) << "allocation " << failing;
            bool named = false;
            for (const std::string& reporter : c.reporters)
                named = named || lines[0] == reporter + " で例外が発生しました。";
            EXPECT_TRUE(named) << "allocation " << failing << ": " << lines[0];
        }
        if (out.answer > 0)
            c.undo(out.answer);
    };
    const uint64_t made = ql::test::failEachAllocation(call, check, 100000, refusal);
    EXPECT_GT(made, 0u) << "the call allocates";
}

// Each allocation fails alone, then a shortage lasts from each allocation on.
void failEachAllocation(const FailingCall& c)
{
    sweep(c, ql::test::Refusal::ThisOnly);
    sweep(c, ql::test::Refusal::ThisAndLater);
}

const auto kZero = [](int64_t answer) { return answer == 0; };
// Files are written by a transaction whose own steps may survive a failed allocation.
const auto kZeroOrOne = [](int64_t answer) { return answer == 0 || answer == 1; };
const auto kNothing = [](int64_t) {};
const auto kDeleteList = [](int64_t list) { qlresultDeleteInstance(int32_t(list)); };

class AllocationFailureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A movie with its comment decorator, and an empty list to merge from (a merge is the one
        // constructor export besides the comment search).
        qltest::TiffSpec desc;
        desc.description = "[Frame Rate]\nAverage=25\n";
        const std::string path = m_dir.file("rec.tif");
        ASSERT_TRUE(qltest::writeTiff(path, qltest::tiffBytes(desc)));
        m_movie = qlmMovieFromFile2(path.c_str());
        ASSERT_NE(m_movie, 0);
        ASSERT_EQ(qlmFindComments2Ex(m_movie, nullptr, &m_empty), S_OK);
        m_lists.push_back(m_empty);
    }
    void TearDown() override
    {
        for (int32_t list : m_lists)
            qlresultDeleteInstance(list);
        qlmRelease2(m_movie);
    }
    // A set of four pictures with its sound; empty when it could not be written.
    std::string writeSoundMovie()
    {
        qltest::MvSet set;
        set.frames = 4;
        if (!qltest::writeMvSet(m_dir.file("run"), set) || !qltest::writeMvSound(m_dir.file("run.wav"), 400))
            return {};
        return m_dir.file("run.mv");
    }
    int32_t listOf(std::initializer_list<int32_t> frames)
    {
        const int32_t list = qlresultMergeOr(m_empty, m_empty);
        for (int32_t f : frames)
            qlresultAdd(list, f);
        m_lists.push_back(list);
        return list;
    }

    movietest::TempDir m_dir;
    int32_t m_movie = 0;
    int32_t m_empty = 0;
    std::vector<int32_t> m_lists;
};

TEST_F(AllocationFailureTest, FrameListExports)
{
    const int32_t a = listOf({1, 3, 5, 7, 9});
    const int32_t b = listOf({3, 4, 9, 10});
    const FailingCall merges[] = {
        {"qlresultMergeOr", {"qlresultMergeOr"}, true, [&] { return qlresultMergeOr(a, b); }, kZero, kDeleteList},
        {"qlresultMergeAnd", {"qlresultMergeAnd"}, true, [&] { return qlresultMergeAnd(a, b); }, kZero, kDeleteList},
        {"qlresultMergeXor", {"qlresultMergeXor"}, true, [&] { return qlresultMergeXor(a, b); }, kZero, kDeleteList},
    };
    for (const FailingCall& c : merges)
        failEachAllocation(c);

    // Past the room reserved at creation an addition allocates.
    const int32_t full = listOf({});
    for (int32_t f = 0; f < 1000; ++f)
        ASSERT_EQ(qlresultAdd(full, f), 1);
    const std::string saved = m_dir.file("frames.txt");
    const std::string again = m_dir.file("again.txt");
    ASSERT_EQ(qlresultSave(a, saved.c_str()), 1);
    // Its one allocation is made only while the list is at its room: failing it alone is all there is.
    sweep({"qlresultAdd", {"qlresultAdd"}, true, [&] { return qlresultAdd(full, 5000); }, kZero,
           [&](int64_t) { qlresultRemove(full, 5000); }},
          ql::test::Refusal::ThisOnly);
    const FailingCall others[] = {
        {"qlresultLoad", {"qlresultLoad"}, false, [&] { return qlresultLoad(b, saved.c_str()); }, kZeroOrOne, kNothing},
        {"qlresultSave", {"qlresultSave"}, false, [&] { return qlresultSave(a, again.c_str()); }, kZeroOrOne,
         kNothing, m_dir.path()},
        {"qlmFindComments2Ex", {}, false,
         [&]() -> int64_t {
             int32_t list = -1;
             const HRESULT hr = qlmFindComments2Ex(m_movie, "x", &list);
             if (FAILED(hr) && list != 0)
                 return 1; // a failure must leave no list
             return SUCCEEDED(hr) ? list : hr;
         },
         [](int64_t answer) { return answer == E_FAIL || answer == E_OUTOFMEMORY; }, kDeleteList},
    };
    for (const FailingCall& c : others)
        failEachAllocation(c);
    EXPECT_EQ(qlresultGetCount(full), 1000) << "a failed addition adds nothing";
}

TEST_F(AllocationFailureTest, InformationAndCropExports)
{
    qltest::QlvFixture f;
    f.items = {qltest::QlvItem{.type = 1, .name = "TCRadix", .intValue = 25}};
    const std::string recording = m_dir.file("rec.qlvideo");
    ASSERT_TRUE(f.writeTo(recording));
    const FailingCall calls[] = {
        {"qlmGetAVIInfo", {"qlmGetAVIInfo"}, false,
         [&]() -> int64_t {
             double seconds = 0;
             char text[16];
             return qlmGetAVIInfo(recording.c_str(), &seconds, nullptr, nullptr, nullptr, text);
         },
         kZero, kNothing},
        {"qlmGetTimecodeInfo", {"qlmGetTimecodeInfo", "qlmGetAVIInfo"}, false,
         [&]() -> int64_t {
             int32_t radix = 0, interval = 0;
             char text[16];
             return qlmGetTimecodeInfo(recording.c_str(), &radix, &interval, text);
         },
         kZero, kNothing},
        {"qlmCreateVideoProcessingMovie2Ex", {"qlmCreateVideoProcessingMovie2Ex"}, false,
         [] { return qlmCreateVideoProcessingMovie2Ex(); }, kZero, [](int64_t crop) { qlmRelease2(int32_t(crop)); }},
        {"qlmInitializeVideoProcessingMovie2Ex",
         {"qlmCreateVideoProcessingMovie2Ex", "qlmInitializeVideoProcessingMovie2Ex", "qlmRelease2"}, false,
         [&]() -> int64_t {
             const int32_t crop = qlmCreateVideoProcessingMovie2Ex();
             const int32_t done = qlmInitializeVideoProcessingMovie2Ex(crop, m_movie, 0);
             qlmRelease2(crop);
             return done;
         },
         kZero, kNothing},
    };
    for (const FailingCall& c : calls)
        failEachAllocation(c);
}

// Opening a movie, its sound player and its waveform builds graphs, threads and file readers; a
// failure part way tears them down again while the exception is on its way out. Some shortages are
// met by another way (a second media type to try, a movie without its comments): the object then
// works, else the call answers 0.
TEST_F(AllocationFailureTest, OpeningExportsInAShortage)
{
    const qltest::ScopedSoundDriver silent("no-such-driver"); // the silent sink, whatever ran before
    const std::string mv = writeSoundMovie();
    ASSERT_FALSE(mv.empty());
    const std::string tiff = m_dir.file("rec.tif");
    const std::vector<std::string> movieReporters{"qlmMovieFromFile2", "qlmGetAVIInfo", "qlmGetTimecodeInfo"};
    const FailingCall calls[] = {
        {"qlmMovieFromFile2", movieReporters, false, [&] { return qlmMovieFromFile2(tiff.c_str()); },
         [](int64_t movie) { return movie == 0 || (qlmGetFrameCount2(int32_t(movie)) == 3 && qlmSeek2(int32_t(movie), 2)); },
         [](int64_t movie) { qlmRelease2(int32_t(movie)); }},
        {"qlmspFromFile", {"qlmspFromFile"}, false, [&] { return qlmspFromFile(mv.c_str()); },
         [](int64_t player) {
             double at = -1;
             return player == 0 || (qlmspSetCurrentPosition(int32_t(player), 0.2) && qlmspGetCurrentPosition(int32_t(player), &at) && at > 0.19);
         },
         [](int64_t player) { qlmspDelete(int32_t(player)); }},
        {"qlmaFromFile2", {"qlmaFromFile2"}, false, [&] { return qlmaFromFile2(mv.c_str()); },
         [](int64_t audio) { return audio == 0 || qlmaGetChannelCount2(int32_t(audio)) == 1; },
         [](int64_t audio) { qlmaDelete2(int32_t(audio)); }},
    };
    for (const FailingCall& c : calls)
        failEachAllocation(c);
}

// Used and then let go in one call: whatever failed on the way, the release still frees it (1),
// unless the opening failed already (0). A release that cannot run would leave it in the table.
TEST_F(AllocationFailureTest, ReleasingExportsInAShortage)
{
    const qltest::ScopedSoundDriver silent("no-such-driver"); // the silent sink, whatever ran before
    const std::string mv = writeSoundMovie();
    ASSERT_FALSE(mv.empty());
    const std::string tiff = m_dir.file("rec.tif");
    const auto releasedOrNotMade = [](int64_t answer) { return answer == 0 || answer == 1; };
    const std::vector<std::string> any{"qlmMovieFromFile2", "qlmGetAVIInfo", "qlmGetTimecodeInfo", "qlmSeek2",
                                       "qlmaFromFile2", "qlmaConstruct2", "qlmspFromFile", "qlmspPlay",
                                       "qlmspStop"};
    const FailingCall calls[] = {
        // Seeks from frame to frame step a parked graph; the release then stops it.
        {"qlmRelease2", any, false,
         [&]() -> int64_t {
             const int32_t movie = qlmMovieFromFile2(tiff.c_str());
             if (!movie)
                 return 0;
             qlmSeek2(movie, 1);
             qlmSeek2(movie, 2);
             return qlmRelease2(movie) ? 1 : -1;
         },
         releasedOrNotMade, kNothing},
        {"qlmaDelete2", any, false,
         [&]() -> int64_t {
             const int32_t audio = qlmaFromFile2(mv.c_str());
             if (!audio)
                 return 0;
             qlmaConstruct2(audio, 0, 300);
             return qlmaDelete2(audio) ? 1 : -1;
         },
         releasedOrNotMade, kNothing},
        {"qlmspDelete", any, false,
         [&]() -> int64_t {
             const int32_t player = qlmspFromFile(mv.c_str());
             if (!player)
                 return 0;
             qlmspPlay(player);
             qlmspStop(player);
             qlmspPlay(player);
             return qlmspDelete(player) ? 1 : -1;
         },
         releasedOrNotMade, kNothing},
    };
    for (const FailingCall& c : calls)
        failEachAllocation(c);
}

} // namespace
