/*
 * Builds FITS files as byte strings in memory. fitsCard formats each card through fitsRawCard.
 * fitsHeader joins the mandatory cards, the caller's cards and END, padded with spaces to whole
 * 2880-byte blocks. The data helpers encode samples big-endian. fitsFile pads header plus data
 * with zero bytes, qlspeFile appends raw doubles unpadded, and writeFixtureBytes stores the
 * result.
 */
#include "testsupport/fits_writer.h"

#include <bit>
#include <cstring>
#include <fstream>

namespace qltest {

namespace {

constexpr size_t kBlock = 2880;

template <class U>
void putBigEndian(std::string& out, U value)
{
    // Most significant byte first: for uint16_t 0x1234 the shifts are 8 then 0, giving 0x12 then
    // 0x34.
    for (int shift = int(sizeof(U) * 8) - 8; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xFF));
}

void padToBlock(std::string& bytes, char fill)
{
    // A size already on a block boundary, zero included, gets no padding; 3000 bytes get 2760
    // more, reaching 5760.
    if (bytes.size() % kBlock)
        bytes.append(kBlock - bytes.size() % kBlock, fill);
}

} // namespace

std::string fitsRawCard(const std::string& text)
{
    std::string card = text.substr(0, 80);
    // Every card comes out exactly 80 bytes: longer text is cut, shorter text padded with spaces.
    card.append(80 - card.size(), ' ');
    return card;
}

std::string fitsCard(const FitsCard& card)
{
    std::string key = card.key;
    // Keys longer than 8 characters stay whole and push "= " to the right.
    key.append(key.size() < 8 ? 8 - key.size() : 0, ' ');
    std::string value = card.value;
    // "T" becomes 19 spaces then T; values of 20 characters or more are kept whole.
    if (value.size() < 20)
        value.insert(0, 20 - value.size(), ' ');
    std::string text = key + "= " + value;
    if (!card.comment.empty())
        text += " / " + card.comment;
    return fitsRawCard(text);
}

std::string fitsHeader(int bitpix, std::span<const int64_t> axes, std::span<const FitsCard> cards)
{
    std::string header = fitsCard({"SIMPLE", "T", ""});
    header += fitsCard({"BITPIX", std::to_string(bitpix), ""});
    header += fitsCard({"NAXIS", std::to_string(axes.size()), ""});
    for (size_t i = 0; i < axes.size(); ++i)
        header += fitsCard({"NAXIS" + std::to_string(i + 1), std::to_string(axes[i]), ""});
    for (const FitsCard& card : cards)
        header += fitsCard(card);
    header += fitsRawCard("END");
    padToBlock(header, ' ');
    return header;
}

std::string fitsIntegerData(int bitpix, std::span<const int64_t> samples)
{
    std::string out;
    for (int64_t v : samples) {
        switch (bitpix) {
        case 8: out.push_back(char(uint8_t(v))); break;
        case 16: putBigEndian(out, uint16_t(v)); break;
        case 32: putBigEndian(out, uint32_t(v)); break;
        // Any bitpix other than 8, 16 or 32 writes 64-bit samples.
        default: putBigEndian(out, uint64_t(v)); break;
        }
    }
    return out;
}

std::string fitsFloatData(int bitpix, std::span<const double> samples)
{
    std::string out;
    for (double v : samples) {
        // Only -32 gives 4-byte floats; every other bitpix writes doubles.
        if (bitpix == -32)
            putBigEndian(out, std::bit_cast<uint32_t>(float(v)));
        else
            putBigEndian(out, std::bit_cast<uint64_t>(v));
    }
    return out;
}

std::string fitsFile(int bitpix, std::span<const int64_t> axes, std::span<const FitsCard> cards,
                     const std::string& data)
{
    std::string bytes = fitsHeader(bitpix, axes, cards) + data;
    padToBlock(bytes, '\0');
    return bytes;
}

std::string qlspeFile(int64_t samplesPerFrame, int64_t frames, std::span<const double> samples)
{
    const int64_t axes[] = {samplesPerFrame, frames};
    std::string bytes = fitsHeader(-64, axes, {});
    bytes.append(reinterpret_cast<const char*>(samples.data()), samples.size_bytes());
    return bytes;
}

bool writeFixtureBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // False when opening or writing failed, since the stream state records either.
    return bool(out.flush());
}

} // namespace qltest
