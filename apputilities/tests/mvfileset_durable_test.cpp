// What is on disk when a save's journal says "committing": every staged file flushed (or a second
// name of an existing one), and a move's sources removed only once the target folder is flushed.
// Watched through the file layer's flush hook and write points, for the MV object's whole-set
// operations and the trim-copy of an MV set.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>

#include "apputilities/tests/apputil_testutil.h"
#include "avitools/edit_exports.h"
#include "platform/base/diagnostics.h"
#include "platform/kernel/files.h"
#include "testsupport/mv_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace ts = qltest;

// One call of the flush hook: what kind of flush it was and the device and inode it covered.
struct Flush {
    ql::FlushKind kind;
    ql::FileIdentity what;
};

// The flushes and commit-time states of one operation; one at a time (hooks are process-wide).
struct Probe {
    std::string folder;               // where the transaction commits
    std::vector<std::string> sources; // removed only after folder is flushed
    // In the order the hook reported them; indexes into this list mark before and after the
    // commit.
    std::vector<Flush> flushes;
    // Recursive, so a flush reported on the same thread while atWritePoint holds the lock cannot
    // deadlock.
    std::recursive_mutex lock;
    // Set at the first write point that finds a journal in the committing state, and never reset.
    bool committing = false;
    size_t committingAt = 0; // flushes before the journal said committing
    // Regular files counted in the save folder at the moment committing was first seen.
    size_t staged = 0;
    // Empty when the operation kept every rule.
    std::vector<std::string> faults;

    // The single probe that the process-wide hooks report to; the constructor sets it and the
    // destructor clears it, so two probes must never be alive at once.
    static Probe*& current()
    {
        static Probe* probe = nullptr;
        return probe;
    }

    // A failing stat leaves the zero-initialised struct, giving device 0 and inode 0, which no
    // folder flush is expected to match.
    ql::FileIdentity folderIdentity() const
    {
        struct stat st {};
        ::stat(folder.c_str(), &st);
        return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }

    // Looks only at the first end flushes: a flush of that very file by device and inode, or a
    // whole-file-system flush of its device, counts.
    bool flushedBefore(size_t end, const struct stat& st) const
    {
        return std::any_of(flushes.begin(), flushes.begin() + static_cast<std::ptrdiff_t>(end), [&](const Flush& f) {
            return (f.kind == ql::FlushKind::file && f.what.device == st.st_dev && f.what.inode == st.st_ino) ||
                   (f.kind == ql::FlushKind::fileSystem && f.what.device == st.st_dev);
        });
    }

    // The first write point after the journal says committing sees every staged file as the
    // renames will move it.
    void atWritePoint()
    {
        // Held for the whole scan so the flush hook cannot append to flushes while they are being
        // searched.
        const std::lock_guard held(lock);
        // The staging folders are scanned only until committing is seen; after that, only the
        // sources are checked.
        if (!committing) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (!name.starts_with(".qlsave-") || !entry.is_directory())
                    continue;
                const std::string journal = ts::readTextFile(entry.path().string() + "/.qlsave-journal");
                // Requiring a newline on both sides matches the state as a whole line, not as part
                // of another line.
                if (journal.find("\nstate committing\n") == std::string::npos)
                    continue;
                committing = true;
                // Flushes before this index must cover the staged files; only later ones count as
                // the target folder's flush.
                committingAt = flushes.size();
                for (const auto& file : fs::directory_iterator(entry.path())) {
                    const std::string staged = file.path().filename().string();
                    struct stat st {};
                    // lstat so a symbolic link is judged as itself; the journal and other .qlsave-
                    // entries are not staged data.
                    if (staged.starts_with(".qlsave-") || ::lstat(file.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                        continue;
                    ++this->staged;
                    // A file with more than one link is a second name of an existing file and need
                    // not be flushed; only single-link files must have been.
                    if (st.st_nlink == 1 && !flushedBefore(committingAt, st))
                        faults.push_back(staged + " not flushed before the journal said committing");
                }
            }
        }
        if (!committing)
            return;
        // The target folder must be flushed after the commit began before any source may
        // disappear.
        const ql::FileIdentity target = folderIdentity();
        const bool targetFlushed = std::any_of(flushes.begin() + static_cast<std::ptrdiff_t>(committingAt), flushes.end(),
                                               [&](const Flush& f) { return f.kind == ql::FlushKind::folder && f.what == target; });
        for (const std::string& source : sources) {
            if (!fs::exists(source) && !targetFlushed) {
                faults.push_back(source + " removed before the target folder was flushed");
                // Cleared so the same fault is not reported again at every later write point.
                sources.clear();
                break;
            }
        }
    }

