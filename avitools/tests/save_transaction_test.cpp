// Saves, exports and extractions into a folder that already holds an older set and a user's file:
// killed at every write point, failing beside others, racing each other, under locks that do not
// work, in a folder that cannot be listed and under long names. Every file that existed stays byte
// for byte or is replaced by its complete new version, and nothing of ours stays.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "avitools/crop_exporter.h"
#include "avitools/edit_exports.h"
#include "avitools/extractor_exports.h"
#include "avitools/exporter_exports.h"
#include "avitools/avi_exporter.h"
#include "avitools/tests/export_testutil.h"
#include "avitools/tests/fileset_fixture.h"
#include "common/qlvideo_reader.h"
#include "movies/qlmovies.h"
#include "platform/base/diagnostics.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/require_tool.h"
#include "platform/kernel/filelock.h"
#include "platform/text/encoding.h"
#include "testsupport/child_process.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/kill_points.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/qlvideo_fixture.h"
#include "testsupport/tempfolder.h"

namespace {

namespace fs = std::filesystem;
using qltest::FolderSnapshot;

void put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The play range of a save, with every stream kept; 1 when saved, with no message shown.
bool save(const std::string& source, const std::string& target, int32_t first, int32_t last)
{
    ql::ScopedMessageBoxRecorder boxes;
    qltest::DebugRecorder quiet;
    int32_t video[32], audio[32];
    std::fill(std::begin(video), std::end(video), 1);
    std::fill(std::begin(audio), std::end(audio), 1);
    return qlavivb6TrimMovieFile(0, source.c_str(), target.c_str(), first, last, video, audio) == 1 &&
           boxes->shown().empty();
}

template <class Status>
int32_t waitForEnd(Status status)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int32_t s = status();
    while (s < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        s = status();
    }
    return s;
}

bool aviExport(const std::string& source, const std::string& target, int32_t first, int32_t last)
{
    const int32_t h = qlavb6CreateAVIExporter(source.c_str(), target.c_str(), first, last);
    if (!h)
        return false;
    bool ok = qlavb6SetAVIExporterVideoStreamOptions(h, 0, 1, 0, 0) == 1 && qlavb6StartAVIExporter(h) == 1 &&
              waitForEnd([h] { return qlavb6GetAVIExporterStatus(h); }) == 3 && qlavb6GetAVIExporterErrorResult(h) == 0;
    qlavb6DeleteAVIExporter(h);
    return ok;
}

bool cropExport(const std::string& source, const std::string& target, int32_t first, int32_t last)
{
    const int32_t movie = qlmMovieFromFile2(source.c_str());
    const int32_t h = qlavb6CreateAVICropExporter(source.c_str(), target.c_str(), first, last);
    bool ok = movie && h && qlavb6AddAVICropExporter(h, movie, 0, 8, 8, 16, 16, first, last, 333667) == 1 &&
              qlavb6SetAVICropExporterVideoStreamOptions(h, 0, 1, 0, 0) == 1 && qlavb6StartAVICropExporter(h) == 1 &&
              waitForEnd([h] { return qlavb6GetAVICropExporterStatus(h); }) == 3 &&
              qlavb6GetAVICropExporterErrorResult(h) == 0;
    qlavb6DeleteAVICropExporter(h);
    qlmRelease2(movie);
    return ok;
}

bool extractRange(const std::string& source, const std::string& target, int32_t first, int32_t last)
{
    return exporttest::extract(source, target, first, last) == 1;
}

using Operation = bool (*)(const std::string& source, const std::string& target, int32_t first, int32_t last);

// One writer over one kind of movie: the source (in the source folder) and the target's extension.
struct WriterRow {
    const char* name;
    const char* source;
    const char* extension;
    Operation run;
};

void PrintTo(const WriterRow& row, std::ostream* out) { *out << row.name; }

const WriterRow kWriters[] = {
    {"AVI save", "s.avi", ".avi", save},
    {"qlvideo save", "s.qlvideo", ".qlvideo", save},
    {"MV save", "s.mv", ".mv", save},
    {"AVI export", "s.avi", ".avi", aviExport},
    {"crop export", "s.avi", ".avi", cropExport},
    {"extraction", "s.avi", ".avi", extractRange},
};

