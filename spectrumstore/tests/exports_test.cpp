// The flat reader functions: frames, texts, the remembered graph range, X-axis ticks and the
// neutral answers for ids that are not open readers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/kernel/files.h"
#include "platform/kernel/ini.h"
#include "platform/kernel/paths.h"
#include "spectrumstore/qlspe_file.h"
#include "spectrumstore/spectrumstore.h"
#include "testsupport/comma_locale.h"
#include "testsupport/file_bytes.h"
#include "testsupport/fits_writer.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/link_at.h"
#include "testsupport/tempfolder.h"

namespace {

// Frame f, sample i holds f * 1000 + i.
std::string writeFile(const qltest::TempFolder& folder, uint64_t samplesPerFrame, uint64_t frames,
                      const char* xCalibration = nullptr, const char* unit = nullptr)
{
    // Every call writes the same name DU920P.QLSPE in the given folder, so tests that loop over
    // cases make a new TempFolder for each case.
    const std::string path = folder.file("DU920P.QLSPE");
    cQLSPEFileWriter writer;
    EXPECT_TRUE(writer.Open(path.c_str(), samplesPerFrame));
    // Later checks expect this title back followed by trailing spaces, so the readers hand out the
    // padded card text as stored.
    EXPECT_TRUE(writer.SetTitle("分光"));
    if (xCalibration) {
        EXPECT_TRUE(writer.SetXCalibration(xCalibration, unit));
    }
    std::vector<double> samples(samplesPerFrame * frames);
    // The sample value encodes its position: with 512 samples per frame, flat index 1025 is frame
    // 1025 / 512 = 2, sample 1025 % 512 = 1, so it holds 2 * 1000 + 1 = 2001.
    for (uint64_t i = 0; i < samples.size(); ++i)
        samples[i] = double(i / samplesPerFrame * 1000 + i % samplesPerFrame);
    // All frames go in as one flat run of samples; the readers later report 10 frames for 512 × 10
    // samples written this way.
    writer.AppendSamples(samples.data(), samples.size());
    EXPECT_TRUE(writer.Close());
    return path;
}

// Opens a file through the flat functions and closes it with the test.
struct FlatReader {
    // The handle is 0 when the open fails; the destructor passes it to qlspevb6Delete anyway,
    // which ForeignAndStaleIdsGetNeutralAnswers shows is harmless for 0 and for ids that are not
    // open readers.
    explicit FlatReader(const std::string& path) : handle(qlspevb6Create(path.c_str())) {}
    ~FlatReader() { qlspevb6Delete(handle); }
    int32_t handle;
};

struct TickResult {
    std::vector<int32_t> positions;
    std::vector<double> values;
};

TickResult ticks(int32_t handle, int32_t capacity)
{
    // One slot more than the capacity, filled with the sentinel -7, so a write past the reported
    // count can be seen. A negative capacity is clamped to no slots plus the sentinel, e.g.
    // capacity -3 gives a buffer of 1.
    std::vector<int32_t> positions(size_t(std::max(capacity, 0)) + 1, -7);
    std::vector<double> values(positions.size(), -7);
    // count goes in as the room available and comes back as the number of ticks written.
    int32_t count = capacity;
    qlspevb6GetXGoodPlace(handle, positions.data(), values.data(), &count);
    EXPECT_GE(count, 0);
    EXPECT_LE(count, std::max(capacity, 0));
    EXPECT_EQ(positions[size_t(count)], -7); // nothing written past the count
    // Only the first count entries are kept, so callers compare the tick lists directly with
    // expected vectors.
    return {std::vector<int32_t>(positions.begin(), positions.begin() + count),
            std::vector<double>(values.begin(), values.begin() + count)};
}

TEST(SpectrumExports, FramesAndTexts)
{
    qltest::TempFolder folder;
    // The tests below imply that sample i maps to 400 + 0.5 · i in nm: index 11 gives 405.5,
    // labelled 406nm, and sample 200 gives the 500 tick.
    const std::string path = writeFile(folder, 512, 10, "'400,0.5'", "nm");
    FlatReader reader(path);
    ASSERT_NE(reader.handle, 0);
    EXPECT_EQ(qlspevb6GetFrameCount(reader.handle), 10);
    EXPECT_EQ(qlspevb6GetSamplesPerFrame(reader.handle), 512);

    // A guard slot on each side of the 512 samples: the copy goes to data() + 1, and both guards
    // must still hold -1 afterwards.
    std::vector<double> frame(514, -1);
    qlspevb6CopyTo(reader.handle, 2, frame.data() + 1);
    EXPECT_EQ(frame[0], -1);
    // Frame 2 starts at 2 * 1000 + 0 = 2000, and its last sample 511 is 2511.
    EXPECT_EQ(frame[1], 2000);
    EXPECT_EQ(frame[512], 2511);
    EXPECT_EQ(frame[513], -1);
    // Frame indices outside 0..9, including the largest int, leave the buffer as it was instead of
    // failing.
    for (int32_t outside : {10, -1, INT32_MAX}) {
        std::vector<double> untouched(512, -1);
        qlspevb6CopyTo(reader.handle, outside, untouched.data());
        EXPECT_EQ(untouched, std::vector<double>(512, -1)) << outside;
    }
    // A null destination must be tolerated without a crash.
    qlspevb6CopyTo(reader.handle, 0, nullptr);

    char name[260];
    qlspevb6GetFilename(reader.handle, name);
    EXPECT_EQ(name, path);
    char title[80];
    qlspevb6GetTitleLabel(reader.handle, title);
    EXPECT_STREQ(title, "分光    ");
    char unit[80];
    // The buffer is filled with 'z' first; byte 79 reading zero shows that the whole 80-byte
    // buffer is written, not only the text and its terminator.
    std::memset(unit, 'z', sizeof unit);
    qlspevb6GetXUnit(reader.handle, unit);
    EXPECT_STREQ(unit, "nm");
    EXPECT_EQ(unit[79], '\0');
    char label[64];
    // Index 11: 400 + 0.5 · 11 = 405.5, shown rounded to 406 and followed by the unit.
    qlspevb6GetXLabel(reader.handle, 11, label);
    EXPECT_STREQ(label, "406nm");
    // Negative indices, down to INT32_MIN, give an empty string rather than a label.
    for (int32_t negative : {-1, INT32_MIN}) {
        std::memset(label, 'z', sizeof label);
        qlspevb6GetXLabel(reader.handle, negative, label);
        EXPECT_STREQ(label, "") << negative;
    }
    double minimum = 1, maximum = 1;
    qlspevb6GetYViewRange(reader.handle, &minimum, &maximum);
    // The expected range is a span of 511 widened by 15% of it on each side: -76.65 at the bottom
    // and 587.65 at the top.
    EXPECT_DOUBLE_EQ(minimum, -0.15 * 511);
    EXPECT_DOUBLE_EQ(maximum, 511 * 1.15);
    // A null output pointer must be tolerated.
    qlspevb6GetYViewRange(reader.handle, nullptr, &maximum);
}

TEST(SpectrumExports, ForeignAndStaleIdsGetNeutralAnswers)
{
    qltest::TempFolder folder;
    const std::string path = writeFile(folder, 4, 3);
    // A missing file and a null path both answer 0, the id for "no reader".
    EXPECT_EQ(qlspevb6Create(folder.file("missing").c_str()), 0);
    EXPECT_EQ(qlspevb6Create(nullptr), 0);
    // A valid id of another kind of object; the qlspevb6 functions must treat it as not one of
    // theirs.
    const int32_t creator = du920pvb6Create(folder.file("x.fits").c_str());
    ASSERT_NE(creator, 0);
    // Opened and deleted at once, so this id no longer names an open reader.
    const int32_t stale = qlspevb6Create(path.c_str());
    ASSERT_NE(stale, 0);
    qlspevb6Delete(stale);
    for (int32_t id : {0, creator, stale, -5}) {
        EXPECT_EQ(qlspevb6GetFrameCount(id), 0);
        EXPECT_EQ(qlspevb6GetSamplesPerFrame(id), 0);
        double minimum = 3, maximum = 3;
        qlspevb6GetYViewRange(id, &minimum, &maximum);
        // An unknown id gets zeros from GetYViewRange, while GetGraphViewRange leaves its outputs
        // as they were (3 stays 3) and SetGraphViewRange returns 0.
        EXPECT_EQ(minimum, 0);
        EXPECT_EQ(maximum, 0);
        minimum = maximum = 3;
        qlspevb6GetGraphViewRange(id, &minimum, &maximum);
        EXPECT_EQ(minimum, 3);
        EXPECT_EQ(qlspevb6SetGraphViewRange(id, &minimum, &maximum), 0);
        // One buffer is shared by all four text getters; it still reads "untouched" only if none
        // of them wrote to it.
        char text[260] = "untouched";
        qlspevb6GetFilename(id, text);
        qlspevb6GetTitleLabel(id, text);
        qlspevb6GetXUnit(id, text);
        qlspevb6GetXLabel(id, 1, text);
        EXPECT_STREQ(text, "untouched");
        double frame[4] = {-1, -1, -1, -1};
        qlspevb6CopyTo(id, 0, frame);
        EXPECT_EQ(frame[0], -1);
        // The ticks helper also checks that the returned count stays within 0..5 and that nothing
        // is written past it.
        EXPECT_TRUE(ticks(id, 5).values.empty());
        // Deleting an unknown id must do nothing, including a second delete of the stale id.
        qlspevb6Delete(id);
    }
    // None of the refused SetGraphViewRange calls may have created the side file.
    EXPECT_FALSE(ql::fileExists(path + ".OPT"));
    du920pvb6Delete(creator);
}

TEST(SpectrumExports, CopyCutShortOpensWithItsGoodFrames)
{
    qltest::TempFolder folder;
    const std::string path = writeFile(folder, 4, 3);
    // Keeps the 2880-byte header, frame 0 whole (4 doubles, 32 bytes) and 5 bytes of frame 1;
    // frame 2 is entirely gone.
    ASSERT_EQ(::truncate(path.c_str(), 2880 + 4 * 8 + 5), 0);
    FlatReader reader(path);
    ASSERT_NE(reader.handle, 0);
    // The frame count still comes from the header, not from the bytes left in the file.
    EXPECT_EQ(qlspevb6GetFrameCount(reader.handle), 3);
    double frame[4] = {-1, -1, -1, -1};
    qlspevb6CopyTo(reader.handle, 0, frame);
    // Frame 0, sample 3 holds 0 * 1000 + 3.
    EXPECT_EQ(frame[3], 3);
    double missing[4] = {-1, -1, -1, -1};
    qlspevb6CopyTo(reader.handle, 2, missing);
    // Through the flat function, a frame past the end of the file leaves the buffer unchanged.
    EXPECT_EQ(missing[0], -1);

    cI_QLSPEFileReader exported;
    ASSERT_TRUE(exported.Open(path.c_str()));
    // The exported class throws std::ios_base::failure instead, here for flat samples 4..7, which
    // lie in the cut-short frame 1.
    EXPECT_THROW(exported.CopyTo(4, 4, frame), std::ios_base::failure);
}

TEST(SpectrumExports, SizesNoFileHoldsAreALengthError)
{
    qltest::TempFolder folder;
    const std::string path = folder.file("long.qlspe");
    std::string bytes;
    // The header declares 2147483647 × 2147483647 doubles, while the file holds only 64 data
    // bytes.
    for (const char* card : {"SIMPLE  = T", "BITPIX  = -64", "NAXIS   = 2", "NAXIS1  = 2147483647",
                             "NAXIS2  = 2147483647", "END"})
        bytes += qltest::fitsRawCard(card);
    bytes.resize(2880 + 64, ' ');
    ASSERT_TRUE(qltest::writeFixtureBytes(path, bytes));
    cI_QLSPEFileReader reader;
    try {
        reader.Open(path.c_str());
        ADD_FAILURE() << "opened";
    } catch (const std::length_error& e) {
        // The exact text of the length error is part of what is checked.
        EXPECT_STREQ(e.what(), "length が最大の長さを超えました。");
    }
    // The flat function turns the same failure into the id 0.
    EXPECT_EQ(qlspevb6Create(path.c_str()), 0);
}

TEST(SpectrumExports, TicksOfTheXAxis)
{
    qltest::TempFolder folder;
    FlatReader reader(writeFile(folder, 1024, 1, "'400,0.5'", "nm"));
    ASSERT_NE(reader.handle, 0);
    // Capacity 10 gives six ticks every 100 nm, from 400 at sample 0 to 900 at sample 1000; the
    // last sample 1023 is 911.5, so there is no 1000 tick.
    const TickResult all = ticks(reader.handle, 10);
    EXPECT_EQ(all.values, (std::vector<double>{400, 500, 600, 700, 800, 900}));
    EXPECT_EQ(all.positions, (std::vector<int32_t>{0, 200, 400, 600, 800, 1000}));
    // With room for only three ticks the step doubles to 200: 400, 600 and 800 at samples 0, 400
    // and 800.
    const TickResult three = ticks(reader.handle, 3);
    EXPECT_EQ(three.values, (std::vector<double>{400, 600, 800}));
    EXPECT_EQ(three.positions, (std::vector<int32_t>{0, 400, 800}));
    const TickResult one = ticks(reader.handle, 1);
    EXPECT_EQ(one.values, (std::vector<double>{400}));
    // Zero or negative capacity gives no ticks.
    EXPECT_TRUE(ticks(reader.handle, 0).values.empty());
    EXPECT_TRUE(ticks(reader.handle, -3).values.empty());

    int32_t count = 5;
    double values[5];
    // With no positions array the call reports a count of 0, and a call with every pointer null
    // must not crash.
    qlspevb6GetXGoodPlace(reader.handle, nullptr, values, &count);
    EXPECT_EQ(count, 0);
    qlspevb6GetXGoodPlace(reader.handle, nullptr, nullptr, nullptr);
}

TEST(SpectrumExports, TicksOfOtherAxes)
{
    // With 101 samples and capacity 20, indices 0..100 get a tick every 10 (11 ticks), and '-50,1'
    // spans -50..50 with the same step. The empty cases have an end at -200, a falling or constant
    // axis, or an end of 0 + 100 · 1e308, which overflows to infinity.
    const struct {
        const char* calibration; // nullptr: none (indices)
        uint64_t samples;
        int32_t capacity;
        std::vector<double> values;
    } cases[] = {
        {nullptr, 101, 20, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        {"'-50,1'", 101, 20, {-50, -40, -30, -20, -10, 0, 10, 20, 30, 40, 50}},
        {"'0.001,0.0001'", 101, 20, {0}}, // one tick at 0.01, truncated to a whole value
        {"'-100,-1'", 101, 20, {}},   // not positive at the end
        {"'1000,-0.5'", 101, 20, {}}, // decreasing
        {"'5,0'", 101, 20, {}},       // constant
        {"'0,1e308'", 101, 20, {}},     // infinite at the end
    };
    for (const auto& c : cases) {
        qltest::TempFolder folder;
        // Without a calibration no unit is written either.
        FlatReader reader(writeFile(folder, c.samples, 1, c.calibration, c.calibration ? "u" : nullptr));
        ASSERT_NE(reader.handle, 0);
        const TickResult result = ticks(reader.handle, c.capacity);
        EXPECT_EQ(result.values, c.values) << (c.calibration ? c.calibration : "indices");
    }
    // Ten billion base steps from the first tick to the last: the step grows at once, not one by one.
    qltest::TempFolder folder;
    // The axis ends at -1e300 + 100 · 1.00000001e298, about 1e292, so it is increasing with a
    // positive end and ticks are expected.
    FlatReader reader(writeFile(folder, 101, 1, "'-1e300,1.00000001e298'", "u"));
    const TickResult few = ticks(reader.handle, 4);
    EXPECT_GE(few.values.size(), 1u);
    // The first tick must lie within 1% of the axis start of -1e300.
    EXPECT_LT(few.values.front(), -0.99e300);
}

TEST(SpectrumExports, TicksReturnForExtremeCalibrations)
{
    // Axes that start some 10^17 base steps below their end and beyond, where adding one to a
    // double step multiple no longer changes it; every answer must come, within the axis.
    const struct {
        const char* calibration;
        uint64_t samples;
    } cases[] = {
        {"'-1e20,100000000000000016384'", 2},        // -1e20 .. 16384
        {"'-1e25,10000000000000002147483648'", 2},   // -1e25 .. 2^31
        {"'-1e300,2e300'", 2},                       // -1e300 .. 1e300
        {"'-1.7e308,1.79e308'", 2},                  // a span near the largest double
        {"'-1.7e308,1.7e308'", 3},                   // the end overflows to infinity: no ticks
        {"'-1e20,1e18'", 102},                       // -1e20 .. 1e18
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.calibration);
        qltest::TempFolder folder;
        FlatReader reader(writeFile(folder, c.samples, 1, c.calibration, "u"));
        ASSERT_NE(reader.handle, 0);
        // The bounds come from cQLSPECalibration rather than from numbers worked out here, so they
        // carry the same rounding as the parsed axis.
        const cQLSPECalibration axis = cQLSPECalibration::Parse(c.calibration, "u");
        const double first = axis.Value(0), last = axis.Value(double(c.samples - 1));
        // For every capacity, every tick must lie within [first, last] and rise strictly. A
        // nonempty answer is required only for a finite end; with an infinite last, the upper
        // bound check passes for any value.
        for (int32_t capacity : {1, 2, 5, 20}) {
            const TickResult result = ticks(reader.handle, capacity);
            if (std::isfinite(last)) {
                EXPECT_FALSE(result.values.empty()) << capacity;
            }
            for (size_t i = 0; i < result.values.size(); ++i) {
                EXPECT_GE(result.values[i], first) << capacity;
                EXPECT_LE(result.values[i], last) << capacity;
                if (i > 0) {
                    EXPECT_GT(result.values[i], result.values[i - 1]) << capacity;
                }
            }
        }
    }
}

TEST(SpectrumExports, RememberedGraphRange)
{
    qltest::TempFolder folder;
    const std::string path = writeFile(folder, 4, 2);
    FlatReader reader(path);
    ASSERT_NE(reader.handle, 0);
    double minimum = 0, maximum = 0, viewMinimum = 0, viewMaximum = 0;
    qlspevb6GetYViewRange(reader.handle, &viewMinimum, &viewMaximum);
    qlspevb6GetGraphViewRange(reader.handle, &minimum, &maximum);
    // With no side file, the graph range falls back to the Y view range.
    EXPECT_EQ(minimum, viewMinimum);
    EXPECT_EQ(maximum, viewMaximum);

    // Found ignoring case; a missing key reads as 0.
    ASSERT_TRUE(qltest::writeFixtureBytes(path + ".opt", "[graph]\r\nMINIMUM=0.5\r\n"));
    qlspevb6GetGraphViewRange(reader.handle, &minimum, &maximum);
    EXPECT_EQ(minimum, 0.5);
    EXPECT_EQ(maximum, 0);
    // A value that does not parse ("abc") reads as 0, and spaces around -2.25 are accepted.
    ASSERT_TRUE(qltest::writeFixtureBytes(path + ".opt", "[GRAPH]\r\nMINIMUM=abc\r\nMAXIMUM= -2.25 \r\n"));
    qlspevb6GetGraphViewRange(reader.handle, &minimum, &maximum);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, -2.25);
    // The side file is removed so that the save below starts with none.
    ASSERT_EQ(ql::deleteFile(path + ".opt"), S_OK);

