// The flat exports, loaded with dlopen as the control library loads them, on MV sets; the
// handle tables; the exception reports.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>
#include <thread>

#include "movies/handles.h"
#include "movies/qlmovies.h"
#include "movies/tests/movie_test_util.h"
#include "platform/text/encoding.h"
#include "platform/kernel/files.h"
#include "testsupport/blocking_call.h"
#include "testsupport/fat_image.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/require_tool.h"
#include "testsupport/mv_fixture.h"

namespace {

using movietest::exportOf;

using PathFn = int32_t (*)(const char*);
using HandleFn = int32_t (*)(int32_t);
using HandleIntFn = int32_t (*)(int32_t, int32_t);
using DibPtrFn = int32_t (*)(int32_t, BITMAPINFOHEADER**, BYTE**);
using DibPtr2Fn = int32_t (*)(int32_t, int32_t, BITMAPINFOHEADER**, BYTE**);
using SaveFn = int32_t (*)(int32_t, const char*);
using Save2Fn = int32_t (*)(int32_t, int32_t, const char*);
using VoidFn = int32_t (*)();
using AviInfoFn = int32_t (*)(const char*, double*, double*, int32_t*, int32_t*, char*);
using TimecodeInfoFn = int32_t (*)(const char*, int32_t*, int32_t*, char*);

// The version-2 exports out of the loaded library.
struct Exports2 {
    // Each function pointer is looked up by name with exportOf when an Exports2 is built, so a
    // test fails at construction if an export is missing.
    PathFn fromFile = exportOf<PathFn>("qlmMovieFromFile2");
    HandleFn release = exportOf<HandleFn>("qlmRelease2");
    HandleFn streamCount = exportOf<HandleFn>("qlmGetStreamCount2");
    HandleFn frameCount = exportOf<HandleFn>("qlmGetFrameCount2");
    HandleIntFn seek = exportOf<HandleIntFn>("qlmSeek2");
    HandleIntFn width = exportOf<HandleIntFn>("qlmGetWidth2");
    HandleIntFn height = exportOf<HandleIntFn>("qlmGetHeight2");
    DibPtr2Fn dibPtr = exportOf<DibPtr2Fn>("qlmGetDibPtr2");
    Save2Fn save = exportOf<Save2Fn>("qlmSaveAsDIB2");
    HandleIntFn lock = exportOf<HandleIntFn>("qlmLockBuffer2");
    HandleIntFn unlock = exportOf<HandleIntFn>("qlmUnlockBuffer2");
};

// Returns a copy of a stream's picture, or an empty vector when qlmGetDibPtr2 fails. The size
// assumes 4 bytes per pixel and uses the absolute height, so 12 by 7 gives 336 bytes whichever the
// row order.
std::vector<uint8_t> pixels(const Exports2& q, int32_t movie, int stream = 0)
{
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    if (!q.dibPtr(movie, stream, &header, &bits))
        return {};
    return {bits, bits + size_t(header->biWidth) * size_t(std::abs(header->biHeight)) * 4};
}

TEST(Exports, StartAndEnd)
{
    // qlmInitialize reports 1 on its first call and on a repeated call; qlmUninitialize does the
    // same.
    EXPECT_EQ(exportOf<VoidFn>("qlmInitialize")(), 1);
    EXPECT_EQ(exportOf<VoidFn>("qlmInitialize")(), 1) << "also when already initialised";
    EXPECT_EQ(exportOf<VoidFn>("qlmUninitialize")(), 1);
    EXPECT_EQ(exportOf<VoidFn>("qlmUninitialize")(), 1);
}

TEST(Exports, MvSetsOfEveryDepth)
{
    const Exports2 q;
    // Sets of every bit depth must come out as 32-bit BGRA that equals mvExpectedBgra for the same
    // picture.
    for (uint16_t bits : {1, 4, 8, 16, 24, 32}) {
        movietest::TempDir dir;
        qltest::MvSet set;
        set.frames = 5;
        set.picture.bitCount = bits;
        ASSERT_TRUE(qltest::writeMvSet(dir.file("set"), set));
        const int32_t movie = q.fromFile(dir.file("set.mv").c_str());
        ASSERT_NE(movie, 0) << bits;
        EXPECT_EQ(q.streamCount(movie), 1);
        EXPECT_EQ(q.frameCount(movie), 5);
        EXPECT_EQ(q.width(movie, 0), set.picture.width);
        EXPECT_EQ(q.height(movie, 0), set.picture.height);
        for (int n : {0, 2, 4}) {
            ASSERT_EQ(q.seek(movie, n), 1);
            EXPECT_EQ(pixels(q, movie), qltest::mvExpectedBgra(set.picture, n)) << bits << " bits, frame " << n;
        }
        // With 5 frames the valid range is 0 to 4, so 5 and -1 are both refused.
        EXPECT_EQ(q.seek(movie, 5), 0);
        EXPECT_EQ(q.seek(movie, -1), 0);
        EXPECT_EQ(q.release(movie), 1);
        EXPECT_EQ(q.release(movie), 0) << "released handles are unknown";
    }
}

TEST(Exports, SavedFrameIsUprightForAStandardReader)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    const Exports2 q;
    // Runs once with a bottom-up and once with a top-down set, so the saved BMP has to come out
    // upright from either row order.
    for (bool topDown : {false, true}) {
        movietest::TempDir dir;
        qltest::MvSet set;
        set.picture.topDown = topDown;
        set.picture.width = 12;
        set.picture.height = 7;
        ASSERT_TRUE(qltest::writeMvSet(dir.file("up"), set));
        const int32_t movie = q.fromFile(dir.file("up.mv").c_str());
        ASSERT_NE(movie, 0);
        ASSERT_EQ(q.seek(movie, 1), 1);
        const std::string out = dir.file("frame.bmp");
        ASSERT_EQ(q.save(movie, 0, out.c_str()), 1);
        // The set has one stream, so stream 1 cannot be saved.
        EXPECT_EQ(q.save(movie, 1, out.c_str()), 0);
        EXPECT_EQ(q.save(movie, 0, dir.file("missing/frame.bmp").c_str()), 0) << "a failed write is no success";
        q.release(movie);

        // ffmpeg's bmp reader as the standard viewer: its top row must be the picture's top row.
        const qltest::ToolResult decoded = qltest::runTool(
            {"ffmpeg", "-v", "error", "-i", out, "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
        ASSERT_TRUE(decoded.ok()) << decoded.err;
        ASSERT_EQ(decoded.out.size(), size_t(12 * 7 * 4));
        // mvExpectedBgra gives rows in file order, so for a bottom-up set the top row of the
        // picture is file row 6.
        std::vector<uint8_t> expected = qltest::mvExpectedBgra(set.picture, 1); // file row order
        for (int y = 0; y < 7; ++y) {
            // For example, y = 0 of the decoded picture maps to file row 6 when bottom-up and to
            // file row 0 when top-down.
            const int fileRow = topDown ? y : 6 - y;
            // Only the three colour channels are compared; alpha is not checked.
            for (int x = 0; x < 12; ++x)
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(uint8_t(decoded.out[size_t((y * 12 + x) * 4 + c)]), expected[size_t((fileRow * 12 + x) * 4 + c)])
                        << "top-down " << topDown << " at " << x << "," << y;
        }
    }
}

// A camera card through FUSE gives each spelling of a name its own inode: a frame saved to a path
// whose folder is spelt in another case would replace the movie, or a picture of its set, all the
// same. Such a save writes nothing; a free name in that folder is written.
TEST(Exports, SavedFrameNeverReplacesAFileTheMovieReads)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    qltest::FatImage card;
    QLTEST_REQUIRE_FAT_IMAGE(card);
    movietest::DebugRecorder quiet;
    ASSERT_EQ(::mkdir(card.file("DCIM").c_str(), 0777), 0);
    const auto made = qltest::writeFixtureAvi(card.file("DCIM/TAKE1.AVI"), qltest::rawFixture(16, 8, 3));
    ASSERT_TRUE(made.ok()) << made.err;
    ASSERT_TRUE(qltest::writeMvSet(card.file("DCIM/RUN"), qltest::MvSet{}));
    // The card's files are recorded before any save, so the comparison after the loop proves the
    // refused saves wrote nothing.
    const qltest::FolderSnapshot before = qltest::folderSnapshot(card.path());

    const Exports2 q;
    const auto fromFile1 = exportOf<PathFn>("qlmMovieFromFile");
    const auto save1 = exportOf<SaveFn>("qlmSaveAsDIB");
    const auto release1 = exportOf<HandleFn>("qlmRelease");
    struct Row {
        const char* movie;
        const char* target;
    };
    // Each target names the movie file itself, or a picture of the MV set, with the folder and
    // sometimes the file spelt in another case.
    const Row rows[] = {
        {"DCIM/TAKE1.AVI", "dcim/TAKE1.AVI"},
        {"DCIM/TAKE1.AVI", "Dcim/take1.avi"},
        {"DCIM/RUN.MV", "dcim/RUN.MV"},
        {"DCIM/RUN.MV", "dcim/RUN00000.BMP"}, // the picture shown
        {"DCIM/RUN.MV", "Dcim/run00002.bmp"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.movie) + " -> " + row.target);
        const std::string target = card.file(row.target);
        const int32_t movie = q.fromFile(card.file(row.movie).c_str());
        ASSERT_NE(movie, 0);
        // The version-2 save is refused with 0, and the version-1 save below is refused the same
        // way.
        EXPECT_EQ(q.save(movie, 0, target.c_str()), 0);
        q.release(movie);
        const int32_t single = fromFile1(card.file(row.movie).c_str());
        ASSERT_NE(single, 0);
        EXPECT_EQ(save1(single, target.c_str()), 0) << "the version-1 face";
        release1(single);
    }
    EXPECT_EQ(qltest::folderSnapshot(card.path()), before) << "no file of the card changed";

