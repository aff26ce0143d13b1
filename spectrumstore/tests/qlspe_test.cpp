// QLSPE files: the writer's header block and card texts, the reader's sizes, labels and view
// range, and the crop with its failure cases and kills.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>

#include <unistd.h>

#include "platform/kernel/files.h"
#include "platform/kernel/transaction.h"
#include "spectrumstore/qlspe_file.h"
#include "spectrumstore/spectrumstore.h"
#include "testsupport/child_process.h"
#include "testsupport/kill_points.h"
#include "testsupport/fits_writer.h"
#include "testsupport/tempfolder.h"

namespace {

// Reads the whole file, capped at 1 << 30 bytes. A failed read is recorded against the path, but
// the returned string is still used, so any comparison made with it also fails.
std::string readBytes(const std::string& path)
{
    std::string bytes;
    EXPECT_EQ(ql::readWholeFile(path, 1 << 30, bytes), S_OK) << path;
    return bytes;
}

// Each card the tests build fills one 80-byte slot. The header checks below find a card by its
// index times 80, so card 5 starts at byte 400.
std::string card(const std::string& text)
{
    return qltest::fitsRawCard(text);
}

// Frame f, sample i holds f * 1000 + i.
std::vector<double> numberedFrames(uint64_t frames, uint64_t samplesPerFrame)
{
    // With 4 samples per frame, index 9 is frame 9 / 4 = 2 and sample 9 % 4 = 1, so it holds 2001.
    std::vector<double> samples(frames * samplesPerFrame);
    for (uint64_t i = 0; i < samples.size(); ++i)
        samples[i] = double(i / samplesPerFrame * 1000 + i % samplesPerFrame);
    return samples;
}

// A null title skips SetTitle. The X calibration is set when either its text or its unit is given.
// An ASSERT failing here returns only from this helper, not from the calling test.
void writeQlspe(const std::string& path, uint64_t samplesPerFrame, const std::vector<double>& samples,
                const char* title = nullptr, const char* xCalibration = nullptr, const char* xUnit = nullptr)
{
    cQLSPEFileWriter writer;
    ASSERT_TRUE(writer.Open(path.c_str(), samplesPerFrame));
    if (title) {
        ASSERT_TRUE(writer.SetTitle(title));
    }
    if (xCalibration || xUnit) {
        ASSERT_TRUE(writer.SetXCalibration(xCalibration, xUnit));
    }
    writer.AppendSamples(samples.data(), samples.size());
    ASSERT_TRUE(writer.Close());
}

// The expected cards are SIMPLE, BITPIX, the three NAXIS cards, then TITLE, YCALIB, YUNIT, XCALIB,
// XUNIT and END. The title card holds the escaped byte form that the writer encodes the title
// into. The reader must turn those bytes back into the original text.
TEST(QlspeWriter, HeaderBlockHoldsEveryCard)
{
    qltest::TempFolder folder;
    const std::string path = folder.file("DU920P.QLSPE");
    const std::vector<double> samples = numberedFrames(10, 1024);
    cQLSPEFileWriter writer;
    ASSERT_TRUE(writer.Open(path.c_str(), 1024));
    ASSERT_TRUE(writer.SetTitle("DU920P分光スペクトル"));
    ASSERT_TRUE(writer.SetYCalibration("'0,2'", "cm^(-1)"));
    ASSERT_TRUE(writer.SetXCalibration("'400,0.5'", "nm"));
    writer.AppendSamples(samples.data(), samples.size());
    ASSERT_TRUE(writer.Close());

    std::string expected =
        card("SIMPLE  =                    T / file does conform to FITS standard") +
        card("BITPIX  =                  -64 / number of bits per data pixel") +
        card("NAXIS   =                    2 / number of data axes") +
        card("NAXIS1  =                 1024 / length of data axis 1") +
        card("NAXIS2  =                   10 / length of data axis 2") +
        card("TITLE   = 'DU920P\x95\xaa\x8c\xf5\x83\x58\x83\x79\x83\x4e\x83\x67\x83\x8b' / Title label") +
        card("YCALIB  =                '0,2' / Y axlis calibration") +
        card("YUNIT   = 'cm^(-1) '           / Y axlis unit") +
        card("XCALIB  =            '400,0.5' / X axlis calibration") +
        card("XUNIT   = 'nm      '           / X axlis unit") + card("END");
    // The eleven cards take 880 bytes, so 2000 spaces pad the header to one 2880-byte block.
    expected.append(2880 - expected.size(), ' ');

    const std::string bytes = readBytes(path);
    // 10 frames of 1024 samples give 10240 doubles of 8 bytes each after the header, 84,800 bytes
    // in all.
    ASSERT_EQ(bytes.size(), 2880u + 10240 * 8);
    EXPECT_EQ(bytes.substr(0, 2880), expected);
    // The data bytes are compared with the doubles as they lie in memory, so the writer must store
    // them in the same byte order as this process.
    EXPECT_EQ(std::memcmp(bytes.data() + 2880, samples.data(), samples.size() * 8), 0);

    cQLSPEFileReader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    EXPECT_EQ(reader.GetSamplesPerFrame(), 1024u);
    EXPECT_EQ(reader.GetFrameCount(), 10u);
    EXPECT_EQ(reader.GetLength(), 10240u);
    EXPECT_STREQ(reader.GetTitle(), "DU920P分光スペクトル");
    EXPECT_EQ(reader.XCalibration().unit, "nm");
    EXPECT_EQ(reader.YCalibration().unit, "cm^(-1)");
    double sample = 0;
    // Index 5 * 1024 + 7 is frame 5, sample 7, which holds 5007.
    reader.CopyTo(5 * 1024 + 7, 1, &sample);
    EXPECT_EQ(sample, 5007);
}

// Titles are padded to eight bytes with spaces, and the reader returns them with that padding.
// Units are cut to eight bytes, padded on the card, and come back without the trailing spaces.
TEST(QlspeWriter, TitleAndUnitTexts)
{
    qltest::TempFolder folder;
    const struct {
        const char* title;
        std::string titleCard;
        const char* titleBack;
        const char* unit;
        std::string unitCard;
        const char* unitBack;
    } cases[] = {
        {"AB", "TITLE   = 'AB      '           / Title label", "AB      ", "cm^(-1)",
         "XUNIT   = 'cm^(-1) '           / X axlis unit", "cm^(-1)"},
        {"ABCDEFGHIJ", "TITLE   = 'ABCDEFGHIJ'         / Title label", "ABCDEFGHIJ", "abcdefghij",
         "XUNIT   = 'abcdefgh'           / X axlis unit", "abcdefgh"},
        {"分光", "TITLE   = '\x95\xaa\x8c\xf5    '           / Title label", "分光    ", "μm",
         "XUNIT   = '\x83\xca" "m     '           / X axlis unit", "μm"},
        // Eight bytes are cut at a character boundary.
        {"x", "TITLE   = 'x       '           / Title label", "x       ", "a分光スペ",
         "XUNIT   = 'a\x95\xaa\x8c\xf5\x83\x58 '           / X axlis unit", "a分光ス"},
        // A quote inside is doubled, as FITS writes it.
        {"it's / x", "TITLE   = 'it''s / x'          / Title label", "it's / x", "it's",
         "XUNIT   = 'it''s    '          / X axlis unit", "it's"},
    };
    for (const auto& c : cases) {
        // Every case rewrites the same file, so each reader sees only the current case.
        const std::string path = folder.file("t.qlspe");
        writeQlspe(path, 2, {1, 2}, c.title, "'0,1'", c.unit);
        const std::string bytes = readBytes(path);
        // No Y calibration is set here, so card 5 is TITLE, card 6 is XCALIB and card 7 is XUNIT.
        EXPECT_EQ(bytes.substr(5 * 80, 80), card(c.titleCard)) << c.title;
        EXPECT_EQ(bytes.substr(7 * 80, 80), card(c.unitCard)) << c.unit;
        cQLSPEFileReader reader;
        ASSERT_TRUE(reader.Open(path.c_str()));
        EXPECT_STREQ(reader.GetTitle(), c.titleBack);
        EXPECT_EQ(reader.XCalibration().unit, c.unitBack);
    }
}

// A TITLE card uses 11 bytes before the text, a closing quote and " /". 58 bytes of title make 72
// bytes, which leaves no room for the comment text. 67 bytes would need 81, so that title is
// refused.
TEST(QlspeWriter, CardsNeverPassEightyBytes)
{
    qltest::TempFolder folder;
    const std::string path = folder.file("c.qlspe");
    cQLSPEFileWriter writer;
    ASSERT_TRUE(writer.Open(path.c_str(), 1));
    // 58 bytes of title: the card keeps " /" but drops the comment text.
    const std::string longTitle(58, 'T');
    ASSERT_TRUE(writer.SetTitle(longTitle.c_str()));
    EXPECT_FALSE(writer.SetTitle(std::string(67, 'U').c_str()));
    const std::string calibration = "'" + std::string(66, '1') + "'"; // 68 bytes, the most that fits
    EXPECT_TRUE(writer.SetXCalibration(calibration.c_str(), "nm"));
    EXPECT_FALSE(writer.SetYCalibration(("'" + std::string(67, '2') + "'").c_str(), "nm"));
    const double one = 1;
    writer.AppendSamples(&one, 1);
    ASSERT_TRUE(writer.Close());
    // The refused Y calibration writes no card, so XCALIB, XUNIT and END sit at cards 6, 7 and 8.
    const std::string block = readBytes(path).substr(0, 2880);
    EXPECT_EQ(block.substr(5 * 80, 80), card("TITLE   = '" + longTitle + "' /"));
    EXPECT_EQ(block.substr(6 * 80, 80), "XCALIB  = " + calibration + " /");
    EXPECT_EQ(block.substr(7 * 80, 80), card("XUNIT   = 'nm      '           / X axlis unit"));
    EXPECT_EQ(block.substr(8 * 80, 80), card("END"));
}

// Zero samples per frame and a path in a folder that does not exist are both refused at Open.
TEST(QlspeWriter, RefusesEmptyFramesAndLeavesNothingWhenAbandoned)
{
    qltest::TempFolder folder;
    const std::string path = folder.file("DU920P.QLSPE");
    cQLSPEFileWriter writer;
    EXPECT_FALSE(writer.Open(path.c_str(), 0));
    EXPECT_FALSE(writer.Open(folder.file("missing/x.qlspe").c_str(), 4));
    ASSERT_TRUE(qltest::writeFixtureBytes(path, "older"));
    // The checks run once with noUnnamedFiles false and once true. In each mode, a writer
    // destroyed without Close and a writer that is discarded both leave the earlier "older" bytes
    // and no other file.
    for (bool named : {false, true}) {
        ql::ScopedFileIoFaults faults({.noUnnamedFiles = named});
        {
            cQLSPEFileWriter abandoned;
            ASSERT_TRUE(abandoned.Open(path.c_str(), 2));
            const double samples[] = {1, 2};
            abandoned.AppendSamples(samples, 2);
        }
        cQLSPEFileWriter discarded;
        ASSERT_TRUE(discarded.Open(path.c_str(), 2));
        discarded.Discard();
        EXPECT_FALSE(discarded.Close());
        EXPECT_EQ(readBytes(path), "older");
        std::vector<std::string> names;
        ASSERT_EQ(ql::listFolderFiles(folder.path(), names), S_OK);
        EXPECT_EQ(names, std::vector<std::string>{"DU920P.QLSPE"});
    }
}

// Appends END, pads with spaces to the next 2880-byte boundary and then appends the samples as raw
// doubles. It adds no SIMPLE or BITPIX card, so callers pass the cards they need.
std::string qlspeWithCards(const std::vector<std::string>& cards, const std::vector<double>& samples)
{
    std::string bytes;
    for (const std::string& text : cards)
        bytes += card(text);
    bytes += card("END");
    bytes.append(2880 - bytes.size() % 2880, ' ');
    bytes.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 8);
    return bytes;
}

