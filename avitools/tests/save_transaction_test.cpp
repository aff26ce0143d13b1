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
#include "testsupport/fat_image.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/fuse_mount.h"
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

bool aviExport(const std::string& source, const std::string& target, int32_t first = 1, int32_t last = 3)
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
    // Exporters replace an existing target by design: of two that overlap only in part, the later
    // one may take the earlier one's finished file as the file it replaces.
    bool overwrites;
};

void PrintTo(const WriterRow& row, std::ostream* out) { *out << row.name; }

const WriterRow kWriters[] = {
    {"AVI save", "s.avi", ".avi", save, false},
    {"qlvideo save", "s.qlvideo", ".qlvideo", save, false},
    {"MV save", "s.mv", ".mv", save, false},
    {"AVI export", "s.avi", ".avi", aviExport, true},
    {"crop export", "s.avi", ".avi", cropExport, true},
    {"extraction", "s.avi", ".avi", extractRange, true},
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

// A child stops once at the first write point where `when` holds: it tells the parent (ready)
// and waits for it (go).
struct Barrier {
    int ready = -1, go = -1;
    std::string where; // what when looks at
    bool (*when)(const std::string& where) = nullptr;
};
Barrier g_barrier;

void stopAtBarrier()
{
    if (g_barrier.ready < 0 || (g_barrier.when && !g_barrier.when(g_barrier.where)))
        return;
    char byte = 1;
    [[maybe_unused]] const ssize_t put = ::write(g_barrier.ready, &byte, 1);
    [[maybe_unused]] const ssize_t got = ::read(g_barrier.go, &byte, 1);
    g_barrier.ready = -1;
}

// This process writes a file of its staging folder in folder: the writer looked at the target
// and recorded what it replaces before it writes the new files.
bool writingStagedFile(const std::string& folder)
{
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code unread;
        const fs::path file = fs::read_symlink(fd.path(), unread);
        if (!unread && file.parent_path().parent_path() == folder &&
            file.parent_path().filename().string().starts_with(".qlsave-") &&
            !file.filename().string().starts_with(".qlsave-"))
            return true;
    }
    return false;
}

bool inPlace(const std::string& path) { return fs::exists(path); }

FolderSnapshot withoutStaging(FolderSnapshot snapshot)
{
    std::erase_if(snapshot, [](const auto& entry) { return entry.first.starts_with(".qlsave-"); });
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
    // The folder after one whole run beside the user's file alone.
    FolderSnapshot completeRunBesideUsersFile(const std::string& folder)
    {
        makeFolder(folder, kUsersFile);
        EXPECT_TRUE(GetParam().run(source(), target(folder), 1, 3));
        return qltest::folderSnapshot(folder);
    }
    static inline const FolderSnapshot kUsersFile = {{"report.txt", "the user's"}};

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
    const FolderSnapshot complete = completeRunBesideUsersFile(folder);
    for (ql::LockFault fault : {ql::LockFault::none, ql::LockFault::bindsNothing, ql::LockFault::unavailable}) {
        SCOPED_TRACE(static_cast<int>(fault));
        makeFolder(folder, kUsersFile);
        ql::setLockFault(fault);
        // Both pass their checks (the name is free) before either commits: each waits at its
        // first write of a staged file until both have reached it. An earlier write point (the
        // probe of the folder) comes before the look at the target: a child held up there past
        // the other's whole run would rightly replace its finished set.
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        pid_t children[2];
        for (pid_t& child : children) {
            child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(go[1]);
                g_barrier = {ready[1], go[0], fs::canonical(folder).string(), writingStagedFile};
                ql::setWritePointHook(stopAtBarrier);
                ::_exit(GetParam().run(source(), target(folder), 1, 3) ? 0 : 1);
            }
        }
        ql::setLockFault(ql::LockFault::none);
        char bytes[2];
        EXPECT_EQ(::read(ready[0], bytes, 1) + ::read(ready[0], bytes + 1, 1), 2);
        for (int fd : {ready[0], ready[1], go[0], go[1]})
            ::close(fd); // both go on
        int successes = 0;
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            successes += WEXITSTATUS(status) == 0;
        }
        if (GetParam().overwrites)
            EXPECT_GE(successes, 1);
        else
            EXPECT_EQ(successes, 1);
        EXPECT_TRUE(sameNewSet(qltest::folderSnapshot(folder), complete)) << names(qltest::folderSnapshot(folder));
    }
}

