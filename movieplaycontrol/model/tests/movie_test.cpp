// qlMovie: opening each kind of movie, its temporary MV time base in a shared temp folder, the
// comments across reopening, and the current folder.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "movieplaycontrol/model/temp_mv.h"
#include "movieplaycontrol/model/tests/model_fixture.h"
#include "platform/com/autoclient.h"
#include "testsupport/child_process.h"

namespace {

using namespace modeltest;
namespace fs = std::filesystem;

// getcwd fills the PATH_MAX buffer; the empty string is returned when it fails.
std::string currentFolder()
{
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// Each test runs with temporary MV files redirected into its own folder, qltemp, and must leave
// the process's current folder as it found it; TearDown compares the folder against the one SetUp
// recorded.
class MovieTest : public ::testing::Test {
protected:
    void SetUp() override { m_before = currentFolder(); }
    void TearDown() override
    {
        EXPECT_EQ(currentFolder(), m_before) << "the current folder changed";
    }

    ql::ComPtr<ql::_qlMovie> opened(const std::string& path)
    {
        ql::ComPtr<ql::_qlMovie> movie = ql::newMovie();
        EXPECT_TRUE(load(movie.get(), path)) << path;
        return movie;
    }
    // Load's HRESULT is expected to be S_OK even when opening fails; the outcome is the Boolean
    // result.
    static bool load(ql::_qlMovie* movie, const std::string& path)
    {
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(movie->Load(bstr(path).get(), &ok), S_OK);
        return isTrue(ok);
    }
    // Names in the temp folder, sorted; a temporary file's owner record is shown only when the file
    // it names is gone, so that a record left behind shows up.
    std::vector<std::string> tempEntries() const
    {
        // Example of a record: ".temp0.mv.owner" has 15 characters, and substr(1, 15 - 7) drops
        // the leading dot and the six-character ".owner", giving "temp0.mv"; that record stays
        // hidden while temp0.mv exists.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_temp.path())) {
            const std::string name = e.path().filename().string();
            const bool record = name.size() > 7 && name[0] == '.' && name.ends_with(".owner");
            // symlink_status is used so that a symlink counts as present even when its target is
            // gone.
            if (!record || !fs::exists(fs::symlink_status(m_temp.file(name.substr(1, name.size() - 7)))))
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static ql::ComPtr<ql::_qlComment> commentsOf(ql::_qlMovie* movie)
    {
        ql::ComPtr<ql::_qlComment> comment;
        EXPECT_EQ(movie->get_InternalComment(comment.put()), S_OK);
        return comment;
    }
    // GetComment's HRESULT is not checked here; a frame without a comment gives "".
    static std::string commentAt(ql::_qlMovie* movie, int32_t frame)
    {
        ql::Bstr text;
        commentsOf(movie)->GetComment(frame, text.put());
        return text.utf8();
    }

    // Members are built in declaration order, so m_temp exists before m_tmpdir takes its path, and
    // m_tmpdir is destroyed before m_temp.
    qltest::TempFolder m_movies{"qlmovies"};
    qltest::TempFolder m_temp{"qltemp"};
    qltest::ScopedTempDir m_tmpdir{m_temp.path()};
    std::string m_before;
};

// Each open of an AVI takes the next free name, temp0.mv and then temp1.mv. Each movie's file is
// deleted when that movie is released, and the other movie's file stays.
TEST_F(MovieTest, EachLiveMovieGetsItsOwnTemporaryTimeBaseDeletedWithIt)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    const std::string path = writeMovie(m_movies, Kind::Raw);
    ASSERT_FALSE(path.empty());

    ql::ComPtr<ql::_qlMovie> first = opened(path);
    EXPECT_EQ(tempEntries(), (std::vector<std::string>{"temp0.mv"}));
    ql::ComPtr<ql::_qlMovie> second = opened(path);
    EXPECT_EQ(tempEntries(), (std::vector<std::string>{"temp0.mv", "temp1.mv"}));

    ql::ComPtr<ql::_qlMVFile> mv;
    ASSERT_EQ(second->get_InternalMVFile(mv.put()), S_OK);
    ql::Bstr mvName;
    mv->get_FileName(mvName.put());
    // The second movie's MV file is its own temporary file, temp1.mv, in the redirected folder.
    EXPECT_EQ(mvName.utf8(), m_temp.file("temp1.mv"));
    int32_t frames = 0, width = 0, height = 0;
    EXPECT_EQ(second->get_FrameCount(&frames), S_OK);
    EXPECT_EQ(second->get_ImageSizeX(&width), S_OK);
    EXPECT_EQ(second->get_ImageSizeY(&height), S_OK);
    EXPECT_EQ(frames, kFrames);
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    // Neither group nor others may hold any permission bit on the temporary file.
    EXPECT_EQ(fs::status(m_temp.file("temp1.mv")).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none)
        << "only the owner may read a file in a shared folder";

    first.reset();
    EXPECT_EQ(tempEntries(), (std::vector<std::string>{"temp1.mv"}));
    second.reset();
    EXPECT_TRUE(tempEntries().empty());
}

// A regular file at temp0.mv and a symlink at temp1.mv already take the first two names. The movie
// must use temp2.mv, leave both of them untouched and not write through the link.
TEST_F(MovieTest, PlantedFileAndSymlinkAreSkippedAndLeftAlone)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    const std::string path = writeMovie(m_movies, Kind::Raw);
    ASSERT_FALSE(path.empty());
    const std::string planted = "[Planted]\r\nkeep=me\r\n";
    const std::string target = m_movies.file("victim.txt");
    ASSERT_TRUE(qltest::writeTextFile(m_temp.file("temp0.mv"), planted));
    ASSERT_TRUE(qltest::writeTextFile(target, "the link's target\n"));
    fs::create_symlink(target, m_temp.file("temp1.mv"));

    {
        ql::ComPtr<ql::_qlMovie> movie = opened(path);
        EXPECT_EQ(tempEntries(), (std::vector<std::string>{"temp0.mv", "temp1.mv", "temp2.mv"}));
        EXPECT_EQ(qltest::readTextFile(m_temp.file("temp0.mv")), planted);
        EXPECT_EQ(qltest::readTextFile(target), "the link's target\n");
    }
    // Releasing the movie deletes only its own temp2.mv.
    EXPECT_EQ(tempEntries(), (std::vector<std::string>{"temp0.mv", "temp1.mv"}));
    EXPECT_EQ(qltest::readTextFile(m_temp.file("temp0.mv")), planted);
    EXPECT_TRUE(fs::is_symlink(m_temp.file("temp1.mv")));
    EXPECT_EQ(qltest::readTextFile(target), "the link's target\n");
}

// A program killed while it holds a temporary file, after writing its header.
void claimAndDie(const std::string& folder)
{
    // The child claims a temporary file, writes a header, marks the file written and kills itself
    // with SIGKILL, so none of its own cleanup runs; return 1 is reached only when the claim or
    // the write fails.
    qltest::runInChild([&] {
        ql::model::TemporaryMvFile file;
        if (file.claim(folder) && qltest::writeTextFile(file.path(), "[Header]\r\n")) {
            file.written();
            ::raise(SIGKILL);
        }
        return 1;
    });
}

TEST_F(MovieTest, AStartRemovesOnlyWhatAKilledProgramRecordedAsItsOwn)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    const std::string path = writeMovie(m_movies, Kind::Raw);
    ASSERT_FALSE(path.empty());
    ql::ComPtr<ql::_qlMovie> live = opened(path);
    ASSERT_EQ(tempEntries(), (std::vector<std::string>{"temp0.mv"}));
    // The user's own files of the names we use, and entries that are no files.
    for (const char* name : {"temp7.mv", "temp12.mv", "Temp8.mv", "temp9.MV", "notes.mv"})
        ASSERT_TRUE(qltest::writeTextFile(m_temp.file(name), "the user's\r\n"));
    const std::string target = m_movies.file("victim.txt");
    ASSERT_TRUE(qltest::writeTextFile(target, "the link's target\n"));
    fs::create_symlink(target, m_temp.file("temp2.mv"));
    fs::create_directory(m_temp.file("temp3.mv"));