    const int32_t movie = q.fromFile(card.file("DCIM/RUN.MV").c_str());
    ASSERT_NE(movie, 0);
    // frame.bmp is a free name, so a save through the lower-case folder spelling is written and
    // shows up under DCIM.
    EXPECT_EQ(q.save(movie, 0, card.file("dcim/frame.bmp").c_str()), 1);
    q.release(movie);
    EXPECT_TRUE(ql::fileExists(card.file("DCIM/FRAME.BMP")));
}

// Only a picture name of the set (five digits at least, or its seven-digit twin's) is the set's:
// a frame saved as run1.bmp beside run.mv replaces that file.
TEST(Exports, SavedFrameMayTakeANumberedNameThatIsNoPictureOfTheSet)
{
    const Exports2 q;
    const auto fromFile1 = exportOf<PathFn>("qlmMovieFromFile");
    const auto save1 = exportOf<SaveFn>("qlmSaveAsDIB");
    const auto release1 = exportOf<HandleFn>("qlmRelease");
    const struct {
        const char* name;
        bool written;
    } rows[] = {
        {"run1.bmp", true},        {"run12.bmp", true},      {"run0012.bmp", true},
        {"run012345.bmp", true},   {"run00000001.bmp", true}, {"run00002.bmp", false},
        {"RUN00001.BMP", false},   {"run123456.bmp", false}, {"run0000003.bmp", false},
    };
    for (const bool version2 : {false, true}) {
        movietest::TempDir dir;
        ASSERT_TRUE(qltest::writeMvSet(dir.file("run"), qltest::MvSet{}));
        // Every name is pre-filled with text, so a written file starts with "BM" and a refused one
        // keeps the text.
        for (const auto& row : rows)
            ASSERT_TRUE(qltest::writeTextFile(dir.file(row.name), "the user's"));
        const int32_t movie = version2 ? q.fromFile(dir.file("run.mv").c_str()) : fromFile1(dir.file("run.mv").c_str());
        ASSERT_NE(movie, 0);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (version2 ? " (version 2)" : ""));
            const std::string target = dir.file(row.name);
            EXPECT_EQ(version2 ? q.save(movie, 0, target.c_str()) : save1(movie, target.c_str()), row.written ? 1 : 0);
            EXPECT_EQ(qltest::readTextFile(target).starts_with("BM"), row.written);
        }
        // Each handle is released through its own family's export.
        version2 ? q.release(movie) : release1(movie);
    }
}

