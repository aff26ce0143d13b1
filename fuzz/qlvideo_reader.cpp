// ".qlvideo" files: Open validates the header, the track records and the record area; then every
// frame the header promises is read (a file cut short must fail the read, not the process).
#include <algorithm>

#include "common/qlvideo_reader.h"
#include "fuzz/fuzz.h"
#include "platform/text/encoding.h"
#include "testsupport/qlvideo_fixture.h"

namespace qlfuzz {

int testOne(const uint8_t* data, size_t size)
{
    const std::string& path = inputFile(data, size, ".qlvideo");
    cqlVideoFileReader1 reader(ql::utf8ToUtf16(path));
    if (!reader.Open())
        return 0;
    const int64_t frames = std::min<int64_t>(reader.Header().frameCount, 64);
    for (int64_t n = 0; n < frames; ++n)
        reader.ReadFrame(n);
    reader.ReadFrame(reader.Header().frameCount);
    reader.ReadFrame(-1);
    return 0;
}

void writeSeeds(const std::string& dir)
{
    using qltest::QlvFixture;
    using qltest::QlvItem;
    auto seed = [&](const char* name, const QlvFixture& f) {
        const std::vector<uint8_t> bytes = f.build();
        writeSeed(dir, name, std::string(bytes.begin(), bytes.end()));
    };
    QlvFixture plain;
    plain.dataOffset = 4096;
    seed("plain.qlvideo", plain);

    QlvFixture ring = plain;
    ring.frameCount = 6;
    ring.preTriggerFrames = 3;
    ring.ringSize = 4;
    ring.ringStart = 2;
    ring.tracks.push_back(qltest::QlvTrack{u"Second", 16, 4, -4});
    ring.startTimeCode = u"01:02:03:04";
    QlvItem number;
    number.name = "Gain";
    number.intValue = 7;
    QlvItem text;
    text.type = 3;
    text.name = "Lens";
    text.text = u"50mm";
    ring.items = {number, text};
    seed("ring.qlvideo", ring);
}

} // namespace qlfuzz