    // With temp0 held and temp2 and temp3 taken, the first killed program gets temp1.mv and the
    // second gets temp4.mv.
    claimAndDie(m_temp.path());
    ASSERT_TRUE(fs::exists(m_temp.file("temp1.mv")));
    claimAndDie(m_temp.path());
    // The killed program's name now holds a file the user wrote there.
    ASSERT_TRUE(fs::remove(m_temp.file("temp4.mv")));
    ASSERT_TRUE(qltest::writeTextFile(m_temp.file("temp4.mv"), "the user's\r\n"));

    // The count of 1 is temp1.mv, which still holds the file its killed program recorded; temp4.mv
    // now holds the user's file and stays. Because temp1.mv is gone, a leftover .temp1.mv.owner
    // would be listed, so the expected list also shows that this record is gone.
    EXPECT_EQ(ql::model::removeAbandonedTemporaryMvFiles(m_temp.path()), 1);
    EXPECT_EQ(tempEntries(), (std::vector<std::string>{"Temp8.mv", "notes.mv", "temp0.mv", "temp12.mv", "temp2.mv",
                                                       "temp3.mv", "temp4.mv", "temp7.mv", "temp9.MV"}));
    for (const char* name : {"temp7.mv", "temp12.mv", "temp4.mv"})
        EXPECT_EQ(qltest::readTextFile(m_temp.file(name)), "the user's\r\n") << name;
    EXPECT_EQ(qltest::readTextFile(target), "the link's target\n");
    int32_t frames = 0;
    // The cleanup leaves the live movie's temp0.mv in place, so its frame count still reads.
    EXPECT_EQ(live->get_FrameCount(&frames), S_OK);
    EXPECT_EQ(frames, kFrames) << "the live movie keeps its time base";
    live.reset();
    EXPECT_FALSE(fs::exists(m_temp.file("temp0.mv")));
    EXPECT_EQ(tempEntries(), (std::vector<std::string>{"Temp8.mv", "notes.mv", "temp12.mv", "temp2.mv", "temp3.mv",
                                                       "temp4.mv", "temp7.mv", "temp9.MV"}));
}

