// The DU920P creator: spectrum records from the sync lines, frames matched to video frames, the
// sync header's frame range, failures and abort that leave no new file, and the trim relation.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/kernel/event.h"
#include "platform/kernel/files.h"
#include "platform/kernel/paths.h"
#include "spectrumstore/du920p_sync.h"
#include "spectrumstore/qlspe_file.h"
#include "spectrumstore/spectrumstore.h"
#include "testsupport/du920p_sync.h"
#include "testsupport/fat_image.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/fits_writer.h"
#include "testsupport/tempfolder.h"

namespace {

using qltest::FitsCard;

// Spectrum s, accumulation t, sample i of the detector file holds s * 100 + i + 10 * t, so the
// mean of m accumulations is s * 100 + i + 5 * (m - 1).
struct Recording {
    // A negative BITPIX makes the data doubles or floats through fitsFloatData, and a positive one
    // makes integers through fitsIntegerData (see the branch in fitsBytes).
    int bitpix = -64;
    int64_t samples = 4; // L
    int64_t accumulations = 1; // m; NAXIS 3 when above 1
    int64_t spectra = 3; // N
    std::vector<FitsCard> cards = {{"HEAD", "'DU920P_BV'", "head model"}};
    int64_t firstFrame = 0;
    int64_t lastFrame = 0;
    // These are the values the sync file records, one per exposure change. The default {0, 1, 2}
    // puts one change in each of video frames 0 to 2, so the three spectra land on three video
    // frames.
    std::vector<uint32_t> exposureChanges = {0, 1, 2};

    // The axes run samples, then accumulations (only when above 1), then spectra, and the loops
    // write in the same order so the sample index changes fastest. For example, spectrum 2,
    // accumulation 1, sample 3 holds 200 + 3 + 10 = 213.
    std::string fitsBytes() const
    {
        std::vector<int64_t> axes = {samples};
        if (accumulations > 1)
            axes.push_back(accumulations);
        axes.push_back(spectra);
        std::vector<int64_t> integers;
        std::vector<double> floats;
        for (int64_t s = 0; s < spectra; ++s) {
            for (int64_t t = 0; t < accumulations; ++t) {
                for (int64_t i = 0; i < samples; ++i) {
                    integers.push_back(s * 100 + i + 10 * t);
                    floats.push_back(double(integers.back()));
                }
            }
        }
        // The branch on the sign of BITPIX picks the float or the integer encoding of the same
        // values, so every BITPIX case expects the same spectra.
        const std::string data = bitpix < 0 ? qltest::fitsFloatData(bitpix, floats) : qltest::fitsIntegerData(bitpix, integers);
        return qltest::fitsFile(bitpix, axes, cards, data);
    }