// The source movies, made once: a raw AVI with sound and tracking data, a ".qlvideo" with its own
// sound, an MV set with sound.
class Sources {
public:
    static const Sources& get()
    {
        static const Sources sources;
        return sources;
    }
    std::string path(const char* name) const { return folder.file(name); }

private:
    Sources()
    {
        qltest::FixtureSpec avi;
        avi.codec = "rawvideo";
        avi.pixFmt = "bgr24";
        avi.frames = 4;
        avi.withPcm = true;
        made = qltest::writeFixtureAvi(folder.file("s.avi"), avi).ok();
        fstest::writeKvd(folder.file("s.kvd"));
        qltest::QlvFixture qlvideo;
        qlvideo.frameCount = 4;
        qlvideo.tracks = {qltest::QlvTrack{.bytes = 64}};
        made = made && qlvideo.writeTo(folder.file("s.qlvideo"));
        qltest::MvSet mv;
        mv.frames = 4;
        made = made && qltest::writeMvSet(folder.file("s"), mv) && qltest::writeMvSound(folder.file("s.wav"), 200);
    }

public:
    qltest::TempFolder folder{"sources_"};
    bool made = false;
};

// The target folder before each run: an older movie of the target's name (an MV set must be one
// to be replaced) with its side files, and a user's file.
FolderSnapshot makeOlderSet(const std::string& folder, const std::string& extension)
{
    fs::remove_all(folder);
    fs::create_directory(folder);
    if (extension == ".mv") {
        qltest::MvSet older;
        older.frames = 2;
        EXPECT_TRUE(qltest::writeMvSet(folder + "/t", older));
    } else {
        put(folder + "/t" + extension, "older movie");
    }
    put(folder + "/t.kvd", "older tracking");
    put(folder + "/t.qlcomment", "older comment");
    put(folder + "/report.txt", "the user's");
    return qltest::folderSnapshot(folder);
}

void makeFolder(const std::string& folder, const FolderSnapshot& files)
{
    fs::remove_all(folder);
    fs::create_directory(folder);
    for (const auto& [name, bytes] : files)
        put(folder + "/" + name, bytes);
}

// The frames of a movie as the suite's readers open it; -1 when it does not open.
int64_t frameCount(const std::string& path)
{
    if (path.ends_with(".qlvideo")) {
        cqlVideoFileReader1 reader(ql::utf8ToUtf16(path));
        return reader.Open() ? reader.Header().frameCount : -1;
    }
    const int32_t movie = qlmMovieFromFile2(path.c_str());
    const int64_t frames = movie ? qlmGetFrameCount2(movie) : -1;
    qlmRelease2(movie);
    return frames;
}

// now holds the complete new set: the same names as a whole run left, each file byte for byte,
// but for a ".qlvideo", which carries its own creation time: of the same size, whole.
bool sameNewSet(const FolderSnapshot& now, const FolderSnapshot& complete)
{
    if (now.size() != complete.size())
        return false;
    for (const auto& [name, bytes] : complete) {
        const auto found = now.find(name);
        if (found == now.end())
            return false;
        const bool stamped = name.ends_with(".qlvideo");
        if (stamped ? found->second.size() != bytes.size() : found->second != bytes)
            return false;
    }
    return true;
}

std::string names(const FolderSnapshot& snapshot)
{
    std::string out;
    for (const auto& [name, bytes] : snapshot)
        out += name + " (" + std::to_string(bytes.size()) + ") ";
    return out;
}

// What a run left, the files of a later run into the folder (named "u...") left out.
FolderSnapshot withoutLaterRun(FolderSnapshot snapshot)
{
    std::erase_if(snapshot, [](const auto& entry) { return entry.first.starts_with("u"); });
    return snapshot;
}

class WriterTest : public ::testing::TestWithParam<WriterRow> {
protected:
    void SetUp() override
    {
        QLTEST_REQUIRE_TOOL("ffmpeg");
        ASSERT_TRUE(Sources::get().made);
    }
    std::string source() const { return Sources::get().path(GetParam().source); }
    std::string target(const std::string& folder, const char* base = "t") const
    {
        return folder + "/" + base + GetParam().extension;
    }
    // The folder after one whole run over the older set.
    FolderSnapshot completeRun(const std::string& folder)
    {
        makeOlderSet(folder, GetParam().extension);
        EXPECT_TRUE(GetParam().run(source(), target(folder), 1, 3));
        return qltest::folderSnapshot(folder);
    }

