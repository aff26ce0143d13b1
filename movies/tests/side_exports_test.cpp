// The side-face, play-range, frame-list and crop exports, through the loaded library.
#include <cstring>

#include <gtest/gtest.h>

#include "movies/tests/movie_test_util.h"
#include "platform/base/hresult.h"
#include "platform/base/wintypes.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/tempfolder.h"

using movietest::exportOf;

namespace {

// Resolves every export by name when a Side is made. Movie and list handles are int32_t values,
// and the tests use 0 as the null handle.
struct Side {
    using H = int32_t (*)(int32_t);
    using HI = int32_t (*)(int32_t, int32_t);
    H release = exportOf<H>("qlmRelease2");
    int32_t (*open)(const char*) = exportOf<int32_t (*)(const char*)>("qlmMovieFromFile2");
    HI seek = exportOf<HI>("qlmSeek2");
    HI setStart = exportOf<HI>("qlmSetPlaybackStartFrame");
    H getStart = exportOf<H>("qlmGetPlaybackStartFrame");
    HI setEnd = exportOf<HI>("qlmSetPlaybackEndFrame");
    H getEnd = exportOf<H>("qlmGetPlaybackEndFrame");
    HRESULT (*setComment)(int32_t, int32_t, const char*) = exportOf<decltype(setComment)>("qlmSetComment2Ex");
    HRESULT (*getComment)(int32_t, int32_t, char*, int32_t) = exportOf<decltype(getComment)>("qlmGetComment2Ex");
    HRESULT (*findComments)(int32_t, const char*, int32_t*) = exportOf<decltype(findComments)>("qlmFindComments2Ex");
    HRESULT (*findNext)(int32_t, const char*, int32_t*) = exportOf<decltype(findNext)>("qlmFindNextComment2Ex");
    HRESULT (*reset)(int32_t) = exportOf<decltype(reset)>("qlmResetCommentFinding2Ex");
    HRESULT (*save)(int32_t) = exportOf<decltype(save)>("qlmSaveComments2Ex");
    HRESULT (*getFlag)(int32_t, int32_t*) = exportOf<decltype(getFlag)>("qlmGetDeinterlaceFlag2Ex");
    HRESULT (*radix)(int32_t, int32_t*) = exportOf<decltype(radix)>("qlmGetTimecodeRadix2Ex");
    HRESULT (*frames)(int32_t, double*) = exportOf<decltype(frames)>("qlmGetFrameCount2Ex");
    HRESULT (*filename)(int32_t, char*) = exportOf<decltype(filename)>("qlmGetFilename2Ex");
    HRESULT (*deinterlace)(int32_t, int32_t, int32_t*) = exportOf<decltype(deinterlace)>("qlmCreateDeinterlacedMovie2Ex");
    HRESULT (*detach)(int32_t, int32_t*) = exportOf<decltype(detach)>("qlmDetach2Ex");
    H count = exportOf<H>("qlresultGetCount");
    H resetList = exportOf<H>("qlresultReset");
    H next = exportOf<H>("qlresultNext");
    H deleteList = exportOf<H>("qlresultDeleteInstance");
    HI mergeOr = exportOf<HI>("qlresultMergeOr");
    HI add = exportOf<HI>("qlresultAdd");
    int32_t (*createCrop)() = exportOf<int32_t (*)()>("qlmCreateVideoProcessingMovie2Ex");
    int32_t (*initCrop)(int32_t, int32_t, int32_t) = exportOf<decltype(initCrop)>("qlmInitializeVideoProcessingMovie2Ex");
    int32_t (*crop)(int32_t, int32_t, int32_t, int32_t, int32_t) = exportOf<decltype(crop)>("qlmCropVideo2Ex");
    int32_t (*area)(int32_t, int32_t*, int32_t*, int32_t*, int32_t*) = exportOf<decltype(area)>("qlmGetCroppedVideoArea2Ex");
    int32_t (*dib)(int32_t, int32_t, BITMAPINFOHEADER**, BYTE**) = exportOf<decltype(dib)>("qlmGetDibPtr2");