    // The FITS file and DU920P_SYNC go side by side in one folder, because the creator looks for
    // the sync file next to the FITS file it is given. Tests that remove or rename the sync file
    // rely on this.
    std::string write(const std::string& folder) const
    {
        const std::string fits = ql::joinPath(folder, "spectra.fits");
        EXPECT_TRUE(qltest::writeFixtureBytes(fits, fitsBytes()));
        EXPECT_TRUE(qltest::writeFixtureBytes(ql::joinPath(folder, "DU920P_SYNC"),
                                              qltest::du920pSyncFile(firstFrame, lastFrame, exposureChanges)));
        return fits;
    }
};

// This gives the expected frame for spectrum s. For s = 1, four samples and m = 4, the mean of 10
// * t over t = 0..3 is 15, so the frame is 115, 116, 117, 118.
std::vector<double> spectrumOf(int64_t s, int64_t samples, int64_t accumulations = 1)
{
    std::vector<double> out;
    for (int64_t i = 0; i < samples; ++i)
        out.push_back(double(s * 100 + i + 5 * (accumulations - 1)));
    return out;
}

// Runs one job to its end and answers its status.
int32_t runJob(const std::string& fitsPath)
{
    // Start returns while the job still runs (the progress test polls a running status). Waiting
    // on the idle event is therefore needed before GetStatus gives the job's end state.
    cDU920PSyncFileCreator creator;
    creator.Initialize(fitsPath.c_str());
    creator.Start();
    EXPECT_EQ((*creator.IdleEventHandle())->wait(INFINITE), WAIT_OBJECT_0);
    return creator.GetStatus();
}

// Frames lie one after another in the reader, so frame f starts at sample f * samplesPerFrame and
// CopyTo takes exactly one frame each time.
std::vector<std::vector<double>> framesOf(const std::string& qlspePath)
{
    cQLSPEFileReader reader;
    EXPECT_TRUE(reader.Open(qlspePath.c_str())) << qlspePath;
    std::vector<std::vector<double>> frames(reader.GetFrameCount(), std::vector<double>(reader.GetSamplesPerFrame()));
    for (uint64_t f = 0; f < frames.size(); ++f)
        reader.CopyTo(f * reader.GetSamplesPerFrame(), reader.GetSamplesPerFrame(), frames[f].data());
    return frames;
}

// The output name is fixed and sits in the folder of the FITS file, whatever the FITS file is
// called (the rec.fits test uses the same name).
std::string outputOf(const qltest::TempFolder& folder)
{
    return folder.file("DU920P.QLSPE");
}

// NUMACC n keeps the 1st, (n+1)th, (2n+1)th change. From {0,0,1,1,2,2,2}, n = 3 keeps indices 0,
// 3, 6, giving 0, 1, 2, and n = 2 keeps 0, 2, 4, 6, giving 0, 1, 2, 2. Zero and negative n keep
// only the first change.
TEST(Du920pSync, RecordsEveryNumaccChange)
{
    qltest::TempFolder folder;
    const std::string path = folder.file("DU920P_SYNC");
    const uint32_t changes[] = {0, 0, 1, 1, 2, 2, 2};
    ASSERT_TRUE(qltest::writeFixtureBytes(path, qltest::du920pSyncFile(7, 9, changes, 3)));
    const struct {
        int64_t numacc;
        std::vector<uint32_t> records;
    } cases[] = {
        {3, {0, 1, 2}},
        {0, {0}},
        {-2, {0}},
        {1, {0, 0, 1, 1, 2, 2, 2}},
        {2, {0, 1, 2, 2}},
    };
    for (const auto& c : cases) {
        cDU920PSyncData data;
        // The frame range in the header does not depend on NUMACC, so every case reads 7 and 9.
        ASSERT_TRUE(ReadDU920PSyncFile(path, c.numacc, data));
        EXPECT_EQ(data.records, c.records) << c.numacc;
        EXPECT_EQ(data.firstFrame, 7);
        EXPECT_EQ(data.lastFrame, 9);
    }
}

TEST(Du920pSync, ShortAndOddFiles)
{
    qltest::TempFolder folder;
    const uint32_t changes[] = {1, 3};
    const std::string full = qltest::du920pSyncFile(-1, 2, changes);
    const std::string path = folder.file("DU920P_SYNC");
    cDU920PSyncData data;
    // A trailing byte that cannot make a whole record is ignored, and the two records still read.
    ASSERT_TRUE(qltest::writeFixtureBytes(path, full + "\x01")); // odd last byte
    ASSERT_TRUE(ReadDU920PSyncFile(path, 1, data));
    EXPECT_EQ(data.records, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(data.firstFrame, -1);
    // A file cut to ten bytes still reads as a success, but with no records and a last frame of 0.
    ASSERT_TRUE(qltest::writeFixtureBytes(path, full.substr(0, 10)));
    ASSERT_TRUE(ReadDU920PSyncFile(path, 1, data));
    EXPECT_TRUE(data.records.empty());
    EXPECT_EQ(data.lastFrame, 0);
    // Only a missing file makes the read fail.
    EXPECT_FALSE(ReadDU920PSyncFile(folder.file("missing"), 1, data));
}

// Record k is the video frame where spectrum k was taken. With {2, 2, 5}, frame 2 spans spectra 0
// and 1. Frames 3 and 4 carry spectrum 1, the latest one before them, and frame 5 onward carries
// spectrum 2. Frames 0 and 1 come before any record and span nothing.
TEST(Du920pSync, SpectraOfVideoFrames)
{
    const std::vector<uint32_t> records = {2, 2, 5};
    const struct {
        uint32_t frame;
        uint64_t first, count;
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 2}, {3, 1, 1}, {4, 1, 1}, {5, 2, 1}, {6, 2, 1}, {UINT32_MAX, 2, 1}};
    for (const auto& c : cases) {
        const cSpectrumSpan span = SpectraOfVideoFrame(records, c.frame);
        EXPECT_EQ(span.first, c.first) << c.frame;
        EXPECT_EQ(span.count, c.count) << c.frame;
    }
    // With no records, every frame has an empty span.
    EXPECT_EQ(SpectraOfVideoFrame({}, 3).count, 0u);
}

TEST(Du920pSync, UnitTable)
{
    const struct {
        int64_t index;
        const char* unit;
    } cases[] = {{0, "nm"}, {1, "μm"}, {2, "cm^(-1)"}, {3, "ev"}, {4, ""}, {-1, ""}, {INT64_MAX, ""}};
    for (const auto& c : cases)
        EXPECT_STREQ(DU920PUnitText(c.index), c.unit) << c.index;
}

TEST(Du920pSource, HeaderProperties)
{
    qltest::TempFolder folder;
    Recording recording;
    recording.accumulations = 2;
    recording.cards.push_back({"NUMACC", "2", ""});
    const std::string fits = recording.write(folder.path());
    cDU920PSpectrumSource source;
    // Open takes the sync path separately from the FITS path, so the source itself does not look
    // the sync file up.
    ASSERT_TRUE(source.Open(fits, folder.file("DU920P_SYNC")));
    EXPECT_EQ(source.SamplesPerSpectrum(), 4u);
    EXPECT_EQ(source.AccumulationsPerSpectrum(), 2u);
    EXPECT_EQ(source.SpectrumCount(), 3u);
    // Three exposure changes with NUMACC 2 record the first and the third.
    EXPECT_EQ(source.Sync().records, (std::vector<uint32_t>{0, 2}));
    // The buffer has room for 80 characters, the length of one FITS card, plus a terminator.
    char value[81];
    ASSERT_TRUE(source.GetHeaderProperty("HEAD", value));
    EXPECT_STREQ(value, "'DU920P_BV'");
    // A card absent from the header gives false rather than an empty value.
    EXPECT_FALSE(source.GetHeaderProperty("CALIB", value));
    // A null name and a null output buffer must each throw std::invalid_argument with the same
    // message. ADD_FAILURE marks a call that returned instead.
    for (const auto& [name, out] : {std::pair<const char*, char*>{nullptr, value}, {"HEAD", nullptr}}) {
        try {
            source.GetHeaderProperty(name, out);
            ADD_FAILURE();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "property_name または property_value が NULL です。");
        }
    }
}