    const double setMinimum = 0.5, setMaximum = -1234.125;
    // A nonzero result means the range was saved. A minimum above the maximum is stored as given,
    // not swapped.
    EXPECT_NE(qlspevb6SetGraphViewRange(reader.handle, &setMinimum, &setMaximum), 0);
    qlspevb6GetGraphViewRange(reader.handle, &minimum, &maximum);
    EXPECT_EQ(minimum, 0.5);
    EXPECT_EQ(maximum, -1234.125);
    std::string text;
    ASSERT_EQ(ql::readWholeFile(path + ".OPT", 1 << 16, text), S_OK);
    // The saved file uses an upper-case section and keys, six decimals per value and CRLF line
    // ends.
    EXPECT_EQ(text, "[GRAPH]\r\nMINIMUM=0.500000\r\nMAXIMUM=-1234.125000\r\n");

    // A side file that cannot be rewritten reports failure and keeps both values.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0500), 0);
    const double other = 9;
    const int32_t result = qlspevb6SetGraphViewRange(reader.handle, &other, &other);
    // Permissions are restored before any check, so TempFolder can remove the folder even when the
    // test fails.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0700), 0);
    // The superuser ignores the folder's permissions, so the refusal can only be expected for
    // other users.
    if (::geteuid() != 0) {
        EXPECT_EQ(result, 0);
        qlspevb6GetGraphViewRange(reader.handle, &minimum, &maximum);
        EXPECT_EQ(minimum, 0.5);
        EXPECT_EQ(maximum, -1234.125);
    }
}

