// Movies whose names are CP932 bytes, as cards and archives from Windows bring them: delete,
// rename and trim-copy take every file of the set. "表示" (95 5C 8E A6) and "ソフト" (83 5C ...)
// hold the byte 0x5C, which is no separator in a path on disk.
#include <gtest/gtest.h>

#include <algorithm>

#include "avitools/edit_exports.h"
#include "avitools/file_ops.h"
#include "avitools/tests/fileset_fixture.h"
#include "platform/base/diagnostics.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/require_tool.h"

using namespace ql::avitools;
using fstest::bytesOf;
using fstest::exists;
using fstest::namesIn;
using fstest::put;

namespace {

// kShow and kSoft each carry 0x5C as the second byte of their first character, so any step that
// splits a path on that byte would cut these names; kClip has no 0x5C byte at all, so the same
// operations are also checked on a CP932 name without it.
const std::string kShow = "\x95\x5C\x8E\xA6";
const std::string kSoft = "\x83\x5C\x83\x74\x83\x67";
const std::string kClip = "\x83\x4E\x83\x8A\x83\x62\x83\x76";

// Runs an edit with message boxes recorded; the texts of those shown.
template <typename Call>
std::pair<int32_t, std::vector<std::string>> edit(Call call)
{
    // Both recorders live only for this one call, so the boxes of one edit never show up in the
    // texts of the next.
    ql::ScopedMessageBoxRecorder boxes;
    qltest::DebugRecorder quiet;
    const int32_t result = call();
    std::vector<std::string> texts;
    for (const ql::MessageBoxRequest& box : boxes->shown())
        texts.push_back(box.text);
    return {result, texts};
}

// A finished edit answers 1 and shows no box; because the whole pair is compared, an edit that
// answers 1 but also shows a warning still fails the check.
const std::pair<int32_t, std::vector<std::string>> kDone{1, {}};

// std::string compares its bytes as unsigned char, so "other.avi" ('o' = 0x6F) sorts before the
// names that start with 0x83 or 0x95; the comparisons against namesIn rely on this byte order.
std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// An AVI with the side files of its set (numbered CSV files with their ".vxf" among them) under
// a CP932 name, beside a movie of ASCII name.
void writeAviSet(const std::string& folder, const std::string& name)
{
    // Each side file holds its own extension as its content, so after a rename bytesOf can tell
    // which file a new name now holds.
    for (const char* ext : {".avi", ".kvd", ".qlcomment", ".vxf"})
        put(folder + "/" + name + ext, ext);
    // The two numbered CSV files are expected as name + "00001.csv" and name + "00002.csv" (see
    // aviSetNames).
    for (int n = 1; n <= 2; ++n)
        put(NumberedPath(folder + "/" + name, n, "csv"), "csv");
    // other.avi does not belong to the set, so delete and rename must leave it where it is.
    put(folder + "/other.avi");
}

std::vector<std::string> aviSetNames(const std::string& name)
{
    // The seven names of the set from writeAviSet, plus the ASCII movie, in the same sorted order
    // used for the comparisons.
    return sorted({name + ".avi", name + ".kvd", name + ".qlcomment", name + ".vxf", name + "00001.csv",
                   name + "00002.csv", "other.avi"});
}

// An MV set "<name>.MV" of 6 pictures with its sound.
void writeMvSet(const std::string& folder, const std::string& name)
{
    const std::string base = folder + "/" + name;
    put(base + ".MV", qltest::mvVersion3Text(8, 4, 6, "0.2", false, 0, 30, "00:00:00:00", 30));
    // A failed ASSERT here only returns from this helper; the calling test goes on and then fails
    // on its own name checks.
    ASSERT_TRUE(qltest::writeMvPictures(base, 0, 6));
    ASSERT_TRUE(qltest::writeMvSound(base + ".wav", 200));
}

std::vector<std::string> mvSetNames(const std::string& name, int pictures)
{
    // The .MV file, its .wav and one name from mvPictureName for each picture index from 0 to
    // pictures - 1.
    std::vector<std::string> names{name + ".MV", name + ".wav"};
    for (int i = 0; i < pictures; ++i)
        names.push_back(std::string(qltest::mvPictureName(name, i)));
    return sorted(names);
}

} // namespace

TEST(Cp932Names, DeleteTakesEveryFileOfTheSet)
{
    // Each name gets a fresh TempFolder, so no file left behind by the first pass can hide a miss
    // in the second.
    for (const std::string& name : {kShow, kClip}) {
        qltest::TempFolder dir;
        writeAviSet(dir.path(), name);
        // The edit is given only the .avi path, yet every one of the six files of the set has to
        // go, leaving other.avi on its own.
        EXPECT_EQ(edit([&] { return qlavivb6DeleteMovieFile(0, dir.file(name + ".avi").c_str()); }), kDone);
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"other.avi"});
    }
    qltest::TempFolder dir;
    writeMvSet(dir.path(), kSoft);
    put(dir.file("other.avi"));
    EXPECT_EQ(edit([&] { return qlavivb6DeleteMovieFile(0, dir.file(kSoft + ".MV").c_str()); }), kDone);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"other.avi"});
}