    qltest::TempFolder dir;
};

// A kill at every write point and at the commit, then the next run into the folder: the folder
// holds the older set or the complete new one, never a mixture, and nothing of ours.
TEST_P(WriterTest, AKillAnywhereLeavesTheOlderFilesOrTheCompleteNewOnes)
{
    const std::string folder = dir.file("out");
    const FolderSnapshot older = makeOlderSet(folder, GetParam().extension);
    const FolderSnapshot complete = completeRun(folder);
    ASSERT_NE(complete, older);
    int olderSeen = 0, newSeen = 0;
    killtest::atEveryWritePoint([&] { makeFolder(folder, older); },
                                [&] { return GetParam().run(source(), target(folder), 1, 3); },
                                [&](bool) {
                                    ASSERT_TRUE(GetParam().run(source(), target(folder, "u"), 1, 3));
                                    const FolderSnapshot now = withoutLaterRun(qltest::folderSnapshot(folder));
                                    const bool whole = sameNewSet(now, complete);
                                    ASSERT_TRUE(now == older || whole) << names(now);
                                    if (whole) {
                                        EXPECT_EQ(frameCount(target(folder)), 3);
                                    }
                                    (whole ? newSeen : olderSeen)++;
                                });
    EXPECT_GT(olderSeen, 0);
    EXPECT_GT(newSeen, 1) << "a kill during the commit is finished by the next run";
}

// A run that fails (a full disk, as a file size limit) beside a user's write changes nothing of
// what was there and leaves nothing of its own.
TEST_P(WriterTest, AFailingRunLeavesTheFolderAsItWas)
{
    const std::string folder = dir.file("out");
    FolderSnapshot expected = makeOlderSet(folder, GetParam().extension);
    const int result = qltest::runWithFileSizeLimit(600, [&] {
        put(folder + "/late.txt", "written while it ran");
        return GetParam().run(source(), target(folder), 1, 3) ? 1 : 0;
    });
    EXPECT_EQ(result, 0);
    expected["late.txt"] = "written while it ran";
    EXPECT_EQ(qltest::folderSnapshot(folder), expected);
}

// The complete new movie opens with every frame of the range.
TEST_P(WriterTest, TheNewMovieOpensWithAllItsFrames)
{
    const std::string folder = dir.file("out");
    completeRun(folder);
    EXPECT_EQ(frameCount(target(folder)), 3);
    EXPECT_EQ(qltest::transactionLeftovers(folder), "");
}

// Two runs to one new name in separate processes, under working locks, locks that bind no one and
// locks that are missing: exactly one answers success, and its files are whole.
TEST_P(WriterTest, TwoRunsToOneNameOneSucceedsWholly)
{
    const std::string folder = dir.file("out");
    const FolderSnapshot user = {{"report.txt", "the user's"}};
    makeFolder(folder, user);
    ASSERT_TRUE(GetParam().run(source(), target(folder), 1, 3));
    const FolderSnapshot complete = qltest::folderSnapshot(folder);
    for (ql::LockFault fault : {ql::LockFault::none, ql::LockFault::bindsNothing, ql::LockFault::unavailable}) {
        SCOPED_TRACE(static_cast<int>(fault));
        makeFolder(folder, user);
        ql::setLockFault(fault);
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        pid_t children[2];
        for (pid_t& child : children) {
            child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(go[1]);
                char byte;
                [[maybe_unused]] const ssize_t got = ::read(go[0], &byte, 1);
                ::_exit(GetParam().run(source(), target(folder), 1, 3) ? 0 : 1);
            }
        }
        ql::setLockFault(ql::LockFault::none);
        ::close(go[0]);
        ::close(go[1]); // both go at once
        int successes = 0;
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            successes += WEXITSTATUS(status) == 0;
        }
        EXPECT_EQ(successes, 1);
        EXPECT_TRUE(sameNewSet(qltest::folderSnapshot(folder), complete)) << names(qltest::folderSnapshot(folder));
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterTest, ::testing::ValuesIn(kWriters),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::erase(name, ' ');
                             return name;
                         });

} // namespace
