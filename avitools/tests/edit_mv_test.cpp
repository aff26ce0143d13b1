// The MV editor: delete, rename and trim-copy of an information file with its numbered pictures
// and its sound.
#include <gtest/gtest.h>

#include "avitools/edit_exports.h"
#include "avitools/edit_movies.h"
#include "avitools/file_ops.h"
#include "avitools/tests/fileset_fixture.h"
#include "platform/base/diagnostics.h"
#include "testsupport/debug_recorder.h"

using namespace ql::avitools;
using fstest::bytesOf;
using fstest::exists;
using fstest::namesIn;
using fstest::put;

namespace {

// A.mv (version 3, 30 pictures per second, starting at 01:02:03:25) with pictures 0..frames-1 and a sound of 1000 frames
// per second whose sample i holds i.
void writeSet(const std::string& base, int frames, bool sound = true)
{
    put(base + ".mv", qltest::mvVersion3Text(8, 4, frames, "3.33333333333333", false, 0, 30, "01:02:03:25", 30));
    ASSERT_TRUE(qltest::writeMvPictures(base, 0, frames));
    if (sound) {
        ASSERT_TRUE(qltest::writeMvSound(base + ".wav", frames * 1000 / 30 + 1));
    }
}

} // namespace

TEST(EditMV, DeleteRemovesEveryNumberedPictureAndTheSound)
{
    qltest::TempFolder dir;
    // With 20 pictures and a sound, the set is A.mv, A.wav and A00000.bmp to A00019.bmp.
    writeSet(dir.file("A"), 20);
    // Delete removes this file along with the set, since it is A followed only by digits. The next
    // two names survive because a letter breaks the digit run.
    put(dir.file("A12345.bmp"));
    put(dir.file("A12x45.bmp"));
    put(dir.file("AB00001.bmp"));
    cEditMV editor(dir.file("A.mv"));
    EXPECT_EQ(editor.Delete(), S_OK);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"A12x45.bmp", "AB00001.bmp"}));
    EXPECT_EQ(editor.Delete(), E_FAIL); // no information file to read any more
}

TEST(EditMV, RenameMovesTheWholeSetIntoTheNewFolder)
{
    qltest::TempFolder dir;
    ASSERT_EQ(ql::createFolder(dir.file("m")), S_OK);
    ASSERT_EQ(ql::createFolder(dir.file("n")), S_OK);
    writeSet(dir.file("m/A"), 3);
    // The recorders collect message boxes instead of showing them and silence debug output. A
    // result of 1 means the rename was done and 0 means it was refused.
    ql::ScopedMessageBoxRecorder boxes;
    qltest::DebugRecorder quiet;
    EXPECT_EQ(qlavivb6RenameMovieFile(0, dir.file("m/A.mv").c_str(), dir.file("n/B.mv").c_str()), 1);
    EXPECT_TRUE(boxes->shown().empty());
    EXPECT_TRUE(namesIn(dir.file("m")).empty());
    EXPECT_EQ(namesIn(dir.file("n")),
              (std::vector<std::string>{"B.mv", "B.wav", "B00000.bmp", "B00001.bmp", "B00002.bmp"}));
    EXPECT_EQ(qltest::mvPictureNumber(dir.file("n/B00002.bmp")), 2);
}

TEST(EditMV, RenameRefusesAClashWithAnotherSetButNotWithItsOwnFiles)
{
    qltest::TempFolder dir;
    writeSet(dir.file("clip"), 3);
    put(dir.file("other.mv"));
    put(dir.file("cl2.mv"));
    ql::ScopedMessageBoxRecorder boxes;
    qltest::DebugRecorder quiet;
    EXPECT_EQ(qlavivb6RenameMovieFile(0, dir.file("clip.mv").c_str(), dir.file("cl.mv").c_str()), 0);
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(fstest::stringIdOf(boxes->shown()[0].text), 204);
    // A refused rename moves nothing, so the old set is still complete.
    EXPECT_TRUE(exists(dir.file("clip00002.bmp")));

    // Only cl2.mv blocked the first attempt: other.mv is still in the folder when the second
    // attempt succeeds.
    ASSERT_EQ(ForceDeleteFile(dir.file("cl2.mv")), S_OK);
    EXPECT_EQ(qlavivb6RenameMovieFile(0, dir.file("clip.mv").c_str(), dir.file("cl.mv").c_str()), 1);
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"cl.mv", "cl.wav", "cl00000.bmp", "cl00001.bmp", "cl00002.bmp", "other.mv"}));
}

