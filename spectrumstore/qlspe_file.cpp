/*
 * Reads, writes and crops QLSPE spectrum files: one FITS-style header followed by doubles stored
 * frame after frame. The reader takes sizes, title and calibrations from the header, reads samples
 * through a file-backed data frame, and sets a view range from one frame's samples. The writer
 * stages the file in a folder transaction, writes a provisional header, appends samples after the
 * first 2880-byte block, and at Close rewrites the header with the final frame count before
 * committing. CropQLSPEFile copies a frame range from a reader into a writer on the same path.
 */
#include "spectrumstore/qlspe_file.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/kernel/paths.h"
#include "platform/text/encoding.h"
#include "platform/text/numbers.h"

namespace {

// The keyword padded to 8 bytes plus "= ", as makeCard builds a card before its value.
constexpr size_t kCardKeyBytes = 10; // "KEYWORD = "
constexpr size_t kUnitBytes = 8;
// Values are padded to this width, with numbers right-justified.
constexpr size_t kValueColumnBytes = 20;

std::string padRight(std::string text, size_t bytes)
{
    if (text.size() < bytes)
        text.append(bytes - text.size(), ' ');
    return text;
}

std::string padLeft(const std::string& text, size_t bytes)
{
    return text.size() < bytes ? std::string(bytes - text.size(), ' ') + text : text;
}

// "KEYWORD = value / comment" padded to 80 bytes; a long value keeps " /" without the comment text.
// nullopt when even that does not fit.
std::optional<std::string> makeCard(const char* keyword, const std::string& value, const char* comment)
{
    std::string card = padRight(keyword, 8) + "= " + value;
    if (card.size() + 3 + std::strlen(comment) <= kFITSCardBytes)
        card += std::string(" / ") + comment;
    else if (card.size() + 2 <= kFITSCardBytes)
        card += " /";
    else
        return std::nullopt;
    return padRight(std::move(card), kFITSCardBytes);
}

bool valueFits(const std::string& value)
{
    // Leaves room for the 10 key bytes, the value and makeCard's " /", so a value that passes is
    // at most 68 bytes and makeCard never drops its card.
    return kCardKeyBytes + value.size() + 2 <= kFITSCardBytes;
}

// A FITS string value: the text in single quotes, each quote inside doubled (HeaderText reads it).
std::string quoted(const std::string& text)
{
    // "it's" becomes 'it''s'.
    std::string value = "'";
    for (char c : text) {
        value += c;
        if (c == '\'')
            value += c;
    }
    return value + "'";
}

std::string titleValue(const char* title)
{
    const std::string bytes = ql::utf8ToCp932(title);
    // The CP932 bytes are padded to 8 inside the quotes, and then the quoted value is padded to
    // 20: "ab" gives 'ab      ' followed by spaces.
    return padRight(quoted(padRight(bytes, 8)), kValueColumnBytes);
}

std::string unitValue(const char* unit)
{
    // The unit is cut to kUnitBytes CP932 bytes before conversion, then quoted and padded the same
    // way as a title.
    const std::string bytes = ql::utf8ToCp932(ql::truncateForCp932Bytes(unit, kUnitBytes));
    return padRight(quoted(padRight(bytes, kUnitBytes)), kValueColumnBytes);
}

std::string unitFromCard(const std::string& text)
{
    return ql::decodeLegacyText(TrimCardSpaces(text));
}

void writeLabel(double value, const std::string& unit, char* out)
{
    if (!out)
        return;
    char number[400];
    // "%0.0f" rounds to a whole number. The label is cut to 63 bytes so that it fits
    // kQLSPELabelBytes together with its NUL.
    std::snprintf(number, sizeof number, "%0.0f", value);
    const std::string label = ql::truncateUtf8ToBytes(std::string(number) + unit, kQLSPELabelBytes - 1);
    std::memcpy(out, label.c_str(), label.size() + 1);
}

} // namespace

