// What every object answers before it holds a movie: empty values, no drawing, no effect.
#include "movieplaycontrol/model/tests/model_fixture.h"
#include "platform/com/basic.h"

namespace {

using namespace modeltest;

TEST(NewObjects, AnswerTheirEmptyValues)
{
    // Each factory returns a fresh object that has loaded nothing. The assertion stops the test if
    // any of them is null, since every later call dereferences them.
    ql::ComPtr<ql::_qlVideo> video = ql::newVideo();
    ql::ComPtr<ql::_qlAudio> audio = ql::newAudio();
    ql::ComPtr<ql::_qlComment> comment = ql::newComment();
    ql::ComPtr<ql::_qlMovie> movie = ql::newMovie();
    ASSERT_TRUE(video && audio && comment && movie);

    // Wraps the integer getters of the video object so the loop can call them all the same way.
    // The image size getters are asked about stream 0.
    const struct {
        const char* what;
        HRESULT (*get)(ql::_qlVideo*, int32_t*);
    } counts[] = {
        {"Handle", [](ql::_qlVideo* v, int32_t* n) { return v->get_Handle(n); }},
        {"StreamCount", [](ql::_qlVideo* v, int32_t* n) { return v->get_StreamCount(n); }},
        {"FrameCount", [](ql::_qlVideo* v, int32_t* n) { return v->get_FrameCount(n); }},
        {"ImageWidth", [](ql::_qlVideo* v, int32_t* n) { return v->get_ImageWidth(0, n); }},
        {"ImageHeight", [](ql::_qlVideo* v, int32_t* n) { return v->get_ImageHeight(0, n); }},
        {"TimecodeInterval", [](ql::_qlVideo* v, int32_t* n) { return v->get_TimecodeInterval(n); }},
    };
    for (const auto& c : counts) {
        // The value starts at -7, so a 0 afterwards shows the getter wrote its answer rather than
        // leaving the variable alone.
        int32_t n = -7;
        EXPECT_EQ(c.get(video.get(), &n), S_OK) << c.what;
        EXPECT_EQ(n, 0) << c.what;
    }
    ql::Bstr name;
    EXPECT_EQ(video->get_Filename(name.put()), S_OK);
    EXPECT_EQ(name.utf8(), "");
    double seconds = -1;
    video->get_Duration(&seconds);
    EXPECT_EQ(seconds, 0);

    // The untouched copy is what the image must still equal after all three draw calls, since an
    // object with no movie paints nothing. StretchDraw aims at a rectangle twice kWidth by
    // kHeight.
    const QImage untouched = blankImage(2);
    QImage image = untouched;
    drawInto(image, [&](HDC dc) {
        EXPECT_EQ(video->Draw(0, dc), S_OK);
        EXPECT_EQ(video->StretchDraw(0, dc, 0, 0, kWidth * 2, kHeight * 2, 0, 0, kWidth, kHeight), S_OK);
        EXPECT_EQ(audio->Draw(0, dc, 0, 0, kWidth, kHeight), S_OK);
    });
    EXPECT_EQ(image, untouched) << "nothing drawn";

    int32_t channels = -1, progress = -1;
    double position = -1;
    EXPECT_EQ(audio->get_ChannelCount(&channels), S_OK);
    EXPECT_EQ(audio->get_Position(&position), S_OK);
    EXPECT_EQ(audio->get_Progress(&progress), S_OK);
    EXPECT_EQ(channels, 0);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(progress, 0);
    // Play and Pause also return S_OK on an audio object that holds nothing.
    EXPECT_EQ(audio->Play(), S_OK);
    EXPECT_EQ(audio->Pause(), S_OK);

    // A comment object without Video: empty answers, setters and Save without effect.
    EXPECT_EQ(comment->SetComment(3, ql::Bstr("x").get()), S_OK);
    EXPECT_EQ(comment->put_PlaybackStartFrame(4), S_OK);
    EXPECT_EQ(comment->put_PlaybackEndFrame(9), S_OK);
    EXPECT_EQ(comment->put_DeinterlaceFlag(ql::DeinterlaceFlags::TopBottom), S_OK);
    EXPECT_EQ(comment->RemoveComment(3), S_OK);
    EXPECT_EQ(comment->ResetCommentFinding(), S_OK);
    EXPECT_EQ(comment->Save(), S_OK);
    ql::Bstr text;
    EXPECT_EQ(comment->GetComment(3, text.put()), S_OK);
    EXPECT_EQ(text.utf8(), "");
    int32_t next = 0, start = -1, end = -1;
    // next starts at 0, so the -1 it comes back with is written by FindNextComment when there is
    // no video.
    EXPECT_EQ(comment->FindNextComment(ql::Bstr("").get(), &next), S_OK);
    EXPECT_EQ(next, -1);
    ql::ComPtr<ql::_qlResult> found;
    // FindComment succeeds but hands back no result object.
    EXPECT_EQ(comment->FindComment(ql::Bstr("").get(), found.put()), S_OK);
    EXPECT_FALSE(found);
    comment->get_PlaybackStartFrame(&start);
    comment->get_PlaybackEndFrame(&end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
    // The flag starts as BottomTop, so reading None shows the getter wrote it, and the earlier put
    // of TopBottom had no effect.
    ql::DeinterlaceFlags flag = ql::DeinterlaceFlags::BottomTop;
    comment->get_DeinterlaceFlag(&flag);
    EXPECT_EQ(flag, ql::DeinterlaceFlags::None);
    ql::ComPtr<ql::_qlVideo> none;
    comment->get_Video(none.put());
    EXPECT_FALSE(none);

    // A movie object that has opened nothing: SeekTo does nothing, the rest fails.
    EXPECT_EQ(movie->SeekTo(5), S_OK);
    int32_t frames = 0;
    // Unlike the video object, which answers S_OK with zeros, the movie object's getters fail with
    // kObjectNotSet until something is opened.
    EXPECT_EQ(movie->get_FrameCount(&frames), ql::basic::kObjectNotSet);
    EXPECT_EQ(movie->get_ImageSizeX(&frames), ql::basic::kObjectNotSet);
    ql::ComPtr<ql::_qlTimeCode> code;
    EXPECT_EQ(movie->get_StartTimeCode(code.put()), ql::basic::kObjectNotSet);
    QImage drawnOn = untouched;
    // Draw fails the same way, and nothing is checked on the image.
    drawInto(drawnOn, [&](HDC dc) { EXPECT_EQ(movie->Draw(dc), ql::basic::kObjectNotSet); });
    ql::Bstr movieName;
    movie->get_Filename(movieName.put());
    EXPECT_EQ(movieName.utf8(), "");
    // The type starts as AVI, so Unknown afterwards is the getter's answer for an empty movie.
    ql::qlMovieType type = ql::qlMovieType::AVI;
    movie->get_MovieType(&type);
    EXPECT_EQ(type, ql::qlMovieType::Unknown);
    ql::ComPtr<ql::_qlVideo> part;
    // get_InternalVideo succeeds but returns no object.
    EXPECT_EQ(movie->get_InternalVideo(part.put()), S_OK);
    EXPECT_FALSE(part);
    EXPECT_EQ(movie->close(), S_OK) << "closing nothing is fine";
}

} // namespace
