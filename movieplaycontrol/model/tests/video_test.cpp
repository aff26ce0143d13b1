// qlVideo over real movies: seeking and drawing upright frames, failed loads, long paths, the
// start time code, deinterlacing and crop wrappers.
#include <filesystem>

#include "movieplaycontrol/model/tests/model_fixture.h"
#include "movies/qlmovies.h"
#include "platform/text/encoding.h"

namespace {

using namespace modeltest;

// Creates a video object and loads path, checking both the HRESULT and the success flag. Failures
// are only recorded with EXPECT, so the caller always gets the object back.
ql::ComPtr<ql::_qlVideo> loadedVideo(const std::string& path)
{
    ql::ComPtr<ql::_qlVideo> video = ql::newVideo();
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(video->Load(bstr(path).get(), &ok), S_OK);
    EXPECT_TRUE(isTrue(ok)) << path;
    return video;
}

// Draws the current frame at its natural size into a blank image and returns the frame number that
// frameIn reads back from the pixels.
int drawnFrame(ql::_qlVideo* video)
{
    QImage image = blankImage();
    drawInto(image, [&](HDC dc) { EXPECT_EQ(video->Draw(0, dc), S_OK); });
    return frameIn(image);
}

// Stretches the whole kWidth by kHeight source onto a twice-size target, then shrinks the image by
// 2 before reading the frame. Both draw paths are therefore judged by the same frameIn check.
int stretchedFrame(ql::_qlVideo* video)
{
    QImage image = blankImage(2);
    drawInto(image, [&](HDC dc) {
        EXPECT_EQ(video->StretchDraw(0, dc, 0, 0, kWidth * 2, kHeight * 2, 0, 0, kWidth, kHeight), S_OK);
    });
    return frameIn(shrunk(image, 2));
}

TEST(Video, SeekThenDrawAndStretchDrawShowTheFrameUpright)
{
    // The two top-down kinds store their rows in the opposite order. Reading the right frame
    // number from the drawn pixels shows each kind is drawn upright. MODELTEST_NEED_MOVIE covers a
    // kind that cannot be made here.
    for (Kind kind : {Kind::Mjpeg, Kind::Raw, Kind::TopDownQlvideo, Kind::TopDownMv}) {
        SCOPED_TRACE(kindName(kind));
        MODELTEST_NEED_MOVIE(kind);
        qltest::TempFolder folder;
        const std::string path = writeMovie(folder, kind);
        ASSERT_FALSE(path.empty());
        ql::ComPtr<ql::_qlVideo> video = loadedVideo(path);
        int32_t streams = 0, frames = 0, width = 0, height = 0;
        video->get_StreamCount(&streams);
        video->get_FrameCount(&frames);
        video->get_ImageWidth(0, &width);
        video->get_ImageHeight(0, &height);
        EXPECT_EQ(streams, 1);
        EXPECT_EQ(frames, kFrames);
        EXPECT_EQ(width, kWidth);
        // The absolute value is compared because a top-down MV stream reports a negative height,
        // which the next check requires.
        EXPECT_EQ(std::abs(height), kHeight);
        if (kind == Kind::TopDownMv) {
            EXPECT_LT(height, 0) << "a top-down stream reports its height negative";
        }

        // Seeking to 7 and then back to 3 checks that a backward seek also lands on the right
        // frame for both draw paths.
        for (int frame : {7, 3}) {
            ASSERT_EQ(video->SeekTo(frame), S_OK);
            EXPECT_EQ(drawnFrame(video.get()), frame);
            EXPECT_EQ(stretchedFrame(video.get()), frame);
        }
    }
}

TEST(Video, FailedLoadKeepsTheMovieHeldBefore)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    qltest::TempFolder folder;
    const std::string path = writeMovie(folder, Kind::Raw);
    ASSERT_FALSE(path.empty());
    const std::string text = folder.file("notes.avi");
    ASSERT_TRUE(qltest::writeTextFile(text, "not a movie\r\n"));

    // The handle is noted before three bad loads: a text file with an .avi name, a missing file
    // and an empty path. ok starts true, so false shows each load reported failure while still
    // returning S_OK.
    ql::ComPtr<ql::_qlVideo> video = loadedVideo(path);
    int32_t before = 0;
    video->get_Handle(&before);
    for (const std::string& bad : {text, folder.file("missing.avi"), std::string()}) {
        VARIANT_BOOL ok = VARIANT_TRUE;
        EXPECT_EQ(video->Load(bstr(bad).get(), &ok), S_OK);
        EXPECT_FALSE(isTrue(ok)) << bad;
    }
    int32_t after = 0;
    video->get_Handle(&after);
    // The handle is unchanged, and the earlier movie still seeks and draws frame 7.
    EXPECT_EQ(after, before);
    video->SeekTo(7);
    EXPECT_EQ(drawnFrame(video.get()), 7);
}