TEST(Du920pCreator, FramesMatchedToVideoFrames)
{
    qltest::TempFolder folder;
    Recording recording;
    // The changes {2, 2, 5} give six output frames, video frames 0 to 5, since the header range
    // 0..0 keeps them all.
    recording.exposureChanges = {2, 2, 5};
    recording.cards.push_back({"CALIB", "'400,0.5'", ""});
    recording.cards.push_back({"XTYPE", "'Wavelength'", ""});
    recording.cards.push_back({"XUNIT", "1", ""});
    // CALIB '400,0.5' with unit index 1 labels sample i as 400 + 0.5 * i with μm. Sample 11 gives
    // 405.5, which the label shows rounded as 406μm.
    ASSERT_EQ(runJob(recording.write(folder.path())), cDU920PSyncFileCreator::finished);

    const auto frames = framesOf(outputOf(folder));
    ASSERT_EQ(frames.size(), 6u);
    // Frames 0 and 1 come before any spectrum, so they are filled with one NaN bit pattern. The
    // check compares bits because NaN never equals itself.
    for (int f : {0, 1}) {
        for (double sample : frames[f])
            EXPECT_EQ(std::bit_cast<uint64_t>(sample), 0xFFF8000000000000ull);
    }
    // Frame 2 holds two spectra, so its samples are their mean: (0 + 100) / 2 = 50 for sample 0.
    std::vector<double> mean01 = spectrumOf(0, 4);
    for (size_t i = 0; i < mean01.size(); ++i)
        mean01[i] = (mean01[i] + spectrumOf(1, 4)[i]) / 2;
    EXPECT_EQ(frames[2], mean01);
    // Frames 3 and 4 have no spectrum of their own and repeat spectrum 1, the last one recorded
    // before them.
    EXPECT_EQ(frames[3], spectrumOf(1, 4));
    EXPECT_EQ(frames[4], spectrumOf(1, 4));
    EXPECT_EQ(frames[5], spectrumOf(2, 4));

    cQLSPEFileReader reader;
    ASSERT_TRUE(reader.Open(outputOf(folder).c_str()));
    EXPECT_STREQ(reader.GetTitle(), "DU920P分光スペクトル");
    char label[kQLSPELabelBytes];
    reader.GetXCalibrationLabel(11, label);
    EXPECT_STREQ(label, "406μm");
}

TEST(Du920pCreator, EveryBitpixAndIntegration)
{
    // Each BITPIX with one and four accumulations must decode to the same means. NUMACC 1 keeps
    // every change, so the three spectra map to frames 0 to 2.
    for (int bitpix : {8, 16, 32, 64, -32, -64}) {
        for (int64_t accumulations : {1, 4}) {
            qltest::TempFolder folder;
            Recording recording;
            recording.bitpix = bitpix;
            recording.accumulations = accumulations;
            recording.cards.push_back({"NUMACC", "1", ""});
            ASSERT_EQ(runJob(recording.write(folder.path())), cDU920PSyncFileCreator::finished) << bitpix;
            const auto frames = framesOf(outputOf(folder));
            ASSERT_EQ(frames.size(), 3u);
            for (int64_t s = 0; s < 3; ++s)
                EXPECT_EQ(frames[s], spectrumOf(s, 4, accumulations)) << bitpix << " m " << accumulations;
        }
    }
}