// The range file is replaced by name, following this user's symbolic link: never into the spectra,
// the folder's sync file or FITS frames (refused, every file as it was); a hard link of the
// spectra, or another user's link to them, is only replaced, and the spectra keep their bytes.
TEST(SpectrumExports, ARangeReachesItsFileAsItsWriterDoes)
{
    namespace fs = std::filesystem;
    using Kind = qltest::LinkKind;
    using Outcome = qltest::LinkOutcome;
    // to: from the spectra's folder
    const qltest::LinkCase cases[] = {
        {"our link to the spectra", Kind::ownLink, "DU920P.QLSPE", Outcome::refused},
        {"our link to the sync file", Kind::ownLink, "DU920P_SYNC", Outcome::refused},
        {"our link to a FITS frame", Kind::ownLink, "f1.fits", Outcome::refused},
        {"our link to a free FITS name", Kind::ownLink, "f2.fits", Outcome::refused},
        {"our link to a user's file", Kind::ownLink, "elsewhere/range.ini", Outcome::followed},
        {"our link to a free name elsewhere", Kind::ownLink, "elsewhere/new.ini", Outcome::followed},
        {"a hard link of the spectra", Kind::hardLink, "DU920P.QLSPE", Outcome::replaced},
        {"a hard link of the sync file", Kind::hardLink, "DU920P_SYNC", Outcome::replaced},
        {"another user's link to the spectra", Kind::othersLink, "DU920P.QLSPE", Outcome::replaced},
    };
    for (const qltest::LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        qltest::TempFolder folder;
        const std::string path = writeFile(folder, 4, 2);
        for (const char* name : {"DU920P_SYNC", "f1.fits"})
            qltest::putFile(folder.file(name), std::string("bytes of ") + name);
        fs::create_directory(folder.file("elsewhere"));
        // A user's ini file with another section: a target a followed link may legitimately write
        // into.
        qltest::putFile(folder.file("elsewhere/range.ini"), "[OTHER]\r\nX=1\r\n");
        const std::string opt = path + ".OPT";
        // .OPT is made as the kind of link the case names, pointing at c.to.
        ASSERT_TRUE(qltest::makeLinkAt(opt, c.to, c.kind));
        // The snapshot is taken before the reader opens, so a refused save can be compared against
        // the whole folder.
        const qltest::FolderSnapshot before = qltest::folderSnapshot(folder.path());
        FlatReader reader(path);
        ASSERT_NE(reader.handle, 0);
        const double minimum = 0.5, maximum = 2;
        // SetGraphViewRange returns 0 when it refuses and 1 when it writes.
        EXPECT_EQ(qlspevb6SetGraphViewRange(reader.handle, &minimum, &maximum), c.outcome == Outcome::refused ? 0 : 1);
        if (c.outcome == Outcome::refused) {
            // A refusal leaves every file in the folder with exactly its earlier bytes.
            EXPECT_EQ(qltest::folderSnapshot(folder.path()), before);
            continue;
        }
        const bool followed = c.outcome == Outcome::followed;
        // A followed link stays a symbolic link, written through. A replaced one becomes a file of
        // its own.
        EXPECT_EQ(fs::is_symlink(opt), followed);
        EXPECT_NE(qltest::fileBytes(opt).find("[GRAPH]"), std::string::npos);
        if (!followed) {
            // When the link was replaced, its former target keeps the bytes it had before.
            EXPECT_EQ(qltest::fileBytes(folder.file(c.to)), before.at(c.to));
        }
        double a = 0, b = 0;
        // Whatever the outcome that wrote it, the saved range reads back.
        qlspevb6GetGraphViewRange(reader.handle, &a, &b);
        EXPECT_EQ(a, 0.5);
        EXPECT_EQ(b, 2);
    }
}

