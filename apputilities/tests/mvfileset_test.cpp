// qlMVFile: rename, extract, copy and delete of whole MV sets, and what is refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "apputilities/tests/apputil_testutil.h"
#include "platform/kernel/files.h"
#include "testsupport/fuse_mount.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/wav_writer.h"

namespace {

using apptest::MvSnapshot;
using apptest::open;
using apptest::snapshot;
using apptest::textOf;
namespace fs = std::filesystem;
namespace ts = qltest;

// Pictures in the fixture's set, numbered 0 to 19. The range tests use kPictures - 1 as the last
// index that is accepted and kPictures as the first one past the end.
constexpr int32_t kPictures = 20;
// The sound lasts as long as the pictures: 20 at 30 per second.
constexpr uint32_t kSoundMs = 667;

// 20 pictures at exactly 30 per second, interval 1, from 00:00:01:05 (picture 35).
const std::string kHeader = ts::mvVersion3Text(8, 4, kPictures, "0.6666666666666666", false, 0, 30, "00:00:01:05");

// Only VARIANT_TRUE counts as success. VARIANT_FALSE, and any other value the methods might leave
// in the out parameter, reads as failure.
bool ok(VARIANT_BOOL b)
{
    return b == VARIANT_TRUE;
}

// Names in a folder, sorted.
std::set<std::string> entries(const std::string& folder)
{
    // directory_iterator does not descend, so a subfolder such as a staging folder shows up as one
    // name and its contents are not listed.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Every entry of a folder with a digest of its bytes (0 for what is no regular file).
std::map<std::string, size_t> contents(const std::string& folder)
{
    // Comparing two of these maps shows whether any entry appeared, went or changed its bytes. A
    // folder or FIFO maps to 0, so for those only their presence is compared.
    std::map<std::string, size_t> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        files[e.path().filename().string()] =
            e.is_regular_file() ? std::hash<std::string>()(ts::readTextFile(e.path().string())) : 0;
    }
    return files;
}

// Before each test, src holds the set "run" (20 pictures, a 667 ms sound and kHeader), which is
// opened in m_mv, and dst is empty. FailingOperationsLeaveTheFoldersAsBefore calls SetUp again for
// every row and removes both folders after each row, so from the second row on SetUp rebuilds
// everything from nothing.
class MvSet : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_src = m_folder.path() + "/src";
        m_dst = m_folder.path() + "/dst";
        fs::create_directory(m_src);
        fs::create_directory(m_dst);
        // Each picture's bytes carry its own number, which mvPictureNumber reads back. That lets
        // the checks tell which source picture landed under which name.
        ASSERT_TRUE(ts::writeMvPictures(m_src + "/run", 0, kPictures));
        // The sound has one frame per millisecond, and each frame holds its own millisecond (see
        // the frames.front() checks), so after a cut its first frame shows where the cut began.
        ASSERT_TRUE(ts::writeMvSound(m_src + "/run.WAV", kSoundMs));
        ASSERT_TRUE(ts::writeTextFile(m_src + "/run.MV", kHeader));
        m_mv = ql::newMVFile();
        // Opening the set and checking that all 20 pictures were counted means every test starts
        // from a header that parsed in full.
        ASSERT_EQ(open(m_mv.get(), m_src + "/run.MV"), S_OK);
        ASSERT_EQ(snapshot(m_mv.get()).count, kPictures);
    }

    // Every source picture must still hold its own number under its own name, the sound must keep
    // all 667 frames and the header must keep its bytes.
    void expectSourceIntact()
    {
        for (int32_t n = 0; n < kPictures; ++n)
            EXPECT_EQ(ts::mvPictureNumber(ts::mvPictureName(m_src + "/run", n)), n) << n;
        EXPECT_EQ(ts::mvSoundFrames(m_src + "/run.WAV").size(), kSoundMs);
        EXPECT_EQ(ts::readTextFile(m_src + "/run.MV"), kHeader);
    }

    // An existing set under dst/out with lookalikes that are not part of it.
    void makeTargetSet()
    {
        // Thirty older pictures against the source's twenty, so replacing this set must also
        // remove out00020 to out00029. The lookalikes differ in digit count, letter or stem, or
        // are the lower-case .bmp spelling, and a replace must leave them in place.
        ASSERT_TRUE(ts::writeMvPictures(m_dst + "/out", 0, 30, ".BMP"));
        ASSERT_TRUE(ts::writeTextFile(m_dst + "/out0001.BMP", "four digits"));
        ASSERT_TRUE(ts::writeTextFile(m_dst + "/out000001.bmp", "six digits"));
        ASSERT_TRUE(ts::writeTextFile(m_dst + "/out0000a.bmp", "a letter"));
        ASSERT_TRUE(ts::writeTextFile(m_dst + "/other00001.bmp", "another set"));
        ASSERT_TRUE(ts::writeMvSound(m_dst + "/out.WAV", 500));
        ASSERT_TRUE(ts::writeTextFile(m_dst + "/out.MV", "old"));
    }

    // result starts as VARIANT_TRUE, so a caller's EXPECT_FALSE passes only if the method itself
    // wrote a failure. The HRESULT is checked against expected, which defaults to S_OK, because
    // refusals are reported through result and not through the HRESULT.
    VARIANT_BOOL copyExtents(const std::string& target, int32_t from, int32_t to, HRESULT expected = S_OK)
    {
        ql::Bstr name(target);
        VARIANT_BOOL result = VARIANT_TRUE;
        EXPECT_EQ(m_mv->CopyExtentsMotionFiles(name.get(), from, to, &result), expected);
        return result;
    }

    // The root of both src and dst for one test.
    apptest::TempFolder m_folder;
    std::string m_src;
    std::string m_dst;
    // Always the source set opened in SetUp. Copies are checked through separate objects so that
    // this one can be compared afterwards.
    ql::ComPtr<ql::_qlMVFile> m_mv;
};

// Every entry under root (folders included, the staging folders of a save too) with its bytes.
std::map<std::string, std::string> treeOf(const std::string& root)
{
    // Keys are paths relative to root, and folders map to "<folder>". A file left deep inside a
    // staging folder therefore shows up as its own key.
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(root))
        tree[fs::relative(e.path(), root).string()] = e.is_directory() ? "<folder>" : ts::readTextFile(e.path().string());
    return tree;
}