// Locks that bind nothing: one run is stopped in its commit once the target's file is moved in,
// and a second run to the name looks at the target then (finding that set, whole or half, to
// replace) and goes through to its end before the first goes on. The folder ends with one whole
// set: a run's failure takes nothing of the other's. Only a set whole when the second looked may
// be replaced by it with both answering success.
TEST_P(WriterTest, ARunFindingAnotherRunsHalfMovedInSetLeavesOneWholeSet)
{
    const std::string folder = dir.file("out");
    const FolderSnapshot complete = completeRunBesideUsersFile(folder);
    for (ql::LockFault fault : {ql::LockFault::bindsNothing, ql::LockFault::unavailable}) {
        SCOPED_TRACE(static_cast<int>(fault));
        makeFolder(folder, kUsersFile);
        ql::setLockFault(fault);
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t first = ::fork();
        ASSERT_GE(first, 0);
        if (first == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            g_barrier = {ready[1], go[0], target(folder), inPlace};
            ql::setWritePointHook(stopAtBarrier);
            ::_exit(GetParam().run(source(), target(folder), 1, 3) ? 0 : 1);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char byte = 0;
        const bool stopped = ::read(ready[0], &byte, 1) == 1;
        const bool wholeWhenLooked = sameNewSet(withoutStaging(qltest::folderSnapshot(folder)), complete);
        const int second = stopped ? qltest::runInChild([&] { return GetParam().run(source(), target(folder), 1, 3) ? 0 : 1; })
                                   : -1;
        ql::setLockFault(ql::LockFault::none);
        ::close(ready[0]);
        ::close(go[1]); // the first goes on
        int status = 0;
        ASSERT_EQ(::waitpid(first, &status, 0), first);
        ASSERT_TRUE(stopped) << "the first run moved nothing in";
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_GE(second, 0);
        const int successes = (WEXITSTATUS(status) == 0) + (second == 0);
        if (GetParam().overwrites || wholeWhenLooked)
            EXPECT_GE(successes, 1);
        else
            EXPECT_EQ(successes, 1);
        EXPECT_TRUE(sameNewSet(qltest::folderSnapshot(folder), complete)) << names(qltest::folderSnapshot(folder));
    }
}

// A share that refuses to rename or remove a file open anywhere and has no hard links (a user-space
// SMB client): every writer closes what it wrote before it is moved in, and leaves nothing of ours.
TEST_P(WriterTest, ARunOntoAShareThatKeepsOpenFilesWorks)
{
    qltest::ShareBehaviour smb;
    smb.busyOpen = true;
    smb.noLinks = true;
    qltest::FuseMount share(smb);
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    const std::string folder = share.file("out");
    makeOlderSet(folder, GetParam().extension);
    ASSERT_TRUE(GetParam().run(source(), target(folder), 1, 3));
    EXPECT_EQ(frameCount(target(folder)), 3);
    EXPECT_EQ(qltest::transactionLeftovers(folder), "");
    EXPECT_EQ(qltest::fileBytes(folder + "/report.txt"), "the user's");
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterTest, ::testing::ValuesIn(kWriters),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::erase(name, ' ');
                             return name;
                         });

} // namespace

namespace {

// The message a refused or failed save showed (0: none) and its result.
struct Answer {
    int32_t result = -1;
    int message = 0;
    friend bool operator==(const Answer&, const Answer&) = default;
};

Answer saveShowing(const std::string& source, const std::string& target)
{
    ql::ScopedMessageBoxRecorder boxes;
    qltest::DebugRecorder quiet;
    int32_t video[32], audio[32];
    std::fill(std::begin(video), std::end(video), 1);
    std::fill(std::begin(audio), std::end(audio), 1);
    Answer answer;
    answer.result = qlavivb6TrimMovieFile(0, source.c_str(), target.c_str(), 1, 3, video, audio);
    if (!boxes->shown().empty())
        answer.message = fstest::stringIdOf(boxes->shown().front().text);
    return answer;
}

class SaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLTEST_REQUIRE_TOOL("ffmpeg");
        ASSERT_TRUE(Sources::get().made);
    }
    std::string source(const char* name) const { return Sources::get().path(name); }
    qltest::TempFolder dir{qltest::TempFolder::Reach::everyone};
};

// Refused saves change nothing in the target folder: not the older target, not another movie's
// spectrum files, not a layout.
struct RefusalRow {
    const char* name;
    const char* source;
    const char* target;
    std::vector<std::pair<std::string, std::string>> files;
    int message;
};

TEST_F(SaveTest, RefusedSavesLeaveTheFolderByteForByte)
{
    const std::vector<RefusalRow> rows = {
        {"onto its source", "s.avi", "s.avi", {}, 102},
        {"a folder with a layout", "s.avi", "t.avi",
         {{"t.avi", "older"}, {"view.mtvl", fstest::layoutText("a.avi")}, {"DU920P_SYNC", "their sync"}, {"a.fits", "fits"}},
         202},
        {"a clashing picture set", "s.mv", "clip.mv",
         {{"clip.mv", "older"}, {"clip2.mv", "another set"}, {"DU920P.QLSPE", "index"}, {"DU920P_SYNC", "their sync"}},
         204},
    };
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string folder = row.files.empty() ? Sources::get().folder.path() : dir.file("out");
        if (!row.files.empty()) {
            makeFolder(folder, {});
            for (const auto& [name, bytes] : row.files)
                put(folder + "/" + name, bytes);
        }
        const FolderSnapshot before = qltest::folderSnapshot(folder);
        const std::string from = row.files.empty() ? source(row.source) : source(row.source);
        EXPECT_EQ(saveShowing(from, folder + "/" + row.target), (Answer{0, row.message}));
        EXPECT_EQ(qltest::folderSnapshot(folder), before);
    }
}