// Opens each kind under lower- and upper-case extensions. AVI and .qlvideo movies get a temporary
// MV time base, temp0.mv, while an MV set serves as its own time base.
TEST_F(MovieTest, KindsOfMovieAndTheirTimeBase)
{
    const struct {
        Kind kind;
        const char* base;
        const char* extension; // the name the movie is opened under
        ql::qlMovieType type;
        bool temporary;
    } cases[] = {
        {Kind::Raw, "a", ".avi", ql::qlMovieType::AVI, true},
        {Kind::Raw, "b", ".AVI", ql::qlMovieType::AVI, true},
        {Kind::Mv, "c", ".mv", ql::qlMovieType::MV, false},
        {Kind::Mv, "d", ".MV", ql::qlMovieType::MV, false},
        {Kind::TopDownQlvideo, "e", ".qlvideo", ql::qlMovieType::qlVideo, true},
        {Kind::TopDownQlvideo, "f", ".QLVIDEO", ql::qlMovieType::qlVideo, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + c.extension);
        // Only the AVI cases need ffmpeg; for the other kinds the macro does nothing.
        MODELTEST_NEED_MOVIE(c.kind);
        const std::string written = writeMovie(m_movies, c.kind, c.base);
        ASSERT_FALSE(written.empty());
        const std::string path = m_movies.file(c.base + std::string(c.extension));
        // writeMovie uses the lower-case extension, so the file is renamed to the spelling under
        // test.
        if (written != path)
            fs::rename(written, path);

        ql::ComPtr<ql::_qlMovie> movie = opened(path);
        ql::qlMovieType type = ql::qlMovieType::Unknown;
        movie->get_MovieType(&type);
        EXPECT_EQ(type, c.type);
        ql::Bstr name;
        movie->get_Filename(name.put());
        // Filename reports the path as it was opened, in its original case.
        EXPECT_EQ(name.utf8(), path);
        EXPECT_EQ(tempEntries().size(), c.temporary ? 1u : 0u);
        ql::ComPtr<ql::_qlMVFile> mv;
        movie->get_InternalMVFile(mv.put());
        ql::Bstr mvName;
        mv->get_FileName(mvName.put());
        EXPECT_EQ(mvName.utf8(), c.temporary ? m_temp.file("temp0.mv") : path);
        int32_t frames = 0;
        movie->get_FrameCount(&frames);
        EXPECT_EQ(frames, kFrames) << "frames of the time base";

        movie->SeekTo(7);
        QImage image = blankImage();
        drawInto(image, [&](HDC dc) { EXPECT_EQ(movie->Draw(dc), S_OK); });
        EXPECT_EQ(frameIn(image), 7);
        movie.reset();
        // Releasing the movie deletes its temporary file, so every case starts again from
        // temp0.mv.
        EXPECT_TRUE(tempEntries().empty());
    }
}