TEST(Cp932Names, RenameTakesEveryFileOfTheSetIntoAFolderOfCp932Name)
{
    qltest::TempFolder dir;
    // The folder itself has a name containing 0x5C, so the byte appears in the directory part of
    // every path as well as in the file names.
    const std::string folder = dir.file(kSoft);
    ASSERT_EQ(ql::createFolder(folder), S_OK);
    writeAviSet(folder, kShow);
    EXPECT_EQ(edit([&] {
                  return qlavivb6RenameMovieFile(0, (folder + "/" + kShow + ".avi").c_str(),
                                                 (folder + "/" + kClip + ".avi").c_str());
              }),
              kDone);
    EXPECT_EQ(namesIn(folder), aviSetNames(kClip));
    // Finding the old content under the new name shows the file was moved and not recreated empty.
    EXPECT_EQ(bytesOf(folder + "/" + kClip + ".qlcomment"), ".qlcomment");

    // A second set is written into the same folder; renaming it must leave the AVI set that was
    // renamed earlier exactly as it is.
    writeMvSet(folder, kShow);
    EXPECT_EQ(edit([&] {
                  return qlavivb6RenameMovieFile(0, (folder + "/" + kShow + ".MV").c_str(),
                                                 (folder + "/" + kSoft + ".MV").c_str());
              }),
              kDone);
    // The MV set now under kSoft (its .MV, .wav and 6 pictures) together with the seven names left
    // by the first rename.
    std::vector<std::string> expected = mvSetNames(kSoft, 6);
    for (const std::string& name : aviSetNames(kClip))
        expected.push_back(name);
    EXPECT_EQ(namesIn(folder), sorted(expected));
    // The last picture keeps its number after the rename, so pictures were moved and not
    // renumbered.
    EXPECT_EQ(qltest::mvPictureNumber(folder + "/" + qltest::mvPictureName(kSoft, 5)), 5);
}

TEST(Cp932Names, TrimCopyOfAnMvSetTakesItsPicturesAndSound)
{
    qltest::TempFolder dir;
    writeMvSet(dir.path(), kSoft);
    // Aggregate initialization sets only flags[0] to 1; the other 32 entries are 0.
    int32_t flags[33] = {1};
    // Source range 2..4 gives three pictures.
    EXPECT_EQ(edit([&] {
                  return qlavivb6TrimMovieFile(0, dir.file(kSoft + ".MV").c_str(), dir.file(kShow + ".MV").c_str(), 2,
                                               4, flags, flags);
              }),
              kDone);
    // Output pictures 0, 1 and 2 have to carry the source numbers 2, 3 and 4, and no fourth
    // picture may exist.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(qltest::mvPictureNumber(dir.file(qltest::mvPictureName(kShow, i))), 2 + i) << i;
    EXPECT_FALSE(exists(dir.file(qltest::mvPictureName(kShow, 3))));
    EXPECT_FALSE(qltest::mvSoundFrames(dir.file(kShow + ".wav")).empty());
    // Either case of the extension is accepted for the written .MV file.
    EXPECT_TRUE(exists(dir.file(kShow + ".MV")) || exists(dir.file(kShow + ".mv")));
}

TEST(Cp932Names, TrimCopyOfAnAviTakesItsSideFiles)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    qltest::TempFolder dir;
    const std::string folder = dir.file(kSoft);
    ASSERT_EQ(ql::createFolder(folder), S_OK);
    qltest::FixtureSpec fixture;
    fixture.codec = "rawvideo";
    fixture.pixFmt = "bgr24";
    fixture.frames = 10;
    const std::string source = folder + "/" + kShow + ".avi";
    // The movie is made under an ASCII name and then moved, so ffmpeg only ever writes to a plain
    // path.
    ASSERT_TRUE(qltest::writeFixtureAvi(dir.file("made.avi"), fixture).ok());
    ASSERT_EQ(ql::moveFile(dir.file("made.avi"), source, false), S_OK);
    fstest::writeKvd(folder + "/" + kShow + ".kvd");
    put(folder + "/" + kShow + ".vxf", "vxf data");
    // The source CSV files start at number 3, not at 1.
    for (int n = 3; n <= 4; ++n)
        put(NumberedPath(folder + "/" + kShow, n, "csv"), "csv " + std::to_string(n));
    int32_t rects[33 * 4] = {};
    int32_t flags[33] = {1};
    const std::string target = folder + "/" + kClip + ".avi";
    // Frames 2..6 inclusive, which is five frames (checked below).
    const auto trim = [&] { return qlavivb6TrimMovieFile2(0, source.c_str(), target.c_str(), rects, 2, 6, flags, flags); };
    EXPECT_EQ(edit(trim), kDone);
    const auto frames = qltest::ffmpegDecodeFramesBgra(target, fixture.width, fixture.height);
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->size(), 5u);
    EXPECT_TRUE(exists(folder + "/" + kClip + ".kvd"));
    EXPECT_EQ(bytesOf(folder + "/" + kClip + ".vxf"), "vxf data");
    // The copies are renumbered from 1: source CSV 3 becomes target 1, and 4 becomes 2, each with
    // its content unchanged.
    EXPECT_EQ(bytesOf(NumberedPath(folder + "/" + kClip, 1, "csv")), "csv 3");
    EXPECT_EQ(bytesOf(NumberedPath(folder + "/" + kClip, 2, "csv")), "csv 4");
    // A trim-copy leaves the source movie in place.
    EXPECT_TRUE(exists(source));
}
