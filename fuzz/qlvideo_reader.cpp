// ".qlvideo" files: Open validates the header, the track records and the record area; then every
// frame the header promises is read (a file cut short must fail the read, not the process).
#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/qlvideo_reader.h"
#include "fuzz/fuzz.h"
#include "platform/base/intmath.h"
#include "platform/text/encoding.h"
#include "testsupport/qlvideo_fixture.h"

namespace qlfuzz {

int testOne(const uint8_t* data, size_t size)
{
    const std::string& path = inputFile(data, size, ".qlvideo");
    cqlVideoFileReader1 reader(ql::utf8ToUtf16(path));
    if (!reader.Open())
        return 0;
    // Every time of an open file is one: the length fits, and so does each frame's time.
    if (reader.Header().frameCount > ql::kMaxMediaLength / reader.Header().frameDuration)
        std::abort();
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
    // The fixture's defaults are a recording the reader accepts (data at the format's minimum
    // offset of 0x10000), so every seed passes the header check and mutations reach the tracks,
    // the record area and the frame reads.
    const QlvFixture plain;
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

    // Every item type, a record before the metadata, a stride rounded past the frame.
    QlvFixture items = plain;
    items.stride = 4096;
    items.commonBlockSize = 16;
    items.recordsBefore = {std::vector<uint8_t>{7, 0, 0, 0, 12, 0, 0, 0, 1, 2, 3, 4}};
    QlvItem ratio;
    ratio.type = 2;
    ratio.name = "TCInterval";
    ratio.doubleValue = 2.5;
    items.items = {number, ratio};
    for (uint32_t type = 3; type <= 6; ++type) {
        QlvItem t;
        t.type = type;
        t.name = "Text" + std::to_string(type);
        t.text = std::u16string(size_t(8) << (type - 3), u'字');
        items.items.push_back(t);
    }
    seed("items.qlvideo", items);

    // Post-trigger frames after a ring that wrapped.
    QlvFixture wrapped = plain;
    wrapped.frameCount = 7;
    wrapped.preTriggerFrames = 4;
    wrapped.ringSize = 4;
    wrapped.ringStart = 3;
    wrapped.firstPostTriggerSlot = 4;
    wrapped.tracks = {qltest::QlvTrack{u"Top", 24, 4, 2, 24}, qltest::QlvTrack{u"Grey", 8, 8, 1, 8}};
    wrapped.metadataRecord = false;
    seed("wrapped.qlvideo", wrapped);

    // Lengths no 64-bit time holds: frame 0 alone in a file claiming 2^60 frames, and six whole
    // frames of 2^62 ticks each; and a copy cut after three frames whose 2^40 frames still fit.
    QlvFixture rgb32 = plain;
    rgb32.tracks = {qltest::QlvTrack{.bytes = 184, .width = 46, .height = 1, .bitsPerPixel = 32}};
    QlvFixture endless = rgb32;
    endless.frameCount = int64_t{1} << 60;
    endless.fileSize = 0x10000 + 192;
    seed("endless.qlvideo", endless);
    QlvFixture slow = rgb32;
    slow.frameCount = 6;
    slow.frameDuration = int64_t{1} << 62;
    seed("slow.qlvideo", slow);
    QlvFixture cut = rgb32;
    cut.frameCount = int64_t{1} << 40;
    cut.fileSize = 0x10000 + 3 * 192;
    seed("cut.qlvideo", cut);
}

} // namespace qlfuzz
