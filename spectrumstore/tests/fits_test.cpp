// FITS header cards and the frame stages: offsets, card values, byte order and integration per
// BITPIX, range checks with their exact texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include <unistd.h>

#include "spectrumstore/data_frames.h"
#include "spectrumstore/fits_header.h"
#include "testsupport/fits_writer.h"
#include "testsupport/tempfolder.h"

namespace {

using qltest::FitsCard;

// Writes cards - 1 numbered KEY cards and then END, so the header holds exactly `cards` cards of
// 80 bytes, with no padding to a block.
std::string headerOfCards(int cards)
{
    std::string bytes;
    for (int i = 0; i + 1 < cards; ++i)
        bytes += qltest::fitsCard({"KEY" + std::to_string(i), std::to_string(i), ""});
    return bytes + qltest::fitsRawCard("END");
}

TEST(FitsHeader, DataOffsetCoversWholeBlocks)
{
    qltest::TempFolder folder;
    // The data offset rounds the header up to whole 2880-byte blocks of 36 cards: 36 cards (2880
    // bytes) stay at 2880, 37 need a second block (5760), and 73 cards (5840 bytes) need three
    // blocks (8640).
    for (const auto& [cards, offset] : {std::pair{1, 2880u}, {35, 2880u}, {36, 2880u}, {37, 5760u}, {73, 8640u}}) {
        const std::string path = folder.file(std::to_string(cards) + ".fits");
        // The data bytes follow END directly, so the header reader must stop at END.
        ASSERT_TRUE(qltest::writeFixtureBytes(path, headerOfCards(cards) + std::string(100, '\1')));
        cFITSHeaderBlock block;
        ASSERT_TRUE(ReadFITSHeader(block, path)) << cards;
        EXPECT_EQ(block.cardCount, uint32_t(cards));
        // size counts only the cards up to and including END, not the block padding.
        EXPECT_EQ(block.size, uint32_t(cards) * 80);
        EXPECT_EQ(block.dataOffset, offset) << cards;
        EXPECT_EQ(block.path, path);
    }
}

TEST(FitsHeader, FileWithoutWholeEndCardIsNoHeader)
{
    qltest::TempFolder folder;
    const std::string full = headerOfCards(40);
    // A header counts only if a whole card reading END followed by spaces is in the file; "END  x"
    // and "ENDX" are not END cards, and an empty file has none.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"no END", full.substr(0, 39 * 80)},
        {"END cut short", full.substr(0, full.size() - 10)},
        {"END with text", full.substr(0, 39 * 80) + qltest::fitsRawCard("END  x")},
        {"ENDX", full.substr(0, 39 * 80) + qltest::fitsRawCard("ENDX")},
    };
    for (const auto& c : cases) {
        const std::string path = folder.file("h.fits");
        ASSERT_TRUE(qltest::writeFixtureBytes(path, c.bytes));
        cFITSHeaderBlock block;
        EXPECT_FALSE(ReadFITSHeader(block, path)) << c.name;
        // On failure the block is left empty.
        EXPECT_TRUE(block.empty()) << c.name;
    }
    cFITSHeaderBlock block;
    // A missing file fails as well.
    EXPECT_FALSE(ReadFITSHeader(block, folder.file("missing.fits")));
}

TEST(FitsHeader, EndlessHeaderIsRefused)
{
    qltest::TempFolder folder;
    const std::string path = folder.file("long.fits");
    std::string bytes;
    // Enough COMMENT cards to fill kFITSMaxHeaderBlocks blocks, so END only comes in the block
    // after the limit.
    for (uint32_t i = 0; i < kFITSMaxHeaderBlocks * 36; ++i)
        bytes += qltest::fitsRawCard("COMMENT filler");
    // The header is refused even though an END card does follow.
    ASSERT_TRUE(qltest::writeFixtureBytes(path, bytes + qltest::fitsRawCard("END")));
    cFITSHeaderBlock block;
    EXPECT_FALSE(ReadFITSHeader(block, path));
}

// Each call overwrites cards.fits with the given cards plus END and reads it back; failures are
// reported as test failures, not returned.
cFITSHeaderBlock blockOf(const std::vector<std::string>& cards, qltest::TempFolder& folder)
{
    std::string bytes;
    for (const std::string& card : cards)
        bytes += qltest::fitsRawCard(card);
    bytes += qltest::fitsRawCard("END");
    const std::string path = folder.file("cards.fits");
    EXPECT_TRUE(qltest::writeFixtureBytes(path, bytes));
    cFITSHeaderBlock block;
    EXPECT_TRUE(ReadFITSHeader(block, path));
    return block;
}