TEST(Exports, VersionOneFamily)
{
    const auto fromFile = exportOf<PathFn>("qlmMovieFromFile");
    const auto frameCount = exportOf<HandleFn>("qlmGetFrameCount");
    const auto width = exportOf<HandleFn>("qlmGetWidth");
    const auto height = exportOf<HandleFn>("qlmGetHeight");
    const auto dibPtr = exportOf<DibPtrFn>("qlmGetDibPtr");
    const auto release = exportOf<HandleFn>("qlmRelease");
    movietest::TempDir dir;
    qltest::MvSet set;
    set.picture.topDown = true;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("one"), set));

    const int32_t movie = fromFile(dir.file("one.mv").c_str());
    ASSERT_NE(movie, 0);
    EXPECT_EQ(frameCount(movie), 3);
    EXPECT_EQ(width(movie), set.picture.width);
    // The set is top-down, so the version-1 height comes back negative.
    EXPECT_EQ(height(movie), -set.picture.height);
    // The header starts non-null so the call must overwrite it; the picture is 32 bits per pixel.
    BITMAPINFOHEADER* header = reinterpret_cast<BITMAPINFOHEADER*>(1);
    BYTE* bits = nullptr;
    EXPECT_EQ(dibPtr(movie, &header, &bits), 1);
    EXPECT_EQ(header->biBitCount, 32);
    // A null header pointer makes the call fail.
    EXPECT_EQ(dibPtr(movie, nullptr, &bits), 0);

    // Version-1 and version-2 handles are separate families.
    const Exports2 q;
    // A version-1 handle is unknown to the version-2 table, so its stream count is 0.
    EXPECT_EQ(q.streamCount(movie), 0);
    EXPECT_EQ(release(movie), 1);
    EXPECT_EQ(release(movie), 0);

    EXPECT_EQ(fromFile(dir.file("one.qlvideo").c_str()), 0) << "version 1 knows .avi and .mv only";
    EXPECT_EQ(fromFile(dir.file("one.wav").c_str()), 0);
    EXPECT_EQ(fromFile(nullptr), 0);
}

