// The MV bitmap-set source: loading and its checks against the files, the pictures delivered as
// stored, seeking in frames and media time with the set's picture timing, and damaged pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "avitools/filter_support.h"
#include "avitools/mv_source.h"
#include "avitools/tests/filter_harness.h"
#include "platform/kernel/paths.h"
#include "platform/text/encoding.h"
#include "testsupport/le_bytes.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/tempfolder.h"

namespace {

using filtertest::Bench;
using ql::media::CMediaType;
using qltest::MvPicture;
using qltest::MvSet;

// A Win32 error wrapped as an HRESULT, answered by GetCurFile when the path must be cut.
constexpr HRESULT kInsufficientBuffer = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

// The pixel rows of a picture file as stored.
std::string storedRows(const MvPicture& picture, int frame)
{
    // The row offset is the little-endian 32-bit field at bytes 10..13 of the file. The top byte
    // is widened to uint32_t before its 24-bit shift, and everything from that offset on is pixel
    // rows.
    const std::string file = qltest::mvBitmapBytes(picture, frame);
    const uint32_t offset = uint8_t(file[10]) | uint8_t(file[11]) << 8 | uint8_t(file[12]) << 16 | uint32_t(uint8_t(file[13])) << 24;
    return file.substr(offset);
}

// Turns a collected sample's bytes into a string so whole pictures compare with one EXPECT_EQ.
std::string bytesOf(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Each test gets its own temporary folder, and every set written there is named "set".
class MVSource : public ::testing::Test {
protected:
    // Writes the set as "set.mv" with its pictures; answers the information file's path.
    std::u16string write(const MvSet& set)
    {
        EXPECT_TRUE(qltest::writeMvSet(m_dir.file("set"), set));
        // Answers the information file as UTF-16, the form Load takes.
        return ql::utf8ToUtf16(m_dir.file("set.mv"));
    }
    std::string picture(int n) const { return qltest::mvPictureName(m_dir.file("set"), n); }

    ql::ComPtr<cMVSourceFilter> load(const std::u16string& path, HRESULT expected = S_OK)
    {
        auto filter = ql::makeObject<cMVSourceFilter>();
        // The filter is returned even when Load fails as expected, so a test can still check that
        // no pin was left.
        EXPECT_EQ(filter->Load(path.c_str(), nullptr), expected);
        return filter;
    }

    static ql::ComPtr<IMediaSeeking> seeking(cMVSourceFilter* filter)
    {
        ql::ComPtr<IMediaSeeking> s;
        // The seeking interface is taken from the pin, not from the filter.
        EXPECT_EQ(filter->Pin()->QueryInterface(IMediaSeeking::iid, s.putVoid()), S_OK);
        return s;
    }

    qltest::TempFolder m_dir;
};

// The default set plays one picture a second. Seeking to frame 50 must deliver pictures 50..99,
// with stream times restarted at 0 and media times keeping the set's own numbers.
TEST_F(MVSource, SeekedToFrame50Of100DeliversPictures50To99StampedFromZero)
{
    MvSet set;
    set.frames = 100;
    auto filter = load(write(set));
    ASSERT_EQ(filter->GetPinCount(), 1);
    const auto s = seeking(filter.get());
    LONGLONG value = 0;
    ASSERT_EQ(s->GetDuration(&value), S_OK);
    // Before any SetTimeFormat, durations come out in 100 ns units, so 100 pictures give 100 ×
    // 10^7.
    EXPECT_EQ(value, 100LL * 10000000) << "one picture a second";
    ASSERT_EQ(s->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    ASSERT_EQ(s->GetDuration(&value), S_OK);
    EXPECT_EQ(value, 100);
    LONGLONG current = 50;
    ASSERT_EQ(s->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    LONGLONG stop = 0;
    ASSERT_EQ(s->GetPositions(&current, &stop), S_OK);
    EXPECT_EQ(current, 50);
    // The stop position is the last picture's number, 99, not the count of 100.
    EXPECT_EQ(stop, 99);

    Bench bench(filter.get(), nullptr);
    ASSERT_TRUE(bench.connected());
    EXPECT_EQ(bench.collector->type().subtype, MEDIASUBTYPE_RGB24);
    ASSERT_EQ(bench.run(), EC_COMPLETE);
    const auto got = bench.collector->samples();
    ASSERT_EQ(got.size(), 50u);
    for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(bytesOf(got[k].bytes), storedRows(set.picture, 50 + int(k)));
        EXPECT_EQ(got[k].start, REFERENCE_TIME(k) * 10000000);
        EXPECT_EQ(got[k].end, REFERENCE_TIME(k + 1) * 10000000);
        EXPECT_EQ(got[k].mediaStart, LONGLONG(50 + k));
        EXPECT_EQ(got[k].discontinuity, k == 0);
        EXPECT_TRUE(got[k].sync);
    }
}

// rowBytes is the expected size of one stored row, and every picture here has 5 rows.
struct DepthCase {
    const char* name;
    uint16_t bits;
    int32_t width;
    bool topDown;
    GUID subtype;
    DWORD rowBytes;
};
// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class MVSourceDepths : public MVSource, public ::testing::WithParamInterface<DepthCase> {};

// Rows are sized with the DWORD rule on the bits of a row: 33 one-bit pixels take 8 bytes.
TEST_P(MVSourceDepths, PicturesGoOutAsStoredWithTheirColourTable)
{
    const DepthCase& c = GetParam();
    MvSet set;
    set.frames = 3;
    set.picture.bitCount = c.bits;
    set.picture.width = c.width;
    set.picture.topDown = c.topDown;
    auto filter = load(write(set));
    const BITMAPINFOHEADER& h = filter->Pin()->Header();
    // biSizeImage is a row's size times 5 rows. For example, 9 pixels at 24 bits are 216 bits,
    // rounded up to 224 bits, which is 28 bytes.
    EXPECT_EQ(h.biSizeImage, c.rowBytes * 5);

    Bench bench(filter.get(), nullptr);
    ASSERT_TRUE(bench.connected());
    const CMediaType type = bench.collector->type();
    EXPECT_EQ(type.subtype, c.subtype);
    // Every depth gets the same 1128-byte format block, with room for a full colour table.
    ASSERT_EQ(type.cbFormat, 1128u);
    const auto* info = reinterpret_cast<const VIDEOINFO*>(type.pbFormat);
    EXPECT_EQ(info->bmiHeader.biWidth, c.width);
    // A top-down set keeps its negative height in the type, since the rows go out as stored.
    EXPECT_EQ(info->bmiHeader.biHeight, c.topDown ? -5 : 5);
    // The media type carries no frame duration, so AvgTimePerFrame stays 0.
    EXPECT_EQ(info->AvgTimePerFrame, 0);
    if (c.bits <= 8) {
        const std::string file = qltest::mvBitmapBytes(set.picture, 0);
        const size_t colours = size_t(1) << c.bits;
        // The colour table follows the 14-byte file header and the 40-byte info header at offset
        // 54. It holds 2^bits entries of 4 bytes, and the type must carry it unchanged.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->bmiColors), colours * 4), file.substr(54, colours * 4));
    }
    ASSERT_EQ(bench.run(), EC_COMPLETE);
    const auto got = bench.collector->samples();
    ASSERT_EQ(got.size(), 3u);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(bytesOf(got[size_t(n)].bytes), storedRows(set.picture, n)) << n;
}

INSTANTIATE_TEST_SUITE_P(, MVSourceDepths,
                         ::testing::Values(DepthCase{"Bits1Width33", 1, 33, false, MEDIASUBTYPE_RGB1, 8},
                                           DepthCase{"Bits1Width32", 1, 32, false, MEDIASUBTYPE_RGB1, 4},
                                           DepthCase{"Bits4Width9", 4, 9, false, MEDIASUBTYPE_RGB4, 8},
                                           DepthCase{"Bits8Width9", 8, 9, false, MEDIASUBTYPE_RGB8, 12},
                                           DepthCase{"Bits16Width9", 16, 9, false, MEDIASUBTYPE_RGB555, 20},
                                           DepthCase{"Bits24Width9", 24, 9, false, MEDIASUBTYPE_RGB24, 28},
                                           DepthCase{"Bits24TopDown", 24, 9, true, MEDIASUBTYPE_RGB24, 28},
                                           DepthCase{"Bits32Width9", 32, 9, false, MEDIASUBTYPE_RGB32, 36}),
                         [](const auto& info) { return std::string(info.param.name); });

// A way to spoil the written set before Load, with the error Load must then answer.
struct LoadCase {
    const char* name;
    // Changes the written set's files; may change the path to load.
    void (*damage)(const std::string& base, std::u16string& path);
    HRESULT expected;
};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

std::string readFile(const std::string& path) { return qltest::readTextFile(path); }
void writeFile(const std::string& path, const std::string& bytes) { ASSERT_TRUE(qltest::writeTextFile(path, bytes)); }
std::string pictureOf(const std::string& base, int n) { return qltest::mvPictureName(base, n); }

// Overwrites the four bytes at offset at with value as qltest::put32 lays it out. Bitmap header
// fields are patched this way.
void patch32(const std::string& path, size_t at, uint32_t value)
{
    std::string bytes = readFile(path);
    std::string field;
    qltest::put32(field, value);
    bytes.replace(at, 4, field);
    writeFile(path, bytes);
}

class MVSourceLoad : public MVSource, public ::testing::WithParamInterface<LoadCase> {};

// Whatever the cause, a refused Load leaves no pin, and GetCurFile answers E_FAIL without filling
// the name.
TEST_P(MVSourceLoad, RefusesWhatItCannotReadAndKeepsNoPin)
{
    MvSet set;
    set.frames = 3;
    set.picture.bitCount = 8;
    std::u16string path = write(set);
    GetParam().damage(m_dir.file("set"), path);
    auto filter = load(path, GetParam().expected);
    EXPECT_EQ(filter->GetPinCount(), 0);
    OLECHAR* name = nullptr;
    EXPECT_EQ(filter->GetCurFile(&name, nullptr), E_FAIL);
    EXPECT_EQ(name, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    , MVSourceLoad,
    ::testing::Values(
        LoadCase{"EmptyPath", [](const std::string&, std::u16string& p) { p.clear(); }, E_INVALIDARG},
        LoadCase{"NoInformationFile", [](const std::string& b, std::u16string&) { std::remove((b + ".mv").c_str()); }, E_FAIL},
        LoadCase{"Discontinuous",
                 [](const std::string& b, std::u16string&) {
                     // Rewrites the information file as version 1 with a field mode and a
                     // two-picture interval, and Load refuses this combination.
                     MvSet v1;
                     v1.version = 1;
                     v1.frames = 3;
                     std::string text = qltest::mvInfoText(v1);
                     text.replace(text.find("FrameFieldMode=Frame"), 20, "FrameFieldMode=odd-even-field");
                     text.replace(text.find("IntervalTimeCode=00:00:00:01"), 28, "IntervalTimeCode=00:00:00:02");
                     writeFile(b + ".mv", text);
                 },
                 E_FAIL},
        LoadCase{"NoPicture0", [](const std::string& b, std::u16string&) { std::remove(pictureOf(b, 0).c_str()); },
                 HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        LoadCase{"HeaderOf124Bytes",
                 [](const std::string& b, std::u16string&) {
                     // A picture 0 written with a 124-byte info header must also be refused.
                     MvPicture v5;
                     v5.bitCount = 8;
                     v5.headerSize = 124;
                     writeFile(pictureOf(b, 0), qltest::mvBitmapBytes(v5, 0));
                 },
                 E_FAIL},
        LoadCase{"HeaderOf108Bytes",
                 [](const std::string& b, std::u16string&) {
                     // Likewise with a 108-byte info header.
                     MvPicture v4;
                     v4.bitCount = 8;
                     v4.headerSize = 108;
                     writeFile(pictureOf(b, 0), qltest::mvBitmapBytes(v4, 0));
                 },
                 E_FAIL},
        LoadCase{"NotBM", [](const std::string& b, std::u16string&) { patch32(pictureOf(b, 0), 0, 0x00004142); }, E_FAIL},
        LoadCase{"TruncatedHeader",
                 [](const std::string& b, std::u16string&) { writeFile(pictureOf(b, 0), readFile(pictureOf(b, 0)).substr(0, 30)); },
                 E_FAIL},
        LoadCase{"RowsCutShort",
                 [](const std::string& b, std::u16string&) {
                     // Dropping just one byte of the last row makes the rows shorter than the
                     // header claims.
                     const std::string bytes = readFile(pictureOf(b, 0));
                     writeFile(pictureOf(b, 0), bytes.substr(0, bytes.size() - 1));
                 },
                 E_FAIL},
        LoadCase{"HugePictureClaimed", [](const std::string& b, std::u16string&) { patch32(pictureOf(b, 0), 18, 100000); }, E_FAIL},
        // A size whose bytes overflow 64 bits when computed carelessly.
        LoadCase{"LargestSizeClaimedAt16Bits",
                 [](const std::string& b, std::u16string&) { writeFile(pictureOf(b, 0), qltest::mvLargestClaimedBitmap(16)); },
                 E_FAIL},
        LoadCase{"LargestSizeClaimedAt24Bits",
                 [](const std::string& b, std::u16string&) { writeFile(pictureOf(b, 0), qltest::mvLargestClaimedBitmap(24)); },
                 E_FAIL},
        LoadCase{"LargestSizeClaimedAt32Bits",
                 [](const std::string& b, std::u16string&) { writeFile(pictureOf(b, 0), qltest::mvLargestClaimedBitmap(32)); },
                 E_FAIL},
        LoadCase{"ZeroWidth", [](const std::string& b, std::u16string&) { patch32(pictureOf(b, 0), 18, 0); }, E_FAIL},
        LoadCase{"RowsInsideTheColourTable", [](const std::string& b, std::u16string&) { patch32(pictureOf(b, 0), 10, 60); },
                 E_FAIL},
        LoadCase{"RunLengthCoded", [](const std::string& b, std::u16string&) { patch32(pictureOf(b, 0), 30, 1); }, E_FAIL}),
    [](const auto& info) { return std::string(info.param.name); });

// A null path gives E_POINTER, while an empty string gives E_INVALIDARG (see the EmptyPath case).
TEST_F(MVSource, NullPathIsAPointerError)
{
    auto filter = ql::makeObject<cMVSourceFilter>();
    EXPECT_EQ(filter->Load(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(filter->GetPinCount(), 0);
}

// A way to spoil picture 2 after a successful Load, with the abort code the run must then report.
struct DamageCase {
    const char* name;
    void (*damage)(const std::string& picture2);
    HRESULT expected;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class MVSourceDamage : public MVSource, public ::testing::WithParamInterface<DamageCase> {};

// A damaged picture in the middle ends the stream with an error after the pictures before it.
TEST_P(MVSourceDamage, EndsTheStreamAtTheDamagedPicture)
{
    // Pictures 0 and 1 go out first, then picture 2 aborts the graph with the case's code. A
    // missing file keeps its not-found code, and bad contents give kInvalidData.
    MvSet set;
    set.frames = 4;
    auto filter = load(write(set));
    GetParam().damage(picture(2));
    Bench bench(filter.get(), nullptr);
    ASSERT_TRUE(bench.connected());
    HRESULT abort = S_OK;
    EXPECT_EQ(bench.run(&abort), EC_ERRORABORT);
    EXPECT_EQ(abort, GetParam().expected);
    EXPECT_EQ(bench.collector->samples().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    , MVSourceDamage,
    ::testing::Values(DamageCase{"Missing", [](const std::string& p) { std::remove(p.c_str()); },
                                 HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
                      // Only a twin movie "SET.mv" has a picture of that number: it is not this set's.
                      DamageCase{"MissingButTheCaseTwinHasIt",
                                 [](const std::string& p) {
                                     // The twin set's picture sits in the same folder under an
                                     // upper-case base name, and picture 2 must still count as
                                     // missing.
                                     std::remove(p.c_str());
                                     const std::string twin = std::string(ql::parentFolder(p)) + "/SET";
                                     writeFile(twin + ".mv", "");
                                     writeFile(twin + "00002.bmp", qltest::mvBitmapBytes(MvPicture{}, 2));
                                 },
                                 HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
                      DamageCase{"RowsCutShort",
                                 [](const std::string& p) {
                                     const std::string bytes = readFile(p);
                                     writeFile(p, bytes.substr(0, bytes.size() - 10));
                                 },
                                 avitools::kInvalidData},
                      DamageCase{"OtherSize",
                                 [](const std::string& p) {
                                     // The replacement is 40 pixels wide while the set's pictures
                                     // are 9, so it no longer matches the loaded header.
                                     MvPicture wide;
                                     wide.width = 40;
                                     writeFile(p, qltest::mvBitmapBytes(wide, 2));
                                 },
                                 avitools::kInvalidData},
                      DamageCase{"NoBitmap", [](const std::string& p) { writeFile(p, "hello"); }, avitools::kInvalidData},
                      DamageCase{"RowsOffsetPastTheEnd", [](const std::string& p) { patch32(p, 10, 0x7FFFFFF0); },
                                 avitools::kInvalidData}),
    [](const auto& info) { return std::string(info.param.name); });

// A seek while the graph is paused restarts the stream at the new position: the picture held
// before is flushed away and the run delivers only the new range.
TEST_F(MVSource, SeekWhilePausedRestartsTheStream)
{
    // Once the graph is paused, a seek to 95 flushes what was held. Running then gives only
    // pictures 95..99, stamped from 0 again.
    MvSet set;
    set.frames = 100;
    auto filter = load(write(set));
    const auto s = seeking(filter.get());
    ASSERT_EQ(s->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    Bench bench(filter.get(), nullptr);
    ASSERT_TRUE(bench.connected());
    ql::ComPtr<IMediaControl> control;
    bench.graph.as(&control);
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    OAFilterState state = 0;
    // Waits up to 5000 ms for the pause to settle, so the seek below happens while the graph is
    // paused.
    control->GetState(5000, &state);
    LONGLONG current = 95;
    ASSERT_EQ(s->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ql::ComPtr<IMediaEvent> events;
    bench.graph.as(&events);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();
    const auto got = bench.collector->samples();
    ASSERT_EQ(got.size(), 5u);
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].mediaStart, LONGLONG(95 + k));
        EXPECT_EQ(got[k].start, REFERENCE_TIME(k) * 10000000);
    }
}

TEST_F(MVSource, QualityNoticesSkipNothing)
{
    MvSet set;
    set.frames = 6;
    auto filter = load(write(set));
    // A Famine notice 3 s late is accepted with S_OK.
    Quality late{Famine, 200, 3 * 10000000LL, 0};
    EXPECT_EQ(filter->Pin()->Notify(filter.get(), late), S_OK);
    LONGLONG current = -1;
    const auto s = seeking(filter.get());
    ASSERT_EQ(s->GetCurrentPosition(&current), S_OK);
    // The position is still 0 after the notice, and all 6 pictures are then delivered.
    EXPECT_EQ(current, 0);
    Bench bench(filter.get(), nullptr);
    ASSERT_TRUE(bench.connected());
    ASSERT_EQ(bench.run(), EC_COMPLETE);
    EXPECT_EQ(bench.collector->samples().size(), 6u);
}

// A set numbered from 5: only its own pictures are available, and seeks stay among them.
TEST_F(MVSource, AvailableAreTheSetsOwnNumbers)
{
    // A version 1 set starting at 5 with 10 pictures offers frames 5..14 only.
    MvSet set;
    set.version = 1;
    set.startNumber = 5;
    set.frames = 10;
    auto filter = load(write(set));
    const auto s = seeking(filter.get());
    ASSERT_EQ(s->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    LONGLONG earliest = -1, latest = -1;
    ASSERT_EQ(s->GetAvailable(&earliest, &latest), S_OK);
    EXPECT_EQ(earliest, 5);
    EXPECT_EQ(latest, 14);
    // A seek inside the set is accepted first.
    LONGLONG current = 8, stop = 9;
    ASSERT_EQ(s->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
    // Positions 0 and 100 lie outside the set and are clamped to 5 and 14 instead of being
    // refused.
    current = 0, stop = 100;
    ASSERT_EQ(s->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
    ASSERT_EQ(s->GetPositions(&current, &stop), S_OK);
    EXPECT_EQ(current, 5);
    EXPECT_EQ(stop, 14);
    ASSERT_EQ(s->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    ASSERT_EQ(s->GetAvailable(&earliest, &latest), S_OK);
    LONGLONG fifth = 0;
    ASSERT_EQ(s->ConvertTimeFormat(&fifth, &TIME_FORMAT_MEDIA_TIME, 5, &TIME_FORMAT_FRAME), S_OK);
    // In media time, the earliest position is frame 5 converted, which is above zero because the
    // set does not start at 0.
    EXPECT_GT(fifth, 0);
    EXPECT_EQ(earliest, fifth);
}

TEST_F(MVSource, SeekingAnswers)
{
    MvSet set;
    set.frames = 100;
    auto filter = load(write(set));
    const auto s = seeking(filter.get());

    DWORD caps = 0;
    ASSERT_EQ(s->GetCapabilities(&caps), S_OK);
    // 0x3F is the set of capabilities this pin claims.
    EXPECT_EQ(caps, 0x3Fu);
    struct Check {
        DWORD asked, kept;
        HRESULT result;
    };
    // CheckCapabilities keeps only the claimed bits. 0x41 comes back as 0x01 with S_FALSE, and
    // 0x40 comes back as 0 with E_FAIL.
    for (const Check& c : {Check{0x3F, 0x3F, S_OK}, Check{0x41, 0x01, S_FALSE}, Check{0x40, 0, E_FAIL}}) {
        DWORD asked = c.asked;
        EXPECT_EQ(s->CheckCapabilities(&asked), c.result) << c.asked;
        EXPECT_EQ(asked, c.kept);
    }
    const GUID unknown{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    struct Format {
        GUID format;
        HRESULT supported, set;
    };
    // Only frames and media time are usable. Other standard formats answer S_FALSE and an unknown
    // one E_NOTIMPL, and setting any of them gives E_INVALIDARG while the format in use stays as
    // it was.
    for (const Format& f : {Format{TIME_FORMAT_FRAME, S_OK, S_OK}, Format{TIME_FORMAT_MEDIA_TIME, S_OK, S_OK},
                            Format{TIME_FORMAT_NONE, S_FALSE, E_INVALIDARG}, Format{TIME_FORMAT_BYTE, S_FALSE, E_INVALIDARG},
                            Format{TIME_FORMAT_SAMPLE, S_FALSE, E_INVALIDARG}, Format{TIME_FORMAT_FIELD, S_FALSE, E_INVALIDARG},
                            Format{unknown, E_NOTIMPL, E_INVALIDARG}}) {
        EXPECT_EQ(s->IsFormatSupported(&f.format), f.supported);
        EXPECT_EQ(s->SetTimeFormat(&f.format), f.set);
    }
    GUID format{};
    ASSERT_EQ(s->QueryPreferredFormat(&format), S_OK);
    EXPECT_EQ(format, TIME_FORMAT_FRAME);
    ASSERT_EQ(s->GetTimeFormat(&format), S_OK);
    // MEDIA_TIME was the last format set with success in the loop above.
    EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME) << "the last accepted format";
    EXPECT_EQ(s->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(s->IsUsingTimeFormat(&TIME_FORMAT_FRAME), S_FALSE);
    // The rate is fixed at 1.0.
    EXPECT_EQ(s->SetRate(2.0), E_NOTIMPL);
    double rate = 0;
    ASSERT_EQ(s->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 1.0);
    LONGLONG preroll = 0;
    EXPECT_EQ(s->GetPreroll(&preroll), E_NOTIMPL);

    ASSERT_EQ(s->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    LONGLONG earliest = -1, latest = -1;
    ASSERT_EQ(s->GetAvailable(&earliest, &latest), S_OK);
    EXPECT_EQ(earliest, 0);
    EXPECT_EQ(latest, 99);

    // Current: absolute, relative; stop: absolute, relative, incremental from the new current.
    struct Move {
        LONGLONG current;
        DWORD currentFlags;
        LONGLONG stop;
        DWORD stopFlags;
        HRESULT result;
        LONGLONG newCurrent, newStop;
    };
    // Tracing the rows: 10 absolute plus incremental 5 gives stop 15. Relative +3 gives 13, and
    // relative -2 from 15 also gives 13. Repeating 13 and 13 changes nothing and answers S_FALSE.
    // The last row clamps -50 and 500 to 0 and 99.
    const Move moves[] = {
        {10, AM_SEEKING_AbsolutePositioning, 5, AM_SEEKING_IncrementalPositioning, S_OK, 10, 15},
        {3, AM_SEEKING_RelativePositioning, -2, AM_SEEKING_RelativePositioning, S_OK, 13, 13},
        {13, AM_SEEKING_AbsolutePositioning, 13, AM_SEEKING_AbsolutePositioning, S_FALSE, 13, 13},
        {0, AM_SEEKING_NoPositioning, 80, AM_SEEKING_AbsolutePositioning, S_OK, 13, 80},
        {-50, AM_SEEKING_AbsolutePositioning, 500, AM_SEEKING_AbsolutePositioning, S_OK, 0, 99},
    };
    for (const Move& m : moves) {
        LONGLONG current = m.current, stop = m.stop;
        EXPECT_EQ(s->SetPositions(&current, m.currentFlags, &stop, m.stopFlags), m.result);
        ASSERT_EQ(s->GetPositions(&current, &stop), S_OK);
        EXPECT_EQ(current, m.newCurrent);
        EXPECT_EQ(stop, m.newStop);
    }
    LONGLONG current = 20, stop = 30;
    // ReturnTime writes the new positions back in 100 ns units. Frames 20 and 30 come back as 20 ×
    // 10^7 and 30 × 10^7.
    ASSERT_EQ(s->SetPositions(&current, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, &stop,
                              AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime),
              S_OK);
    EXPECT_EQ(current, 20LL * 10000000);
    EXPECT_EQ(stop, 30LL * 10000000);
    LONGLONG duration = 0;
    ASSERT_EQ(s->GetDuration(&duration), S_OK);
    // Duration counts from the segment start, still 0, through stop 30 inclusive, giving 31.
    EXPECT_EQ(duration, 31) << "from the segment start, which only a run moves";

    // The format changes only while the filter is stopped.
    Bench bench(filter.get(), nullptr);
    ASSERT_TRUE(bench.connected());
    ql::ComPtr<IMediaControl> control;
    bench.graph.as(&control);
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    // A paused filter refuses every change, even to the unsupported byte format, with
    // VFW_E_WRONG_STATE rather than E_INVALIDARG.
    EXPECT_EQ(s->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), VFW_E_WRONG_STATE);
    EXPECT_EQ(s->SetTimeFormat(&TIME_FORMAT_BYTE), VFW_E_WRONG_STATE) << "the state is checked first";
    control->Stop();
    EXPECT_EQ(s->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
}

// Two pictures apart in the recording, 199 pictures in 100 s: the set's own timing rules, which
// truncate at every step.
TEST_F(MVSource, ConversionsFollowThePictureTiming)
{
    MvSet set;
    set.frames = 100;
    EXPECT_TRUE(qltest::writeMvSet(m_dir.file("set"), set));
    ASSERT_TRUE(qltest::writeTextFile(m_dir.file("set.mv"),
                                      qltest::mvVersion3Text(9, 5, 100, "100", false, 1, 30, "00:00:00:00")));
    auto filter = load(ql::utf8ToUtf16(m_dir.file("set.mv")));
    const auto s = seeking(filter.get());
    struct Conversion {
        LONGLONG source;
        const GUID* from;
        const GUID* to;
        LONGLONG target;
    };
    // Frame n becomes n × 10^7 × 200 / 199, truncated, so frame 1 gives 10050251. Frame 10 is
    // computed directly as 100502512, not as 10 × 10050251. Going back truncates too, so 100502512
    // gives frame 9, and 10^9 gives 99.5, which becomes 99.
    const Conversion conversions[] = {
        {0, &TIME_FORMAT_FRAME, &TIME_FORMAT_MEDIA_TIME, 0},
        {1, &TIME_FORMAT_FRAME, &TIME_FORMAT_MEDIA_TIME, 10050251},
        {10, &TIME_FORMAT_FRAME, &TIME_FORMAT_MEDIA_TIME, 100502512},
        {20000000, &TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_FRAME, 1},
        {100502512, &TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_FRAME, 9},
        {1000000000, &TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_FRAME, 99},
        {7, &TIME_FORMAT_FRAME, &TIME_FORMAT_FRAME, 7},
        {100502512, &TIME_FORMAT_MEDIA_TIME, nullptr, 90452261}, // through picture 9
    };
    for (const Conversion& c : conversions) {
        LONGLONG target = -1;
        EXPECT_EQ(s->ConvertTimeFormat(&target, c.to, c.source, c.from), S_OK) << c.source;
        EXPECT_EQ(target, c.target) << c.source;
    }
    LONGLONG target = 0;
    // Byte and sample formats are refused on either side of a conversion.
    EXPECT_EQ(s->ConvertTimeFormat(&target, &TIME_FORMAT_BYTE, 1, &TIME_FORMAT_FRAME), E_INVALIDARG);
    EXPECT_EQ(s->ConvertTimeFormat(&target, &TIME_FORMAT_FRAME, 1, &TIME_FORMAT_SAMPLE), E_INVALIDARG);

    // Samples last one file interval: 10^7 / 0.995, truncated.
    LONGLONG current = 98;
    ASSERT_EQ(s->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    // Starting at 98 leaves pictures 98 and 99. The second sample spans one file interval,
    // 10050251 to twice that.
    ASSERT_EQ(s->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    Bench bench(filter.get(), nullptr);
    ASSERT_TRUE(bench.connected());
    ASSERT_EQ(bench.run(), EC_COMPLETE);
    const auto got = bench.collector->samples();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].start, 10050251);
    EXPECT_EQ(got[1].end, 2 * 10050251);
}

// GetCurFile gives the information file's path in memory the caller frees with CoTaskMemFree. A
// null name pointer gives E_POINTER.
TEST_F(MVSource, CurFileIsTheInformationFileCutTo259Units)
{
    MvSet set;
    const std::u16string path = write(set);
    auto filter = load(path);
    OLECHAR* name = nullptr;
    EXPECT_EQ(filter->GetCurFile(nullptr, nullptr), E_POINTER);
    ASSERT_EQ(filter->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name), path);
    CoTaskMemFree(name);

    // A folder name long enough to take the path past 259 units.
    const std::string folder = m_dir.file(std::string(120, 'a')) + "/" + std::string(140, 'b');
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(qltest::writeMvSet(folder + "/long", set));
    const std::u16string longPath = ql::utf8ToUtf16(folder + "/long.mv");
    ASSERT_GT(longPath.size(), 259u);
    auto longFilter = load(longPath);
    // Too long a path still comes back, cut to its first 259 units, with the insufficient-buffer
    // error.
    ASSERT_EQ(longFilter->GetCurFile(&name, nullptr), kInsufficientBuffer);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name), longPath.substr(0, 259));
    CoTaskMemFree(name);
}

// Each Load makes a pin of its own: the earlier pin keeps its set, the filter names the newest,
// and a Load that fails takes only its own pin away.
TEST_F(MVSource, ASecondLoadMakesANewPin)
{
    MvSet first;
    const std::u16string firstPath = write(first);
    MvSet second;
    second.frames = 4;
    second.picture.width = 16;
    ASSERT_TRUE(qltest::writeMvSet(m_dir.file("other"), second));
    const std::u16string secondPath = ql::utf8ToUtf16(m_dir.file("other.mv"));

    // A second Load adds pin 1 beside pin 0. Each pin keeps its own path and width (9 and 16), and
    // GetCurFile names the newest.
    auto filter = load(firstPath);
    ASSERT_EQ(filter->Load(secondPath.c_str(), nullptr), S_OK);
    ASSERT_EQ(filter->GetPinCount(), 2);
    auto* older = static_cast<cMVSourcePin*>(filter->GetPin(0));
    auto* newer = static_cast<cMVSourcePin*>(filter->GetPin(1));
    EXPECT_EQ(older->Path(), firstPath);
    EXPECT_EQ(older->Header().biWidth, 9);
    EXPECT_EQ(newer->Path(), secondPath);
    EXPECT_EQ(newer->Header().biWidth, 16);
    EXPECT_EQ(std::u16string(newer->Name()), u"Video");
    OLECHAR* name = nullptr;
    ASSERT_EQ(filter->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name), secondPath);
    CoTaskMemFree(name);

    // A Load of a missing set fails with E_FAIL but leaves both pins, and Pin() still answers the
    // newer one.
    EXPECT_EQ(filter->Load(ql::utf8ToUtf16(m_dir.file("none.mv")).c_str(), nullptr), E_FAIL);
    EXPECT_EQ(filter->GetPinCount(), 2);
    EXPECT_EQ(filter->Pin(), newer);
}

} // namespace