// A spectra file of the folder kept under another name (an older measurement the user renamed)
// is spectra as much as DU920P.QLSPE: the range save never follows our link into it.
TEST(SpectrumExports, ARangeIsNeverWrittenThroughALinkIntoOtherSpectra)
{
    qltest::TempFolder folder;
    const std::string path = writeFile(folder, 4, 2);
    const std::string older = folder.file("older.qlspe");
    // A real spectra file under another name, the target of the link below.
    std::filesystem::copy_file(path, older);
    ASSERT_TRUE(qltest::makeLinkAt(path + ".OPT", "older.qlspe", qltest::LinkKind::ownLink));
    const std::string bytes = qltest::fileBytes(older);
    FlatReader reader(path);
    ASSERT_NE(reader.handle, 0);
    const double minimum = 0.5, maximum = 2;
    // Writing through the link is refused, so the call returns 0.
    EXPECT_EQ(qlspevb6SetGraphViewRange(reader.handle, &minimum, &maximum), 0);
    EXPECT_EQ(qltest::fileBytes(older), bytes) << "the other spectra file holds [GRAPH] now";
    // The other spectra file must still open as a reader after the refused save.
    FlatReader olderReader(older);
    EXPECT_NE(olderReader.handle, 0) << "the other spectra file no longer opens";
}