// NUMACC is converted as decimal text: its leading whole number counts, whatever follows it.
TEST(Du920pCreator, NumaccCountsItsLeadingWholeNumber)
{
    // One exposure change in each of video frames 0 to 5; NUMACC n records every n-th change.
    const auto s = [](int64_t spectrum) { return spectrumOf(spectrum, 4); };
    // Records 0 and 3 give four frames: frames 0 to 2 repeat spectrum 0 and frame 3 holds spectrum
    // 1.
    const std::vector<std::vector<double>> every3 = {s(0), s(0), s(0), s(1)};       // records 0, 3
    // Records 0, 2 and 4 give five frames, each spectrum repeated until the next record.
    const std::vector<std::vector<double>> every2 = {s(0), s(0), s(1), s(1), s(2)}; // records 0, 2, 4
    // Six records but only three spectra in the file, so the output stops at three frames. Both no
    // card and 1E10 (whose leading whole number is 1) land here.
    const std::vector<std::vector<double>> every1 = {s(0), s(1), s(2)};
    // The cards 0 and 'three' both give a count of zero, which keeps only the first change, as in
    // the sync-file test.
    const std::vector<std::vector<double>> onlyFirst = {s(0)};
    const struct {
        const char* numacc;
        const std::vector<std::vector<double>>& frames;
    } cases[] = {
        {"3", every3},   {"3.0", every3}, {"3.", every3},       {"3E0", every3}, {"+3.000", every3},
        {"3.9", every3}, {"2.5", every2}, {"2.0", every2},      {"1E10", every1}, {nullptr, every1},
        {"0", onlyFirst}, {"'three'", onlyFirst},
    };
    // A fresh folder per case keeps one case's output from being read by the next.
    for (const auto& c : cases) {
        const std::string name = c.numacc ? c.numacc : "no card";
        qltest::TempFolder folder;
        Recording recording;
        recording.exposureChanges = {0, 1, 2, 3, 4, 5};
        if (c.numacc)
            recording.cards.push_back({"NUMACC", c.numacc, ""});
        ASSERT_EQ(runJob(recording.write(folder.path())), cDU920PSyncFileCreator::finished) << name;
        EXPECT_EQ(framesOf(outputOf(folder)), c.frames) << name;
    }
}

// The label at sample 3 with CALIB '1,2' is 1 + 2 * 3 = 7. A unit is added only for a Wavelength
// axis with an index in the table. Without CALIB, the label is the sample index 3.
TEST(Du920pCreator, UnitOnlyForWavelengthAxes)
{
    // unitCard: the XUNIT value of the output, written with or without a calibration text.
    const struct {
        std::vector<FitsCard> cards;
        const char* label;
        // The unit card holds FITS string text: quoted and padded to eight characters, and all
        // blanks when there is no unit.
        const char* unitCard;
    } cases[] = {
        {{{"CALIB", "'1,2'", ""}, {"XTYPE", "'Wavelength'", ""}, {"XUNIT", "2", ""}}, "7cm^(-1)", "'cm^(-1) '"},
        {{{"CALIB", "'1,2'", ""}, {"XTYPE", "'Wavelength'", ""}, {"XUNIT", "7", ""}}, "7", "'        '"},
        {{{"CALIB", "'1,2'", ""}, {"XTYPE", "'Pixel'", ""}, {"XUNIT", "0", ""}}, "7", "'        '"},
        {{{"XTYPE", "'Wavelength'", ""}, {"XUNIT", "0", ""}}, "3", "'nm      '"},
        {{{"XTYPE", "'Pixel'", ""}, {"XUNIT", "0", ""}}, "3", "'        '"},
    };
    for (const auto& c : cases) {
        qltest::TempFolder folder;
        Recording recording;
        recording.cards.insert(recording.cards.end(), c.cards.begin(), c.cards.end());
        ASSERT_EQ(runJob(recording.write(folder.path())), cDU920PSyncFileCreator::finished);
        cQLSPEFileReader reader;
        ASSERT_TRUE(reader.Open(outputOf(folder).c_str()));
        char label[kQLSPELabelBytes];
        reader.GetXCalibrationLabel(3, label);
        EXPECT_STREQ(label, c.label);
        // HeaderValue compares the raw card text, quotes and padding included.
        EXPECT_EQ(HeaderValue(reader.Header(), "XUNIT"), std::optional<std::string>(c.unitCard)) << c.label;
    }
}