// A movie without a sound stream still hands out an audio object, with 0 channels; loading a file
// with PCM sound into the same movie gives 2 channels.
TEST_F(MovieTest, SilentMovieOpensWithoutSound)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    const std::string path = writeMovie(m_movies, Kind::Raw);
    ASSERT_FALSE(path.empty());
    ql::ComPtr<ql::_qlMovie> movie = opened(path);
    ql::ComPtr<ql::_qlAudio> audio;
    ASSERT_EQ(movie->get_InternalAudio(audio.put()), S_OK);
    ASSERT_TRUE(audio) << "an empty sound object";
    int32_t channels = -1;
    audio->get_ChannelCount(&channels);
    EXPECT_EQ(channels, 0);

    const std::string withSound = writeMovie(m_movies, Kind::RawWithPcm, "loud");
    ASSERT_FALSE(withSound.empty());
    ASSERT_TRUE(load(movie.get(), withSound));
    ASSERT_EQ(movie->get_InternalAudio(audio.put()), S_OK);
    audio->get_ChannelCount(&channels);
    EXPECT_EQ(channels, 2);
}

// Three bad opens, a text file named .avi, a missing file and an empty path, each answer False and
// leave the previously opened m.mv in place with its 4 frames.
TEST_F(MovieTest, FailedOpenKeepsTheMovieHeld)
{
    qltest::MvSet set;
    set.frames = 4;
    ASSERT_TRUE(qltest::writeMvSet(m_movies.file("m"), set));
    const std::string path = m_movies.file("m.mv");
    ASSERT_TRUE(qltest::writeTextFile(m_movies.file("text.avi"), "no movie"));
    ql::ComPtr<ql::_qlMovie> movie = opened(path);
    for (const std::string& bad : {m_movies.file("text.avi"), m_movies.file("none.mv"), std::string()})
        EXPECT_FALSE(load(movie.get(), bad)) << bad;
    ql::Bstr name;
    movie->get_Filename(name.put());
    EXPECT_EQ(name.utf8(), path);
    int32_t frames = 0;
    movie->get_FrameCount(&frames);
    EXPECT_EQ(frames, 4);
    // The failed open of the AVI leaves no temporary file behind.
    EXPECT_TRUE(tempEntries().empty());
}