TEST(FitsHeader, ValueOfCard)
{
    qltest::TempFolder folder;
    // Keys match the key field exactly and with case: NAXIS does not find NAXIS1, and naxis1 is
    // not NAXIS1. A value ends at a '/' outside quotes, with trailing spaces removed; quotes and
    // doubled quotes stay in the value. A bare '=' gives an empty value that still counts as
    // found, and a card without '=' has no value at all.
    const struct {
        const char* card;
        const char* key;
        const char* value; // nullptr: not found
    } cases[] = {
        {"NAXIS1  =                  512 / c", "NAXIS1", "512"},
        {"NAXIS1  =                  512 / c", "NAXIS", nullptr},
        {"TITLE   = 'A/B'", "TITLE", "'A/B'"},
        {"TITLE   = 'A/B'   / the title", "TITLE", "'A/B'"},
        {"TITLE   = 'it''s/x' / quote inside", "TITLE", "'it''s/x'"},
        {"HEAD    = 'DU920P_BV'", "HEAD", "'DU920P_BV'"},
        {"KEY     =", "KEY", ""},
        {"HISTORY = a = b / c", "HISTORY", "a = b"},
        {"COMMENT no value here", "COMMENT no value here", nullptr},
        {"naxis1  = 3", "NAXIS1", nullptr},
    };
    for (const auto& c : cases) {
        const cFITSHeaderBlock block = blockOf({c.card}, folder);
        // Both lookups must agree: HeaderValue returns an optional, and GetHeaderValue copies into
        // an 81-byte buffer (80 characters plus the terminator) and reports whether it found the
        // key.
        const auto value = HeaderValue(block, c.key);
        char out[81];
        const bool found = GetHeaderValue(c.key, block, out);
        if (c.value) {
            EXPECT_EQ(value.value_or("<missing>"), c.value) << c.card;
            EXPECT_TRUE(found);
            EXPECT_STREQ(out, c.value) << c.card;
        } else {
            EXPECT_FALSE(value) << c.card;
            EXPECT_FALSE(found) << c.card;
        }
    }
}

TEST(FitsHeader, TextOfStringValue)
{
    qltest::TempFolder folder;
    // HeaderText strips the outer quotes, turns '' into ' and keeps trailing spaces inside the
    // quotes. A numeric value gives its text, and an unclosed string runs to the end of the card
    // without its trailing spaces.
    const struct {
        const char* card;
        const char* text; // nullptr: not found
    } cases[] = {
        {"TITLE   = 'it''s / x'          / Title label", "it's / x"},
        {"TITLE   = 'AB      '           / Title label", "AB      "},
        {"TITLE   = ''''", "'"},
        {"TITLE   =                  512 / c", "512"},
        {"TITLE   = 'never closed   ", "never closed"},
        // Written before quotes were doubled: the text runs to the last quote of the card.
        {"TITLE   = 'it's / x'           / Title label", "it's / x"},
        {"TITLE   = 'a' / b   '          / Title label", "a' / b   "},
        {"TITLE   = 'it's    '", "it's    "},
        {"OTHER   = 'x'", nullptr},
    };
    for (const auto& c : cases) {
        const auto text = HeaderText(blockOf({c.card}, folder), "TITLE");
        if (c.text)
            EXPECT_EQ(text.value_or("<missing>"), c.text) << c.card;
        else
            EXPECT_FALSE(text) << c.card;
    }
}

TEST(FitsHeader, FirstMatchingCardWins)
{
    qltest::TempFolder folder;
    // The first NAXIS card wins (2, not 3); NAXIS1 is a separate key.
    const cFITSHeaderBlock block = blockOf({"NAXIS   = 2", "NAXIS   = 3", "NAXIS1  = 7"}, folder);
    EXPECT_EQ(GetNAXIS(block), 2);
    EXPECT_EQ(GetNAXISn(block, 1), 7);
}