class Du920pRange : public testing::Test {
protected:
    // Thirty spectra with one exposure change in each of video frames 0 to 29, so output frame f
    // is spectrum f.
    static Recording thirtyFrames()
    {
        Recording recording;
        recording.spectra = 30;
        recording.exposureChanges.clear();
        for (uint32_t v = 0; v < 30; ++v)
            recording.exposureChanges.push_back(v);
        return recording;
    }
};

TEST_F(Du920pRange, SyncHeaderRangeIsKept)
{
    qltest::TempFolder whole;
    // The header range 0..0 keeps every frame, and the result is the reference for the cases
    // below.
    ASSERT_EQ(runJob(thirtyFrames().write(whole.path())), cDU920PSyncFileCreator::finished);
    const auto all = framesOf(outputOf(whole));
    ASSERT_EQ(all.size(), 30u);
    for (size_t f = 0; f < all.size(); ++f)
        EXPECT_EQ(all[f], spectrumOf(int64_t(f), 4));

    const struct {
        int64_t first, last;
        size_t from, to;
    } cases[] = {{10, 19, 10, 19}, {10, 99, 10, 29}, {0, 0, 0, 29}, {29, 29, 29, 29}, {0, 5, 0, 5}};
    for (const auto& c : cases) {
        qltest::TempFolder folder;
        Recording recording = thirtyFrames();
        recording.firstFrame = c.first;
        recording.lastFrame = c.last;
        ASSERT_EQ(runJob(recording.write(folder.path())), cDU920PSyncFileCreator::finished) << c.first;
        const auto frames = framesOf(outputOf(folder));
        EXPECT_EQ(frames, std::vector<std::vector<double>>(all.begin() + c.from, all.begin() + c.to + 1))
            << c.first << ".." << c.last;
    }
}

TEST_F(Du920pRange, RangeOutsideTheFramesFails)
{
    // A first frame past 29, a negative bound, or a first frame after the last one each fail the
    // job.
    const std::pair<int64_t, int64_t> ranges[] = {{40, 50}, {30, 31}, {-1, 5}, {5, -1}, {12, 11}};
    for (const auto& [first, last] : ranges) {
        qltest::TempFolder folder;
        Recording recording = thirtyFrames();
        recording.firstFrame = first;
        recording.lastFrame = last;
        EXPECT_EQ(runJob(recording.write(folder.path())), cDU920PSyncFileCreator::failed) << first << ".." << last;
        // A failed range leaves no output behind.
        EXPECT_FALSE(ql::fileExists(outputOf(folder)));
    }
}

// A trimmed movie carries its sync file with the range rewritten as A + first, A + last; the
// creator in the new folder gives exactly the trimmed frames.
TEST_F(Du920pRange, TrimmedCopyMatchesTheOriginal)
{
    qltest::TempFolder original;
    Recording recording = thirtyFrames();
    recording.firstFrame = 3;
    // The range 3..25 keeps 25 - 3 + 1 = 23 frames, and before[0] is video frame 3.
    recording.lastFrame = 25;
    const std::string fits = recording.write(original.path());
    ASSERT_EQ(runJob(fits), cDU920PSyncFileCreator::finished);
    const auto before = framesOf(outputOf(original));
    ASSERT_EQ(before.size(), 23u);

    qltest::TempFolder trimmed;
    ASSERT_EQ(ql::copyFile(fits, trimmed.file("spectra.fits"), false), S_OK);
    ASSERT_EQ(ql::copyFile(original.file("DU920P_SYNC"), trimmed.file("DU920P_SYNC"), false), S_OK);
    // The range 8..17 in the trimmed copy is before[5] to before[14], ten frames, which the
    // comparison below checks.
    ASSERT_TRUE(qltest::rewriteDu920pSyncRange(trimmed.file("DU920P_SYNC"), 3 + 5, 3 + 14));
    ASSERT_EQ(runJob(trimmed.file("spectra.fits")), cDU920PSyncFileCreator::finished);
    EXPECT_EQ(framesOf(outputOf(trimmed)), std::vector<std::vector<double>>(before.begin() + 5, before.begin() + 15));
}

