#pragma once
// QLSPE spectrum files: a FITS-style header block of 80-byte cards, then frames of doubles in the
// machine's (little-endian) order. Card texts are CP932 bytes in the file and UTF-8 here.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/kernel/files.h"
#include "platform/kernel/transaction.h"
#include "spectrumstore/data_frames.h"
#include "spectrumstore/fits_header.h"

constexpr size_t kQLSPEMaxCalibrationTerms = 10;
constexpr size_t kQLSPELabelBytes = 64;

// c0 + c1 x + ... + c(n-1) x^(n-1), with the unit of its values.
struct cQLSPECalibration {
    double coefficients[kQLSPEMaxCalibrationTerms] = {};
    size_t count = 0;
    std::string unit;

    double Value(double x) const;
    // The identity, for files without calibration cards: labels are then indices or values.
    static cQLSPECalibration Identity();
    // The card grammar: quotes count as spaces, numbers separated by ",", text that is no number
    // counts as 0, at most ten numbers.
    static cQLSPECalibration Parse(std::string_view text, std::string unit);
};

class cQLSPEFileReader {
public:
    cQLSPEFileReader() = default;
    ~cQLSPEFileReader() { Close(); }
    cQLSPEFileReader(const cQLSPEFileReader&) = delete;
    cQLSPEFileReader& operator=(const cQLSPEFileReader&) = delete;

    // False for a missing or damaged file, NAXIS other than 2, no samples per frame, or no whole
    // first frame (none declared, or the file ends inside it). A negative size, or sizes whose
    // samples reach past the largest file, throw std::length_error. Later frames that the header
    // declares but the file does not hold are kept: only reading them fails. The file open before
    // stays open unless the new one opens.
    bool Open(const char* path);
    // The view range keeps its values.
    void Close();

    uint64_t GetSamplesPerFrame() const { return m_samplesPerFrame; }
    uint64_t GetFrameCount() const { return m_frameCount; }
    uint64_t GetLength() const { return m_frame ? m_frame->GetLength() : 0; }
    // Samples by index over the whole file; the data frame's exceptions pass through.
    void CopyTo(const uint64_t& start, const uint64_t& count, double* out) const;

    const std::string& GetPath() const { return m_path; }
    const char* GetTitle() const { return m_title.c_str(); }
    // "%0.0f" and the unit, cut at a character boundary to fit kQLSPELabelBytes with its NUL.
    void GetXCalibrationLabel(const uint64_t& index, char* out) const;
    void GetYCalibrationLabel(const double& value, char* out) const;
    double GetYViewMinimum() const { return m_viewMinimum; }
    double GetYViewMaximum() const { return m_viewMaximum; }

    const cQLSPECalibration& XCalibration() const { return m_xCalibration; }
    const cQLSPECalibration& YCalibration() const { return m_yCalibration; }
    const cFITSHeaderBlock& Header() const { return m_header; }

private:
    std::string m_path;
    uint64_t m_samplesPerFrame = 0;
    uint64_t m_frameCount = 0;
    std::unique_ptr<ql::File> m_file;
    std::unique_ptr<cUniversalFileDataFrame<double>> m_frame;
    double m_viewMinimum = 0;
    double m_viewMaximum = 0;
    std::string m_title;
    cQLSPECalibration m_yCalibration;
    cQLSPECalibration m_xCalibration;
    cFITSHeaderBlock m_header;
};

// Writes a new QLSPE file into a hidden temp file in the target's folder; Close() renames it over
// the target only when every write and the final header succeeded, so a failed or abandoned
// write leaves an older file as it was and no temp file.
class cQLSPEFileWriter {
public:
    cQLSPEFileWriter() = default;
    ~cQLSPEFileWriter() { Discard(); }
    cQLSPEFileWriter(const cQLSPEFileWriter&) = delete;
    cQLSPEFileWriter& operator=(const cQLSPEFileWriter&) = delete;

    // False when samplesPerFrame is 0 or the new file cannot be staged. A file open before is
    // discarded. The file is written as one folder transaction: until Close() the folder is as
    // it was, and a killed writer leaves nothing that the next transaction there does not clear.
    bool Open(const char* path, uint64_t samplesPerFrame);
    // Adds the samples at the end; a failed write makes Close() fail.
    void AppendSamples(const double* samples, uint64_t count);
    // Texts are UTF-8. False (nothing changed) when a card would not fit 80 bytes.
    bool SetTitle(const char* title);
    bool SetYCalibration(const char* calibration, const char* unit);
    bool SetXCalibration(const char* calibration, const char* unit);
    // Writes the final header and names the file; false (target untouched) on any failure.
    bool Close();
    // Drops what was written; the target stays as it was.
    void Discard();

    uint64_t SamplesWritten() const { return m_samplesWritten; }
    // The header block as Close() writes it.
    std::string HeaderBlock() const;

private:
    bool WriteAll(const void* data, size_t bytes, uint64_t offset);

    std::unique_ptr<ql::FolderTransaction> m_tx;
    ql::File m_file; // the staged file, open while m_tx is
    std::string m_path;
    bool m_failed = false;
    uint64_t m_samplesPerFrame = 0;
    uint64_t m_samplesWritten = 0;
    std::string m_title;      // CP932 value text, quotes and padding included
    std::string m_yCalibration;
    std::string m_xCalibration;
    std::string m_yUnit;
    std::string m_xUnit;
};

// Keeps frames first..last (inclusive) of the file; 0..0 keeps everything. False, with the file
// unchanged, when the range is not inside the file or the new file cannot be written.
bool CropQLSPEFile(const char* path, uint64_t first, uint64_t last);