// The sound's new name counts like the pictures': another movie's sound refuses the rename before
// anything moves, while the sound of the old set at the new name goes with that set.
TEST(EditMV, RenameLooksAtTheSoundsNewNameAndReplacesAnOldSetWithItsSound)
{
    qltest::TempFolder dir;
    writeSet(dir.file("clip"), 3);
    // The sound's bytes are kept so the test can check that the renamed sound is the same file.
    const std::string sound = bytesOf(dir.file("clip.wav"));
    put(dir.file("e.wav"), "another sound");
    ql::ScopedMessageBoxRecorder boxes;
    qltest::DebugRecorder quiet;
    const std::vector<std::string> before = namesIn(dir.path());
    // No e.mv exists, so e.wav belongs to another movie. The refusal leaves the listing and
    // e.wav's contents unchanged.
    EXPECT_EQ(qlavivb6RenameMovieFile(0, dir.file("clip.mv").c_str(), dir.file("e.mv").c_str()), 0);
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(fstest::stringIdOf(boxes->shown()[0].text), 204);
    EXPECT_EQ(namesIn(dir.path()), before);
    EXPECT_EQ(bytesOf(dir.file("e.wav")), "another sound");

    ASSERT_EQ(ForceDeleteFile(dir.file("e.wav")), S_OK);
    // The old set has two pictures and its own sound. Renaming clip onto it replaces all of them
    // without a second box: the count stays 1, old00000 to old00002 are clip's three pictures, and
    // old.wav holds clip's sound.
    writeSet(dir.file("old"), 2);
    EXPECT_EQ(qlavivb6RenameMovieFile(0, dir.file("clip.mv").c_str(), dir.file("old.mv").c_str()), 1);
    EXPECT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"old.mv", "old.wav", "old00000.bmp", "old00001.bmp", "old00002.bmp"}));
    EXPECT_EQ(bytesOf(dir.file("old.wav")), sound);
}

// An old set whose later pictures are hard links of its first ones: renamed or moved onto, every
// picture of it goes that the new set does not replace, links or not.
TEST(EditMV, RenamedOntoASetWhosePicturesShareFilesLeavesNoneOfItsPictures)
{
    // The old set is renamed onto Y once from the same folder and once from src, so both the
    // rename path and the move path are covered.
    for (const bool moveAway : {false, true}) {
        SCOPED_TRACE(moveAway ? "from another folder" : "in its folder");
        qltest::TempFolder dir;
        ASSERT_EQ(ql::createFolder(dir.file("src")), S_OK);
        const std::string from = moveAway ? dir.file("src/X") : dir.file("X");
        writeSet(from, 2, false);
        writeSet(dir.file("Y"), 2, false);
        // Y.mv is rewritten to claim four pictures. The two extra ones are hard links to
        // Y00000.bmp and Y00001.bmp, made just below.
        put(dir.file("Y.mv"), qltest::mvVersion3Text(8, 4, 4, "0.13333333333333", false, 0, 30, "01:02:03:25", 30));
        ASSERT_EQ(ql::linkFile(dir.file("Y00000.bmp"), dir.file("Y00002.bmp")), S_OK);
        ASSERT_EQ(ql::linkFile(dir.file("Y00001.bmp"), dir.file("Y00003.bmp")), S_OK);
        ql::ScopedMessageBoxRecorder boxes;
        qltest::DebugRecorder quiet;
        // X has two pictures, so Y00000 and Y00001 are replaced. Both linked names, Y00002 and
        // Y00003, are gone afterwards.
        EXPECT_EQ(qlavivb6RenameMovieFile(0, (from + ".mv").c_str(), dir.file("Y.mv").c_str()), 1);
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"Y.mv", "Y00000.bmp", "Y00001.bmp"}));
        EXPECT_EQ(qltest::mvPictureNumber(dir.file("Y00001.bmp")), 1);
        EXPECT_TRUE(namesIn(dir.file("src")).empty());
    }
}