// A temp folder that takes no file is no fault of the movie: Load says so, with the cause, and a
// movie that is at fault is not answered that way. Either is a plain False to a caller by name.
TEST_F(MovieTest, ATempFolderThatTakesNoFileIsToldApartFromABadMovie)
{
    movietest::Recording recording;
    recording.after = 4;
    const std::string good = m_movies.file("good.qlvideo");
    ASSERT_TRUE(movietest::writeRecording(good, recording));
    ASSERT_TRUE(qltest::writeTextFile(m_movies.file("text.avi"), "no movie"));
    ASSERT_TRUE(qltest::writeTextFile(m_movies.file("plain"), "a file, not a folder"));
    const struct {
        const char* name;
        std::string temp;
        std::string movie;
        bool tempAtFault;
    } cases[] = {
        {"a file in place of the folder", m_movies.file("plain"), good, true},
        {"a missing folder", m_movies.file("gone"), good, true},
        {"a bad movie", m_temp.path(), m_movies.file("text.avi"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temp folder is pointed at a plain file, at a path that does not exist, or, for the
        // bad-movie case, at the usable folder.
        qltest::ScopedTempDir temp(c.temp);
        ql::ComPtr<ql::_qlMovie> movie = ql::newMovie();
        VARIANT_BOOL ok = VARIANT_TRUE;
        const HRESULT hr = movie->Load(bstr(c.movie).get(), &ok);
        EXPECT_FALSE(isTrue(ok));
        // Every case succeeds at the HRESULT level with False in ok. Which case happened is
        // carried in hr and read by temporaryMvCause, so hr is checked with SUCCEEDED and not
        // against S_OK.
        EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
        EXPECT_EQ(ql::temporaryMvCause(hr).has_value(), c.tempAtFault) << std::hex << hr;
        ql::Variant loaded;
        // The same object is wrapped for a call by name, and there every case comes back as S_OK
        // with False.
        ASSERT_EQ(ql::AutomationClient(movie.get()).call("Load", {c.movie.c_str()}, &loaded), S_OK);
        EXPECT_FALSE(loaded.asBool());
    }
    EXPECT_TRUE(tempEntries().empty());
}

// Loading the path the movie already has saves its edited comment first, so the reopened movie
// reads "x".
TEST_F(MovieTest, CommentsAreSavedBeforeTheSameFileIsOpenedAgain)
{
    qltest::MvSet set;
    set.frames = 10;
    ASSERT_TRUE(qltest::writeMvSet(m_movies.file("m"), set));
    const std::string path = m_movies.file("m.mv");
    ql::ComPtr<ql::_qlMovie> movie = opened(path);
    commentsOf(movie.get())->SetComment(5, ql::Bstr("x").get());
    ASSERT_TRUE(load(movie.get(), path));
    EXPECT_EQ(commentAt(movie.get(), 5), "x") << "the reopened movie reads the edit";

    // Edits of the reopened movie are not overwritten by the copy held before.
    commentsOf(movie.get())->SetComment(5, ql::Bstr("y").get());
    // Releasing the movie saves "y", and the "x" held before must not be written over it.
    movie.reset();
    ql::ComPtr<ql::_qlMovie> later = opened(path);
    EXPECT_EQ(commentAt(later.get(), 5), "y");
}

// Switching a movie to another video through InitializeFromVideo saves the comments of the movie
// it held, here the comment on frame 2 of m.mv.
TEST_F(MovieTest, InitializeFromVideoSavesThePreviousComments)
{
    qltest::MvSet set;
    set.frames = 10;
    ASSERT_TRUE(qltest::writeMvSet(m_movies.file("m"), set));
    ASSERT_TRUE(qltest::writeMvSet(m_movies.file("n"), set));
    const std::string path = m_movies.file("m.mv");
    ql::ComPtr<ql::_qlMovie> movie = opened(path);
    commentsOf(movie.get())->SetComment(2, ql::Bstr("kept").get());

    ql::ComPtr<ql::_qlVideo> video = ql::newVideo();
    VARIANT_BOOL ok = VARIANT_FALSE;
    video->Load(bstr(m_movies.file("n.mv")).get(), &ok);
    ASSERT_TRUE(isTrue(ok));
    ASSERT_EQ(movie->InitializeFromVideo(video.get(), &ok), S_OK);
    ASSERT_TRUE(isTrue(ok));
    ql::ComPtr<ql::_qlVideo> held;
    movie->get_InternalVideo(held.put());
    // The movie keeps the very video object that was passed, not a copy.
    EXPECT_EQ(held.get(), video.get()) << "the given video is used";
    ql::Bstr name;
    movie->get_Filename(name.put());
    EXPECT_EQ(name.utf8(), m_movies.file("n.mv"));

    ql::ComPtr<ql::_qlMovie> other = opened(path);
    EXPECT_EQ(commentAt(other.get(), 2), "kept");

    // A null video and an unloaded video are both refused, each with S_OK and False.
    EXPECT_EQ(movie->InitializeFromVideo(nullptr, &ok), S_OK);
    EXPECT_FALSE(isTrue(ok));
    EXPECT_EQ(movie->InitializeFromVideo(ql::newVideo().get(), &ok), S_OK);
    EXPECT_FALSE(isTrue(ok)) << "a video without streams";
}

TEST_F(MovieTest, CloseSavesDeletesAndLeavesTheObjectAsNew)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    const std::string path = writeMovie(m_movies, Kind::Raw);
    ASSERT_FALSE(path.empty());
    ql::ComPtr<ql::_qlMovie> movie = opened(path);
    commentsOf(movie.get())->SetComment(1, ql::Bstr("closed").get());
    ASSERT_EQ(movie->close(), S_OK);
    EXPECT_TRUE(tempEntries().empty());
    int32_t frames = 0;
    EXPECT_TRUE(FAILED(movie->get_FrameCount(&frames)));
    ql::ComPtr<ql::_qlVideo> video;
    movie->get_InternalVideo(video.put());
    EXPECT_FALSE(video);
    ql::Bstr name;
    movie->get_Filename(name.put());
    EXPECT_EQ(name.utf8(), "");

    ASSERT_TRUE(load(movie.get(), path));
    EXPECT_EQ(commentAt(movie.get(), 1), "closed");
    EXPECT_EQ(tempEntries(), (std::vector<std::string>{"temp0.mv"}));
}

TEST_F(MovieTest, VideoWithoutATimeAxisDoesNotOpen)
{
    // MV sets whose header gives no duration: no conversion of the time base could divide by it.
    for (const char* duration : {"0", "-1"}) {
        SCOPED_TRACE(duration);
        // The base name is stillz for the "0" duration and stilln for "-1", so each case writes
        // its own files.
        const std::string base = m_movies.file(std::string("still") + (duration[0] == '-' ? "n" : "z"));
        ASSERT_TRUE(qltest::writeMvPictures(base, 0, 3, ".bmp", kWidth, kHeight));
        ASSERT_TRUE(qltest::writeTextFile(base + ".mv",
                                          qltest::mvVersion3Text(kWidth, kHeight, 3, duration, false, 0, 30,
                                                                 "00:00:00:00")));
        ql::ComPtr<ql::_qlVideo> video = ql::newVideo();
        VARIANT_BOOL ok = VARIANT_FALSE;
        video->Load(bstr(base + ".mv").get(), &ok);
        ASSERT_TRUE(isTrue(ok)) << "the movie library opens it";
        double seconds = -1;
        video->get_Duration(&seconds);
        // This guard confirms that the fixture really has no positive duration before the movie is
        // asked to open it.
        ASSERT_FALSE(seconds > 0) << "the fixture must have no duration";

        ql::ComPtr<ql::_qlMovie> movie = ql::newMovie();
        // Load and InitializeFromVideo both refuse such a video, keep no video and leave no
        // temporary file.
        EXPECT_FALSE(load(movie.get(), base + ".mv"));
        EXPECT_EQ(movie->InitializeFromVideo(video.get(), &ok), S_OK);
        EXPECT_FALSE(isTrue(ok));
        ql::ComPtr<ql::_qlVideo> held;
        movie->get_InternalVideo(held.put());
        EXPECT_FALSE(held) << "nothing kept";
        EXPECT_TRUE(tempEntries().empty()) << "no temporary file left";
    }
}

TEST_F(MovieTest, TimeCodeIntervalBelowOneIsWrittenAsOne)
{
    // Uses the intervals 0, -3 and 2; the file names built from interval + 10 are i10, i7 and i12,
    // so each case writes its own recording.
    for (int interval : {0, -3, 2}) {
        SCOPED_TRACE(interval);
        const std::string path = writeTimedRecording(m_movies, u"00:00:10:00",
                                                     {{"TCRadix", 30}, {"TCInterval", interval}},
                                                     "i" + std::to_string(interval + 10));
        ASSERT_FALSE(path.empty());
        ql::ComPtr<ql::_qlMovie> movie = opened(path);
        ql::ComPtr<ql::_qlMVFile> mv;
        ASSERT_EQ(movie->get_InternalMVFile(mv.put()), S_OK);
        ASSERT_TRUE(mv);
        int32_t written = 0;
        mv->get_PictureInterval(&written);
        // Values below 1 are written as 1, so 0 and -3 become 1 and 2 stays 2.
        EXPECT_EQ(written, interval < 1 ? 1 : interval);
        double ms = -1;
        EXPECT_EQ(mv->GetMilliSecondsFromFileNumber(2, &ms), S_OK);
        // With the interval at least 1, converting file number 2 gives a positive time.
        EXPECT_GT(ms, 0);
        ql::ComPtr<ql::_qlTimeCode> start;
        ASSERT_EQ(movie->get_StartTimeCode(start.put()), S_OK);
        ql::Bstr text;
        start->get_TimeCodeString(text.put());
        // The start time code from the recording's header comes through unchanged.
        EXPECT_EQ(text.utf8(), "00:00:10:00");
    }
}

} // namespace