// Calibrations are polynomials in the index or value, and labels round to a whole number followed
// by the unit. For example, 400 + 0.5 * 11 = 405.5 gives "406nm". The case ' 1 , x , 3 ' at index
// 2 gives 1 + 0 * 2 + 3 * 4 = 13, so "x" counts as 0 and the spaces are skipped. Y '-1,2' at 3
// gives 5 with its unit trimmed.
TEST(QlspeReader, CalibrationsAndLabels)
{
    qltest::TempFolder folder;
    const struct {
        std::vector<std::string> cards;
        uint64_t index;
        const char* xLabel;
        double value;
        const char* yLabel;
    } cases[] = {
        {{"XCALIB  = '400,0.5'", "XUNIT   = 'nm      '"}, 11, "406nm", 3, "3"},
        {{}, 11, "11", 2.25, "2"},
        {{"XCALIB  = '400,0.5'"}, 11, "11", 7, "7"}, // no unit card: the identity
        {{"XCALIB  = '1,1,1,1,1,1,1,1,1,1,1,1'", "XUNIT   = ''"}, 1, "10", 0, "0"},
        {{"XCALIB  = ' 1 , x , 3 '", "XUNIT   = 'px'", "YCALIB  = '-1,2'", "YUNIT   = ' cm^(-1) '"}, 2, "13px", 3,
         "5cm^(-1)"},
        {{"YCALIB  = '0,1e300'", "YUNIT   = 'u'"}, 0, "0", 1e5, nullptr},
    };
    for (const auto& c : cases) {
        const std::string path = folder.file("l.qlspe");
        // These cards declare one frame of 20 samples, which matches the 20 doubles written after
        // the header.
        std::vector<std::string> cards = {"SIMPLE  = T", "BITPIX  = -64", "NAXIS   = 2", "NAXIS1  = 20", "NAXIS2  = 1"};
        cards.insert(cards.end(), c.cards.begin(), c.cards.end());
        ASSERT_TRUE(qltest::writeFixtureBytes(path, qlspeWithCards(cards, std::vector<double>(20, 1.0))));
        cQLSPEFileReader reader;
        ASSERT_TRUE(reader.Open(path.c_str())) << c.xLabel;
        char label[kQLSPELabelBytes];
        reader.GetXCalibrationLabel(c.index, label);
        EXPECT_STREQ(label, c.xLabel);
        // Filling the buffer with 'z' first means the strlen check below passes only if the Y
        // label writes its own NUL.
        std::memset(label, 'z', sizeof label);
        reader.GetYCalibrationLabel(c.value, label);
        if (c.yLabel) {
            EXPECT_STREQ(label, c.yLabel);
        } else {
            // A number too long for the label is cut to fit with its NUL.
            EXPECT_EQ(std::strlen(label), kQLSPELabelBytes - 1);
        }
    }
}