    explicit Probe(std::string watched) : folder(std::move(watched))
    {
        current() = this;
        // The hook lambdas capture nothing and reach the probe only through current().
        ql::setFlushHook([](ql::FlushKind kind, const ql::FileIdentity& what) {
            const std::lock_guard held(current()->lock);
            current()->flushes.push_back({kind, what});
        });
        ql::setWritePointHook([] { current()->atWritePoint(); });
    }
    // The hooks are removed before current() is cleared, so no late hook call can find it null.
    ~Probe()
    {
        ql::setWritePointHook(nullptr);
        ql::setFlushHook(nullptr);
        current() = nullptr;
    }
};

bool ok(VARIANT_BOOL b)
{
    return b == VARIANT_TRUE;
}

constexpr int32_t kPictures = 20;
// A version-3 header for a set of kPictures pictures, shared by every row's source set.
const std::string kHeader = ts::mvVersion3Text(8, 4, kPictures, "0.6666666666666666", false, 0, 30, "00:00:01:05");

// A folder on another file system than the temp folder, for moves that must copy; empty when
// the machine has none that this user may write.
std::string otherFileSystemFolder(const std::string& than)
{
    // Returns empty unless /dev/shm exists, is on another device than `than`, and this user may
    // write it.
    struct stat here {}, there {};
    if (::stat(than.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        return {};
    char name[] = "/dev/shm/qlmove_XXXXXX";
    // mkdtemp fills in the XXXXXX in place and returns null on failure, which becomes an empty
    // answer.
    return ::mkdtemp(name) ? std::string(name) : std::string();
}

struct Row {
    const char* name;
    // Runs the operation from the set src/run.MV into dst; true on success. Fills the probe's
    // sources where the operation removes them.
    std::function<bool(const std::string& src, const std::string& dst, Probe& probe)> run;
    // The destination is a fresh folder under /dev/shm, so the move must copy and then remove its
    // sources.
    bool otherFileSystem = false;
    // The destination already holds an older "out" set of 30 pictures that the operation replaces.
    bool olderSet = false;
    bool inPlace = false; // the transaction runs in src
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Success needs both an S_OK result and an explicit true flag; the flag starts false.
bool mvOperation(const std::string& src, std::function<HRESULT(ql::_qlMVFile*, VARIANT_BOOL*)> call)
{
    ql::ComPtr<ql::_qlMVFile> mv = ql::newMVFile();
    if (apptest::open(mv.get(), src + "/run.MV") != S_OK)
        return false;
    VARIANT_BOOL result = VARIANT_FALSE;
    return call(mv.get(), &result) == S_OK && ok(result);
}

const Row kRows[] = {
    {"move to another file system",
     [](const std::string& src, const std::string& dst, Probe& probe) {
         // Every entry in src is listed, because the move takes the pictures, sound and header
         // alike.
         for (const auto& entry : fs::directory_iterator(src))
             probe.sources.push_back(entry.path().string());
         ql::Bstr target(dst + "/moved.MV");
         return mvOperation(src, [&](ql::_qlMVFile* mv, VARIANT_BOOL* r) { return mv->RenameMotionFiles(target.get(), r); });
     },
     true},
    {"copy over an older set",
     [](const std::string& src, const std::string& dst, Probe&) {
         ql::Bstr target(dst + "/out.MV");
         return mvOperation(src, [&](ql::_qlMVFile* mv, VARIANT_BOOL* r) { return mv->CopyAllMotionFiles(target.get(), r); });
     },
     false, true},
    {"copy of a range over an older set",
     [](const std::string& src, const std::string& dst, Probe&) {
         ql::Bstr target(dst + "/out.MV");
         return mvOperation(
             src, [&](ql::_qlMVFile* mv, VARIANT_BOOL* r) { return mv->CopyExtentsMotionFiles(target.get(), 3, 16, r); });
     },
     false, true},
    {"trim-copy over an older set",
     [](const std::string& src, const std::string& dst, Probe&) {
         // Every message box the trim shows is recorded here and reported as a test failure.
         ql::ScopedMessageBoxRecorder boxes;
         // 32 per-picture flags, all set to 1, cover the 20 pictures of the source set.
         int32_t video[32], audio[32];
         std::fill(std::begin(video), std::end(video), 1);
         std::fill(std::begin(audio), std::end(audio), 1);
         const bool done =
             qlavivb6TrimMovieFile(0, (src + "/run.MV").c_str(), (dst + "/out.MV").c_str(), 2, 15, video, audio) == 1;
         for (const auto& box : boxes->shown())
             ADD_FAILURE() << box.text;
         return done;
     },
     false, true},
    {"rename within the folder",
     [](const std::string& src, const std::string&, Probe&) {
         ql::Bstr target(src + "/renamed.MV");
         return mvOperation(src, [&](ql::_qlMVFile* mv, VARIANT_BOOL* r) { return mv->RenameMotionFiles(target.get(), r); });
     },
     false, false, true},
};

class Durable : public ::testing::TestWithParam<Row> {};

// Sets up src (and an older set in dst where the row asks), runs the operation under a probe, and
// then checks the probe's findings and the operation's result.
TEST_P(Durable, TheJournalNamesOnlyFilesOnDisk)
{
    const Row& row = GetParam();
    apptest::TempFolder temp;
    const std::string src = temp.path() + "/src";
    std::string dst = temp.path() + "/dst";
    fs::create_directory(src);
    if (row.otherFileSystem) {
        dst = otherFileSystemFolder(temp.path());
        if (dst.empty())
            GTEST_SKIP() << "no writable folder on another file system (/dev/shm) than " << temp.path();
    } else {
        fs::create_directory(dst);
    }
    ASSERT_TRUE(ts::writeMvPictures(src + "/run", 0, kPictures));
    ASSERT_TRUE(ts::writeMvSound(src + "/run.WAV", 667));
    ASSERT_TRUE(ts::writeTextFile(src + "/run.MV", kHeader));
    if (row.olderSet) {
        ASSERT_TRUE(ts::writeMvPictures(dst + "/out", 0, 30));
        ASSERT_TRUE(ts::writeMvSound(dst + "/out.WAV", 500));
        ASSERT_TRUE(ts::writeTextFile(dst + "/out.MV", ts::mvVersion3Text(8, 4, 30, "1", false, 0, 30, "00:00:00:00")));
    }
    // The transaction commits in src for an in-place rename and in dst otherwise.
    const std::string watched = row.inPlace ? src : dst;
    bool done = false;
    size_t staged = 0;
    {
        Probe probe(watched);
        done = row.run(src, dst, probe);
        EXPECT_TRUE(probe.committing) << "the journal never said committing";
        EXPECT_EQ(probe.faults, std::vector<std::string>());
        staged = probe.staged;
    }
    EXPECT_TRUE(done);
    if (row.olderSet || row.otherFileSystem) {
        EXPECT_GT(staged, 0u) << "copies were staged";
    }
    if (row.otherFileSystem) {
        EXPECT_TRUE(fs::is_empty(src));
        // The moved set's last picture still carries its number, kPictures - 1.
        EXPECT_EQ(ts::mvPictureNumber(ts::mvPictureName(dst + "/moved", kPictures - 1, ".BMP")), kPictures - 1);
        // The /dev/shm folder lies outside the temporary folder, so it is removed here.
        fs::remove_all(dst);
    }
}

INSTANTIATE_TEST_SUITE_P(Saves, Durable, ::testing::ValuesIn(kRows),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // gtest accepts only letters, digits and underscores in test names,
                             // so every other character of the row's name becomes '_'.
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

} // namespace