// Each case either alters the recording before it is written or damages the files afterwards.
// Every one must fail and leave only the two inputs in the folder.
TEST(Du920pCreator, SetUpFailuresLeaveNoFile)
{
    const struct {
        const char* name;
        std::function<void(Recording&)> change;
        std::function<void(const std::string& folder, const std::string& fits)> damage;
    } cases[] = {
        {"no sync file", nullptr, [](const std::string& folder, const std::string&) {
             ASSERT_EQ(ql::deleteFile(ql::joinPath(folder, "DU920P_SYNC")), S_OK);
         }},
        {"truncated FITS", nullptr, [](const std::string&, const std::string& fits) {
             // FITS headers fill 2880-byte blocks, so this keeps the header and 20 data bytes.
             // That is too few for the 96 bytes three spectra of four doubles need.
             ASSERT_EQ(::truncate(fits.c_str(), 2880 + 20), 0);
         }},
        {"FITS header cut", nullptr, [](const std::string&, const std::string& fits) {
             // A cut at 400 bytes ends inside the first header block.
             ASSERT_EQ(::truncate(fits.c_str(), 400), 0);
         }},
        {"no FITS", nullptr, [](const std::string&, const std::string& fits) { ASSERT_EQ(ql::deleteFile(fits), S_OK); }},
        {"not DU920P", [](Recording& r) { r.cards = {{"HEAD", "'DV420'", ""}}; }, nullptr},
        {"no HEAD", [](Recording& r) { r.cards.clear(); }, nullptr},
        {"BITPIX 12", [](Recording& r) { r.cards.push_back({"BITPIX", "12", ""}); r.bitpix = 12; }, nullptr},
        {"no spectrum recorded", [](Recording& r) { r.exposureChanges.clear(); }, nullptr},
    };
    for (const auto& c : cases) {
        qltest::TempFolder folder;
        Recording recording;
        if (c.change)
            c.change(recording);
        const std::string fits = recording.write(folder.path());
        if (c.damage)
            c.damage(folder.path(), fits);
        EXPECT_EQ(runJob(fits), cDU920PSyncFileCreator::failed) << c.name;
        EXPECT_FALSE(ql::fileExists(outputOf(folder))) << c.name;
        // Listing the folder checks that no partial or temporary file survives a failed job.
        std::vector<std::string> names;
        ASSERT_EQ(ql::listFolderFiles(folder.path(), names), S_OK);
        for (const std::string& name : names)
            EXPECT_TRUE(name == "spectra.fits" || name == "DU920P_SYNC") << c.name << ": " << name;
    }
}

TEST(Du920pCreator, SyncFileFoundIgnoringCase)
{
    qltest::TempFolder folder;
    const std::string fits = Recording{}.write(folder.path());
    // The job still finds the sync file under a lower-case name on the temporary folder.
    ASSERT_EQ(ql::renameFile(folder.file("DU920P_SYNC"), folder.file("du920p_sync"), false), S_OK);
    EXPECT_EQ(runJob(fits), cDU920PSyncFileCreator::finished);
    EXPECT_EQ(framesOf(outputOf(folder)).size(), 3u);
}

// A recording whose FITS file is itself named as the index: on a card whose file system ignores
// case (each spelling its own inode through FUSE) the index would replace the file it is made
// from. The job fails and the card stays as it was; where case is kept the two are two files.
TEST(Du920pCreator, NeverReplacesTheFileItIsMadeFrom)
{
    qltest::FatImage card;
    QLTEST_REQUIRE_FAT_IMAGE(card);
    ASSERT_EQ(ql::createFolder(card.file("DCIM")), S_OK);
    const Recording recording;
    // The FITS data is stored under the output's name in another case.
    ASSERT_TRUE(qltest::writeFixtureBytes(card.file("DCIM/du920p.qlspe"), recording.fitsBytes()));
    ASSERT_TRUE(qltest::writeFixtureBytes(card.file("DCIM/DU920P_SYNC"), qltest::du920pSyncFile(0, 0, recording.exposureChanges)));
    // The snapshot covers the whole image, so the failed job may neither change the source nor add
    // a file anywhere.
    const qltest::FolderSnapshot before = qltest::folderSnapshot(card.path());
    EXPECT_EQ(runJob(card.file("DCIM/du920p.qlspe")), cDU920PSyncFileCreator::failed);
    EXPECT_EQ(qltest::folderSnapshot(card.path()), before);

    // In a folder that keeps case, du920p.qlspe and DU920P.QLSPE are two names, so the job runs
    // and the source bytes stay as written.
    qltest::TempFolder kept;
    ASSERT_TRUE(qltest::writeFixtureBytes(kept.file("du920p.qlspe"), recording.fitsBytes()));
    ASSERT_TRUE(qltest::writeFixtureBytes(kept.file("DU920P_SYNC"), qltest::du920pSyncFile(0, 0, recording.exposureChanges)));
    EXPECT_EQ(runJob(kept.file("du920p.qlspe")), cDU920PSyncFileCreator::finished);
    EXPECT_EQ(framesOf(outputOf(kept)).size(), 3u);
    EXPECT_EQ(qltest::fileBytes(kept.file("du920p.qlspe")), recording.fitsBytes());
}