double cQLSPECalibration::Value(double x) const
{
    // With count 0, as in a default calibration, the value is 0.
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += coefficients[i] * std::pow(x, double(i));
    return sum;
}

cQLSPECalibration cQLSPECalibration::Identity()
{
    cQLSPECalibration identity;
    // c0 = 0 and c1 = 1 with count 2, so Value(x) is x.
    identity.coefficients[1] = 1.0;
    identity.count = 2;
    return identity;
}

cQLSPECalibration cQLSPECalibration::Parse(std::string_view text, std::string unit)
{
    cQLSPECalibration out;
    out.unit = std::move(unit);
    size_t at = 0;
    // "'1.5, 2'" splits into "'1.5" and " 2'". Their quotes become spaces, which gives 1.5 and 2
    // with count 2. An empty text still yields one term, and pieces past the tenth are ignored.
    while (out.count < kQLSPEMaxCalibrationTerms) {
        const size_t comma = text.find(',', at);
        std::string piece(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        for (char& c : piece) {
            if (c == '\'')
                c = ' ';
        }
        out.coefficients[out.count++] = ql::parseDouble(piece).value;
        if (comma == std::string_view::npos)
            break;
        at = comma + 1;
    }
    return out;
}

// ---- reader

bool cQLSPEFileReader::Open(const char* path)
{
    if (!path)
        return false;
    try {
        cFITSHeaderBlock header;
        if (!ReadFITSHeader(header, path) || GetNAXIS(header) != 2)
            return false;
        const int64_t naxis1 = GetNAXISn(header, 1);
        const int64_t naxis2 = GetNAXISn(header, 2);
        // A missing NAXIS1 or NAXIS2 reads as -1 and so reaches the throw below. Both values come
        // from int32, so their product fits in 64 bits.
        if (naxis1 == 0)
            return false;
        if (naxis1 < 0 || naxis2 < 0)
            throw std::length_error(spectrum_text::kLengthTooLarge);
        const uint64_t samplesPerFrame = uint64_t(naxis1);
        const uint64_t frameCount = uint64_t(naxis2);
        auto file = std::make_unique<ql::File>();
        if (FAILED(file->open(path)))
            return false;
        file->advise(ql::File::Advice::sequential);
        const auto bytes = file->size();
        if (!bytes)
            return false;
        // A copy cut short keeps its frames; those past its end fail when read.
        auto frame = std::make_unique<cUniversalFileDataFrame<double>>(samplesPerFrame * frameCount, file.get(),
                                                                       header.dataOffset);
        // With 1024 samples per frame, data at 2880 and a file of 2880 + 3*8192 + 100 bytes, 3084
        // samples are held, giving 3 frames even if NAXIS2 says 10.
        const uint64_t heldSamples = *bytes > header.dataOffset ? (*bytes - header.dataOffset) / sizeof(double) : 0;
        const uint64_t heldFrames = std::min(frameCount, heldSamples / samplesPerFrame);
        // But frame 0 must be whole: callers size a frame's buffer from the samples per frame, and
        // only a frame that is there bounds it by the file's size.
        if (heldFrames == 0)
            return false;

        // The view range of the first frame that has data (frame 0 when none has), among the frames held.
        uint64_t shown = 0;
        // Only the first sample of each frame is tested for NaN.
        for (uint64_t f = 0; f < heldFrames; ++f) {
            double first;
            frame->CopyTo(f * samplesPerFrame, 1, &first);
            if (!std::isnan(first)) {
                shown = f;
                break;
            }
        }
        double minimum = DBL_MAX;
        double maximum = -DBL_MAX;
        // The chosen frame is scanned in chunks of at most 4096 samples, and NaNs are skipped.
        std::vector<double> chunk(size_t(std::min<uint64_t>(samplesPerFrame, 4096)));
        for (uint64_t done = 0; shown < heldFrames && done < samplesPerFrame;) {
            const uint64_t n = std::min<uint64_t>(samplesPerFrame - done, chunk.size());
            frame->CopyTo(shown * samplesPerFrame + done, n, chunk.data());
            for (uint64_t i = 0; i < n; ++i) {
                if (!std::isnan(chunk[i])) {
                    minimum = std::min(minimum, chunk[i]);
                    maximum = std::max(maximum, chunk[i]);
                }
            }
            done += n;
        }

        std::string title;
        if (auto value = HeaderText(header, "TITLE"))
            title = ql::decodeLegacyText(*value);
        // If either card of a pair is missing, the calibration is the identity.
        const auto calibration = [&](const char* calibKey, const char* unitKey) {
            const auto calib = HeaderValue(header, calibKey);
            const auto unit = HeaderText(header, unitKey);
            if (!calib || !unit)
                return cQLSPECalibration::Identity();
            return cQLSPECalibration::Parse(*calib, unitFromCard(*unit));
        };

        Close();
        m_path = path;
        m_samplesPerFrame = samplesPerFrame;
        m_frameCount = frameCount;
        m_file = std::move(file);
        m_frame = std::move(frame);
        if (minimum > maximum) {
            // No sample is a number: a fixed range that a graph can still be scaled to.
            m_viewMinimum = 0.0;
            m_viewMaximum = 1.0;
        } else {
            // The margin is 15% of the range on each side: samples 10..30 give 7..33, and equal
            // samples give a zero-width range.
            const double margin = (maximum - minimum) * 0.15;
            m_viewMinimum = minimum - margin;
            m_viewMaximum = maximum + margin;
        }
        m_title = std::move(title);
        // The calibrations read header, so they are built before it is moved into m_header.
        m_yCalibration = calibration("YCALIB", "YUNIT");
        m_xCalibration = calibration("XCALIB", "XUNIT");
        m_header = std::move(header);
        return true;
    } catch (const std::length_error&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

void cQLSPEFileReader::Close()
{
    // The frame was given m_file's raw pointer, so it is released first.
    m_frame.reset();
    m_file.reset();
    m_path.clear();
    m_samplesPerFrame = 0;
    m_frameCount = 0;
    m_title.clear();
    m_yCalibration = cQLSPECalibration{};
    m_xCalibration = cQLSPECalibration{};
    m_header = cFITSHeaderBlock{};
}

void cQLSPEFileReader::CopyTo(const uint64_t& start, const uint64_t& count, double* out) const
{
    // Throws out_of_range when no file is open.
    if (!m_frame)
        throw std::out_of_range(spectrum_text::kOutOfFrame);
    m_frame->CopyTo(start, count, out);
}

void cQLSPEFileReader::GetXCalibrationLabel(const uint64_t& index, char* out) const
{
    writeLabel(m_xCalibration.Value(double(index)), m_xCalibration.unit, out);
}

void cQLSPEFileReader::GetYCalibrationLabel(const double& value, char* out) const
{
    writeLabel(m_yCalibration.Value(value), m_yCalibration.unit, out);
}

// ---- writer

bool cQLSPEFileWriter::Open(const char* path, uint64_t samplesPerFrame)
{
    Discard();
    // The upper limit keeps the count within the int64 that HeaderBlock formats.
    if (!path || samplesPerFrame == 0 || samplesPerFrame > uint64_t(INT64_MAX))
        return false;
    std::string folder(ql::parentFolder(path));
    // A bare file name is staged in the current folder.
    if (folder.empty())
        folder = ".";
    auto tx = std::make_unique<ql::FolderTransaction>();
    if (FAILED(ql::checkFinalPath(path)) || FAILED(tx->begin(folder)))
        return false;
    // The file owns its name: whatever stands there at the commit is replaced.
    tx->setReplaceAnything(true);
    const std::string name(ql::fileNamePart(path));
    if (FAILED(m_file.open(tx->stagedPath(name), ql::File::readWrite | ql::File::exclusive)))
        return false;
    m_tx = std::move(tx);
    m_path = path;
    m_samplesPerFrame = samplesPerFrame;
    m_samplesWritten = 0;
    m_failed = false;
    // A provisional header with NAXIS2 0 takes the first block. If this write fails, m_failed is
    // set, so Open still returns true but Close fails.
    const std::string header = HeaderBlock();
    WriteAll(header.data(), header.size(), 0);
    return true;
}

bool cQLSPEFileWriter::WriteAll(const void* data, size_t bytes, uint64_t offset)
{
    // Failure is sticky: after one failed write no more writes are tried, and every later call
    // returns false.
    if (!m_failed && FAILED(m_file.writeAt(data, bytes, offset)))
        m_failed = true;
    return !m_failed;
}

void cQLSPEFileWriter::AppendSamples(const double* samples, uint64_t count)
{
    if (!m_tx || !samples || m_failed)
        return;
    // Samples follow the one-block header, so sample k lies at 2880 + 8k. The count grows only
    // after a successful write.
    const uint64_t offset = kFITSBlockBytes + m_samplesWritten * sizeof(double);
    if (WriteAll(samples, size_t(count * sizeof(double)), offset))
        m_samplesWritten += count;
}

bool cQLSPEFileWriter::SetTitle(const char* title)
{
    // A null or empty title clears the value, so no TITLE card is written.
    std::string value = title && *title ? titleValue(title) : std::string();
    if (!valueFits(value))
        return false;
    m_title = std::move(value);
    return true;
}

namespace {

bool setCalibration(const char* calibration, const char* unit, std::string& calibOut, std::string& unitOut)
{
    // The calibration is right-justified like a number, not quoted. A null or empty calibration,
    // or a null unit, gives no card, but an empty unit still gives a blank quoted unit card. Both
    // values are checked before either is stored.
    std::string calib = calibration && *calibration ? padLeft(ql::utf8ToCp932(calibration), kValueColumnBytes) : "";
    std::string unitText = unit ? unitValue(unit) : "";
    if (!valueFits(calib) || !valueFits(unitText))
        return false;
    calibOut = std::move(calib);
    unitOut = std::move(unitText);
    return true;
}

} // namespace

bool cQLSPEFileWriter::SetYCalibration(const char* calibration, const char* unit)
{
    return setCalibration(calibration, unit, m_yCalibration, m_yUnit);
}

bool cQLSPEFileWriter::SetXCalibration(const char* calibration, const char* unit)
{
    return setCalibration(calibration, unit, m_xCalibration, m_xUnit);
}

std::string cQLSPEFileWriter::HeaderBlock() const
{
    std::string block;
    const auto add = [&](const std::optional<std::string>& card) {
        if (card)
            block += *card;
    };
    const auto number = [](uint64_t value) { return padLeft(ql::formatInt(int64_t(value)), kValueColumnBytes); };
    add(makeCard("SIMPLE", padLeft("T", kValueColumnBytes), "file does conform to FITS standard"));
    add(makeCard("BITPIX", padLeft("-64", kValueColumnBytes), "number of bits per data pixel"));
    add(makeCard("NAXIS", padLeft("2", kValueColumnBytes), "number of data axes"));
    add(makeCard("NAXIS1", number(m_samplesPerFrame), "length of data axis 1"));
    // Only whole frames count: 2500 samples at 1024 per frame give NAXIS2 2, and the remaining
    // samples stay in the file past the declared data.
    add(makeCard("NAXIS2", number(m_samplesPerFrame ? m_samplesWritten / m_samplesPerFrame : 0),
                 "length of data axis 2"));
    if (!m_title.empty())
        add(makeCard("TITLE", m_title, "Title label"));
    if (!m_yCalibration.empty())
        add(makeCard("YCALIB", m_yCalibration, "Y axlis calibration"));
    if (!m_yUnit.empty())
        add(makeCard("YUNIT", m_yUnit, "Y axlis unit"));
    if (!m_xCalibration.empty())
        add(makeCard("XCALIB", m_xCalibration, "X axlis calibration"));
    if (!m_xUnit.empty())
        add(makeCard("XUNIT", m_xUnit, "X axlis unit"));
    // There are at most eleven cards including END, 880 bytes, so one 2880-byte block always holds
    // the header, as AppendSamples assumes.
    block += padRight("END", kFITSCardBytes);
    block = padRight(std::move(block), kFITSBlockBytes);
    for (char& c : block) {
        // Bytes 0 and 0xFE anywhere in the block, card text included, are written as spaces.
        if (c == '\0' || c == '\xFE')
            c = ' ';
    }
    return block;
}

bool cQLSPEFileWriter::Close()
{
    if (!m_tx)
        return false;
    const std::string header = HeaderBlock();
    // The header is written again with the final NAXIS2. Sync and close must both succeed before
    // the commit is tried.
    const bool written = WriteAll(header.data(), header.size(), 0) && SUCCEEDED(m_file.sync()) &&
                         SUCCEEDED(m_file.close());
    // Closes the file even when a step above ended the chain early.
    m_file.close();
    // The target is replaced only when everything was written; otherwise resetting m_tx drops the
    // staged file.
    const bool named = written && SUCCEEDED(m_tx->commit());
    m_tx.reset();
    m_path.clear();
    m_title.clear();
    m_yCalibration.clear();
    m_xCalibration.clear();
    m_yUnit.clear();
    m_xUnit.clear();
    m_samplesPerFrame = 0;
    m_samplesWritten = 0;
    return named;
}

void cQLSPEFileWriter::Discard()
{
    m_file.close();
    m_tx.reset(); // rolls back: the staging folder goes, the target stays
    m_path.clear();
}

// ---- crop

bool CropQLSPEFile(const char* path, uint64_t first, uint64_t last)
{
    cQLSPEFileReader reader;
    try {
        // A length_error from a bad size is caught here, so Crop returns false instead of
        // throwing.
        if (!path || !reader.Open(path))
            return false;
    } catch (const std::length_error&) {
        return false;
    }
    // The range is checked against the declared frame count; frames the file does not hold make
    // the copy below fail.
    if (first > last || last >= reader.GetFrameCount())
        return false;
    // 0..0 leaves the file as it is, without rewriting it.
    if (first == 0 && last == 0)
        return true;
    const uint64_t samplesPerFrame = reader.GetSamplesPerFrame();
    cQLSPEFileWriter writer;
    if (!writer.Open(path, samplesPerFrame))
        return false;
    // The cards go over as they stand: the values are already in the writer's layout.
    const cFITSHeaderBlock& header = reader.Header();
    writer.SetTitle(reader.GetTitle());
    const auto copyCalibration = [&](const char* calibKey, const char* unitKey, const cQLSPECalibration& parsed,
                                     bool (cQLSPEFileWriter::*set)(const char*, const char*)) {
        const auto calib = HeaderValue(header, calibKey);
        if (calib && HeaderValue(header, unitKey))
            return (writer.*set)(ql::decodeLegacyText(*calib).c_str(), parsed.unit.c_str());
        return true;
    };
    if (!copyCalibration("YCALIB", "YUNIT", reader.YCalibration(), &cQLSPEFileWriter::SetYCalibration) ||
        !copyCalibration("XCALIB", "XUNIT", reader.XCalibration(), &cQLSPEFileWriter::SetXCalibration))
        return false;
    try {
        std::vector<double> chunk(1024);
        // Frames 2..3 at 1000 samples per frame give samples 2000..3999, copied in chunks of 1024
        // and 976.
        const uint64_t end = (last + 1) * samplesPerFrame;
        for (uint64_t at = first * samplesPerFrame; at < end;) {
            const uint64_t n = std::min<uint64_t>(end - at, chunk.size());
            reader.CopyTo(at, n, chunk.data());
            writer.AppendSamples(chunk.data(), n);
            at += n;
        }
    } catch (const std::exception&) {
        return false; // the writer's destructor drops its temp file
    }
    // The reader releases the original before the commit replaces it.
    reader.Close();
    return writer.Close();
}