// Only the first ten numbers are kept, so Value(1) is 1 + 2 + ... + 10 = 55. A default calibration
// with no numbers gives 0, and Identity gives the input back.
TEST(QlspeReader, CalibrationKeepsTenNumbers)
{
    const cQLSPECalibration twelve = cQLSPECalibration::Parse("'1,2,3,4,5,6,7,8,9,10,11,12'", "nm");
    ASSERT_EQ(twelve.count, 10u);
    EXPECT_EQ(twelve.coefficients[9], 10);
    EXPECT_EQ(twelve.Value(1), 55);
    EXPECT_EQ(cQLSPECalibration{}.Value(5), 0);
    EXPECT_EQ(cQLSPECalibration::Identity().Value(5), 5);
}

TEST(QlspeReader, ViewRangeOfFirstFrameWithData)
{
    qltest::TempFolder folder;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string path = folder.file("v.qlspe");
    // Frames of four samples: {nan,1,2,3}, {10,nan,20,15} and {-100,0,0,0}. The expected range is
    // frame 1's 10 to 20, widened by 15% of the span 10, which is 1.5 on each side.
    writeQlspe(path, 4, {nan, 1, 2, 3, 10, nan, 20, 15, -100, 0, 0, 0});
    cQLSPEFileReader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    EXPECT_DOUBLE_EQ(reader.GetYViewMinimum(), 8.5);
    EXPECT_DOUBLE_EQ(reader.GetYViewMaximum(), 21.5);

    // No sample is a number: still a finite range, one a graph can be scaled to.
    writeQlspe(path, 2, {nan, nan, nan, nan});
    // Opening a second file on the same reader replaces its sizes and range.
    ASSERT_TRUE(reader.Open(path.c_str()));
    EXPECT_EQ(reader.GetYViewMinimum(), 0.0);
    EXPECT_EQ(reader.GetYViewMaximum(), 1.0);
    // A closed reader reports no samples, an empty title and the fixed 0 to 1 range.
    reader.Close();
    EXPECT_EQ(reader.GetYViewMaximum(), 1.0);
    EXPECT_EQ(reader.GetLength(), 0u);
    EXPECT_STREQ(reader.GetTitle(), "");
}

