#pragma once
// Movies for the movie object tests, made at test time: ffmpeg AVIs of numbered frames (64 x 48,
// 12 frames), a top-down ".qlvideo" recording and MV sets; and reading back which frame a draw
// put into an image.
#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <utility>
#include <vector>

#include "movieplaycontrol/model/interfaces.h"
#include "testsupport/qlvideo_recording.h"
#include "platform/com/bstr.h"
#include "platform/gdi/devicecontext.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/frame_number.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/require_tool.h"
#include "testsupport/tempfolder.h"

namespace modeltest {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrames = 12;

enum class Kind { Mjpeg, Raw, RawWithPcm, TopDownQlvideo, Mv, TopDownMv };

inline const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Mjpeg: return "MJPEG AVI";
    case Kind::Raw: return "raw AVI";
    case Kind::RawWithPcm: return "raw AVI with PCM";
    case Kind::TopDownQlvideo: return "top-down .qlvideo";
    case Kind::Mv: return "MV set";
    case Kind::TopDownMv: return "MV set of top-down pictures";
    }
    return "?";
}

// Writes a movie of that kind into folder under base (extension added); "" when it cannot be made.
inline std::string writeMovie(const qltest::TempFolder& folder, Kind kind, const std::string& base = "movie")
{
    qltest::FixtureSpec fixture;
    fixture.width = kWidth;
    fixture.height = kHeight;
    fixture.frames = kFrames;
    switch (kind) {
    case Kind::Mjpeg:
        fixture.codec = "mjpeg";
        fixture.pixFmt = "yuvj422p";
        break;
    case Kind::Raw:
    case Kind::RawWithPcm:
        fixture.codec = "rawvideo";
        fixture.pixFmt = "bgr24";
        fixture.withPcm = kind == Kind::RawWithPcm;
        break;
    case Kind::TopDownQlvideo: {
        movietest::Recording r;
        r.tracks = {movietest::RecordingTrack{24, kWidth, -kHeight}};
        r.after = kFrames;
        const std::string path = folder.file(base + ".qlvideo");
        return movietest::writeRecording(path, r) ? path : "";
    }
    case Kind::Mv:
    case Kind::TopDownMv: {
        qltest::MvSet set;
        set.frames = kFrames;
        set.picture.width = kWidth;
        set.picture.height = kHeight;
        set.picture.topDown = kind == Kind::TopDownMv;
        return qltest::writeMvSet(folder.file(base), set) ? folder.file(base + ".mv") : "";
    }
    }
    const std::string path = folder.file(base + ".avi");
    return qltest::writeFixtureAvi(path, fixture).ok() ? path : "";
}

// An MJPEG AVI (64 x 48, 29.97/s) of kDroppedChunks chunks whose chunk kDroppedFrame is empty, as
// the ffmpeg tool writes a capture that dropped that frame: chunk n holds picture n. "" when it
// cannot be made.
constexpr int kDroppedChunks = 31;
constexpr int kDroppedFrame = 12;
inline std::string writeDroppedFrameMovie(const qltest::TempFolder& folder)
{
    qltest::FixtureSpec fixture;
    fixture.width = kWidth;
    fixture.height = kHeight;
    fixture.frames = kDroppedChunks;
    fixture.codec = "mjpeg";
    fixture.pixFmt = "yuvj422p";
    fixture.droppedFrames = {kDroppedFrame};
    const std::string path = folder.file("dropped.avi");
    return qltest::writeFixtureAvi(path, fixture).ok() ? path : "";
}

// A ".qlvideo" recording of 3 frames whose header holds a start time code and whose metadata the
// items given ("TCRadix", "TCInterval").
inline std::string writeTimedRecording(const qltest::TempFolder& folder, const std::u16string& start,
                                       std::vector<std::pair<std::string, int>> items,
                                       const std::string& name = "timed")
{
    movietest::Recording r;
    r.after = 3;
    r.intItems = std::move(items);
    const std::string path = folder.file(name + ".qlvideo");
    if (!movietest::writeRecording(path, r))
        return "";
    std::vector<uint8_t> bytes;
    {
        const std::string text = qltest::readTextFile(path);
        bytes.assign(text.begin(), text.end());
    }
    qltest::putText(bytes, qltest::qlv::kStartTimeCode, 64, start);
    return qltest::writeBytes(path, bytes) ? path : "";
}

inline bool needsTool(Kind kind)
{
    return kind == Kind::Mjpeg || kind == Kind::Raw || kind == Kind::RawWithPcm;
}

// The frame number drawn at the image's top-left, -1 when none can be read.
inline int frameIn(const QImage& image)
{
    return qltest::readFrameNumber(image.constBits(), image.width(), image.height(), 4,
                                   static_cast<int>(image.bytesPerLine()), false);
}

// An opaque image the size of a frame times scale, filled with grey (no frame number).
inline QImage blankImage(int scale = 1)
{
    QImage image(kWidth * scale, kHeight * scale, QImage::Format_RGB32);
    image.fill(0xff808080u);
    return image;
}

// Runs draw(hdc) with a device context over image; the painter ends before the image is read.
template <class Draw>
void drawInto(QImage& image, Draw&& draw)
{
    ql::gdi::DeviceContext dc(image);
    draw(dc.handle());
}

// The same image shrunk by scale, nearest neighbour, so a stretched frame reads like a plain one.
inline QImage shrunk(const QImage& image, int scale)
{
    return image.scaled(image.width() / scale, image.height() / scale, Qt::IgnoreAspectRatio,
                        Qt::FastTransformation);
}

inline ql::Bstr bstr(const std::string& utf8)
{
    return ql::Bstr(utf8);
}

inline bool isTrue(VARIANT_BOOL b)
{
    return b != VARIANT_FALSE;
}

} // namespace modeltest

#define MODELTEST_NEED_MOVIE(kind)                                                                     \
    do {                                                                                               \
        if (::modeltest::needsTool(kind))                                                              \
            QLTEST_REQUIRE_TOOL("ffmpeg");                                                             \
    } while (0)
