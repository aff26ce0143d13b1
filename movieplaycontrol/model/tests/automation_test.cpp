// The movie objects as automation clients meet them: registered classes created by ProgID and
// driven by member names, device contexts passed as ids; the documented DISPIDs; nothing left
// alive afterwards.
#include "movieplaycontrol/model/tests/model_fixture.h"
#include "movieplaycontrol/views/timedisp.h"
#include "testsupport/automation_module.h"

namespace {

using namespace modeltest;

// Every test here runs against the movie-control module loaded by the base fixture, and each must
// end with all of its automation objects released, because TearDown fails the test if any is still
// alive.
class Automation : public qltest::AutomationModuleTest {
protected:
    Automation() : AutomationModuleTest(QL_MOVIEPLAYCONTROL_MODULE) {}
    void TearDown() override
    {
        // The live-object check runs before the base class's teardown, so the base fixture's state
        // is still in place when it runs; every client and variant the test held has gone out of
        // scope by then.
        m_module->expectNoObjectAlive();
        AutomationModuleTest::TearDown();
    }

    // Turns an object-valued variant into a late-bound client; if the variant holds no object, the
    // expectation records a failure and the caller gets a default client, so the test goes on and
    // fails later on its calls instead of stopping here.
    static ql::AutomationClient object(const ql::Variant& v)
    {
        ql::AutomationClient client;
        EXPECT_EQ(ql::AutomationClient::fromVariant(v, &client), S_OK);
        return client;
    }
};

// Each of the five ProgIDs must create an object that answers name lookups, with an unknown name
// giving DISP_E_UNKNOWNNAME and not a generic failure; the frame list class must not be creatable
// at all.
TEST_F(Automation, CreatableClassesByProgIdAndNoneForTheFrameList)
{
    for (const char* progId : {ql::kQlVideoProgId, ql::kQlAudioProgId, ql::kQlCommentProgId, ql::kQlMovieProgId,
                               ql::kQlTimeDispProgId}) {
        ql::AutomationClient client;
        ASSERT_EQ(ql::AutomationClient::create(progId, &client), S_OK) << progId;
        DISPID id = 0;
        EXPECT_EQ(client.idOf("NoSuchMember", &id), DISP_E_UNKNOWNNAME) << progId;
    }
    ql::AutomationClient movie;
    // An all-lowercase spelling of the movie ProgID still creates the object.
    ASSERT_EQ(ql::AutomationClient::create("ql_movieplayctrl.QLMOVIE", &movie), S_OK) << "ProgIDs ignore case";
    ql::AutomationClient result;
    // The frame list's ProgID gives a failed HRESULT in any spelling, so lists only come out of a
    // comment object's searches.
    EXPECT_TRUE(FAILED(ql::AutomationClient::create("QL_MoviePlayCtrl.qlResult", &result)));
}

// Pins every member name to its dispatch id, because a late-bound caller that caches ids breaks if
// one moves. In this table, members that the next test reads or assigns carry the 0x6803 prefix,
// and members it calls carry 0x6003.
TEST_F(Automation, MemberIdsAreTheDocumentedOnes)
{
    // Each row is looked up on a fresh object of its ProgID; rows with a null ProgID are looked up
    // on the single frame list built below.
    const struct {
        const char* progId; // null: the frame list, reached through a search
        const char* name;
        DISPID id;
    } rows[] = {
        {ql::kQlVideoProgId, "Handle", 0x68030009},
        {ql::kQlVideoProgId, "StreamCount", 0x68030008},
        {ql::kQlVideoProgId, "FrameCount", 0x68030007},
        {ql::kQlVideoProgId, "ImageWidth", 0x68030006},
        {ql::kQlVideoProgId, "ImageHeight", 0x68030005},
        {ql::kQlVideoProgId, "Load", 0x6003000A},
        {ql::kQlVideoProgId, "SeekTo", 0x6003000B},
        {ql::kQlVideoProgId, "Draw", 0x6003000C},
        {ql::kQlVideoProgId, "StretchDraw", 0x6003000D},
        {ql::kQlVideoProgId, "GetDibPtr", 0x6003000E},
        {ql::kQlVideoProgId, "LockBuffer", 0x6003000F},
        {ql::kQlVideoProgId, "UnlockBuffer", 0x60030010},
        {ql::kQlVideoProgId, "SaveAsDIB", 0x60030011},
        {ql::kQlVideoProgId, "Filename", 0x68030004},
        {ql::kQlVideoProgId, "Duration", 0x68030003},
        {ql::kQlVideoProgId, "FrameCountEx", 0x68030002},
        {ql::kQlVideoProgId, "TimeCode", 0x68030001},
        {ql::kQlVideoProgId, "TimecodeInterval", 0x68030000},
        {ql::kQlVideoProgId, "Attach", 0x60030012},
        {ql::kQlVideoProgId, "Detach", 0x60030013},
        {ql::kQlVideoProgId, "CreateDeinterlacedVideo", 0x60030014},
        {ql::kQlVideoProgId, "CreateVideoProcessingMovie", 0x60030015},
        {ql::kQlVideoProgId, "InitializeVideoProcessingMovie", 0x60030016},
        {ql::kQlVideoProgId, "Crop", 0x60030017},
        {ql::kQlVideoProgId, "GetCroppedArea", 0x60030018},
        {ql::kQlAudioProgId, "ChannelCount", 0x68030005},
        {ql::kQlAudioProgId, "Touched", 0x68030004},
        {ql::kQlAudioProgId, "Position", 0x68030003},
        {ql::kQlAudioProgId, "Enabled", 0x68030002},
        {ql::kQlAudioProgId, "Visible", 0x68030001},
        {ql::kQlAudioProgId, "IsConstructed", 0x60030008},
        {ql::kQlAudioProgId, "Load", 0x60030009},
        {ql::kQlAudioProgId, "Play", 0x6003000B},
        {ql::kQlAudioProgId, "Pause", 0x6003000C},
        {ql::kQlAudioProgId, "Progress", 0x68030000},
        {ql::kQlAudioProgId, "Abort", 0x6003000D},
        {ql::kQlAudioProgId, "Draw", 0x6003000E},
        {ql::kQlAudioProgId, "Construct", 0x6003000F},
        {ql::kQlCommentProgId, "Video", 0x68030003},
        {ql::kQlCommentProgId, "DeinterlaceFlag", 0x68030002},
        {ql::kQlCommentProgId, "GetComment", 0x60030004},
        {ql::kQlCommentProgId, "SetComment", 0x60030005},
        {ql::kQlCommentProgId, "RemoveComment", 0x60030006},
        {ql::kQlCommentProgId, "ResetCommentFinding", 0x60030007},
        {ql::kQlCommentProgId, "FindNextComment", 0x60030008},
        {ql::kQlCommentProgId, "FindComment", 0x60030009},
        {ql::kQlCommentProgId, "Save", 0x6003000A},
        {ql::kQlCommentProgId, "PlaybackStartFrame", 0x68030001},
        {ql::kQlCommentProgId, "PlaybackEndFrame", 0x68030000},
        {nullptr, "Count", 0x68030000},
        {nullptr, "MergeOr", 0x60030003},
        {nullptr, "MergeAnd", 0x60030004},
        {nullptr, "MergeXor", 0x60030005},
        {nullptr, "Reset", 0x60030006},
        {nullptr, "GetNext", 0x60030007},
        {nullptr, "Add", 0x60030008},
        {nullptr, "Remove", 0x60030009},
        {ql::kQlMovieProgId, "Filename", 0x6803000A},
        {ql::kQlMovieProgId, "MovieType", 0x68030009},
        {ql::kQlMovieProgId, "ImageSizeX", 0x68030008},
        {ql::kQlMovieProgId, "ImageSizeY", 0x68030007},
        {ql::kQlMovieProgId, "FrameCount", 0x68030006},
        {ql::kQlMovieProgId, "StartTimeCode", 0x68030005},
        {ql::kQlMovieProgId, "EndTimeCode", 0x68030004},
        {ql::kQlMovieProgId, "GetDibPtr", 0x6003000C},
        {ql::kQlMovieProgId, "InternalMVFile", 0x68030003},
        {ql::kQlMovieProgId, "InternalVideo", 0x68030002},
        {ql::kQlMovieProgId, "InternalAudio", 0x68030001},
        {ql::kQlMovieProgId, "InternalComment", 0x68030000},
        {ql::kQlMovieProgId, "Load", 0x6003000D},
        {ql::kQlMovieProgId, "InitializeFromVideo", 0x6003000E},
        {ql::kQlMovieProgId, "SeekTo", 0x6003000F},
        {ql::kQlMovieProgId, "Draw", 0x60030010},
        {ql::kQlMovieProgId, "StretchDraw", 0x60030011},
    };
    // A frame list comes from a comment object over a movie.
    qltest::TempFolder folder;
    // A default MvSet is enough here: the video only has to load so that the comment object has a
    // movie to search.
    ASSERT_TRUE(qltest::writeMvSet(folder.file("m"), qltest::MvSet{}));
    ql::AutomationClient video;
    ASSERT_EQ(ql::AutomationClient::create(ql::kQlVideoProgId, &video), S_OK);
    ql::Variant loaded;
    ASSERT_EQ(video.call("Load", {folder.file("m.mv").c_str()}, &loaded), S_OK);
    // Load reports its outcome in the result value; S_OK from the call only means the dispatch
    // worked, so the Boolean is checked on its own.
    ASSERT_TRUE(loaded.asBool());
    ql::AutomationClient comment;
    ASSERT_EQ(ql::AutomationClient::create(ql::kQlCommentProgId, &comment), S_OK);
    // Video is an object property, so it is assigned by reference with putRef and not with put.
    ASSERT_EQ(comment.putRef("Video", ql::Variant(video.object())), S_OK);
    ql::Variant list;
    // An empty search text over a movie with no comments still returns a list object, and that is
    // all this test needs to query its member ids.
    ASSERT_EQ(comment.call("FindComment", {""}, &list), S_OK);
    ql::AutomationClient frameList = object(list);

    for (const auto& r : rows) {
        // Rows with a ProgID overwrite this copy with a new object that goes away at the end of
        // the iteration, so nothing created in the loop is still alive when TearDown checks.
        ql::AutomationClient client = frameList;
        if (r.progId) {
            ASSERT_EQ(ql::AutomationClient::create(r.progId, &client), S_OK);
        }
        DISPID id = 0;
        EXPECT_EQ(client.idOf(r.name, &id), S_OK) << r.name;
        // Rows without a ProgID are reported under the name qlResult.
        EXPECT_EQ(id, r.id) << (r.progId ? r.progId : "qlResult") << "." << r.name;
    }
}

// Drives a loaded movie and its inner objects purely by member name, the way a script client
// would, and passes device contexts as integer ids.
TEST_F(Automation, MovieDrawnThroughLateBoundCallsWithADeviceContextId)
{
    qltest::TempFolder folder;
    qltest::MvSet set;
    set.frames = kFrames;
    set.picture.width = kWidth;
    set.picture.height = kHeight;
    // kFrames numbered frames at the fixture frame size, so frameIn can read back which frame was
    // drawn.
    ASSERT_TRUE(qltest::writeMvSet(folder.file("m"), set));

    ql::AutomationClient movie;
    ASSERT_EQ(ql::AutomationClient::create(ql::kQlMovieProgId, &movie), S_OK);
    ql::Variant loaded;
    ASSERT_EQ(movie.call("Load", {folder.file("m.mv").c_str()}, &loaded), S_OK);
    ASSERT_TRUE(loaded.asBool());
    EXPECT_EQ(get(movie, "MovieType").asInt32(), static_cast<int32_t>(ql::qlMovieType::MV));
    EXPECT_EQ(get(movie, "FrameCount").asInt32(), kFrames);

    // InternalVideo hands out the movie's own video object, so seeking it moves what the movie
    // shows.
    ql::AutomationClient video = object(get(movie, "InternalVideo"));
    ASSERT_EQ(video.call("SeekTo", {int32_t(7)}), S_OK);
    QImage image = blankImage();
    {
        ql::gdi::DeviceContext dc(image);
        // The device context travels as its integer id. The inner block destroys dc before frameIn
        // reads the image, so drawing into the image has ended by then.
        ASSERT_EQ(video.call("Draw", {int32_t(0), dc.id()}), S_OK);
    }
    // Reading 7 at the image's top-left shows that the seek to frame 7 took effect and that the
    // draw reached the image.
    EXPECT_EQ(frameIn(image), 7);

    // An unknown DC id draws nothing and fails nothing.
    ASSERT_EQ(video.call("Draw", {int32_t(0), int32_t(0x7ffffff0)}), S_OK);
    // The movie's StretchDraw behaves the same with the unknown id as its first argument: it
    // returns S_OK and draws nothing.
    ASSERT_EQ(movie.call("StretchDraw", {int32_t(0x7ffffff0), int32_t(0), int32_t(0), int32_t(kWidth),
                                         int32_t(kHeight), int32_t(0), int32_t(0), int32_t(kWidth), int32_t(kHeight)}),
              S_OK);

    // Addresses come back pointer-sized.
    int64_t info = 0, bits = 0;
    // Both out-arguments are 64-bit by-reference integers, so the returned addresses fit whatever
    // the pointer size is.
    ASSERT_EQ(video.call("GetDibPtr", {int32_t(0), ql::byRef(info), ql::byRef(bits)}), S_OK);
    EXPECT_NE(info, 0);
    EXPECT_NE(bits, 0);
    // The address is dereferenced directly, which only works because the objects live in this
    // process and the video is still alive.
    EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(static_cast<intptr_t>(info))->biWidth, kWidth);