TEST(QlspeReader, BadFileKeepsTheOpenOne)
{
    qltest::TempFolder folder;
    const std::string good = folder.file("good.qlspe");
    // Four frames of three samples, so the good file has 12 samples with indices 0 to 11.
    writeQlspe(good, 3, numberedFrames(4, 3), "good");
    const std::vector<double> six(6, 1.0);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"zero NAXIS1", qlspeWithCards({"NAXIS   = 2", "NAXIS1  = 0", "NAXIS2  = 2"}, six)},
        {"NAXIS 3", qlspeWithCards({"NAXIS   = 3", "NAXIS1  = 3", "NAXIS2  = 2", "NAXIS3  = 1"}, six)},
        {"no NAXIS", qlspeWithCards({"NAXIS1  = 3", "NAXIS2  = 2"}, six)},
        {"no END", std::string(2880, ' ')},
        // A frame of 2^31 - 1 samples in a file of 5,760 bytes: a caller's buffer for it would be
        // 16 GiB that no file holds.
        {"frame larger than the file", qltest::qlspeFile(2147483647, 1, std::vector<double>(360, 1.0))},
        {"no frames", qltest::qlspeFile(3, 0, six)},
    };
    // Sizes no file can hold are the data frame's length error, passed on to the caller.
    const struct {
        const char* name;
        std::string bytes;
    } tooLong[] = {
        {"negative NAXIS1", qlspeWithCards({"NAXIS   = 2", "NAXIS1  = -3", "NAXIS2  = 2"}, six)},
        {"negative NAXIS2", qlspeWithCards({"NAXIS   = 2", "NAXIS1  = 3", "NAXIS2  = -2"}, six)},
        {"both negative", qlspeWithCards({"NAXIS   = 2", "NAXIS1  = -3", "NAXIS2  = -2"}, six)},
        {"huge sizes", qlspeWithCards({"NAXIS   = 2", "NAXIS1  = 2147483647", "NAXIS2  = 2147483647"}, six)},
    };
    cQLSPEFileReader reader;
    ASSERT_TRUE(reader.Open(good.c_str()));
    // Sizes that cannot be held throw std::length_error from Open instead of returning false. The
    // crop reports the same files as a plain failure.
    for (const auto& c : tooLong) {
        const std::string path = folder.file("long.qlspe");
        ASSERT_TRUE(qltest::writeFixtureBytes(path, c.bytes));
        EXPECT_THROW(reader.Open(path.c_str()), std::length_error) << c.name;
        EXPECT_EQ(reader.GetPath(), good) << c.name;
        EXPECT_FALSE(CropQLSPEFile(path.c_str(), 0, 1)) << c.name;
    }
    // Each refused file must leave the reader on the good file. Index 3 * 3 + 2 is frame 3, sample
    // 2, which holds 3002.
    for (const auto& c : cases) {
        const std::string path = folder.file("bad.qlspe");
        ASSERT_TRUE(qltest::writeFixtureBytes(path, c.bytes));
        EXPECT_FALSE(reader.Open(path.c_str())) << c.name;
        EXPECT_EQ(qlspevb6Create(path.c_str()), 0) << c.name;
        EXPECT_EQ(reader.GetFrameCount(), 4u) << c.name;
        EXPECT_EQ(reader.GetPath(), good);
        double sample = 0;
        reader.CopyTo(3 * 3 + 2, 1, &sample);
        EXPECT_EQ(sample, 3002);
    }
    EXPECT_FALSE(reader.Open(folder.file("missing.qlspe").c_str()));
    EXPECT_FALSE(reader.Open(nullptr));
    // The title was padded to eight bytes when written, and the reader keeps the padding.
    EXPECT_STREQ(reader.GetTitle(), "good    ");
    double out = 0;
    // Index 12 is one past the last of the 12 samples.
    EXPECT_THROW(reader.CopyTo(12, 1, &out), std::out_of_range);
}