// An index name that is a hard link of a file it is made from is only another name of it: the
// index replaces that name and the source keeps its bytes.
TEST(Du920pCreator, AnIndexNameThatIsAHardLinkOfASourceIsReplaced)
{
    const Recording recording;
    for (const char* linked : {"rec.fits", "DU920P_SYNC"}) {
        SCOPED_TRACE(linked);
        qltest::TempFolder folder;
        ASSERT_TRUE(qltest::writeFixtureBytes(folder.file("rec.fits"), recording.fitsBytes()));
        const std::string sync = qltest::du920pSyncFile(0, 0, recording.exposureChanges);
        ASSERT_TRUE(qltest::writeFixtureBytes(folder.file("DU920P_SYNC"), sync));
        // Before the job, the output name is a second link to one of the sources. The checks after
        // it show that the source keeps its bytes while the name now holds the new output.
        ASSERT_EQ(ql::linkFile(folder.file(linked), outputOf(folder)), S_OK);
        EXPECT_EQ(runJob(folder.file("rec.fits")), cDU920PSyncFileCreator::finished);
        EXPECT_EQ(framesOf(outputOf(folder)).size(), 3u);
        EXPECT_EQ(qltest::fileBytes(folder.file("rec.fits")), recording.fitsBytes());
        EXPECT_EQ(qltest::fileBytes(folder.file("DU920P_SYNC")), sync);
    }
}

TEST(Du920pCreator, Sequence)
{
    qltest::TempFolder folder;
    const std::string fits = Recording{}.write(folder.path());
    cDU920PSyncFileCreator creator;
    // Start before Initialize does nothing and the status stays created.
    creator.Start();
    EXPECT_EQ(creator.GetStatus(), cDU920PSyncFileCreator::created);
    try {
        creator.Initialize(nullptr);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "fits_filename が NULL です。");
    }
    // A path of 260 characters is refused like a null one, and the status is still created
    // afterwards.
    EXPECT_THROW(creator.Initialize(("/" + std::string(259, 'a')).c_str()), std::invalid_argument);
    EXPECT_EQ(creator.GetStatus(), cDU920PSyncFileCreator::created);
    creator.Initialize(fits.c_str());
    EXPECT_EQ(creator.GetStatus(), cDU920PSyncFileCreator::initialised);
    // Initialize only prepares the job and writes no output yet.
    EXPECT_FALSE(ql::fileExists(outputOf(folder)));
    creator.Start();
    // A second Start is ignored, and the job still ends once as finished.
    creator.Start(); // once only
    EXPECT_EQ((*creator.IdleEventHandle())->wait(INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(creator.GetStatus(), cDU920PSyncFileCreator::finished);
    EXPECT_EQ(creator.GetProgress(), 100);
    try {
        // A finished creator refuses a new Initialize. Any std::exception is accepted here, with
        // the sequence message.
        creator.Initialize(fits.c_str());
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "シーケンスに誤りがあります。");
    }
}

// Many video frames over two spectra: a job long enough to watch and to abort.
Recording longRecording()
{
    Recording recording;
    recording.samples = 64;
    recording.spectra = 2;
    // The changes 0 and 20000 give 20001 frames of 64 samples. Frames 0 to 19999 repeat spectrum
    // 0, so the job runs long enough to poll and abort.
    recording.exposureChanges = {0, 20000};
    return recording;
}

TEST(Du920pCreator, ProgressRisesToHundredAndIdleFollowsTheEnd)
{
    qltest::TempFolder folder;
    const std::string fits = longRecording().write(folder.path());
    // This class exposes its status, progress and idle events as members, which must exist before
    // Initialize.
    cI_DU920PSyncFileCreator creator;
    ASSERT_NE(*creator.StatusEvent, nullptr);
    ASSERT_NE(*creator.ProgressEvent, nullptr);
    creator.Initialize(fits.c_str());
    EXPECT_EQ(creator.GetStatus(), cI_DU920PSyncFileCreator::initialised);
    std::atomic<int> afterIdle{-1};
    creator.Start();
    // The waiter reads the status as soon as the idle event fires, so the check below shows the
    // status is already finished by then.
    std::thread waiter([&] {
        (*creator.IdleEvent)->wait(INFINITE);
        afterIdle = creator.GetStatus();
    });
    int last = 0;
    int polls = 0;
    // Progress read while running never goes down. At least one poll has to happen before the job
    // ends.
    while (creator.GetStatus() == cI_DU920PSyncFileCreator::running) {
        const int progress = creator.GetProgress();
        EXPECT_GE(progress, last);
        last = progress;
        ++polls;
    }
    waiter.join();
    EXPECT_EQ(afterIdle.load(), cI_DU920PSyncFileCreator::finished);
    EXPECT_EQ(creator.GetStatus(), cI_DU920PSyncFileCreator::finished);
    EXPECT_EQ(creator.GetProgress(), 100);
    EXPECT_GT(polls, 0);
    EXPECT_EQ(framesOf(outputOf(folder)).size(), 20001u);
}