// The fixture holds a 100-picture source set A in a fresh folder. Each trim copies it to B.mv and
// returns the result and the texts of any boxes shown.
class TrimMV : public ::testing::Test {
protected:
    struct Shown {
        int32_t result;
        std::vector<std::string> texts;
    };
    // With 100 pictures, the source sound has 100 * 1000 / 30 + 1 = 3334 samples.
    void SetUp() override { writeSet(dir.file("A"), 100); }
    Shown trim(int32_t first, int32_t last, int32_t video = 1, int32_t audio = 1)
    {
        // Only element 0 is set. The other 32 flags are zero-initialized by the language.
        int32_t videoFlags[33] = {video};
        int32_t audioFlags[33] = {audio};
        ql::ScopedMessageBoxRecorder boxes;
        qltest::DebugRecorder quiet;
        Shown shown;
        shown.result = qlavivb6TrimMovieFile(0, dir.file("A.mv").c_str(), dir.file("B.mv").c_str(), first, last,
                                             videoFlags, audioFlags);
        for (const auto& box : boxes->shown())
            shown.texts.push_back(box.text);
        return shown;
    }
    // Only names starting with B are counted, so the source files beginning with A never show up
    // here.
    std::vector<std::string> newFiles() const
    {
        std::vector<std::string> names;
        for (const std::string& name : namesIn(dir.path()))
            if (name.starts_with("B"))
                names.push_back(name);
        return names;
    }

    qltest::TempFolder dir;
};

TEST_F(TrimMV, CopiesPicturesCutsTheSoundAndWritesTheInformationLast)
{
    // Pictures 10 to 19 are copied as B00000 to B00009. Their content numbers are 10 to 19,
    // checked just below.
    const Shown shown = trim(10, 19);
    EXPECT_EQ(shown.result, 1);
    EXPECT_TRUE(shown.texts.empty());
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(qltest::mvPictureNumber(NumberedPath(dir.file("B"), i, "bmp")), 10 + i) << i;
    EXPECT_FALSE(exists(dir.file("B00010.bmp")));
    const std::vector<int32_t> sound = qltest::mvSoundFrames(dir.file("B.wav"));
    // The samples nearest 333.3 ms and 666.7 ms: 333 ms .. 666 ms.
    ASSERT_EQ(sound.size(), 334u);
    EXPECT_EQ(sound.front(), 333);
    EXPECT_EQ(sound.back(), 666);
    // The duration is 10 pictures / 30 = 0.3333 s. The start moves on 10 frames: 01:02:03:25 + 10
    // = 01:02:03:35, which carries one second at radix 30 to give 01:02:04:05.
    const std::string expected = "[Format Version]\r\nFormatVersion=3.0\r\n\r\n"
                                 "[Picture Information]\r\nPictureWidth=8\r\nPictureHeight=4\r\n\r\n"
                                 "[Motion Information]\r\nNumberOfPictureFile=10\r\nDuration=0.333333333333333\r\n"
                                 "SampleRate=30\r\n\r\n"
                                 "[Video Sampling Information]\r\nFieldMode=false\r\nPictureInterval=0\r\n"
                                 "VideoFrameRate=30\r\n\r\n"
                                 "[TimeCode]\r\nRadixOfFrame=30\r\nStartTimeCode=01:02:04:05\r\n\r\n";
    EXPECT_EQ(bytesOf(dir.file("B.mv")), expected);
    // The source is untouched.
    EXPECT_EQ(qltest::mvPictureNumber(dir.file("A00010.bmp")), 10);
    EXPECT_EQ(qltest::mvSoundFrames(dir.file("A.wav")).size(), 3334u);
}

TEST_F(TrimMV, WithoutVideoOnlyTheSoundIsWritten)
{
    // With the video flag at 0, no pictures and no information file are written, only B.wav.
    EXPECT_EQ(trim(10, 19, 0, 1).result, 1);
    EXPECT_EQ(newFiles(), (std::vector<std::string>{"B.wav"}));
}