// A copy cut short keeps its good frames: the declared count stands, and only a frame that is
// not there fails when read. Frame 0 must be whole, as callers size a frame's buffer from it.
TEST(QlspeReader, FramesPastTheEndOfACopyCutShort)
{
    qltest::TempFolder folder;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each frame is 3 doubles, 24 bytes. Frame 0 is all NaN, so the view range can only come from
    // a later frame.
    std::vector<double> samples = numberedFrames(4, 3);
    samples[0] = samples[1] = samples[2] = nan;
    const std::string path = folder.file("cut.qlspe");
    writeQlspe(path, 3, samples);
    const struct {
        uint64_t bytes;
        uint64_t heldFrames;
        double viewMinimum;
    } cases[] = {
        {2880 + 4 * 24, 4, 1000 - 0.3},
        {2880 + 2 * 24 + 8, 2, 1000 - 0.3}, // the third frame's first sample is there
        {2880 + 24 + 7, 1, 0},               // only the empty first frame: the fixed range
        {2880 + 23, 0, 0},                   // frame 0 not whole
        {2880, 0, 0},
        {2000, 0, 0}, // cut inside the header's padding
    };
    for (const auto& c : cases) {
        const std::string cut = folder.file("short.qlspe");
        ASSERT_EQ(ql::copyFile(path, cut, true), S_OK);
        // truncate cuts the copy to the case's byte count. Every case starts again from the full
        // file.
        ASSERT_EQ(::truncate(cut.c_str(), off_t(c.bytes)), 0);
        cQLSPEFileReader reader;
        if (c.heldFrames == 0) {
            EXPECT_FALSE(reader.Open(cut.c_str())) << c.bytes;
            EXPECT_EQ(qlspevb6Create(cut.c_str()), 0) << c.bytes;
            continue;
        }
        ASSERT_TRUE(reader.Open(cut.c_str())) << c.bytes;
        EXPECT_EQ(reader.GetFrameCount(), 4u);
        EXPECT_EQ(reader.GetLength(), 12u);
        EXPECT_NEAR(reader.GetYViewMinimum(), c.viewMinimum, 1e-9) << c.bytes;
        // Frame 0 is left out because its NaN samples never compare equal.
        for (uint64_t f = 1; f < 4; ++f) {
            std::vector<double> frame(3, -1);
            if (f < c.heldFrames) {
                reader.CopyTo(f * 3, 3, frame.data());
                EXPECT_EQ(frame, (std::vector<double>{f * 1000.0, f * 1000.0 + 1, f * 1000.0 + 2}));
            } else {
                try {
                    reader.CopyTo(f * 3, 3, frame.data());
                    ADD_FAILURE() << "frame " << f << " of " << c.bytes << " bytes read";
                } catch (const std::ios_base::failure& e) {
                    // A frame that is missing from the file throws std::ios_base::failure with
                    // this fixed message text.
                    EXPECT_STREQ(e.what(), "要求した数のサンプルをファイルから読み取ることが出来ません。");
                }
            }
        }
        double out = 0;
        EXPECT_THROW(reader.CopyTo(12, 1, &out), std::out_of_range) << "past the declared frames";
        // A crop over frames that are not there fails and leaves the file as it was.
        if (c.heldFrames < 4) {
            const std::string before = readBytes(cut);
            EXPECT_FALSE(CropQLSPEFile(cut.c_str(), 1, 3));
            EXPECT_EQ(readBytes(cut), before);
        }
    }
}