// Calibrations, remembered ranges and FITS integer cards read the same on a desktop whose locale
// writes a decimal comma.
TEST(SpectrumExports, NumbersUnderADecimalCommaLocale)
{
    qltest::CommaDecimalLocale locale;
    QLTEST_REQUIRE_COMMA_LOCALE(locale);
    qltest::TempFolder folder;
    // The calibration is written with a decimal point; sample i is 400.25 + 0.5 · i.
    const std::string path = writeFile(folder, 1024, 2, "'400.25,0.5'", "nm");
    FlatReader reader(path);
    ASSERT_NE(reader.handle, 0);
    char label[64];
    qlspevb6GetXLabel(reader.handle, 11, label);
    EXPECT_STREQ(label, "406nm"); // 405.75 rounded
    const TickResult result = ticks(reader.handle, 6);
    // The axis runs from 400.25 to 400.25 + 0.5 · 1023 = 911.75, so the ticks every 100 run from
    // 500 to 900: five of them, within capacity 6.
    EXPECT_EQ(result.values, (std::vector<double>{500, 600, 700, 800, 900}));

    double minimum = 0.125, maximum = 2.5;
    ASSERT_NE(qlspevb6SetGraphViewRange(reader.handle, &minimum, &maximum), 0);
    // The saved text keeps a decimal point under the comma locale.
    EXPECT_EQ(ql::readIniString(path + ".OPT", "GRAPH", "MINIMUM", ""), "0.125000");
    // Reading accepts a point and exponent notation regardless of the locale.
    ASSERT_TRUE(qltest::writeFixtureBytes(path + ".OPT", "[GRAPH]\r\nMINIMUM=-0.75\r\nMAXIMUM=1.5e2\r\n"));
    qlspevb6GetGraphViewRange(reader.handle, &minimum, &maximum);
    EXPECT_EQ(minimum, -0.75);
    EXPECT_EQ(maximum, 150);
}