TEST(Exports, FrameCountLimits)
{
    const auto frameCount1 = exportOf<HandleFn>("qlmGetFrameCount");
    const auto fromFile1 = exportOf<PathFn>("qlmMovieFromFile");
    const Exports2 q;
    struct Case {
        const char* info;
        int32_t v1;
        int32_t v2;
    };
    // Version 1 accepts up to 99,999 frames and answers 0 above that, while version 2 reports
    // 100,000. Frames 0 through 2147483647 would be 2,147,483,648, one more than int32 holds, and
    // version 2 answers INT32_MAX.
    const Case cases[] = {
        {"[Format Version]\r\nFormatVersion=3\r\n[Motion Information]\r\nNumberOfPictureFile=99999\r\n", 99'999, 99'999},
        {"[Format Version]\r\nFormatVersion=3\r\n[Motion Information]\r\nNumberOfPictureFile=100000\r\n", 0, 100'000},
        {"[BitmapInfomation]\r\nBitmapStartNumber=0\r\nBitmapEndNumber=2147483647\r\n", 0, INT32_MAX},
    };
    for (const Case& c : cases) {
        movietest::TempDir dir;
        qltest::MvSet set;
        set.frames = 1;
        ASSERT_TRUE(qltest::writeMvSet(dir.file("n"), set));
        // The set's .mv file is replaced by the case's text, while the one picture written above
        // stays.
        ASSERT_TRUE(qltest::writeTextFile(dir.file("n.mv"), c.info));
        const int32_t v1 = fromFile1(dir.file("n.mv").c_str());
        ASSERT_NE(v1, 0);
        EXPECT_EQ(frameCount1(v1), c.v1);
        exportOf<HandleFn>("qlmRelease")(v1);
        const int32_t v2 = q.fromFile(dir.file("n.mv").c_str());
        ASSERT_NE(v2, 0);
        EXPECT_EQ(q.frameCount(v2), c.v2);
        q.release(v2);
    }
}

TEST(Exports, UnknownHandlesAnswerZero)
{
    const Exports2 q;
    // Both pointers start non-null, so the first dibPtr call shows that a failing call clears
    // them.
    BITMAPINFOHEADER* header = reinterpret_cast<BITMAPINFOHEADER*>(1);
    BYTE* bits = reinterpret_cast<BYTE*>(1);
    // None of these values was handed out by a factory, so every export must answer 0, including
    // release.
    for (int32_t h : {0, 1, -1, 123456, INT32_MAX}) {
        EXPECT_EQ(q.release(h), 0);
        EXPECT_EQ(q.streamCount(h), 0);
        EXPECT_EQ(q.frameCount(h), 0);
        EXPECT_EQ(q.seek(h, 0), 0);
        EXPECT_EQ(q.width(h, 0), 0);
        EXPECT_EQ(q.height(h, 0), 0);
        EXPECT_EQ(q.dibPtr(h, 0, &header, &bits), 0);
        EXPECT_EQ(header, nullptr);
        EXPECT_EQ(bits, nullptr);
        EXPECT_EQ(q.save(h, 0, "/tmp/never.bmp"), 0);
        EXPECT_EQ(q.lock(h, 0), 0);
        EXPECT_EQ(q.unlock(h, 0), 0);
        EXPECT_EQ(exportOf<HandleFn>("qlmRelease")(h), 0);
        EXPECT_EQ(exportOf<HandleFn>("qlmGetFrameCount")(h), 0);
        EXPECT_EQ(exportOf<HandleIntFn>("qlmSeek")(h, 0), 0);
        EXPECT_EQ(exportOf<HandleFn>("qlmGetWidth")(h), 0);
        EXPECT_EQ(exportOf<HandleFn>("qlmGetHeight")(h), 0);
        EXPECT_EQ(exportOf<DibPtrFn>("qlmGetDibPtr")(h, &header, &bits), 0);
        EXPECT_EQ(exportOf<SaveFn>("qlmSaveAsDIB")(h, "/tmp/never.bmp"), 0);
    }
    // Handle 0 maps to no movie.
    EXPECT_EQ(MovieFromHandle2(0), nullptr);
}

TEST(Exports, DibPtrWithANullPointer)
{
    const Exports2 q;
    movietest::TempDir dir;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("p"), qltest::MvSet{}));
    const int32_t movie = q.fromFile(dir.file("p.mv").c_str());
    ASSERT_NE(movie, 0);
    BITMAPINFOHEADER* header = reinterpret_cast<BITMAPINFOHEADER*>(1);
    // A null bits pointer makes the call fail, and the header is cleared as well.
    EXPECT_EQ(q.dibPtr(movie, 0, &header, nullptr), 0);
    EXPECT_EQ(header, nullptr);
    BYTE* bits = reinterpret_cast<BYTE*>(1);
    // The set has one stream; stream 1 fails and clears both outputs.
    EXPECT_EQ(q.dibPtr(movie, 1, &header, &bits), 0);
    EXPECT_EQ(header, nullptr);
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(q.width(movie, 1), 0);
    EXPECT_EQ(q.lock(movie, 7), 1) << "an unknown stream locks nothing";
    EXPECT_EQ(q.unlock(movie, 7), 1);
    q.release(movie);
}