// ---- crop

class QlspeCrop : public testing::Test {
protected:
    // The fixture builds 100 frames of 4 samples with a title and both calibrations. It keeps the
    // file's bytes to compare against after each failed crop.
    void SetUp() override
    {
        path = folder.file("DU920P.QLSPE");
        cQLSPEFileWriter writer;
        ASSERT_TRUE(writer.Open(path.c_str(), 4));
        ASSERT_TRUE(writer.SetTitle("DU920P分光スペクトル"));
        ASSERT_TRUE(writer.SetXCalibration("'400,0.5'", "nm"));
        ASSERT_TRUE(writer.SetYCalibration("'0,1'", "ev"));
        const auto samples = numberedFrames(100, 4);
        writer.AppendSamples(samples.data(), samples.size());
        ASSERT_TRUE(writer.Close());
        original = readBytes(path);
        // A file of the name an older crop used must never be touched.
        ASSERT_TRUE(qltest::writeFixtureBytes(folder.file("tmp"), "not ours"));
    }

    // Besides the two files' bytes, the check requires exactly these two names, so any file or
    // folder left behind by a failed crop fails it.
    void expectUnchanged()
    {
        EXPECT_EQ(readBytes(path), original);
        EXPECT_EQ(readBytes(folder.file("tmp")), "not ours");
        EXPECT_EQ(entries(), (std::set<std::string>{"DU920P.QLSPE", "tmp"}));
    }