// Starts the long job over an older output and returns once it has written a frame.
std::string startOverOlderOutput(const qltest::TempFolder& folder, cDU920PSyncFileCreator& creator)
{
    const std::string fits = longRecording().write(folder.path());
    // An older file under the output name lets the abort and failure tests check that it survives.
    EXPECT_TRUE(qltest::writeFixtureBytes(outputOf(folder), "older output"));
    creator.Initialize(fits.c_str());
    creator.Start();
    // The loop ends once a frame is written, or once the job has already stopped, so it cannot
    // spin forever.
    while (creator.GetProgress() < 1 && creator.GetStatus() == cDU920PSyncFileCreator::running)
        std::this_thread::yield();
    return fits;
}

void expectOlderOutputOnly(const qltest::TempFolder& folder)
{
    std::string bytes;
    // The read allows up to 1 MiB, far more than the older text needs.
    ASSERT_EQ(ql::readWholeFile(outputOf(folder), 1 << 20, bytes), S_OK);
    EXPECT_EQ(bytes, "older output");
    std::vector<std::string> names;
    ASSERT_EQ(ql::listFolderFiles(folder.path(), names), S_OK);
    // Exactly the two inputs and the older output remain, so no partly written index is left.
    EXPECT_EQ(names, (std::vector<std::string>{"DU920P.QLSPE", "DU920P_SYNC", "spectra.fits"}));
}

TEST(Du920pCreator, AbortLeavesTheOlderFile)
{
    qltest::TempFolder folder;
    cDU920PSyncFileCreator creator;
    startOverOlderOutput(folder, creator);
    // Abort returns with the status already aborted, which the next line reads at once.
    creator.Abort();
    EXPECT_EQ(creator.GetStatus(), cDU920PSyncFileCreator::aborted);
    expectOlderOutputOnly(folder);
}

TEST(Du920pCreator, ReadFailureDuringTheJobFails)
{
    qltest::TempFolder folder;
    cDU920PSyncFileCreator creator;
    const std::string fits = startOverOlderOutput(folder, creator);
    // Cutting the file to one 2880-byte block removes all data while the job is reading frames.
    ASSERT_EQ(::truncate(fits.c_str(), 2880), 0); // the data goes while frames are read
    EXPECT_EQ((*creator.IdleEventHandle())->wait(INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(creator.GetStatus(), cDU920PSyncFileCreator::failed);
    expectOlderOutputOnly(folder);
}

TEST(Du920pCreator, FlatFunctions)
{
    qltest::TempFolder folder;
    // The folder holds neither FITS nor sync file at this point, yet Create still gives a handle.
    // The outcome shows only in the status the job ends with.
    const int32_t noSync = du920pvb6Create(folder.file("spectra.fits").c_str());
    ASSERT_NE(noSync, 0);
    while (du920pvb6GetStatus(noSync) < 3)
        std::this_thread::yield();
    EXPECT_EQ(du920pvb6GetStatus(noSync), 5);

    const std::string fits = Recording{}.write(folder.path());
    const int32_t handle = du920pvb6Create(fits.c_str());
    ASSERT_NE(handle, 0);
    // After Delete, the handle is gone and both its status and progress read 0.
    du920pvb6Delete(handle); // waits for the job
    EXPECT_EQ(du920pvb6GetStatus(handle), 0);
    EXPECT_EQ(du920pvb6GetProgress(handle), 0);

    // A null path and an overlong path give handle 0 instead of throwing across the flat call.
    EXPECT_EQ(du920pvb6Create(nullptr), 0);
    EXPECT_EQ(du920pvb6Create(("/" + std::string(300, 'a')).c_str()), 0);
    // A reader's id is foreign here (a two-axis FITS file of doubles opens as a QLSPE file).
    const int32_t reader = qlspevb6Create(fits.c_str());
    ASSERT_NE(reader, 0);
    // The du920p functions answer 0 for a reader's handle, and their Delete leaves it, since the
    // reader still answers four samples per frame.
    EXPECT_EQ(du920pvb6GetStatus(reader), 0);
    EXPECT_EQ(du920pvb6GetProgress(reader), 0);
    du920pvb6Delete(reader);
    EXPECT_EQ(qlspevb6GetSamplesPerFrame(reader), 4);
    qlspevb6Delete(reader);
    du920pvb6Delete(noSync);
    // Deleting handle 0 and an earlier job's handle are both accepted, and afterwards that handle
    // reads status 0.
    du920pvb6Delete(0);
    EXPECT_EQ(du920pvb6GetStatus(noSync), 0);
}

} // namespace