TEST(Exports, LockExportsHoldTheStreamAcrossThreads)
{
    const Exports2 q;
    movietest::TempDir dir;
    qltest::MvSet set;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("t"), set));
    const int32_t movie = q.fromFile(dir.file("t.mv").c_str());
    ASSERT_NE(movie, 0);
    std::vector<uint8_t> seen;
    // The stream is locked on this thread before the seek starts on another.
    EXPECT_EQ(q.lock(movie, 0), 1);
    qltest::BlockingCall seeker([&] { q.seek(movie, 2); });
    EXPECT_TRUE(seeker.blocked()) << "the seek waits for the lock";
    // While the lock is held, the reader still sees frame 0.
    seen = pixels(q, movie);
    EXPECT_EQ(q.unlock(movie, 0), 1);
    seeker.join();
    // The bytes read under the lock are frame 0, so the seek did not run until the unlock.
    EXPECT_EQ(seen, qltest::mvExpectedBgra(set.picture, 0)) << "the seek waited for the reader";
    // After the unlock and join, the seek has completed and frame 2 is shown.
    EXPECT_EQ(pixels(q, movie), qltest::mvExpectedBgra(set.picture, 2));
    q.release(movie);
}

TEST(Exports, FactoriesRefuseOtherFiles)
{
    const Exports2 q;
    movietest::TempDir dir;
    // The folder is empty, so none of these files exists whatever its extension; the library-level
    // MovieFromFile refuses them too.
    for (const char* name : {"a.wav", "a.tif", "a.mv", "a.qlvideo", "a.avi", "a"}) {
        EXPECT_EQ(q.fromFile(dir.file(name).c_str()), 0) << name;
        EXPECT_EQ(MovieFromFile(dir.file(name).c_str()), nullptr) << name;
    }
    EXPECT_EQ(q.fromFile(nullptr), 0);
    EXPECT_EQ(q.fromFile("\xff\xfe.mv"), 0) << "missing, whatever its bytes";
    // The out pointer starts non-null, so the test sees E_FAIL reset it to nullptr.
    IqlMovie2* movie = reinterpret_cast<IqlMovie2*>(1);
    EXPECT_EQ(QLMCreateMovieFromFile2(u"/nowhere/a.mv", &movie), E_FAIL);
    EXPECT_EQ(movie, nullptr);
    // A null out pointer gives E_POINTER.
    EXPECT_EQ(QLMCreateMovieFromFile2(u"a.mv", nullptr), E_POINTER);
    // A 300-character name gets its own error code rather than E_FAIL.
    EXPECT_EQ(QLMCreateMovieFromFile2(std::u16string(300, u'a').c_str(), &movie), HRESULT_FROM_WIN32(122));
}