TEST(SpectrumExports, ExportedReaderClass)
{
    qltest::TempFolder folder;
    // '1,2' maps sample i to 1 + 2 · i, so index 3 is labelled 7px.
    const std::string path = writeFile(folder, 4, 3, "'1,2'", "px");
    cI_QLSPEFileReader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    EXPECT_EQ(reader.GetFrameCount(), 3u);
    EXPECT_EQ(reader.GetSamplesPerFrame(), 4u);
    // The length is frames × samples per frame: 3 · 4 = 12.
    EXPECT_EQ(reader.GetLength(), 12u);
    double sample = 0;
    // The class's CopyTo takes a flat sample index across frames: 9 is frame 2, sample 1, which
    // holds 2001.
    reader.CopyTo(9, 1, &sample);
    EXPECT_EQ(sample, 2001);
    char label[64];
    reader.GetXCalibrationLabel(3, label);
    EXPECT_STREQ(label, "7px");
    // The Y label shows the plain value with no unit.
    reader.GetYCalibrationLabel(2.0, label);
    EXPECT_STREQ(label, "2");
    EXPECT_STREQ(reader.GetTitle(), "分光    ");
    EXPECT_LT(reader.GetYViewMinimum(), reader.GetYViewMaximum());
    // Start 12 equals the length, so even one sample is out of range.
    EXPECT_THROW(reader.CopyTo(12, 1, &sample), std::out_of_range);
    reader.Close();
    // After Close the reader reports a length of 0.
    EXPECT_EQ(reader.GetLength(), 0u);
}

} // namespace