TEST(FitsHeader, IntegerValues)
{
    qltest::TempFolder folder;
    // Integer values stop at the first character that is not part of an integer: 2.5 gives 2 and
    // +3E2 gives 3. Text, quoted numbers and empty values give 0, and values beyond 32 bits clamp
    // to INT32_MAX or INT32_MIN.
    const struct {
        const char* value;
        int32_t expected;
    } cases[] = {{"2", 2},           {"-64", -64},           {"2.0", 2},
                 {"2.5", 2},         {"+3E2", 3},            {"abc", 0},
                 {"'3'", 0},         {"", 0},                {"2147483647", INT32_MAX},
                 {"2147483648", INT32_MAX}, {"-9999999999", INT32_MIN}};
    for (const auto& c : cases) {
        const std::string value = c.value;
        const cFITSHeaderBlock block =
            blockOf({"BITPIX  = " + value, "NAXIS   = " + value, "NAXIS3  = " + value}, folder);
        EXPECT_EQ(GetBITPIX(block), c.expected) << c.value;
        EXPECT_EQ(GetNAXIS(block), c.expected) << c.value;
        EXPECT_EQ(GetNAXISn(block, 3), c.expected) << c.value;
        // An absent card gives -1, which keeps it apart from a card holding 0.
        EXPECT_EQ(GetNAXISn(block, 2), -1);
    }
    // An empty block answers -1 as well.
    EXPECT_EQ(GetNAXIS(cFITSHeaderBlock{}), -1);
    EXPECT_EQ(GetBITPIX(cFITSHeaderBlock{}), -1);
}

// The element count of a data unit is bounded by the file before anything is read.
TEST(FitsHeader, DataSizesMustFitTheFile)
{
    qltest::TempFolder folder;
    // The element count is the product of the axes. Every axis must be positive, the product must
    // not overflow, and it must fit in the bytes after the header at 1 byte per element here: 4 ·
    // 3 = 12 fits in 12 bytes but not in 11.
    const struct {
        std::vector<int64_t> axes;
        size_t dataBytes;
        bool fits;
    } cases[] = {
        {{4, 3}, 12, true},
        {{4, 3}, 11, false},
        {{4, 0}, 24, false},
        {{-4, 3}, 24, false},
        {{65536, 65536, 65536, 65536}, 24, false}, // product overflows 64 bits
        {{2147483647, 2147483647}, 24, false},
    };
    for (const auto& c : cases) {
        const std::string path = folder.file("d.fits");
        ASSERT_TRUE(qltest::writeFixtureBytes(path, qltest::fitsHeader(8, c.axes, {}) + std::string(c.dataBytes, '\0')));
        cFITSHeaderBlock block;
        ASSERT_TRUE(ReadFITSHeader(block, path));
        // The header written by fitsHeader takes one 2880-byte block, so the file size is 2880
        // plus the data bytes.
        const auto count = FITSDataElementCount(block, 1, 2880 + c.dataBytes);
        EXPECT_EQ(count.has_value(), c.fits) << c.axes[0];
        if (c.fits) {
            EXPECT_EQ(*count, 12u);
            EXPECT_EQ(cFITSDataReader<uint8_t>(block).GetSampleCount(), 12u);
        } else {
            // Constructing the data reader throws std::invalid_argument for the same headers.
            EXPECT_THROW(cFITSDataReader<uint8_t>{block}, std::invalid_argument);
        }
    }
}

// ---- frame stages

std::vector<double> readThroughChain(const std::string& path, uint64_t rowLength, uint64_t integrate)
{
    // The nested loop below reads every start and count, so the number of reads grows with the
    // square of the length; callers keep their data tiny.
    cFITSHeaderBlock header;
    EXPECT_TRUE(ReadFITSHeader(header, path));
    // Rows have rowLength columns, and each output row averages `integrate` consecutive input
    // rows, as the integration tests below check.
    const cFITSSpectrumChain chain(header, rowLength, integrate);
    const iDataFrame<double>& spectra = chain.Spectra();
    std::vector<double> out(spectra.GetLength());
    spectra.CopyTo(0, out.size(), out.data());
    // Reads that start and end inside rows give the same samples.
    for (uint64_t start = 0; start < out.size(); ++start) {
        for (uint64_t count = 1; start + count <= out.size(); ++count) {
            std::vector<double> part(count);
            spectra.CopyTo(start, count, part.data());
            EXPECT_TRUE(std::equal(part.begin(), part.end(), out.begin() + std::ptrdiff_t(start))) << start << "+" << count;
        }
    }
    return out;
}