    // Resets the list's cursor first, so each walk starts at the head; next answering -1 ends it.
    std::vector<int32_t> walk(int32_t list)
    {
        std::vector<int32_t> out;
        resetList(list);
        for (int32_t f; (f = next(list)) != -1;)
            out.push_back(f);
        return out;
    }
};

// Writes an MV set named "m" with frames pictures of 6x4. EXPECT rather than ASSERT is used
// because gtest's fatal assertions need a void function.
std::string mvMovie(const qltest::TempFolder& dir, int frames)
{
    qltest::MvSet set;
    set.frames = frames;
    set.picture.width = 6;
    set.picture.height = 4;
    EXPECT_TRUE(qltest::writeMvSet(dir.file("m"), set));
    return dir.file("m.mv");
}

} // namespace

TEST(SideExports, CommentsPlayRangeAndFrameLists)
{
    Side q;
    qltest::TempFolder dir;
    const std::string path = mvMovie(dir, 10);
    const int32_t movie = q.open(path.c_str());
    ASSERT_NE(movie, 0);
    // With ten frames the end frame starts at the last index, 9.
    EXPECT_EQ(q.getEnd(movie), 9);
    EXPECT_EQ(q.setStart(movie, 2), 2);
    EXPECT_EQ(q.setEnd(movie, 8), 8);
    // A null handle echoes the requested frame but stores nothing, as the 0 from getStart(0)
    // shows.
    EXPECT_EQ(q.setStart(0, 5), 5) << "a null handle stores nothing";
    EXPECT_EQ(q.getStart(0), 0);

    char buffer[32] = "x";
    // A frame without a comment answers S_FALSE and empties the buffer that held "x".
    EXPECT_EQ(q.getComment(movie, 3, buffer, sizeof buffer), S_FALSE);
    EXPECT_STREQ(buffer, "");
    // -5 shows that findComments writes a list handle even when nothing matches.
    int32_t list = -5;
    ASSERT_EQ(q.findComments(movie, nullptr, &list), S_OK);
    EXPECT_EQ(q.count(list), 0);
    q.deleteList(list);

    // Comments are set out of order; the search for "mark" lists frames 3 and 7 in frame order and
    // leaves out frame 5.
    for (int f : {7, 3, 5})
        ASSERT_EQ(q.setComment(movie, f, f == 5 ? "other" : "mark"), S_OK);
    ASSERT_EQ(q.findComments(movie, "mark", &list), S_OK);
    EXPECT_EQ(q.walk(list), (std::vector<int32_t>{3, 7}));
    int32_t frame = 0;
    // reset restarts the movie's own find cursor. The first findNext finds 5; the next one still
    // answers S_OK but gives -1, since no later "other" exists.
    ASSERT_EQ(q.reset(movie), S_OK);
    ASSERT_EQ(q.findNext(movie, "other", &frame), S_OK);
    EXPECT_EQ(frame, 5);
    ASSERT_EQ(q.findNext(movie, "other", &frame), S_OK);
    EXPECT_EQ(frame, -1);

    // Merging with the null list and adding frame -1 are both refused with 0.
    const int32_t other = q.mergeOr(list, 0);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(q.add(list, -1), 0);
    // deleteList answers 1 for a live list and 0 once it is freed.
    EXPECT_EQ(q.deleteList(list), 1);
    EXPECT_EQ(q.deleteList(list), 0) << "a freed list is unknown";

    // A null movie handle answers E_HANDLE, and a missing out pointer answers E_POINTER.
    EXPECT_EQ(q.findNext(0, nullptr, &frame), E_HANDLE);
    EXPECT_EQ(q.findNext(movie, nullptr, nullptr), E_POINTER);
    char name[260];
    ASSERT_EQ(q.filename(movie, name), S_OK);
    EXPECT_EQ(std::string(name), path);
    int32_t inner = 0;
    // The inner movie lies below the comment decorator; both handles are released separately
    // further down.
    ASSERT_EQ(q.detach(movie, &inner), S_OK) << "detaching writes the comment file";
    EXPECT_EQ(q.setComment(inner, 1, "x"), E_NOINTERFACE) << "below the comment decorator";
    EXPECT_EQ(q.seek(inner, 4), 1);
    q.release(movie);
    q.release(inner);

    // Reopening shows that the play range 2 to 8 and the comment on frame 7 were saved with the
    // movie.
    const int32_t again = q.open(path.c_str());
    EXPECT_EQ(q.getStart(again), 2);
    EXPECT_EQ(q.getEnd(again), 8);
    EXPECT_EQ(q.getComment(again, 7, buffer, sizeof buffer), S_OK);
    EXPECT_STREQ(buffer, "mark");
    q.release(again);
}

