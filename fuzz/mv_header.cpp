// ".mv" information files: the header reader of each layout version, the information loader built
// on it, and the frame count a movie takes from the same file (there are no pictures beside it, so
// the movie's open stops at its first seek).
#include <cmath>
#include <cstdlib>

#include "fuzz/fuzz.h"
#include "movies/info_loader.h"
#include "movies/mv_header_file.h"
#include "movies/mv_movie.h"
#include "platform/base/intmath.h"
#include "platform/text/encoding.h"
#include "testsupport/mv_fixture.h"

namespace qlfuzz {

int testOne(const uint8_t* data, size_t size)
{
    const std::string& path = inputFile(data, size, ".mv");
    cMVHeaderFile header(ql::utf8ToUtf16(path));
    if (header.Read()) {
        // What the header promises after a successful read.
        if (header.m_pictureCount < 1 || !(header.m_fileRate > 0) || !std::isfinite(header.m_duration) ||
            header.m_duration * 1e7 > double(ql::kMaxMediaLength) || header.m_startTimeCode.size() > 31)
            std::abort();
        header.ReadString("TimeCode", "StartTimeCode");
        (void)header.GetPictureFileFormat();
        (void)header.GetWaveFileName();
    }
    if (const std::unique_ptr<cInfoLoader> loader = MakeInfoLoader(path.c_str()))
        loader->Load();
    cMVMovie* movie = new cMVMovie;
    movie->Open(path.c_str());
    static_cast<IqlMovie2*>(movie)->Release();
    return 0;
}

void writeSeeds(const std::string& dir)
{
    qltest::MvSet set;
    for (int version : {1, 2, 3}) {
        set.version = version;
        set.startNumber = version == 1 ? 7 : 0;
        writeSeed(dir, "v" + std::to_string(version) + ".mv", qltest::mvInfoText(set));
    }
    writeSeed(dir, "v3fields.mv",
              qltest::mvVersion3Text(720, 486, 40, "1.3346666", true, 1, 30, "01:02:03:04"));
    // The other modes of the older layouts, LF-only lines.
    writeSeed(dir, "v1field.mv",
              "[BitmapInfomation]\nBitmapSize_X=640\nBitmapSize_Y=480\nBitmapStartNumber=5\nBitmapEndNumber=14\n"
              "[TimeInfomation]\nFrameFieldMode=odd-even-field\nStartTimeCode=00:00:01:05\n"
              "IntervalTimeCode=00:00:00:02\nFrameRate=29.97\n");
    writeSeed(dir, "v2both.mv",
              "[Format Version]\nFormatVersion=2\n[Image Infomation]\nImageSize_X=320\nImageSize_Y=240\n"
              "[Motion Infomation]\nNumberOfImageFile=20\nFramePerSecond=60\nFrameInterval=1\nFrameRate=29.97\n"
              "FrameFieldMode=both-field\n[TimeCode]\nStartTimeCode=00:00:00:00\n");
    // A set lasting 10^15 seconds: longer than 64 bits of 100-ns units.
    writeSeed(dir, "v3long.mv", qltest::mvVersion3Text(8, 4, 3, "1e15", false, 0, 30, "00:00:00:00"));
}

} // namespace qlfuzz