TEST(FitsFrames, ByteOrderOfEachBitpix)
{
    qltest::TempFolder folder;
    // Data is big-endian: 0x0102 is 258 and 0xFFFE is -2 as int16. BITPIX 8 is unsigned, so 0xC8
    // is 200, and 0x3FC00000 is the float 1.5. Strings holding zero bytes are built with an
    // explicit length.
    const struct {
        int bitpix;
        std::string bytes;
        double expected;
    } cases[] = {
        {8, "\xC8", 200},
        {16, "\x01\x02", 258},
        {16, "\xFF\xFE", -2},
        {32, std::string("\x00\x01\x00\x02", 4), 65538},
        {32, "\xFF\xFF\xFF\xFD", -3},
        {64, std::string("\x00\x00\x00\x01\x00\x00\x00\x02", 8), 4294967298.0},
        {64, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xF0", -16},
        {-32, std::string("\x3F\xC0\x00\x00", 4), 1.5},
        {-64, std::string("\xC0\x04\x00\x00\x00\x00\x00\x00", 8), -2.5},
    };
    for (const auto& c : cases) {
        const std::string path = folder.file("b.fits");
        const int64_t axes[] = {1};
        ASSERT_TRUE(qltest::writeFixtureBytes(path, qltest::fitsFile(c.bitpix, axes, {}, c.bytes)));
        const auto samples = readThroughChain(path, 1, 1);
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0], c.expected) << c.bitpix;
    }
}

TEST(FitsFrames, IntegrationSumsDoNotWrap)
{
    qltest::TempFolder folder;
    // m = the number of values; two columns and two output rows: the values go to the first
    // column of row 0, the rest holds controls (column 1 of row 0 is t + 1, row 1 is all 7).
    const struct {
        int bitpix;
        std::vector<int64_t> values;
        int64_t expected;
    } cases[] = {
        {16, {-3, -4}, -3}, // toward zero
        {16, {-1, -1, -2}, -1},
        {16, {3, 4, 4}, 3},
        {8, {200, 100}, 150},
        {8, {255, 255}, 255},
        {8, {255, 255, 254}, 254},
        {16, {30000, 30000}, 30000},
        {16, {-32768, -32767}, -32767},
        {16, {-32768, -32768, -32768, -32768}, -32768},
        {16, {-32768, -32768, -32767}, -32767},
        {32, {INT32_MAX, INT32_MAX}, INT32_MAX},
        {32, {INT32_MIN, INT32_MIN}, INT32_MIN},
        {32, {INT32_MIN, INT32_MIN, INT32_MIN + 1}, INT32_MIN + 1},
        {32, {-7, 0, 0, 0, 0}, -1},
        {64, {INT64_MAX, INT64_MAX}, INT64_MAX},
        {64, {INT64_MIN, INT64_MIN + 1}, INT64_MIN + 1},
        {64, {INT64_MAX, INT64_MAX, INT64_MAX}, INT64_MAX},
    };
    for (const auto& c : cases) {
        const int64_t m = int64_t(c.values.size());
        std::vector<int64_t> samples;
        for (int64_t t = 0; t < m; ++t)
            samples.insert(samples.end(), {c.values[size_t(t)], t + 1});
        // The second output row: m input rows of two columns, all 7.
        samples.insert(samples.end(), size_t(2 * m), 7);
        const std::string path = folder.file("i.fits");
        // Axes in FITS order: 2 columns, m rows to integrate, 2 output rows.
        const int64_t axes[] = {2, m, 2};
        ASSERT_TRUE(qltest::writeFixtureBytes(path, qltest::fitsFile(c.bitpix, axes, {}, qltest::fitsIntegerData(c.bitpix, samples))));
        const auto out = readThroughChain(path, 2, uint64_t(m));
        ASSERT_EQ(out.size(), 4u);
        // Doubles of INT64 values compare as the conversion of the exact mean.
        EXPECT_EQ(out[0], double(c.expected)) << c.bitpix << ": m " << m << ", " << c.values[0];
        // The control column averages 1..m with truncation, which equals (m + 1) / 2: for m 3 that
        // is (1 + 2 + 3) / 3 = 2.
        EXPECT_EQ(out[1], double((m + 1) / 2));
        EXPECT_EQ(out[2], 7);
        EXPECT_EQ(out[3], 7);
    }
}