    // Every name in the folder, folders included.
    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        // directory_iterator lists only the top level, which is where the crop works.
        for (const auto& e : std::filesystem::directory_iterator(folder.path()))
            names.insert(e.path().filename().string());
        return names;
    }

    qltest::TempFolder folder;
    std::string path;
    std::string original;
};

TEST_F(QlspeCrop, KeepsTheRangeAndTheCards)
{
    // Both ends of the range are kept, so frames 10 to 19 make 10 frames and 40 samples. The first
    // sample is frame 10, sample 0, which is 10000. The last is frame 19, sample 3, which is
    // 19003.
    ASSERT_TRUE(CropQLSPEFile(path.c_str(), 10, 19));
    cQLSPEFileReader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    EXPECT_EQ(reader.GetFrameCount(), 10u);
    std::vector<double> samples(40);
    reader.CopyTo(0, 40, samples.data());
    EXPECT_EQ(samples[0], 10000);
    EXPECT_EQ(samples[39], 19003);
    const std::string cropped = readBytes(path);
    // 40 samples of 8 bytes follow the unchanged 2880-byte header.
    EXPECT_EQ(cropped.size(), 2880u + 40 * 8);
    // Every card but NAXIS2 is as before.
    EXPECT_EQ(cropped.substr(0, 4 * 80), original.substr(0, 4 * 80));
    EXPECT_EQ(cropped.substr(4 * 80, 80), card("NAXIS2  =                   10 / length of data axis 2"));
    EXPECT_EQ(cropped.substr(5 * 80, 2880 - 5 * 80), original.substr(5 * 80, 2880 - 5 * 80));
    EXPECT_EQ(readBytes(folder.file("tmp")), "not ours");
}