TEST(SideExports, DeinterlacedHandleOwnsTheMovie)
{
    Side q;
    qltest::TempFolder dir;
    const int32_t movie = q.open(mvMovie(dir, 4).c_str());
    ASSERT_NE(movie, 0);
    ASSERT_EQ(q.setComment(movie, 1, "one"), S_OK);
    int32_t made = 7;
    // A refused request with 0 still zeroes the out handle, which held 7.
    EXPECT_EQ(q.deinterlace(movie, 0, &made), E_INVALIDARG);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(q.seek(movie, 1), 1) << "a refusal keeps the old handle";
    // Success takes over the old handle: a seek on it afterwards answers 0.
    ASSERT_EQ(q.deinterlace(movie, 1, &made), S_OK);
    EXPECT_EQ(q.seek(movie, 1), 0) << "the old handle is gone";
    double count = 0;
    ASSERT_EQ(q.frames(made, &count), S_OK);
    // The new movie has twice the frames, so 4 becomes 8.
    EXPECT_EQ(count, 8);
    int32_t radix = 0, flag = -1;
    ASSERT_EQ(q.radix(made, &radix), S_OK);
    EXPECT_GT(radix, 0);
    EXPECT_EQ(radix % 2, 0);
    ASSERT_EQ(q.getFlag(made, &flag), S_OK);
    int32_t list = 0;
    ASSERT_EQ(q.findComments(made, nullptr, &list), S_OK);
    // The comment on frame 1 appears on frame 2, at twice its index.
    EXPECT_EQ(q.walk(list), std::vector<int32_t>{2});
    q.deleteList(list);
    // Frame 7 is the last of the 8 frames.
    EXPECT_EQ(q.seek(made, 7), 1);
    EXPECT_EQ(q.release(made), 1);
}

TEST(SideExports, CropDecorator)
{
    Side q;
    qltest::TempFolder dir;
    const int32_t movie = q.open(mvMovie(dir, 3).c_str());
    const int32_t crop = q.createCrop();
    ASSERT_NE(crop, 0);
    int32_t x = 0, y = 0, w = 0, h = 0;
    // A crop decorator without a source reports no area.
    EXPECT_EQ(q.area(crop, &x, &y, &w, &h), 0) << "detached";
    EXPECT_EQ(q.initCrop(movie, movie, 0), 0) << "not a crop decorator";
    EXPECT_EQ(q.initCrop(crop, crop, 0), 0) << "a crop cannot crop itself";
    ASSERT_EQ(q.initCrop(crop, movie, 0), 1);
    ASSERT_EQ(q.area(crop, &x, &y, &w, &h), 1);
    // Right after initCrop, the area is the whole 6x4 picture.
    EXPECT_EQ(std::vector<int32_t>({x, y, w, h}), std::vector<int32_t>({0, 0, 6, 4}));
    // Arguments are x, y, width, height. (1, 1, 5, 3) ends at 6 and 4, inside the 6x4 source. (2,
    // 1, 5, 3) would end at x 7, and x = -1 starts outside, so both are refused.
    EXPECT_EQ(q.crop(crop, -1, 0, 1, 1), 0);
    EXPECT_EQ(q.crop(crop, 1, 1, 5, 3), 1);
    EXPECT_EQ(q.crop(crop, 2, 1, 5, 3), 0);
    ASSERT_EQ(q.seek(crop, 2), 1);
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    ASSERT_EQ(q.dib(crop, 0, &header, &bits), 1);
    EXPECT_EQ(header->biWidth, 5);
    // The cropped picture's header carries the 5x3 crop, not the source's 6x4.
    EXPECT_EQ(header->biHeight, 3);
    q.release(movie);
    // After the movie handle is released, the crop still holds the source, so seeking through the
    // crop works.
    EXPECT_EQ(q.seek(crop, 1), 1) << "the crop keeps its source alive";
    q.release(crop);
}