// Reads larger than the read-ahead window, reads that cross its end, reads out of order and
// reads from several threads at once all give the same samples.
TEST(FitsFrames, ReadsInAnyOrderAndFromSeveralThreads)
{
    qltest::TempFolder folder;
    const int64_t columns = 1000, accumulations = 3, rows = 60; // 360,000 bytes of 16-bit data
    std::vector<int64_t> samples;
    for (int64_t i = 0; i < columns * accumulations * rows; ++i)
        samples.push_back((i * 7919) % 65536 - 32768);
    const std::string path = folder.file("big.fits");
    const int64_t axes[] = {columns, accumulations, rows};
    ASSERT_TRUE(qltest::writeFixtureBytes(path, qltest::fitsFile(16, axes, {}, qltest::fitsIntegerData(16, samples))));
    cFITSHeaderBlock header;
    ASSERT_TRUE(ReadFITSHeader(header, path));
    const cFITSSpectrumChain chain(header, columns, accumulations);
    const iDataFrame<double>& spectra = chain.Spectra();
    std::vector<double> expected(spectra.GetLength());
    for (size_t k = 0; k < expected.size(); ++k) {
        const size_t row = k / columns, column = k % columns;
        int64_t sum = 0;
        for (int64_t t = 0; t < accumulations; ++t)
            sum += samples[row * columns * accumulations + t * columns + column];
        expected[k] = double(sum / accumulations);
    }
    std::vector<double> all(expected.size());
    spectra.CopyTo(0, all.size(), all.data());
    EXPECT_EQ(all, expected);

    const auto readInPieces = [&](uint64_t piece, bool backwards) {
        // Filled with -99999 so that any element no read reached shows up in the comparison.
        std::vector<double> out(expected.size(), -99999);
        // The piece count rounds up, so the last piece may be shorter.
        const uint64_t pieces = (out.size() + piece - 1) / piece;
        for (uint64_t p = 0; p < pieces; ++p) {
            // Going backwards reads the pieces last to first, so every read lands before the
            // previous one.
            const uint64_t at = (backwards ? pieces - 1 - p : p) * piece;
            spectra.CopyTo(at, std::min<uint64_t>(piece, out.size() - at), out.data() + at);
        }
        return out;
    };
    for (uint64_t piece : {uint64_t(1000), uint64_t(777), uint64_t(5)}) {
        EXPECT_EQ(readInPieces(piece, false), expected) << piece;
        EXPECT_EQ(readInPieces(piece, true), expected) << piece;
    }
    std::vector<std::thread> threads;
    // The threads only count matches; the count is checked once all threads are joined.
    std::atomic<int> same{0};
    // Four threads read everything at once through the one chain object, each with a different
    // piece size.
    for (uint64_t piece : {uint64_t(1000), uint64_t(333), uint64_t(1024), uint64_t(10)}) {
        threads.emplace_back([&, piece] {
            if (readInPieces(piece, false) == expected)
                ++same;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(same.load(), 4);
}

// The stages one by one, as the chain builds them, without its fused last stage.
template <class T>
std::vector<double> readThroughStages(const cFITSHeaderBlock& header, uint64_t rowLength, uint64_t integrate)
{
    // Reader, raw frame, byte order, optional integration and conversion to double, built one by
    // one; integration is skipped when integrate is 1.
    const cFITSDataReader<T> reader(header);
    const cFITSDataFrame<T> raw(reader);
    const cByteOrderConvertedDataFrame<T> ordered(raw);
    std::unique_ptr<cFITSIntegratedDataFrame<T>> integrated;
    if (integrate != 1)
        integrated = std::make_unique<cFITSIntegratedDataFrame<T>>(ordered, rowLength, integrate);
    // The cast gives both branches of the conditional the same type.
    const cConvertedDataFrame<T, double> converted(integrated ? static_cast<const iDataFrame<T>&>(*integrated) : ordered);
    std::vector<double> out(converted.GetLength());
    converted.CopyTo(0, out.size(), out.data());
    return out;
}

// Maps BITPIX to an element type; any other value, -64 included, falls to double.
std::vector<double> readThroughStages(int bitpix, const cFITSHeaderBlock& header, uint64_t rowLength, uint64_t integrate)
{
    switch (bitpix) {
    case 8: return readThroughStages<uint8_t>(header, rowLength, integrate);
    case 16: return readThroughStages<int16_t>(header, rowLength, integrate);
    case 32: return readThroughStages<int32_t>(header, rowLength, integrate);
    case 64: return readThroughStages<int64_t>(header, rowLength, integrate);
    case -32: return readThroughStages<float>(header, rowLength, integrate);
    default: return readThroughStages<double>(header, rowLength, integrate);
    }
}

// Equal bit for bit, except that any NaN matches any NaN (the payload of a sum of NaNs is the
// processor's choice).
bool sameSamples(const double* a, const double* b, size_t n)
{
    // memcmp compares bits, so -0 and +0 differ, and only two NaNs match each other whatever their
    // payloads.
    for (size_t i = 0; i < n; ++i) {
        if (!(std::isnan(a[i]) && std::isnan(b[i])) && std::memcmp(a + i, b + i, sizeof(double)) != 0)
            return false;
    }
    return true;
}

// The chain reads whole rows in one pass over the file's bytes; it must give what the stages give
// for any bytes (extreme integers, NaN, infinities, -0), for every element type, with and without
// integration, when rows straddle the read-ahead window, when a row is longer than the window,
// and when the sums need 64 bits.
void expectFusedReadsEqualTheStages()
{
    qltest::TempFolder folder;
    // The cases cover each BITPIX with and without integration. In {16, 1, 65537}, 65537 values of
    // up to 32768 in size sum beyond 32 bits.
    const struct {
        int bitpix;
        int64_t columns, accumulations;
    } cases[] = {
        {8, 1000, 1}, {8, 1000, 3}, {16, 1024, 1}, {16, 1024, 4}, {16, 999, 3}, {16, 1, 65537}, {16, 40000, 4},
        {32, 700, 1}, {32, 700, 2}, {32, 700, 5}, {64, 500, 1}, {64, 500, 3}, {-32, 1000, 1}, {-32, 700, 4},
        {-32, 70000, 1}, {-64, 500, 1}, {-64, 500, 3},
    };
    // The fixed seed makes a failing case repeat.
    std::mt19937_64 random(35);
    for (const auto& c : cases) {
        const int64_t elementBytes = std::abs(c.bitpix) / 8;
        const int64_t rowBytes = c.columns * c.accumulations * elementBytes;
        // About 600,000 bytes of data but at least two rows: 16-bit, 1024 columns and 4
        // accumulations give rows of 8192 bytes, so 73 rows.
        const int64_t rows = std::max<int64_t>(2, 600000 / rowBytes);
        std::string data(size_t(rows * rowBytes), '\0');
        for (char& byte : data)
            byte = char(random());
        // Some ordinary values too, so that not every float sum is NaN or infinite.
        for (size_t i = 0; i < data.size(); i += 3 * size_t(elementBytes))
            data[i] = char(data[i] & 0x3F);
        const std::string path = folder.file("r.fits");
        const int64_t axes[] = {c.columns, c.accumulations, rows};
        ASSERT_TRUE(qltest::writeFixtureBytes(path, qltest::fitsFile(c.bitpix, axes, {}, data)));
        cFITSHeaderBlock header;
        ASSERT_TRUE(ReadFITSHeader(header, path));
        const std::vector<double> expected = readThroughStages(c.bitpix, header, uint64_t(c.columns), uint64_t(c.accumulations));
        ASSERT_EQ(expected.size(), size_t(rows * c.columns));

        const cFITSSpectrumChain chain(header, uint64_t(c.columns), uint64_t(c.accumulations));
        const iDataFrame<double>& spectra = chain.Spectra();
        ASSERT_EQ(spectra.GetLength(), expected.size());
        // Reads `piece` samples every `step`; a step larger than the piece skips samples in
        // between.
        const auto readsLikeStages = [&](uint64_t piece, uint64_t step) {
            std::vector<double> part(piece);
            for (uint64_t at = 0; at < expected.size(); at += step) {
                const uint64_t n = std::min<uint64_t>(piece, expected.size() - at);
                spectra.CopyTo(at, n, part.data());
                if (!sameSamples(part.data(), expected.data() + at, n))
                    return false;
            }
            return true;
        };
        const uint64_t row = uint64_t(c.columns);
        const std::string label = std::to_string(c.bitpix) + ", L " + std::to_string(c.columns) + ", m " + std::to_string(c.accumulations);
        EXPECT_TRUE(readsLikeStages(row, row)) << label << ": one row at a time";
        EXPECT_TRUE(readsLikeStages(expected.size(), expected.size())) << label << ": all at once";
        EXPECT_TRUE(readsLikeStages(777, 777)) << label << ": pieces across rows";
        // Three samples, then a jump of two rows and five samples.
        EXPECT_TRUE(readsLikeStages(3, row * 2 + 5)) << label << ": skipping ahead";
    }
}

// The code for each vector unit, as far as this machine has them.
TEST(FitsFrames, FusedReadsEqualTheStages)
{
    using spectrum_detail::VectorUnits;
    // A null shared_ptr with a deleter acts as a scope guard: the deleter runs on any way out of
    // the test and sets the limit back to avx512.
    const std::shared_ptr<void> restore(nullptr, [](void*) { spectrum_detail::LimitVectorUnits(VectorUnits::avx512); });
    for (const auto& [units, name] : {std::pair{VectorUnits::avx512, "AVX-512"}, {VectorUnits::avx2, "AVX2"}, {VectorUnits::baseline, "baseline"}}) {
        SCOPED_TRACE(name);
        // The helper's ASSERTs return only from the helper, so after a failure the loop still goes
        // on to the next unit.
        spectrum_detail::LimitVectorUnits(units);
        expectFusedReadsEqualTheStages();
    }
}

TEST(FitsFrames, FloatIntegrationMultipliesByReciprocal)
{
    qltest::TempFolder folder;
    for (int bitpix : {-32, -64}) {
        // Row 0 averages (1.5, -2) with (2.5, 4) to (2, 1), and row 1 averages (0.25, 1) with
        // (0.75, 1) to (0.5, 1). Every value is exact in binary, so multiplying by 1/2 gives the
        // same bits as dividing.
        const double samples[] = {1.5, -2, 2.5, 4, 0.25, 1, 0.75, 1};
        const int64_t axes[] = {2, 2, 2};
        const std::string path = folder.file("f.fits");
        ASSERT_TRUE(qltest::writeFixtureBytes(path, qltest::fitsFile(bitpix, axes, {}, qltest::fitsFloatData(bitpix, samples))));
        const std::vector<double> expected = {2, 1, 0.5, 1};
        EXPECT_EQ(readThroughChain(path, 2, 2), expected) << bitpix;
    }
}

TEST(FitsFrames, ChainRefusesOtherBitpix)
{
    qltest::TempFolder folder;
    const std::string path = folder.file("x.fits");
    const int64_t axes[] = {2};
    // BITPIX 16 turned into 12 in its card.
    ASSERT_TRUE(qltest::writeFixtureBytes(path, qltest::fitsFile(16, axes, {}, "\1\2\3\4").replace(80 + 29, 1, "2")));
    cFITSHeaderBlock header;
    ASSERT_TRUE(ReadFITSHeader(header, path));
    ASSERT_EQ(GetBITPIX(header), 12);
    // The chain rejects a BITPIX it has no element type for.
    EXPECT_THROW(cFITSSpectrumChain(header, 2, 1), std::invalid_argument);
}

TEST(FitsFrames, ReadFailureOfTheFileThrows)
{
    qltest::TempFolder folder;
    // Both without integration (m 1) and with it (m 2).
    for (const int64_t m : {1, 2}) {
        const std::string path = folder.file("t.fits");
        const int64_t axes[] = {4, m};
        const int64_t samples[] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_TRUE(qltest::writeFixtureBytes(path, qltest::fitsFile(16, axes, {}, qltest::fitsIntegerData(16, std::span(samples, size_t(4 * m))))));
        cFITSHeaderBlock header;
        ASSERT_TRUE(ReadFITSHeader(header, path));
        const cFITSSpectrumChain chain(header, 4, uint64_t(m));
        // Two data bytes remain, one 16-bit sample, so a read of four samples cannot be filled.
        ASSERT_EQ(::truncate(path.c_str(), 2880 + 2), 0); // shrunk after the sizes were checked
        double out[4];
        try {
            chain.Spectra().CopyTo(0, 4, out);
            ADD_FAILURE() << "no exception, m " << m;
        } catch (const std::exception& e) {
            // Both paths fail with the same exact text.
            EXPECT_STREQ(e.what(), "要求されたサイズの読み込みに失敗しました。") << m;
        }
    }
}

// A frame over a vector, for the checks every frame shares.
class VectorFrame : public cDataFrame<double> {
public:
    // There are no bounds checks here: RangeChecksOfEveryFrame shows that the cDataFrame base
    // rejects bad ranges before this frame copies anything.
    explicit VectorFrame(std::vector<double> samples) : m_samples(std::move(samples)) {}
    uint64_t GetLength() const override { return m_samples.size(); }

protected:
    void CopyChecked(uint64_t start, uint64_t count, double* out) const override
    {
        std::copy_n(m_samples.begin() + std::ptrdiff_t(start), count, out);
    }

private:
    std::vector<double> m_samples;
};

// Fails when nothing is thrown. An exception of another type is not caught here and fails the test
// when gtest catches it.
template <class E, class F>
void expectThrowWithText(F&& call, const char* text)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), text);
    }
}