// A folder chain under root whose path, with "/" + name, is units UTF-16 units long.
std::string japanesePath(const std::string& root, const std::string& name, size_t units)
{
    // Builds folders until root plus "/" plus name reaches units UTF-16 units. "動" is one UTF-16
    // unit (three UTF-8 bytes), and name is ASCII. Each pass adds a separator and up to 60
    // characters, leaving room for the last "/". With a 20-unit root and an 11-character name:
    // have starts at 32, then becomes 93, 154, and a final component of 45 brings it to 200.
    std::string path = root;
    size_t have = ql::utf8ToUtf16(root).size() + 1 + name.size();
    while (have < units) {
        const size_t take = std::min<size_t>(60, units - have - 1);
        std::string component;
        for (size_t i = 0; i < take; ++i)
            component += "動";
        path += "/" + component;
        std::filesystem::create_directory(path);
        have += take + 1;
    }
    return path + "/" + name;
}

TEST(Video, FilenameOfALongJapanesePathIsWhole)
{
    qltest::TempFolder folder;
    const std::string path = japanesePath(folder.path(), "rec.qlvideo", 200);
    ASSERT_EQ(ql::utf8ToUtf16(path).size(), 200u);
    // At three bytes per character, the 200 units come to well over 260 UTF-8 bytes.
    ASSERT_GT(path.size(), 260u) << "longer than the library's fixed byte buffer";
    movietest::Recording r;
    r.after = 3;
    ASSERT_TRUE(movietest::writeRecording(path, r));

    ql::ComPtr<ql::_qlVideo> video = loadedVideo(path);
    ql::Bstr name;
    ASSERT_EQ(video->get_Filename(name.put()), S_OK);
    EXPECT_EQ(name.utf8(), path);
}

TEST(Video, TimeCodeIsTheLibrarysTextAtTheMoviesRadix)
{
    qltest::TempFolder folder;
    // Writes a recording whose start time code is "01:02:03:04" at radix 25.
    const std::string path = writeTimedRecording(folder, u"01:02:03:04", {{"TCRadix", 25}});
    ASSERT_FALSE(path.empty());
    ql::ComPtr<ql::_qlVideo> video = loadedVideo(path);
    int32_t handle = 0;
    video->get_Handle(&handle);
    char text[64] = {};
    // The text and radix are read straight from the movie library through the handle. The object's
    // time code must then match them, rather than fixed values.
    ASSERT_EQ(qlmGetTimecode2Ex(handle, text), S_OK);
    int32_t radix = 0;
    ASSERT_EQ(qlmGetTimecodeRadix2Ex(handle, &radix), S_OK);
    ASSERT_STREQ(text, "01:02:03:04");
    ASSERT_EQ(radix, 25);

    ql::ComPtr<ql::_qlTimeCode> code;
    ASSERT_EQ(video->get_TimeCode(code.put()), S_OK);
    ASSERT_TRUE(code);
    ql::Bstr shown;
    code->get_TimeCodeString(shown.put());
    int32_t codeRadix = 0, format = -1;
    code->get_RadixOfFrame(&codeRadix);
    code->get_TimeCodeStringFormat(&format);
    EXPECT_EQ(shown.utf8(), text);
    EXPECT_EQ(codeRadix, radix);
    // The time code object reports its string in the hours, minutes, seconds and frames format.
    EXPECT_EQ(format, ql::HMSF);
}

TEST(Video, DeinterlacedVideoTakesTheMovieAndOutlivesTheFirstObject)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    qltest::TempFolder folder;
    const std::string path = writeMovie(folder, Kind::Raw);
    ASSERT_FALSE(path.empty());
    ql::ComPtr<ql::_qlVideo> first = loadedVideo(path);
    ql::ComPtr<ql::_qlVideo> deinterlaced;
    // Creating the deinterlaced video moves the movie out of first. Its handle then reads 0, and a
    // second call returns S_OK but gives no object.
    ASSERT_EQ(first->CreateDeinterlacedVideo(ql::DeinterlaceFlags::TopBottom, deinterlaced.put()), S_OK);
    ASSERT_TRUE(deinterlaced);
    int32_t handle = -1;
    first->get_Handle(&handle);
    EXPECT_EQ(handle, 0) << "the decorator owns the movie";
    ql::ComPtr<ql::_qlVideo> again;
    EXPECT_EQ(first->CreateDeinterlacedVideo(ql::DeinterlaceFlags::TopBottom, again.put()), S_OK);
    EXPECT_FALSE(again) << "nothing left to deinterlace";

    // Releasing first shows the deinterlaced object keeps the movie alive on its own. It still
    // reports at least kFrames frames and seeks.
    first.reset();
    int32_t frames = 0;
    deinterlaced->get_FrameCount(&frames);
    EXPECT_GE(frames, kFrames);
    deinterlaced->SeekTo(5);
    BITMAPINFOHEADER* info = nullptr;
    BYTE* bits = nullptr;
    // After the seek, GetDibPtr hands back non-null pointers to the bitmap header and pixel bits
    // of stream 0.
    ASSERT_EQ(deinterlaced->GetDibPtr(0, &info, &bits), S_OK);
    EXPECT_NE(info, nullptr);
    EXPECT_NE(bits, nullptr);
}

