#pragma once
// FITS fixtures: a header of 80-byte cards (SIMPLE, BITPIX, NAXIS, NAXISn, the given cards, END)
// padded to 2880-byte blocks, then the data unit in big-endian order, as detector files hold it.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qltest {

struct FitsCard {
    std::string key;
    std::string value; // as stored: strings with their quotes
    std::string comment; // empty: no " / comment"
};

// "KEY     = " + value right-aligned in 20 characters (+ " / comment"), padded to 80 bytes.
std::string fitsCard(const FitsCard& card);
// Any text padded (or cut) to one 80-byte card.
std::string fitsRawCard(const std::string& text);

// The header block(s) for the given element type and axes, extra cards after the NAXISn cards.
std::string fitsHeader(int bitpix, std::span<const int64_t> axes, std::span<const FitsCard> cards);

// Samples in the element type of bitpix, big-endian: integers (BITPIX 8, 16, 32, 64) are cut to
// the type's width, floats (-32, -64) converted.
std::string fitsIntegerData(int bitpix, std::span<const int64_t> samples);
std::string fitsFloatData(int bitpix, std::span<const double> samples);

// Header plus data (the data unit padded to whole blocks as the standard asks).
std::string fitsFile(int bitpix, std::span<const int64_t> axes, std::span<const FitsCard> cards,
                     const std::string& data);

// A QLSPE spectrum file: the header of a two-axis file of doubles (NAXIS1 samples per frame,
// NAXIS2 frames), then the samples in the machine's order, as many as given and unpadded, so that
// a file may hold more or fewer than its header declares.
std::string qlspeFile(int64_t samplesPerFrame, int64_t frames, std::span<const double> samples);

bool writeFixtureBytes(const std::string& path, const std::string& bytes);

} // namespace qltest