TEST(FitsFrames, RangeChecksOfEveryFrame)
{
    std::vector<double> values(12);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = double(i);
    const VectorFrame frame(values);
    // Start 2 and length 8, so the cropped frame holds samples 2..9 of the 12.
    const cCroppedDataFrame<double> cropped(frame, 2, 8);
    for (const iDataFrame<double>* f : {static_cast<const iDataFrame<double>*>(&frame),
                                        static_cast<const iDataFrame<double>*>(&cropped)}) {
        const uint64_t length = f->GetLength();
        double out[2] = {-1, -1};
        // A count of zero at start == length is allowed, even with a null buffer.
        EXPECT_NO_THROW(f->CopyTo(length, 0, out));
        EXPECT_NO_THROW(f->CopyTo(length, 0, nullptr));
        EXPECT_EQ(out[0], -1);
        // length - 1 + 2 passes the end, so out_of_range. UINT64_MAX + 2 wraps, so overflow_error.
        // A null buffer for one sample gives invalid_argument.
        expectThrowWithText<std::out_of_range>([&] { f->CopyTo(length - 1, 2, out); },
                                               "指定した範囲はデータ フレームの範囲外です。");
        expectThrowWithText<std::overflow_error>([&] { f->CopyTo(UINT64_MAX, 2, out); },
                                                 "指定した範囲がオーバーフローしました。");
        expectThrowWithText<std::invalid_argument>([&] { f->CopyTo(0, 1, nullptr); }, "buffer が NULL です。");
    }
    double out[3];
    cropped.CopyTo(1, 3, out);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[2], 5);
}