TEST(Exports, MetadataAgreesWithTheInformationExports)
{
    const auto aviInfo = exportOf<AviInfoFn>("qlmGetAVIInfo");
    const auto timecodeInfo = exportOf<TimecodeInfoFn>("qlmGetTimecodeInfo");
    movietest::TempDir dir;
    // The upper-case .MV extension must still be recognised by every reader below.
    const std::string path = dir.file("meta.MV");
    qltest::MvSet set;
    set.version = 1;
    set.frames = 3;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("meta"), set));
    std::filesystem::rename(dir.file("meta.mv"), path);

    double seconds = 0, frames = 0;
    int32_t width = 0, height = 0, radix = 0, interval = 0;
    char text[16] = {}, text2[64] = {};
    ASSERT_EQ(aviInfo(path.c_str(), &seconds, &frames, &width, &height, text), 1);
    ASSERT_EQ(timecodeInfo(path.c_str(), &radix, &interval, text2), 1);
    // With every output pointer null, the call still succeeds.
    EXPECT_EQ(aviInfo(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    // A .wav path is refused.
    EXPECT_EQ(aviInfo(dir.file("meta.wav").c_str(), &seconds, nullptr, nullptr, nullptr, nullptr), 0);

    IqlMovie2* movie = MovieFromFile2(path.c_str());
    ASSERT_NE(movie, nullptr);
    auto* meta = dynamic_cast<iMovieMetadataReader2*>(movie);
    ASSERT_NE(meta, nullptr);
    // The duration is in 100-nanosecond units: seconds × 10,000,000.
    EXPECT_EQ(meta->GetDuration(), int64_t(seconds * 1e7));
    EXPECT_EQ(meta->GetFrameCount(), int64_t(frames));
    EXPECT_EQ(meta->GetTimecodeRadix(), radix);
    EXPECT_EQ(meta->GetTimecodeInterval(), interval);
    EXPECT_EQ(meta->GetWidth(0), set.picture.width);
    EXPECT_EQ(meta->GetHeight(0), set.picture.height);
    // Asking for a stream beyond the first gives width 0.
    EXPECT_EQ(meta->GetWidth(1), 0);
    EXPECT_EQ(meta->GetGuid(0), GUID_NULL);
    char16_t buffer[260];
    meta->GetTimecode(buffer);
    EXPECT_EQ(std::u16string(buffer), u"00:00:00:00");
    EXPECT_STREQ(text, "00:00:00:00");
    meta->GetFilename(buffer);
    EXPECT_EQ(ql::utf16ToUtf8(buffer), path);

    // The comment decorator is outermost; below it the metadata decorator wraps the reader.
    IqlMovie2* outer = movie;
    // Detaching the comment decorator hands back the metadata decorator, so releasing the outer
    // one leaves it alive.
    movie = dynamic_cast<iMovieAdapter2*>(outer)->Detach();
    outer->Release();
    ASSERT_NE(movie, nullptr);
    auto* adapter = dynamic_cast<iMovieAdapter2*>(movie);
    ASSERT_NE(adapter, nullptr);
    IqlMovie2* inner = adapter->Detach();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(dynamic_cast<iMovieMetadataReader2*>(inner), nullptr) << "the reader has no metadata";
    // A second Detach gives null, since the reader has already been handed out.
    EXPECT_EQ(adapter->Detach(), nullptr);
    // Once detached, the decorator has no streams and refuses to seek.
    EXPECT_EQ(movie->GetStreamCount(), 0);
    EXPECT_FALSE(movie->Seek(0));
    movie->Release(); // leaves the detached reader alone
    // The reader works on its own after its decorators are gone.
    EXPECT_TRUE(inner->Seek(2));
    inner->Release();
}

// ---- Exceptions inside an export: the statically linked exports over movies that throw.

class ThrowingMovie2 final : public IqlMovie2 {
public:
    // Each other override throws, using std::runtime_error, std::bad_alloc and a plain int, so an
    // export must catch more than std::exception.
    void Release() override { delete this; }
    int GetStreamCount() override { throw std::runtime_error("x"); }
    bool Seek(int64_t) override { throw std::runtime_error("x"); }
    bool GetFrameCount(int64_t*) override { throw std::bad_alloc(); }
    bool GetWidth(int, int*) override { throw std::runtime_error("x"); }
    bool GetHeight(int, int*) override { throw std::runtime_error("x"); }
    bool GetDibPtr(int, BITMAPINFOHEADER**, BYTE**) override { throw std::runtime_error("x"); }
    bool SaveAsDIB(int, const char*) override { throw std::runtime_error("x"); }
    void LockBuffer(int) override { throw 7; }
    void UnlockBuffer(int) override { throw std::runtime_error("x"); }
};

class ThrowingMovie1 : public IqlMovie {
public:
    // The version-1 counterpart: each method except Release throws.
    void Release() override { delete this; }
    int GetWidth() override { throw std::runtime_error("x"); }
    int GetHeight() override { throw std::runtime_error("x"); }
    int64_t GetFrameCount() override { throw std::runtime_error("x"); }
    bool Seek(int64_t) override { throw std::runtime_error("x"); }
    bool GetDibPtr(BITMAPINFOHEADER**, BYTE**) override { throw std::runtime_error("x"); }
    bool SaveAsDIB(const char*) override { throw std::runtime_error("x"); }
};

TEST(Exports, ExceptionsAreReportedWithTheExportsName)
{
    // Throwing movies are registered directly, so each export reaches them through a real handle.
    const int32_t h2 = RegisterMovie2(new ThrowingMovie2);
    const int32_t h1 = RegisterMovie(new ThrowingMovie1);
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    struct Call {
        const char* name;
        std::function<int32_t()> call;
    };
    const Call calls[] = {
        {"qlmGetStreamCount2", [&] { return qlmGetStreamCount2(h2); }},
        {"qlmGetFrameCount2", [&] { return qlmGetFrameCount2(h2); }},
        {"qlmSeek2", [&] { return qlmSeek2(h2, 1); }},
        {"qlmGetWidth2", [&] { return qlmGetWidth2(h2, 0); }},
        {"qlmGetHeight2", [&] { return qlmGetHeight2(h2, 0); }},
        {"qlmGetDibPtr2", [&] { return qlmGetDibPtr2(h2, 0, &header, &bits); }},
        {"qlmSaveAsDIB2", [&] { return qlmSaveAsDIB2(h2, 0, "x.bmp"); }},
        {"qlmLockBuffer2", [&] { return qlmLockBuffer2(h2, 0); }},
        {"qlmUnlockBuffer2", [&] { return qlmUnlockBuffer2(h2, 0); }},
        {"qlmGetFrameCount", [&] { return qlmGetFrameCount(h1); }},
        {"qlmSeek", [&] { return qlmSeek(h1, 1); }},
        {"qlmGetWidth", [&] { return qlmGetWidth(h1); }},
        {"qlmGetHeight", [&] { return qlmGetHeight(h1); }},
        {"qlmGetDibPtr", [&] { return qlmGetDibPtr(h1, &header, &bits); }},
        {"qlmSaveAsDIB", [&] { return qlmSaveAsDIB(h1, "x.bmp"); }},
    };
    for (const Call& c : calls) {
        // A new recorder for each call, so the count holds only that call's report.
        movietest::DebugRecorder recorder;
        EXPECT_EQ(c.call(), 0) << c.name;
        ASSERT_EQ(recorder.lines().size(), 1u) << c.name;
        // Each export returns 0 and writes one line: its own name followed by the fixed report
        // text.
        EXPECT_EQ(recorder.lines()[0], std::string(c.name) + " で例外が発生しました。");
    }
    // Release does not throw, so both handles are released normally.
    EXPECT_EQ(qlmRelease2(h2), 1);
    EXPECT_EQ(qlmRelease(h1), 1);
}

} // namespace