// Writable but not listable (mode 0333), as a user whom permissions stop: the save replaces the
// older set and leaves nothing of its own.
TEST_F(SaveTest, InAFolderThatCannotBeListed)
{
    const std::string folder = dir.file("out");
    makeOlderSet(folder, ".avi");
    for (const auto& entry : fs::directory_iterator(folder))
        ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0333), 0);
    const std::string from = dir.file("s.avi");
    fs::copy_file(source("s.avi"), from);
    fs::copy_file(source("s.kvd"), dir.file("s.kvd"));
    fs::permissions(from, fs::perms(0644));
    fs::permissions(dir.file("s.kvd"), fs::perms(0644));
    EXPECT_EQ(qltest::runUnprivileged([&] { return saveShowing(from, folder + "/t.avi") == Answer{1, 0} ? 0 : 1; }), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    std::set<std::string> names;
    for (const auto& [name, bytes] : qltest::folderSnapshot(folder))
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"report.txt", "t.avi", "t.kvd"}));
    EXPECT_EQ(frameCount(folder + "/t.avi"), 3);
}

// Long names: a 250-byte target name (82 Japanese characters, so the path stays within the suite's
// 259 characters) and a path of 100 Japanese characters save and export; a name the file system
// refuses is refused before any work.
TEST_F(SaveTest, LongNamesSaveAndExport)
{
    const std::string folder = dir.file("長");
    fs::create_directory(folder);
    auto repeated = [](size_t n) {
        std::string text;
        for (size_t i = 0; i < n; ++i)
            text += "動";
        return text;
    };
    const size_t folderCharacters = folder.size() - 2; // "長" is three bytes
    const std::string name250 = folder + "/" + repeated(82) + ".avi";
    const std::string path100 = folder + "/" + repeated(100 - folderCharacters - 1 - 4) + ".avi";
    for (const std::string& target : {name250, path100}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(saveShowing(source("s.avi"), target), (Answer{1, 0}));
        EXPECT_EQ(frameCount(target), 3);
        const std::string exported = target.substr(0, target.size() - 7) + "e.avi"; // one character less
        EXPECT_TRUE(aviExport(source("s.avi"), exported));
        EXPECT_EQ(frameCount(exported), 3);
    }
    EXPECT_EQ(fs::path(name250).filename().string().size(), 250u);
    EXPECT_EQ(qltest::transactionLeftovers(folder), "");
    const std::string tooLong = folder + "/" + repeated(85) + ".avi";
    EXPECT_EQ(saveShowing(source("s.avi"), tooLong), (Answer{0, 307})) << "refused before any work";
    EXPECT_FALSE(aviExport(source("s.avi"), tooLong));
    EXPECT_EQ(qltest::transactionLeftovers(folder), "");
}

// A camera card: FAT has no modes, hard links, unnamed files or locks. Saves and exports work, and
// a killed export leaves nothing once the next export has run.
TEST_F(SaveTest, OnAFatCard)
{
    qltest::FatImage card;
    QLTEST_REQUIRE_FAT_IMAGE(card);
    makeOlderSet(card.file("out"), ".avi");
    const std::string out = card.file("out");
    EXPECT_EQ(saveShowing(source("s.avi"), out + "/t.avi"), (Answer{1, 0}));
    EXPECT_EQ(exporttest::packets(out + "/t.avi", "v:0").size(), 3u);
    EXPECT_TRUE(fs::exists(out + "/t.kvd"));
    EXPECT_TRUE(aviExport(source("s.avi"), out + "/e.avi"));
    const int killed = qltest::runInChild([&] {
        ql::setWritePointHook([] {
            static int reached = 0;
            if (++reached == 5)
                ::raise(SIGKILL);
        });
        return aviExport(source("s.avi"), out + "/k.avi") ? 0 : 1;
    });
    EXPECT_EQ(killed, -1);
    EXPECT_TRUE(aviExport(source("s.avi"), out + "/next.avi"));
    EXPECT_EQ(qltest::transactionLeftovers(out), "");
    EXPECT_FALSE(fs::exists(out + "/k.avi"));
    EXPECT_EQ(exporttest::packets(out + "/next.avi", "v:0").size(), 3u);
}

} // namespace