TEST_F(TrimMV, ARangeBeyondTheSoundHasNothingToCut)
{
    ASSERT_EQ(ForceDeleteFile(dir.file("A.wav")), S_OK);
    // The new source sound has samples 0 to 499.
    ASSERT_TRUE(qltest::writeMvSound(dir.file("A.wav"), 500)); // half a second
    EXPECT_EQ(trim(10, 19).result, 1);
    const std::vector<int32_t> sound = qltest::mvSoundFrames(dir.file("B.wav"));
    // The cut starts at sample 333 and runs to the last sample, 499, giving 499 - 333 + 1 = 167
    // samples.
    ASSERT_EQ(sound.size(), 167u); // the tail cut found nothing beyond 666 ms
    EXPECT_EQ(sound.front(), 333);
}

TEST_F(TrimMV, AMissingOrUnreadablePictureLeavesNothingBehind)
{
    ASSERT_EQ(ForceDeleteFile(dir.file("A00015.bmp")), S_OK);
    // A folder with the picture's name makes the copy fail partway through.
    ASSERT_EQ(ql::createFolder(dir.file("A00015.bmp")), S_OK); // cannot be read as a file
    const Shown shown = trim(10, 19);
    EXPECT_EQ(shown.result, 0);
    EXPECT_EQ(shown.texts, (std::vector<std::string>{"切り出しコピーに失敗しました。"}));
    // Any B files already written before the failure are removed, so none remain.
    EXPECT_TRUE(newFiles().empty());
}

TEST_F(TrimMV, UnreadablePictureAsAnUnprivilegedUser)
{
    // The folder is opened so the unprivileged process can work in it, and the picture is made
    // unreadable. The child returns 0 only when the result is 0, exactly one box was shown and no
    // B files exist.
    fstest::openToEveryone(dir.path());
    ::chmod(dir.file("A00015.bmp").c_str(), 0);
    const int result = fstest::runUnprivileged([&] {
        const Shown shown = trim(10, 19);
        return shown.result == 0 && shown.texts.size() == 1 && newFiles().empty() ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    // The check is repeated in this process after the child finishes.
    EXPECT_TRUE(newFiles().empty());
}

TEST(EditMVTrim, ADiscontinuousSetIsNotTrimmed)
{
    qltest::TempFolder dir;
    // The source is an information file in the older section layout with ten pictures. The trim
    // refuses it, while Delete and Rename still accept it.
    put(dir.file("A.mv"), "[BitmapInfomation]\r\nBitmapSize_X=8\r\nBitmapSize_Y=4\r\nBitmapStartNumber=0\r\n"
                          "BitmapEndNumber=9\r\n\r\n[TimeInfomation]\r\nFrameFieldMode=both-field\r\n"
                          "StartTimeCode=00:00:00:00\r\nIntervalTimeCode=00:00:00:02\r\nFrameRate=30\r\n");
    ASSERT_TRUE(qltest::writeMvPictures(dir.file("A"), 0, 10));
    put(dir.file("B.mv"), "old target");
    int32_t flags[33] = {1};
    ql::ScopedMessageBoxRecorder boxes;
    qltest::DebugRecorder quiet;
    EXPECT_EQ(qlavivb6TrimMovieFile(0, dir.file("A.mv").c_str(), dir.file("B.mv").c_str(), 2, 4, flags, flags), 0);
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].text, "この映像ファイルでの切り出しコピーはサポートされていません。");
    // The refusal happens before anything is written, so the existing target keeps its contents.
    EXPECT_EQ(bytesOf(dir.file("B.mv")), "old target");
    // Delete and rename still work.
    cEditMV editor(dir.file("A.mv"));
    // Called directly, TrimCopy reports E_NOTIMPL. Rename and Delete still move and then remove
    // the pictures, so no C00000.bmp is left.
    EXPECT_EQ(editor.TrimCopy(dir.file("C.mv"), 2, 4), E_NOTIMPL);
    EXPECT_EQ(editor.Rename(dir.file("C.mv")), S_OK);
    EXPECT_EQ(cEditMV(dir.file("C.mv")).Delete(), S_OK);
    EXPECT_FALSE(exists(dir.file("C00000.bmp")));
}