TEST(QlspeCropTexts, QuotedTitleSurvivesWriteReadAndCrop)
{
    qltest::TempFolder folder;
    // Cards of files written before inner quotes were doubled stay readable.
    const std::string legacy = qlspeWithCards({"NAXIS   = 2", "NAXIS1  = 2", "NAXIS2  = 3",
                                               "TITLE   = 'it's / x'           / Title label",
                                               "XCALIB  =              '400,1' / X axlis calibration",
                                               "XUNIT   = 'it's    '           / X axlis unit"},
                                              numberedFrames(3, 2));
    const std::string written = folder.file("written.qlspe"), old = folder.file("old.qlspe");
    writeQlspe(written, 2, numberedFrames(3, 2), "it's / x", "'400,1'", "it's");
    ASSERT_TRUE(qltest::writeFixtureBytes(old, legacy));
    // Each file is read, then cropped to frames 0..2 and then 0..1, and read again after each
    // crop. The title, unit and label must survive every rewrite.
    for (const std::string& path : {written, old}) {
        for (int crop = 0; crop < 3; ++crop) {
            SCOPED_TRACE(path + " after crops: " + std::to_string(crop));
            cQLSPEFileReader reader;
            ASSERT_TRUE(reader.Open(path.c_str()));
            EXPECT_STREQ(reader.GetTitle(), "it's / x");
            EXPECT_EQ(reader.XCalibration().unit, "it's");
            char label[kQLSPELabelBytes];
            reader.GetXCalibrationLabel(1, label);
            // The label at index 1 is 400 + 1 * 1 = 401, followed by the unit "it's".
            EXPECT_STREQ(label, "401it's");
            reader.Close();
            if (crop < 2) {
                ASSERT_TRUE(CropQLSPEFile(path.c_str(), 0, 2 - crop));
            }
        }
    }
}

TEST_F(QlspeCrop, RangesThatChangeNothing)
{
    // A crop of 0..0 reports success and leaves the file as it was.
    EXPECT_TRUE(CropQLSPEFile(path.c_str(), 0, 0));
    expectUnchanged();
    // 5..100 ends past the last frame (99), 20..10 is reversed, 100..100 starts past the end, and
    // 0..UINT64_MAX overruns. Each is refused without touching anything.
    for (const auto& [first, last] : {std::pair<uint64_t, uint64_t>{5, 100}, {20, 10}, {100, 100}, {0, UINT64_MAX}}) {
        EXPECT_FALSE(CropQLSPEFile(path.c_str(), first, last)) << first << ".." << last;
        expectUnchanged();
    }
    EXPECT_FALSE(CropQLSPEFile(folder.file("missing").c_str(), 1, 2));
    EXPECT_FALSE(CropQLSPEFile(nullptr, 1, 2));
}

TEST_F(QlspeCrop, WriteFailureLeavesTheOriginal)
{
    for (bool named : {false, true}) {
        ql::ScopedFileIoFaults faults({.noUnnamedFiles = named});
        bool cropped;
        {
            // The cropped file would be 2880 + 99 * 32 = 6048 bytes, more than the 4000-byte
            // limit, so its write fails. The limit covers only the crop call.
            qltest::ScopedFileSizeLimit limit(4000);
            ASSERT_TRUE(limit.ok());
            cropped = CropQLSPEFile(path.c_str(), 1, 99);
        }
        EXPECT_FALSE(cropped) << named;
        expectUnchanged();
    }
}

// A crop killed anywhere: after the next transaction in the folder the file is the old one or the
// cropped one, and nothing else is there.
TEST_F(QlspeCrop, KilledAtEveryWritePointLeavesTheOldFileOrTheNewOne)
{
    // A first crop gives the bytes that every completed crop must produce.
    ASSERT_TRUE(CropQLSPEFile(path.c_str(), 10, 19));
    const std::string cropped = readBytes(path);
    // Before each kill point the original file is written back. After the kill, recovering the
    // folder must return an empty result. The file must be the cropped one, or the original if the
    // crop did not finish, and no other entry may remain.
    killtest::atEveryWritePoint([&] { ASSERT_TRUE(qltest::writeFixtureBytes(path, original)); },
                                [&] { return CropQLSPEFile(path.c_str(), 10, 19); },
                                [&](bool finished) {
                                    EXPECT_TRUE(ql::FolderTransaction::recover(folder.path()).empty());
                                    const std::string now = readBytes(path);
                                    EXPECT_TRUE(now == cropped || (!finished && now == original));
                                    EXPECT_EQ(entries(), (std::set<std::string>{"DU920P.QLSPE", "tmp"}));
                                });
}

} // namespace