    ql::AutomationClient comment = object(get(movie, "InternalComment"));
    // After a single SetComment, an empty-text FindComment lists exactly that frame, so Count is
    // 1.
    ASSERT_EQ(comment.call("SetComment", {int32_t(4), "four"}), S_OK);
    ql::Variant found;
    ASSERT_EQ(comment.call("FindComment", {""}, &found), S_OK);
    ql::AutomationClient list = object(found);
    EXPECT_EQ(get(list, "Count").asInt32(), 1);
    ql::Variant text;
    ASSERT_EQ(comment.call("GetComment", {int32_t(4)}, &text), S_OK);
    EXPECT_EQ(text.asUtf8(), "four");
    // The frame is passed as the string "4" and must be accepted through conversion to a Long.
    ASSERT_EQ(comment.call("RemoveComment", {"4"}), S_OK) << "a Variant converted to Long";
    // A removed comment reads back as an empty string with S_OK, the same as a frame that never
    // had one.
    ASSERT_EQ(comment.call("GetComment", {int32_t(4)}, &text), S_OK);
    EXPECT_EQ(text.asUtf8(), "");

    // Properties with let rows, and an object argument.
    ASSERT_EQ(comment.put("PlaybackStartFrame", int32_t(2)), S_OK);
    // PlaybackStartFrame is assigned with a plain put and reads back the stored 2.
    EXPECT_EQ(get(comment, "PlaybackStartFrame").asInt32(), 2);
    ql::AutomationClient audio = object(get(movie, "InternalAudio"));
    ASSERT_EQ(audio.put("Touched", true), S_OK);
    EXPECT_TRUE(get(audio, "Touched").asBool());
    ql::Variant built;
    // For the movie's inner audio object, IsConstructed with two zero arguments answers True.
    ASSERT_EQ(audio.call("IsConstructed", {0.0, 0.0}, &built), S_OK);
    EXPECT_TRUE(built.asBool());
    ql::AutomationClient other;
    ASSERT_EQ(ql::AutomationClient::create(ql::kQlMovieProgId, &other), S_OK);
    ql::Variant initialized;
    // An object argument of the right kind initialises a second movie from the first movie's
    // video.
    ASSERT_EQ(other.call("InitializeFromVideo", {ql::Variant(video.object())}, &initialized), S_OK);
    EXPECT_TRUE(initialized.asBool());
    // Passing the audio object where a video is expected fails with DISP_E_TYPEMISMATCH instead of
    // being accepted.
    EXPECT_EQ(other.call("InitializeFromVideo", {ql::Variant(audio.object())}, &initialized), DISP_E_TYPEMISMATCH);

    // Members that need an opened movie fail on a new one.
    ql::AutomationClient empty;
    // On a movie that was never loaded, reading FrameCount fails, yet SeekTo still returns S_OK.
    ASSERT_EQ(ql::AutomationClient::create(ql::kQlMovieProgId, &empty), S_OK);
    ql::Variant count;
    EXPECT_TRUE(FAILED(empty.get("FrameCount", &count)));
    EXPECT_EQ(empty.call("SeekTo", {int32_t(3)}), S_OK);
}

} // namespace