TEST(FitsFrames, ConstructorChecks)
{
    const VectorFrame frame(std::vector<double>(12));
    // 10 + 5 = 15 > 12, UINT64_MAX + 2 overflows, and 7 + 5 = 12 fits exactly.
    expectThrowWithText<std::out_of_range>([&] { cCroppedDataFrame<double>(frame, 10, 5); },
                                           "指定した範囲はデータ フレームの範囲外です。");
    expectThrowWithText<std::overflow_error>([&] { cCroppedDataFrame<double>(frame, UINT64_MAX, 2); },
                                             "切り出し範囲がオーバーフローしました。");
    EXPECT_NO_THROW((cCroppedDataFrame<double>(frame, 7, 5)));
    // An integration count of 0 is rejected.
    expectThrowWithText<std::invalid_argument>([&] { cFITSIntegratedDataFrame<double>(frame, 4, 0); },
                                               "integrate_count に 1 未満の値が指定されました。");
    // A nonzero length needs a stream; a length of 0 accepts a null stream.
    expectThrowWithText<std::invalid_argument>([&] { cUniversalFileDataFrame<double>(1, nullptr, 0); },
                                               "stream が不正です。");
    EXPECT_NO_THROW(cUniversalFileDataFrame<double>(0, nullptr, 0));
    qltest::TempFolder folder;
    ql::File file;
    ASSERT_TRUE(qltest::writeFixtureBytes(folder.file("x"), "x"));
    ASSERT_EQ(file.open(folder.file("x")), S_OK);
    // 2^61 doubles take 2^64 bytes, and (2^60 - 1) · 8 + 16 passes INT64_MAX; together with a
    // negative offset, all three give length_error.
    for (const auto& c : {std::pair<uint64_t, int64_t>{uint64_t(1) << 61, 0},
                          {(uint64_t(1) << 60) - 1, int64_t(16)},
                          {1, -1}}) {
        expectThrowWithText<std::length_error>([&] { cUniversalFileDataFrame<double>(c.first, &file, c.second); },
                                               "length が最大の長さを超えました。");
    }
}

TEST(FitsFrames, FileFrameReadsMachineOrderDoubles)
{
    qltest::TempFolder folder;
    const std::string path = folder.file("d.bin");
    const double values[] = {1.25, -3, 1e300};
    // Seven filler bytes put the doubles at the unaligned offset 7.
    std::string bytes(7, 'x');
    // Written in this machine's byte order, which the frame must read without swapping.
    bytes.append(reinterpret_cast<const char*>(values), sizeof values);
    ASSERT_TRUE(qltest::writeFixtureBytes(path, bytes));
    ql::File file;
    ASSERT_EQ(file.open(path), S_OK);
    const cUniversalFileDataFrame<double> frame(3, &file, 7);
    double out[3];
    frame.CopyTo(0, 3, out);
    EXPECT_EQ(std::memcmp(out, values, sizeof values), 0);
    // Declares four doubles where the file holds three, so reading samples 2..3 runs off the end
    // of the file.
    const cUniversalFileDataFrame<double> longer(4, &file, 7);
    expectThrowWithText<std::ios_base::failure>([&] { longer.CopyTo(2, 2, out); },
                                                "要求した数のサンプルをファイルから読み取ることが出来ません。");
}

} // namespace