// On a share that refuses to rename or remove a file held open (with hard links, and without), each
// operation with each file it renames, replaces or removes held open in turn: it answers failure,
// and both folders are byte for byte as before (a staging folder left to the next save aside).
TEST(MvSetOnShares, AFileHeldOpenLeavesBothFoldersAsTheyWere)
{
    using Call = std::function<HRESULT(ql::_qlMVFile*, const std::string&, VARIANT_BOOL*)>;
    // held lists, relative to root, the files this row holds open, one at a time, while its
    // operation runs.
    struct Row {
        const char* what;
        Call call;
        std::vector<const char*> held;
    };
    // X has four pictures and Y five. A copy or rename of X onto Y therefore also has to remove
    // Y00004, which is why those rows hold it open.
    const Row rows[] = {
        {"extract", [](ql::_qlMVFile* mv, const std::string&, VARIANT_BOOL* r) { return mv->ExtractMotionFiles(1, 2, r); },
         {"src/X.MV", "src/X00000.BMP", "src/X00002.BMP", "src/X00003.BMP", "src/X.WAV"}},
        {"copy all onto an older set",
         [](ql::_qlMVFile* mv, const std::string& root, VARIANT_BOOL* r) {
             return mv->CopyAllMotionFiles(ql::Bstr(root + "/dst/Y.MV").get(), r);
         },
         {"dst/Y.MV", "dst/Y00000.BMP", "dst/Y00004.BMP", "dst/Y.WAV"}},
        {"copy a range onto an older set",
         [](ql::_qlMVFile* mv, const std::string& root, VARIANT_BOOL* r) {
             return mv->CopyExtentsMotionFiles(ql::Bstr(root + "/dst/Y.MV").get(), 1, 2, r);
         },
         {"dst/Y.MV", "dst/Y00000.BMP", "dst/Y00004.BMP", "dst/Y.WAV"}},
        {"rename over an older set",
         [](ql::_qlMVFile* mv, const std::string& root, VARIANT_BOOL* r) {
             return mv->RenameMotionFiles(ql::Bstr(root + "/dst/Y.MV").get(), r);
         },
         {"src/X.MV", "src/X00001.BMP", "src/X.WAV", "dst/Y.MV", "dst/Y00000.BMP", "dst/Y00004.BMP", "dst/Y.WAV"}},
        {"rename in its folder",
         [](ql::_qlMVFile* mv, const std::string& root, VARIANT_BOOL* r) {
             return mv->RenameMotionFiles(ql::Bstr(root + "/src/Z.MV").get(), r);
         },
         {"src/X.MV", "src/X00001.BMP", "src/X.WAV"}},
        {"delete",
         [](ql::_qlMVFile* mv, const std::string&, VARIANT_BOOL* r) {
             // DeleteMotionFiles has no out flag, so the row derives one from its HRESULT. That
             // lets the check on result treat it like the other operations.
             const HRESULT hr = mv->DeleteMotionFiles();
             *r = SUCCEEDED(hr) ? VARIANT_TRUE : VARIANT_FALSE;
             return hr;
         },
         {"src/X.MV", "src/X00003.BMP", "src/X.WAV"}},
    };
    // Both share modes refuse to rename or remove an open file. The second mode also takes away
    // hard links, so each operation is tried both with and without them.
    for (const bool links : {true, false}) {
        qltest::ShareBehaviour behaviour;
        behaviour.busyOpen = true;
        behaviour.noLinks = !links;
        qltest::FuseMount share(behaviour);
        QLTEST_REQUIRE_FUSE_MOUNT(share);
        const std::string root = share.file("r");
        for (const Row& row : rows) {
            for (const char* held : row.held) {
                SCOPED_TRACE(std::string(links ? "links, " : "no links, ") + row.what + ", held open: " + held);
                // Each held file starts from a freshly built tree, so what an earlier run left
                // behind, staging folders included, cannot end up in before.
                fs::remove_all(root);
                fs::create_directories(root + "/src");
                fs::create_directories(root + "/dst");
                ASSERT_TRUE(ts::writeMvPictures(root + "/src/X", 0, 4, ".BMP"));
                // 133 ms matches four pictures at 30 per second (133.3 ms), as does the header's
                // duration of 0.13333333333333333 s.
                ASSERT_TRUE(ts::writeMvSound(root + "/src/X.WAV", 133));
                ASSERT_TRUE(ts::writeTextFile(root + "/src/X.MV", ts::mvVersion3Text(8, 4, 4, "0.13333333333333333",
                                                                                      false, 0, 30, "00:00:01:05")));
                ASSERT_TRUE(ts::writeMvPictures(root + "/dst/Y", 0, 5, ".BMP"));
                ASSERT_TRUE(ts::writeMvSound(root + "/dst/Y.WAV", 100));
                ASSERT_TRUE(ts::writeTextFile(root + "/dst/Y.MV", "older set"));
                // A file of the user's that belongs to no set. It must come through every
                // operation unchanged.
                ASSERT_TRUE(ts::writeTextFile(root + "/dst/report.txt", "the user's"));
                // The tree is read before the set is opened, so opening it must not change
                // anything either.
                const auto before = treeOf(root);
                auto mv = ql::newMVFile();
                ASSERT_EQ(open(mv.get(), root + "/src/X.MV"), S_OK);
                // The descriptor stays open for the whole call, which makes the share refuse to
                // rename or remove exactly this file.
                const int fd = ::open((root + "/" + held).c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                VARIANT_BOOL result = VARIANT_TRUE;
                // The HRESULT is not checked. Only the out flag must report failure, and only the
                // tree has to come back as it was.
                row.call(mv.get(), root, &result);
                ::close(fd);
                // The descriptor and the object are both released before the tree is read, so the
                // comparison sees the folders once neither of them holds anything.
                mv = nullptr;
                EXPECT_FALSE(ok(result));
                auto after = treeOf(root);
                // A staging folder that still holds a link of the held file goes with the next save.
                std::erase_if(after, [](const auto& entry) { return entry.first.find("/.qlsave-") != std::string::npos; });
                EXPECT_EQ(after, before);
                // On a mismatch, every name that went, changed or appeared is listed so a failure
                // shows more than the two maps. For new names containing "journal", the first 40
                // bytes are shown too.
                if (after != before) {
                    std::string diff;
                    for (const auto& [name, bytes] : before) {
                        auto it = after.find(name);
                        if (it == after.end())
                            diff += "  gone: " + name + "\n";
                        else if (it->second != bytes)
                            diff += "  changed: " + name + "\n";
                    }
                    for (const auto& [name, bytes] : after) {
                        if (!before.count(name))
                            diff += "  new: " + name + (name.find("journal") != std::string::npos ? " [" + bytes.substr(0, 40) + "]" : "") + "\n";
                    }
                    ADD_FAILURE() << "result " << int(result) << "\n" << diff;
                }
            }
        }
    }
}

TEST_F(MvSet, CopyExtentsTenToNineteen)
{
    // 19 is the last picture, so this range runs to the end of the set and the sound is cut at its
    // start only.
    ASSERT_TRUE(ok(copyExtents(m_dst + "/out.MV", 10, 19)));
    // out00000 to out00009 must hold source pictures 10 to 19, renumbered from 0.
    for (int32_t j = 0; j < 10; ++j)
        EXPECT_EQ(ts::mvPictureNumber(ts::mvPictureName(m_dst + "/out", j, ".BMP")), 10 + j) << j;
    // A tenth .BMP name would mean more pictures were written than the range holds.
    EXPECT_FALSE(ql::fileExists(ts::mvPictureName(m_dst + "/out", 10, ".BMP")));

    // 0 .. 333 ms (file 10 at 333.33 ms) cut away; the range runs to the end of the set.
    const std::vector<int32_t> frames = ts::mvSoundFrames(m_dst + "/out.WAV");
    // Picture 10 begins at 10/30 s = 333.33 ms, so 333 frames are dropped. That leaves 667 - 333 =
    // 334 frames, running from 333 to 666.
    ASSERT_EQ(frames.size(), kSoundMs - 333);
    EXPECT_EQ(frames.front(), 333);
    EXPECT_EQ(frames.back(), int32_t(kSoundMs) - 1);

    auto copy = ql::newMVFile();
    ASSERT_EQ(open(copy.get(), m_dst + "/out.MV"), S_OK);
    MvSnapshot s = snapshot(copy.get());
    EXPECT_EQ(s.version, 3);
    EXPECT_EQ(s.count, 10);
    EXPECT_EQ(s.interval, 1);
    // 00:00:01:05 is picture 35 at 30 per second (1 x 30 + 5). Ten pictures later is picture 45,
    // which is 1 s and 15 pictures.
    EXPECT_EQ(s.startText, "00:00:01:15");
    EXPECT_EQ(s.sizeX, 8);
    EXPECT_NEAR(s.pictureRate, 30, 1e-9);
    EXPECT_NEAR(s.duration, 10.0 / 30, 1e-12);

    expectSourceIntact();
    EXPECT_EQ(snapshot(m_mv.get()).fileName, m_src + "/run.MV") << "the object stays on the source";
}

TEST_F(MvSet, CopyExtentsOfTheWholeSetCutsNothing)
{
    ASSERT_TRUE(ok(copyExtents(m_dst + "/all.MV", 0, kPictures - 1)));
    // A range covering the whole set leaves the sound byte for byte as it was.
    EXPECT_EQ(ts::readTextFile(m_dst + "/all.WAV"), ts::readTextFile(m_src + "/run.WAV"));
    auto copy = ql::newMVFile();
    ASSERT_EQ(open(copy.get(), m_dst + "/all.MV"), S_OK);
    EXPECT_EQ(snapshot(copy.get()).count, kPictures);
    EXPECT_EQ(snapshot(copy.get()).startText, "00:00:01:05");
}

TEST_F(MvSet, ExistingTargetSetIsReplacedAndLookalikesKept)
{
    makeTargetSet();
    // Copying 5 to 14 onto the 30-picture set must leave exactly ten pictures and keep every
    // lookalike, as the expected set shows.
    ASSERT_TRUE(ok(copyExtents(m_dst + "/out.MV", 5, 14)));
    std::set<std::string> expected = {"out0001.BMP", "out000001.bmp", "out0000a.bmp", "other00001.bmp",
                                      "out.WAV",     "out.MV"};
    for (int32_t j = 0; j < 10; ++j)
        expected.insert(ts::mvPictureName("out", j, ".BMP"));
    EXPECT_EQ(entries(m_dst), expected);
    EXPECT_EQ(ts::mvPictureNumber(m_dst + "/out00000.BMP"), 5);
    // 0 .. 166 ms cut away, then from 367 ms (file 11 at 366.67 ms, rounded up) of what is left.
    const std::vector<int32_t> frames = ts::mvSoundFrames(m_dst + "/out.WAV");
    // Picture 5 begins at 166.67 ms, so frames 0 to 165 go. 367 frames are kept, from 166 to 166 +
    // 367 - 1 = 532.
    ASSERT_EQ(frames.size(), 367u);
    EXPECT_EQ(frames.front(), 166);
    EXPECT_EQ(frames.back(), 532);
}

TEST_F(MvSet, InvalidAndSelfTargetsChangeNothing)
{
    makeTargetSet();
    // A symlinked folder, so alias/run.MV names the source header by another path.
    ASSERT_EQ(::symlink(m_src.c_str(), (m_folder.path() + "/alias").c_str()), 0);
    // A hard link of the source header under another name in dst.
    ASSERT_EQ(::link((m_src + "/run.MV").c_str(), (m_dst + "/linked.MV").c_str()), 0);
    const std::set<std::string> dstBefore = entries(m_dst);
    // The targets are a wrong extension, no extension dot, a relative name, an empty name, the
    // source itself, the source in another case, the source through "./", the source through the
    // symlink, and the hard link of the source header.
    const std::string targets[] = {
        m_dst + "/out.txt",        m_dst + "/outMV",        "out.MV",          "",
        m_src + "/run.MV",         m_src + "/run.mv",       m_src + "/./run.MV", m_folder.path() + "/alias/run.MV",
        m_dst + "/linked.MV",
    };
    for (const std::string& t : targets) {
        ql::Bstr name(t);
        VARIANT_BOOL result = VARIANT_TRUE;
        // A copy replaces a hard link of the source as any other name (ATargetSetOfHardLinksOfTheSourceIsReplaced);
        // a move onto it would land the source on itself.
        if (t != m_dst + "/linked.MV") {
            // Each refusal must come as S_OK with the flag false, not as a failed HRESULT.
            EXPECT_EQ(m_mv->CopyExtentsMotionFiles(name.get(), 0, 5, &result), S_OK) << t;
            EXPECT_FALSE(ok(result)) << t;
            result = VARIANT_TRUE;
            EXPECT_EQ(m_mv->CopyAllMotionFiles(name.get(), &result), S_OK) << t;
            EXPECT_FALSE(ok(result)) << t;
            result = VARIANT_TRUE;
        }
        EXPECT_EQ(m_mv->RenameMotionFiles(name.get(), &result), S_OK) << t;
        EXPECT_FALSE(ok(result)) << t;
        // Checked after every target, so an earlier refusal that changed something is caught at
        // once.
        expectSourceIntact();
        EXPECT_EQ(entries(m_dst), dstBefore) << t;
    }
    // No refused rename may move the object off the source.
    EXPECT_EQ(snapshot(m_mv.get()).fileName, m_src + "/run.MV");
}

TEST_F(MvSet, RangesOutsideTheSetAreRefused)
{
    const struct {
        int32_t from;
        int32_t to;
    } rows[] = {{5, 4}, {-1, 3}, {0, kPictures}, {kPictures, kPictures}};
    for (const auto& r : rows) {
        EXPECT_FALSE(ok(copyExtents(m_dst + "/out.MV", r.from, r.to))) << r.from << ".." << r.to;
        VARIANT_BOOL result = VARIANT_TRUE;
        EXPECT_EQ(m_mv->ExtractMotionFiles(r.from, r.to, &result), S_OK);
        EXPECT_FALSE(ok(result));
    }
    // None of the refused copies may have written anything into dst.
    EXPECT_TRUE(entries(m_dst).empty());
    expectSourceIntact();

    // A fresh object that never opened a set must also refuse, with S_OK and the flag false.
    auto closed = ql::newMVFile();
    ql::Bstr target(m_dst + "/out.MV");
    VARIANT_BOOL result = VARIANT_TRUE;
    EXPECT_EQ(closed->CopyAllMotionFiles(target.get(), &result), S_OK);
    EXPECT_FALSE(ok(result)) << "no set open";
}

TEST_F(MvSet, FieldPairSetsStartRangesOnAPair)
{
    ASSERT_TRUE(ts::writeMvPictures(m_src + "/pairs", 0, kPictures));
    // A version-1 header in Odd-Even-Field mode with an interval of 00:00:00:02, written out by
    // hand because mvVersion3Text gives version 3.
    ASSERT_TRUE(ts::writeTextFile(m_src + "/pairs.MV",
                                  "[BitmapInfomation]\r\nBitmapSize_X=8\r\nBitmapSize_Y=4\r\nBitmapStartNumber=0\r\n"
                                  "BitmapEndNumber=19\r\n[TimeInfomation]\r\nFrameFieldMode=Odd-Even-Field\r\n"
                                  "StartTimeCode=00:00:01:05\r\nIntervalTimeCode=00:00:00:02\r\nFrameRate=30\r\n"));
    ASSERT_EQ(open(m_mv.get(), m_src + "/pairs.MV"), S_OK);
    ASSERT_TRUE(snapshot(m_mv.get()).discontinuous);
    makeTargetSet();
    const std::set<std::string> dstBefore = entries(m_dst);
    // 3 to 9 starts in the middle of a pair, and both the copy and the extract refuse it, leaving
    // dst as it was.
    EXPECT_FALSE(ok(copyExtents(m_dst + "/out.MV", 3, 9)));
    VARIANT_BOOL result = VARIANT_TRUE;
    EXPECT_EQ(m_mv->ExtractMotionFiles(3, 9, &result), S_OK);
    EXPECT_FALSE(ok(result));
    EXPECT_EQ(entries(m_dst), dstBefore);

    // 2 to 7 starts on a pair and takes six pictures, which become out00000 to out00005 holding
    // pictures 2 to 7.
    ASSERT_TRUE(ok(copyExtents(m_dst + "/out.MV", 2, 7)));
    for (int32_t j = 0; j < 6; ++j)
        EXPECT_EQ(ts::mvPictureNumber(ts::mvPictureName(m_dst + "/out", j, ".BMP")), 2 + j);
    auto copy = ql::newMVFile();
    ASSERT_EQ(open(copy.get(), m_dst + "/out.MV"), S_OK);
    MvSnapshot s = snapshot(copy.get());
    // The copy keeps the source's version-1 header form and its field mode.
    EXPECT_EQ(s.version, 1);
    EXPECT_TRUE(s.discontinuous);
    EXPECT_EQ(s.count, 6);
    EXPECT_EQ(s.interval, 4);
    // The snapshot counts fields here: 60 per second for a frame rate of 30 in field mode.
    EXPECT_EQ(s.pictureRate, 60);
    EXPECT_EQ(s.startText, "00:00:01:07:o"); // picture 70 + 4
    // 74 + 2 x 4 + 1 = 83.
    EXPECT_EQ(s.endPicture, 74 + 2 * 4 + 1);
}

TEST_F(MvSet, RenameMovesTheWholeSet)
{
    ql::Bstr target(m_dst + "/moved.MV");
    VARIANT_BOOL result = VARIANT_FALSE;
    ASSERT_EQ(m_mv->RenameMotionFiles(target.get(), &result), S_OK);
    ASSERT_TRUE(ok(result));
    MvSnapshot s = snapshot(m_mv.get());
    // After the rename, the object's names all follow the set to dst.
    EXPECT_EQ(s.fileName, m_dst + "/moved.MV");
    EXPECT_EQ(s.filePath, m_dst);
    EXPECT_EQ(s.baseName, m_dst + "/moved");
    // Nothing is left in src, no staging folder either.
    EXPECT_TRUE(entries(m_src).empty());
    for (int32_t n = 0; n < kPictures; ++n)
        EXPECT_EQ(ts::mvPictureNumber(ts::mvPictureName(m_dst + "/moved", n, ".BMP")), n);
    EXPECT_EQ(ts::mvSoundFrames(m_dst + "/moved.WAV").size(), kSoundMs);
    // The header is moved with its bytes unchanged.
    EXPECT_EQ(ts::readTextFile(m_dst + "/moved.MV"), kHeader);
}

TEST_F(MvSet, ExtractKeepsARangeInPlace)
{
    VARIANT_BOOL result = VARIANT_FALSE;
    // The extract works in place: pictures 5 to 14 become run00000 to run00009, and every other
    // picture goes.
    ASSERT_EQ(m_mv->ExtractMotionFiles(5, 14, &result), S_OK);
    ASSERT_TRUE(ok(result));
    std::set<std::string> expected = {"run.WAV", "run.MV"};
    for (int32_t j = 0; j < 10; ++j)
        expected.insert(ts::mvPictureName("run", j, ".BMP"));
    EXPECT_EQ(entries(m_src), expected) << "no old picture and no staging folder left";
    for (int32_t j = 0; j < 10; ++j)
        EXPECT_EQ(ts::mvPictureNumber(ts::mvPictureName(m_src + "/run", j, ".BMP")), 5 + j);
    const std::vector<int32_t> frames = ts::mvSoundFrames(m_src + "/run.WAV");
    // This is the same cut as for a copy of 5 to 14: 367 frames from 166.
    ASSERT_EQ(frames.size(), 367u);
    EXPECT_EQ(frames.front(), 166);

    MvSnapshot s = snapshot(m_mv.get());
    EXPECT_EQ(s.count, 10);
    // The object now describes the shortened set.
    EXPECT_EQ(s.start, 0);
    EXPECT_EQ(s.end, 9);
    // Picture 35 + 5 = 40 is 1 s and 10 pictures, and the end, 35 + 14 = 49, is 1 s and 19
    // pictures.
    EXPECT_EQ(s.startText, "00:00:01:10");
    EXPECT_EQ(s.endText, "00:00:01:19");
    EXPECT_NEAR(s.duration, 10.0 / 30, 1e-12);
    auto reopened = ql::newMVFile();
    // A fresh object reading the rewritten header sees the same ten pictures and start.
    ASSERT_EQ(open(reopened.get(), m_src + "/run.MV"), S_OK);
    EXPECT_EQ(snapshot(reopened.get()).count, 10);
    EXPECT_EQ(snapshot(reopened.get()).startText, "00:00:01:10");
}

TEST_F(MvSet, FailedSoundCutLosesNothing)
{
    // A RIFF/WAVE file whose only chunk is "junk", so there is no sound in it to cut. The explicit
    // length of 24 keeps the embedded zero bytes.
    const std::string damaged("RIFF\x10\0\0\0WAVEjunk\x04\0\0\0abcd", 24);
    ASSERT_TRUE(ts::writeTextFile(m_src + "/run.WAV", damaged));
    const MvSnapshot before = snapshot(m_mv.get());
    const std::set<std::string> srcBefore = entries(m_src);

    VARIANT_BOOL result = VARIANT_TRUE;
    // A failed sound cut is an error HRESULT, unlike the S_OK refusals of bad ranges.
    EXPECT_TRUE(FAILED(m_mv->ExtractMotionFiles(5, 14, &result)));
    EXPECT_FALSE(ok(result));
    EXPECT_EQ(entries(m_src), srcBefore) << "every picture, the sound and the header stay; no staging left";
    for (int32_t n = 0; n < kPictures; ++n)
        EXPECT_EQ(ts::mvPictureNumber(ts::mvPictureName(m_src + "/run", n)), n);
    EXPECT_EQ(ts::readTextFile(m_src + "/run.MV"), kHeader);
    EXPECT_EQ(ts::readTextFile(m_src + "/run.WAV"), damaged);
    // The object's state must match its snapshot from before the call.
    EXPECT_EQ(snapshot(m_mv.get()), before);

    ql::Bstr target(m_dst + "/out.MV");
    result = VARIANT_TRUE;
    // The copy fails the same way and leaves neither a header nor a sound in dst.
    EXPECT_TRUE(FAILED(m_mv->CopyExtentsMotionFiles(target.get(), 5, 14, &result)));
    EXPECT_FALSE(ok(result));
    EXPECT_FALSE(ql::fileExists(m_dst + "/out.MV")) << "no header for a copy whose sound failed";
    EXPECT_FALSE(ql::fileExists(m_dst + "/out.WAV"));
}

TEST_F(MvSet, FailedHeaderWriteIsAnError)
{
    // A folder where the header would go, so writing the copy's header cannot succeed.
    fs::create_directory(m_dst + "/out.MV");
    VARIANT_BOOL result = VARIANT_TRUE;
    ql::Bstr target(m_dst + "/out.MV");
    // This must surface as an error HRESULT, not just as a false flag.
    EXPECT_TRUE(FAILED(m_mv->CopyExtentsMotionFiles(target.get(), 0, 4, &result)));
    EXPECT_FALSE(ok(result));
}

TEST_F(MvSet, CopyAllCopiesEveryFileUnchanged)
{
    ql::Bstr target(m_dst + "/all.MV");
    VARIANT_BOOL result = VARIANT_FALSE;
    ASSERT_EQ(m_mv->CopyAllMotionFiles(target.get(), &result), S_OK);
    ASSERT_TRUE(ok(result));
    for (int32_t n = 0; n < kPictures; ++n)
        EXPECT_EQ(ts::mvPictureNumber(ts::mvPictureName(m_dst + "/all", n, ".BMP")), n);
    // Copy all takes the sound unchanged, byte for byte.
    EXPECT_EQ(ts::readTextFile(m_dst + "/all.WAV"), ts::readTextFile(m_src + "/run.WAV"));
    // The header is copied unchanged.
    EXPECT_EQ(ts::readTextFile(m_dst + "/all.MV"), kHeader);
    expectSourceIntact();
}

TEST_F(MvSet, DeleteRemovesTheSetAndResets)
{
    // Lookalikes with four or six digits and a sound with an extra letter in its stem. The delete
    // must leave all three.
    ASSERT_TRUE(ts::writeTextFile(m_src + "/run0001.bmp", "x"));
    ASSERT_TRUE(ts::writeTextFile(m_src + "/run000001.bmp", "x"));
    ASSERT_TRUE(ts::writeTextFile(m_src + "/runx.WAV", "x"));
    const apptest::MvSnapshot before = snapshot(m_mv.get());
    ASSERT_EQ(m_mv->DeleteMotionFiles(), S_OK);
    EXPECT_EQ(entries(m_src), (std::set<std::string>{"run0001.bmp", "run000001.bmp", "runx.WAV"}));
    // The object ends up in the state afterReset derives from its snapshot before the delete and a
    // fresh object's snapshot.
    EXPECT_EQ(snapshot(m_mv.get()), apptest::afterReset(before, snapshot(ql::newMVFile().get())));
}

// A high-rate recording: every picture of a large set follows the rename and goes with the
// delete, and the files that only look alike stay.
TEST(MvSetLarge, TwentyThousandPicturesAreRenamedAndDeletedToTheLast)
{
    // Twenty thousand pictures, so numbers run to 19999 in the five-digit names.
    constexpr int32_t kMany = 20000;
    apptest::TempFolder folder;
    const std::string dir = folder.path();
    // 16 pixels wide: room for the 15 bits of every number.
    ASSERT_TRUE(ts::writeMvPictures(dir + "/run", 0, kMany, ".bmp", 16, 4));
    ASSERT_TRUE(ts::writeMvSound(dir + "/run.WAV", 200));
    ASSERT_TRUE(ts::writeTextFile(dir + "/run.MV", ts::mvVersion3Text(16, 4, kMany, "0.2", false, 0, 30,
                                                                       "00:00:00:00", 100000)));
    // A picture of another stem and two with the wrong number of digits. Neither the rename nor
    // the delete may take them.
    const std::set<std::string> others = {"other00001.bmp", "run0001.bmp", "run000001.bmp"};
    for (const std::string& name : others)
        ASSERT_TRUE(ts::writeTextFile(dir + "/" + name, "x"));
    auto mv = ql::newMVFile();
    ASSERT_EQ(open(mv.get(), dir + "/run.MV"), S_OK);

    ql::Bstr target(dir + "/shot.MV");
    VARIANT_BOOL result = VARIANT_FALSE;
    ASSERT_EQ(mv->RenameMotionFiles(target.get(), &result), S_OK);
    ASSERT_TRUE(ok(result));
    std::set<std::string> expected = others;
    // The pictures were written as .bmp but are expected as .BMP after the rename, so the rename
    // names the pictures it writes with .BMP.
    for (int32_t n = 0; n < kMany; ++n)
        expected.insert(ts::mvPictureName("shot", n, ".BMP"));
    expected.insert({"shot.MV", "shot.WAV"});
    EXPECT_EQ(entries(dir), expected);
    // The first, a middle and the last picture are checked for their numbers; the name list above
    // already covers all 20000.
    for (int32_t n : {0, 12345, kMany - 1})
        EXPECT_EQ(ts::mvPictureNumber(ts::mvPictureName(dir + "/shot", n, ".BMP")), n);

    ASSERT_EQ(mv->DeleteMotionFiles(), S_OK);
    // The delete leaves only the lookalikes.
    EXPECT_EQ(entries(dir), others);
}

// The movie library plays a set whose files are spelt in another case than its header; the set
// operations must act on the same files.
TEST(MvSetCase, OperationsFindFilesSpeltInAnotherCase)
{
    apptest::TempFolder folder;
    const std::string src = folder.path() + "/src";
    const std::string dst = folder.path() + "/dst";
    fs::create_directory(src);
    fs::create_directory(dst);
    // Pictures spelt "run" with the default extension, the sound spelt "RUN.wav" and the header
    // "Run.MV": three spellings of one set.
    ASSERT_TRUE(ts::writeMvPictures(src + "/run", 0, 10));
    ASSERT_TRUE(ts::writeMvSound(src + "/RUN.wav", 334));
    ASSERT_TRUE(ts::writeTextFile(src + "/Run.MV", ts::mvVersion3Text(8, 4, 10, "0.3333333333333333", false, 0, 30,
                                                                      "00:00:01:05")));
    auto mv = ql::newMVFile();
    ASSERT_EQ(open(mv.get(), src + "/Run.MV"), S_OK);

    ql::Bstr target(dst + "/out.MV");
    VARIANT_BOOL result = VARIANT_FALSE;
    // Pictures 2 to 5 become out00000 to out00003, and the copy's own files use the target's
    // spelling.
    ASSERT_EQ(mv->CopyExtentsMotionFiles(target.get(), 2, 5, &result), S_OK);
    ASSERT_TRUE(ok(result));
    std::set<std::string> expected = {"out.MV", "out.WAV"};
    for (int32_t j = 0; j < 4; ++j) {
        expected.insert(ts::mvPictureName("out", j, ".BMP"));
        EXPECT_EQ(ts::mvPictureNumber(ts::mvPictureName(dst + "/out", j, ".BMP")), 2 + j) << j;
    }
    EXPECT_EQ(entries(dst), expected);
    auto copy = ql::newMVFile();
    ASSERT_EQ(open(copy.get(), dst + "/out.MV"), S_OK);
    EXPECT_EQ(snapshot(copy.get()).count, 4);
    // 0 .. 66 ms cut away (file 2), then from 167 ms (file 5 of the rest, rounded up).
    std::vector<int32_t> frames = ts::mvSoundFrames(dst + "/out.WAV");
    // Picture 2 begins at 66.67 ms, so 66 frames are dropped, and 167 are kept, starting with
    // frame 66.
    ASSERT_EQ(frames.size(), 167u);
    EXPECT_EQ(frames.front(), 66);

    result = VARIANT_FALSE;
    // The same range extracted in place. The object still holds ten pictures here, since the copy
    // left it unchanged.
    ASSERT_EQ(mv->ExtractMotionFiles(2, 5, &result), S_OK);
    ASSERT_TRUE(ok(result));
    // After the extract, the pictures take the header's spelling "Run" and .BMP, while the sound
    // keeps its own spelling "RUN.wav".
    expected = {"Run.MV", "RUN.wav"};
    for (int32_t j = 0; j < 4; ++j) {
        expected.insert(ts::mvPictureName("Run", j, ".BMP"));
        EXPECT_EQ(ts::mvPictureNumber(ts::mvPictureName(src + "/Run", j, ".BMP")), 2 + j) << j;
    }
    EXPECT_EQ(entries(src), expected) << "no picture outside the range stays";
    frames = ts::mvSoundFrames(src + "/RUN.wav");
    ASSERT_EQ(frames.size(), 167u);
    EXPECT_EQ(frames.front(), 66);
    // The object counts the four pictures left.
    EXPECT_EQ(snapshot(mv.get()).count, 4);
}

// A set whose pictures are hard links of each other (a copy or move made them): each name is a
// picture of its own, and the names the new set does not take go with the old set.
TEST(MvSetLinks, APictureThatSharesAReplacedFileStillGoes)
{
    // The cases are copy X onto Y, rename X onto Y, and extract pictures 1 to 2 of X in place.
    enum class Operation { copyAll, rename, extract };
    const std::string fourPictures = ts::mvVersion3Text(8, 4, 4, "0.13333333333333333", false, 0, 30, "00:00:01:05");
    for (const Operation operation : {Operation::copyAll, Operation::rename, Operation::extract}) {
        SCOPED_TRACE(int(operation));
        apptest::TempFolder folder;
        const std::string dir = folder.path();
        const bool extract = operation == Operation::extract;
        // X: 2 pictures, or for the extract 4 whose last is a link of the first. Y: 4 pictures, the
        // last two links of the first two.
        ASSERT_TRUE(ts::writeMvPictures(dir + "/X", 0, extract ? 3 : 2, ".BMP"));
        ASSERT_TRUE(ts::writeTextFile(dir + "/X.MV", extract ? fourPictures
                                                              : ts::mvVersion3Text(8, 4, 2, "0.06666666666666667",
                                                                                   false, 0, 30, "00:00:01:05")));
        ASSERT_TRUE(ts::writeMvPictures(dir + "/Y", 0, 2, ".BMP"));
        ASSERT_TRUE(ts::writeTextFile(dir + "/Y.MV", fourPictures));
        // Y00002 and Y00003 are further names of Y00000 and Y00001, so they share files with the
        // pictures a copy or rename onto Y replaces.
        ASSERT_EQ(ql::linkFile(dir + "/Y00000.BMP", dir + "/Y00002.BMP"), S_OK);
        ASSERT_EQ(ql::linkFile(dir + "/Y00001.BMP", dir + "/Y00003.BMP"), S_OK);
        if (extract) {
            // For the extract, X00003 shares the file of X00000, which receives picture 1.
            ASSERT_EQ(ql::linkFile(dir + "/X00000.BMP", dir + "/X00003.BMP"), S_OK);
        }
        auto mv = ql::newMVFile();
        ASSERT_EQ(open(mv.get(), dir + "/X.MV"), S_OK);

        ql::Bstr target(dir + "/Y.MV");
        VARIANT_BOOL result = VARIANT_FALSE;
        switch (operation) {
        case Operation::copyAll: ASSERT_EQ(mv->CopyAllMotionFiles(target.get(), &result), S_OK); break;
        case Operation::rename: ASSERT_EQ(mv->RenameMotionFiles(target.get(), &result), S_OK); break;
        case Operation::extract: ASSERT_EQ(mv->ExtractMotionFiles(1, 2, &result), S_OK); break;
        }
        ASSERT_TRUE(ok(result));
        std::set<std::string> expected;
        if (extract) {
            // In the extract case, Y is not touched and keeps all four of its names, linked ones
            // included.
            expected = {"X.MV", "X00000.BMP", "X00001.BMP", "Y.MV", "Y00000.BMP", "Y00001.BMP", "Y00002.BMP",
                        "Y00003.BMP"};
            EXPECT_EQ(ts::mvPictureNumber(dir + "/X00000.BMP"), 1);
            EXPECT_EQ(ts::mvPictureNumber(dir + "/X00001.BMP"), 2);
        } else {
            // A copy or rename of the two-picture X leaves Y with two pictures: Y00002 and Y00003
            // go although their files were shared with replaced names.
            expected = {"Y.MV", "Y00000.BMP", "Y00001.BMP"};
            if (operation == Operation::copyAll)
                expected.insert({"X.MV", "X00000.BMP", "X00001.BMP"});
            // Y00001 holds X's picture 1, not the older file it used to share with Y00003.
            EXPECT_EQ(ts::mvPictureNumber(dir + "/Y00001.BMP"), 1);
        }
        EXPECT_EQ(entries(dir), expected);
        auto reopened = ql::newMVFile();
        ASSERT_EQ(open(reopened.get(), dir + (extract ? "/X.MV" : "/Y.MV")), S_OK);
        // The header that was written counts the two pictures left.
        EXPECT_EQ(snapshot(reopened.get()).count, 2);
    }
}

// An older copy of the set in dst made of hard links of the source's files (a backup by links):
// every operation replaces or removes the target's names, never the files behind them, so it
// reaches no source file and runs; the source keeps every byte.
TEST_F(MvSet, ATargetSetOfHardLinksOfTheSourceIsReplaced)
{
    using Call = std::function<HRESULT(ql::_qlMVFile*, BSTR, VARIANT_BOOL*)>;
    const std::pair<const char*, Call> operations[] = {
        {"copy all", [](ql::_qlMVFile* mv, BSTR t, VARIANT_BOOL* r) { return mv->CopyAllMotionFiles(t, r); }},
        {"copy a range", [](ql::_qlMVFile* mv, BSTR t, VARIANT_BOOL* r) { return mv->CopyExtentsMotionFiles(t, 5, 14, r); }},
    };
    for (const auto& [what, call] : operations) {
        SCOPED_TRACE(what);
        // Each operation gets a fresh dst of links, since the previous one replaced it.
        fs::remove_all(m_dst);
        fs::create_directory(m_dst);
        for (const auto& e : fs::directory_iterator(m_src)) {
            std::string name = e.path().filename().string();
            // run.MV, run.WAV and run00000... become out.MV, out.WAV and out00000...: every source
            // file gets a second name in dst.
            name.replace(0, 3, "out");
            ASSERT_EQ(ql::linkFile(e.path().string(), m_dst + "/" + name), S_OK);
        }
        ql::Bstr target(m_dst + "/out.MV");
        VARIANT_BOOL result = VARIANT_FALSE;
        EXPECT_EQ(call(m_mv.get(), target.get(), &result), S_OK);
        // A success here shows the operation replaced the target's names. expectSourceIntact then
        // shows it never wrote through them into the source's files.
        EXPECT_TRUE(ok(result)) << "refused, though no write reaches a source file";
        expectSourceIntact();
    }
}

// Two sets whose names differ only in case share a folder (src: run and Run) and so do the two
// sets of the target folder (dst: x and X). Every operation, acting on either source twin and
// aimed at either target twin, leaves the other twin of each folder byte for byte as it was.
struct TwinSetsCase {
    // Names the case in test output.
    const char* what;
    // Runs the operation on mv against the target header and checks its own result.
    std::function<bool(ql::_qlMVFile* mv, const std::string& target)> run;
    // False for operations that rewrite, move or delete the acting set.
    bool sourceStays; // the acting set's own files stay as they were
    // True where the operation replaces the set at the target.
    bool writesTarget; // the target set is replaced
};

// gtest prints a case by its name instead of its bytes.
void PrintTo(const TwinSetsCase& c, std::ostream* out)
{
    *out << c.what;
}

// Each case runs the operation on run and on Run against x and X, and also on the camera layout of
// AMovieOfAnotherKindOwnsNoPictures.
class MvSetTwins : public ::testing::TestWithParam<TwinSetsCase> {
protected:
    // base.MV with `count` pictures width x 4 (the twins' pictures differ) and a sound of `ms`.
    static void writeSet(const std::string& base, int32_t count, int32_t width, const std::string& duration,
                         uint32_t ms)
    {
        // Pictures are spelt in lower case .bmp. The width differs per set, so a picture of one
        // twin never has the bytes of the other's.
        ASSERT_TRUE(ts::writeMvPictures(base, 0, count, ".bmp", width, 4));
        ASSERT_TRUE(ts::writeMvSound(base + ".WAV", ms));
        ASSERT_TRUE(ts::writeTextFile(base + ".MV", ts::mvVersion3Text(width, 4, count, duration, false, 0, 30,
                                                                        "00:00:01:05")));
    }

    // A set as a camera leaves it, opened under the name our software gives its header: stem.MV
    // and stem.WAV, the pictures spelt STEM00000.BMP ...; beside it an unrelated movie of another
    // kind, STEM.AVI, with its sound STEM.WAV.
    static void writeCameraSetBesideAnAvi(const std::string& folder, const std::string& stem,
                                          const std::string& capitals, int32_t count, const std::string& duration,
                                          uint32_t ms)
    {
        const int32_t width = 8;
        // The pictures are spelt in capitals with .BMP. The set's sound is spelt like the header,
        // and the unrelated AVI's sound is spelt in capitals.
        ASSERT_TRUE(ts::writeMvPictures(folder + "/" + capitals, 0, count, ".BMP", width, 4));
        ASSERT_TRUE(ts::writeMvSound(folder + "/" + stem + ".WAV", ms));
        ASSERT_TRUE(ts::writeTextFile(folder + "/" + stem + ".MV",
                                      ts::mvVersion3Text(width, 4, count, duration, false, 0, 30, "00:00:01:05")));
        ASSERT_TRUE(ts::writeTextFile(folder + "/" + capitals + ".AVI", "an unrelated movie"));
        ASSERT_TRUE(ts::writeMvSound(folder + "/" + capitals + ".WAV", 100));
    }

    // The entries of folder whose names start with stem as spelt, with their bytes.
    static std::map<std::string, size_t> setOf(const std::string& folder, const std::string& stem)
    {
        // The prefix is compared case for case, so setOf(src, "run") takes none of Run's files,
        // and "RUN." takes only RUN.AVI and RUN.WAV and no picture.
        std::map<std::string, size_t> files = contents(folder);
        std::erase_if(files, [&](const auto& entry) { return entry.first.compare(0, stem.size(), stem) != 0; });
        return files;
    }
};

TEST_P(MvSetTwins, TheOtherTwinsFilesStayAsTheyAre)
{
    // All four pairings of source twin and target twin.
    for (const char* acting : {"run", "Run"}) {
        const std::string other = acting == std::string("run") ? "Run" : "run";
        for (const char* targetStem : {"x", "X"}) {
            const std::string otherTarget = targetStem == std::string("x") ? "X" : "x";
            SCOPED_TRACE(std::string(acting) + " -> " + targetStem);
            apptest::TempFolder folder;
            const std::string src = folder.path() + "/src";
            const std::string dst = folder.path() + "/dst";
            fs::create_directory(src);
            fs::create_directory(dst);
            // Every set has its own picture count, width and length of sound (10, 6, 8 and 12
            // pictures at 30 per second), so a file from the wrong twin shows up in the
            // comparisons.
            writeSet(src + "/run", 10, 8, "0.3333333333333333", 334);
            writeSet(src + "/Run", 6, 12, "0.2", 200);
            writeSet(dst + "/x", 8, 16, "0.26666666666666666", 267);
            writeSet(dst + "/X", 12, 20, "0.4", 400);
            const auto actingBefore = setOf(src, acting);
            const auto otherBefore = setOf(src, other);
            const auto otherTargetBefore = setOf(dst, otherTarget);

            auto mv = ql::newMVFile();
            ASSERT_EQ(open(mv.get(), src + "/" + acting + ".MV"), S_OK);
            // The case checks its own result, and the twins are compared after it.
            ASSERT_TRUE(GetParam().run(mv.get(), dst + "/" + targetStem + ".MV"));

            EXPECT_EQ(setOf(src, other), otherBefore) << "the source's twin";
            EXPECT_EQ(setOf(dst, otherTarget), otherTargetBefore) << "the target's twin";
            // Only for copies: the acting set's files must also be unchanged.
            if (GetParam().sourceStays) {
                EXPECT_EQ(setOf(src, acting), actingBefore);
            }
        }
    }
}

// The only names in another case are a movie of another kind and its sound (RUN.AVI, RUN.WAV):
// an AVI owns no pictures, so the set's pictures in capitals are its own, at the source and at the
// target (X.AVI beside x.MV), while the AVIs and their sounds stay as they are.
TEST_P(MvSetTwins, AMovieOfAnotherKindOwnsNoPictures)
{
    apptest::TempFolder folder;
    const std::string src = folder.path() + "/src";
    const std::string dst = folder.path() + "/dst";
    fs::create_directory(src);
    fs::create_directory(dst);
    // src holds RUN00000 to RUN00003.BMP, run.WAV, run.MV, RUN.AVI and RUN.WAV, and dst holds the
    // same layout with six pictures under X and x.
    writeCameraSetBesideAnAvi(src, "run", "RUN", 4, "0.13333333333333333", 134);
    writeCameraSetBesideAnAvi(dst, "x", "X", 6, "0.2", 200);
    const auto srcBefore = contents(src);
    const auto dstBefore = contents(dst);
    const auto srcAvi = setOf(src, "RUN.");
    const auto dstAvi = setOf(dst, "X.");
    // Exactly RUN.AVI and RUN.WAV, so the prefix "RUN." picks no pictures.
    ASSERT_EQ(srcAvi.size(), 2u);

    auto mv = ql::newMVFile();
    ASSERT_EQ(open(mv.get(), src + "/run.MV"), S_OK);
    // Four pictures counted, so the pictures in capitals belong to run.MV.
    ASSERT_EQ(snapshot(mv.get()).count, 4);
    ASSERT_TRUE(GetParam().run(mv.get(), dst + "/x.MV"));

    EXPECT_EQ(setOf(src, "RUN."), srcAvi);
    EXPECT_EQ(setOf(dst, "X."), dstAvi);
    if (GetParam().sourceStays)
        EXPECT_EQ(contents(src), srcBefore);
    else
        EXPECT_TRUE(setOf(src, "RUN0").empty()) << "the set's pictures in capitals went with it";
    if (GetParam().writesTarget)
        EXPECT_TRUE(setOf(dst, "X0").empty()) << "the target set's old pictures were replaced";
    else
        EXPECT_EQ(contents(dst), dstBefore);
}

// The target's own set: replaced by the copy, whose pictures are the acting set's.
bool copiedInto(const std::string& target, int32_t count)
{
    auto copy = ql::newMVFile();
    // Strips the three characters of ".MV" to get the stem the pictures are named by.
    const std::string base = target.substr(0, target.size() - 3);
    // The new last picture must exist as .BMP, and the older set's picture at index count, in its
    // .bmp spelling, must be gone, along with nothing missing of the sound.
    return open(copy.get(), target) == S_OK && snapshot(copy.get()).count == count &&
           ql::fileExists(ts::mvPictureName(base, count - 1, ".BMP")) &&
           !ql::fileExists(ts::mvPictureName(base, count, ".bmp")) && ql::fileExists(base + ".WAV");
}

INSTANTIATE_TEST_SUITE_P(
    Operations, MvSetTwins,
    ::testing::Values(
        TwinSetsCase{"Extract",
                     [](ql::_qlMVFile* mv, const std::string&) {
                         VARIANT_BOOL result = VARIANT_FALSE;
                         // The base name is read before the extract, which keeps it in place.
                         const std::string base = snapshot(mv).baseName;
                         // Pictures 1 to 3 become 0 to 2, so picture 3 must be gone, and picture 5
                         // in the default spelling must be gone too.
                         return mv->ExtractMotionFiles(1, 3, &result) == S_OK && ok(result) &&
                                ts::mvPictureNumber(ts::mvPictureName(base, 0, ".BMP")) == 1 &&
                                !ql::fileExists(ts::mvPictureName(base, 3, ".BMP")) &&
                                !ql::fileExists(ts::mvPictureName(base, 5));
                     },
                     false, false},
        TwinSetsCase{"Delete",
                     [](ql::_qlMVFile* mv, const std::string&) {
                         const std::string base = snapshot(mv).baseName;
                         return mv->DeleteMotionFiles() == S_OK && !ql::fileExists(base + ".MV") &&
                                !ql::fileExists(base + ".WAV") && !ql::fileExists(ts::mvPictureName(base, 0));
                     },
                     false, false},
        TwinSetsCase{"CopyAll",
                     [](ql::_qlMVFile* mv, const std::string& target) {
                         VARIANT_BOOL result = VARIANT_FALSE;
                         return mv->CopyAllMotionFiles(ql::Bstr(target).get(), &result) == S_OK && ok(result) &&
                                copiedInto(target, snapshot(mv).count);
                     },
                     true, true},
        TwinSetsCase{"CopyExtents",
                     [](ql::_qlMVFile* mv, const std::string& target) {
                         VARIANT_BOOL result = VARIANT_FALSE;
                         // A range of three pictures must yield a target of three.
                         return mv->CopyExtentsMotionFiles(ql::Bstr(target).get(), 1, 3, &result) == S_OK &&
                                ok(result) && copiedInto(target, 3);
                     },
                     true, true},
        TwinSetsCase{"Rename",
                     [](ql::_qlMVFile* mv, const std::string& target) {
                         // The count is read before the rename moves the object to the target.
                         const int32_t count = snapshot(mv).count;
                         VARIANT_BOOL result = VARIANT_FALSE;
                         return mv->RenameMotionFiles(ql::Bstr(target).get(), &result) == S_OK && ok(result) &&
                                copiedInto(target, count);
                     },
                     false, true}),
    [](const auto& info) { return std::string(info.param.what); });

// A set written by a camera in capitals and opened under the name our software gave its header:
// with no twin beside it, its pictures and sound are its own.
TEST(MvSetCase, ACameraSetInCapitalsKeepsItsFiles)
{
    apptest::TempFolder folder;
    const std::string dir = folder.path();
    // Pictures and sound in capitals, the header in lower case, with no twin beside them.
    ASSERT_TRUE(ts::writeMvPictures(dir + "/RUN", 0, 10, ".BMP"));
    ASSERT_TRUE(ts::writeMvSound(dir + "/RUN.WAV", 334));
    ASSERT_TRUE(ts::writeTextFile(dir + "/run.MV", ts::mvVersion3Text(8, 4, 10, "0.3333333333333333", false, 0, 30,
                                                                       "00:00:01:05")));
    ASSERT_TRUE(ts::writeTextFile(dir + "/other00001.bmp", "another set"));
    auto mv = ql::newMVFile();
    ASSERT_EQ(open(mv.get(), dir + "/run.MV"), S_OK);
    // The picture size comes from picture 0, which could only be found under RUN.
    EXPECT_EQ(snapshot(mv.get()).sizeX, 8) << "picture 0 found in capitals";

    VARIANT_BOOL result = VARIANT_FALSE;
    ASSERT_EQ(mv->ExtractMotionFiles(2, 5, &result), S_OK);
    ASSERT_TRUE(ok(result));
    // The extracted pictures take the header's spelling, and the sound keeps its capitals.
    std::set<std::string> expected = {"run.MV", "RUN.WAV", "other00001.bmp"};
    for (int32_t j = 0; j < 4; ++j) {
        expected.insert(ts::mvPictureName("run", j, ".BMP"));
        EXPECT_EQ(ts::mvPictureNumber(ts::mvPictureName(dir + "/run", j, ".BMP")), 2 + j) << j;
    }
    EXPECT_EQ(entries(dir), expected);
    // Four pictures from picture 2 leave 167 frames, as in OperationsFindFilesSpeltInAnotherCase.
    EXPECT_EQ(ts::mvSoundFrames(dir + "/RUN.WAV").size(), 167u) << "the sound was cut with the pictures";

    ASSERT_EQ(mv->DeleteMotionFiles(), S_OK);
    // The delete removes the pictures and sound in capitals as well, and leaves only the other
    // set's file.
    EXPECT_EQ(entries(dir), std::set<std::string>{"other00001.bmp"});
}

// An operation that fails part-way leaves both folders as they were, byte for byte.
TEST_F(MvSet, FailingOperationsLeaveTheFoldersAsBefore)
{
    const std::string target = m_dst + "/out.MV";
    auto copyAll = [&] {
        ql::Bstr name(target);
        VARIANT_BOOL result = VARIANT_TRUE;
        HRESULT hr = m_mv->CopyAllMotionFiles(name.get(), &result);
        EXPECT_FALSE(ok(result));
        return hr;
    };
    auto copyRange = [&](int32_t from, int32_t to) {
        // The returned lambda holds target by reference, which lives until the end of the test and
        // so outlives every row.
        return [this, &target, from, to] {
            ql::Bstr name(target);
            VARIANT_BOOL result = VARIANT_TRUE;
            HRESULT hr = m_mv->CopyExtentsMotionFiles(name.get(), from, to, &result);
            EXPECT_FALSE(ok(result));
            return hr;
        };
    };
    auto extract = [&] {
        VARIANT_BOOL result = VARIANT_TRUE;
        HRESULT hr = m_mv->ExtractMotionFiles(2, 5, &result);
        EXPECT_FALSE(ok(result));
        return hr;
    };
    ts::WavSpec floatSound;
    // Format tag 3 is IEEE float in the WAVE format, here with 32-bit samples.
    floatSound.formatTag = 3;
    floatSound.bitsPerSample = 32;
    floatSound.sampleRate = 1000;
    ts::WavSpec extensible;
    // 0xFFFE is the WAVE extensible format tag.
    extensible.formatTag = 0xFFFE;
    extensible.sampleRate = 1000;
    const std::string wav = m_src + "/run.WAV";
    // Picture 3, so pictures 0 to 2 have already been copied when the copy reaches it.
    const std::string picture = ts::mvPictureName(m_src + "/run", 3);
    // A picture that is no regular file fails its copy after others were copied.
    auto fifoPicture = [&] { return fs::remove(picture) && ::mkfifo(picture.c_str(), 0600) == 0; };
    const struct {
        const char* what;
        std::function<bool()> damage;
        std::function<HRESULT()> operation;
    } rows[] = {
        {"float sound, copied range", [&] { return ts::writeWav(wav, floatSound, ts::frameSamples(667, 1, 32)); },
         copyRange(2, 5)},
        {"float sound, extract", [&] { return ts::writeWav(wav, floatSound, ts::frameSamples(667, 1, 32)); },
         extract},
        {"extensible sound, copied range",
         [&] { return ts::writeWav(wav, extensible, ts::frameSamples(667, 1, 16)); }, copyRange(0, 5)},
        {"extensible sound, extract", [&] { return ts::writeWav(wav, extensible, ts::frameSamples(667, 1, 16)); },
         extract},
        {"unreadable picture, copy all", fifoPicture, copyAll},
        {"unreadable picture, copied range", fifoPicture, copyRange(0, kPictures - 1)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // SetUp rebuilds src and opens a new object, so every row starts from an intact set, and
        // makeTargetSet puts an older set in dst that must survive.
        SetUp();
        makeTargetSet();
        // The damage is applied before the snapshots, so "as before" means as damaged.
        ASSERT_TRUE(r.damage());
        const auto srcBefore = contents(m_src);
        const auto dstBefore = contents(m_dst);
        const MvSnapshot before = snapshot(m_mv.get());
        // Every row must fail with an error HRESULT; the lambdas also check that the flag is
        // false.
        EXPECT_TRUE(FAILED(r.operation()));
        EXPECT_EQ(contents(m_src), srcBefore);
        EXPECT_EQ(contents(m_dst), dstBefore);
        EXPECT_EQ(snapshot(m_mv.get()), before);
        // Both folders are removed so the next row's SetUp starts from nothing.
        fs::remove_all(m_src);
        fs::remove_all(m_dst);
    }
}

} // namespace