TEST(Video, CropWrapperShowsTheRectangleOfItsSource)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    qltest::TempFolder folder;
    const std::string path = writeMovie(folder, Kind::Raw);
    ASSERT_FALSE(path.empty());
    ql::ComPtr<ql::_qlVideo> source = loadedVideo(path);
    ql::ComPtr<ql::_qlVideo> wrapper;
    // The wrapper is created empty, then bound to the source's movie handle with 0 as the second
    // argument. It only works once that returns ok.
    ASSERT_EQ(source->CreateVideoProcessingMovie(wrapper.put()), S_OK);
    ASSERT_TRUE(wrapper);

    int32_t sourceHandle = 0;
    source->get_Handle(&sourceHandle);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(wrapper->InitializeVideoProcessingMovie(sourceHandle, 0, &ok), S_OK);
    ASSERT_TRUE(isTrue(ok));

    // A rectangle with a negative x is refused through ok. The 16 by 16 rectangle at 8,8 is
    // accepted, after which the wrapper's width is 16 and GetCroppedArea returns exactly that
    // rectangle.
    EXPECT_EQ(wrapper->Crop(-1, 0, 16, 16, &ok), S_OK);
    EXPECT_FALSE(isTrue(ok)) << "a negative x is refused";
    EXPECT_EQ(wrapper->Crop(8, 8, 16, 16, &ok), S_OK);
    EXPECT_TRUE(isTrue(ok));
    int32_t width = 0;
    wrapper->get_ImageWidth(0, &width);
    EXPECT_EQ(width, 16);
    int32_t x = -1, y = -1, w = -1, h = -1;
    EXPECT_EQ(wrapper->GetCroppedArea(&x, &y, &w, &h, &ok), S_OK);
    EXPECT_TRUE(isTrue(ok));
    EXPECT_EQ(x, 8);
    EXPECT_EQ(y, 8);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 16);

    // The same on a plain movie: no crop wrapper, nothing done.
    EXPECT_EQ(source->Crop(8, 8, 16, 16, &ok), S_OK);
    EXPECT_FALSE(isTrue(ok));
}

TEST(Video, AttachReplacesAndDetachGivesBackTheInnerMovie)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    qltest::TempFolder folder;
    const std::string path = writeMovie(folder, Kind::Raw);
    ASSERT_FALSE(path.empty());
    ql::ComPtr<ql::_qlVideo> first = loadedVideo(path);
    ql::ComPtr<ql::_qlVideo> decorated;
    ASSERT_EQ(first->CreateDeinterlacedVideo(ql::DeinterlaceFlags::BottomTop, decorated.put()), S_OK);
    ASSERT_TRUE(decorated);
    ql::ComPtr<ql::_qlVideo> inner;
    // Detach returns the wrapped movie as a video object of its own, which still seeks and draws
    // frame 7.
    ASSERT_EQ(decorated->Detach(inner.put()), S_OK);
    ASSERT_TRUE(inner);
    inner->SeekTo(7);
    EXPECT_EQ(drawnFrame(inner.get()), 7);

    ql::ComPtr<ql::_qlVideo> none;
    // Detach on a fresh object succeeds but gives back nothing.
    EXPECT_EQ(ql::newVideo()->Detach(none.put()), S_OK);
    EXPECT_FALSE(none) << "no movie, nothing to give up";

    // Attach takes a handle over; the one it held is released.
    ql::ComPtr<ql::_qlVideo> taker = ql::newVideo();
    ASSERT_EQ(taker->Attach(qlmMovieFromFile2(path.c_str())), S_OK);
    int32_t old = 0;
    taker->get_Handle(&old);
    ASSERT_NE(old, 0);
    // The second Attach releases the first handle, so the library reports zero streams for it.
    ASSERT_EQ(taker->Attach(qlmMovieFromFile2(path.c_str())), S_OK);
    EXPECT_EQ(qlmGetStreamCount2(old), 0) << "the replaced handle was released";
}

} // namespace
