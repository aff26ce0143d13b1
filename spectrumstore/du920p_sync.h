#pragma once
// The DU920P sync-file creator: the spectrometer writes spectra into a FITS file while
// "DU920P_SYNC" samples the video frame line and the exposure line. The creator assigns each
// spectrum to the video frame during which it was recorded and writes one averaged spectrum per
// video frame into "DU920P.QLSPE" beside the FITS file, trimmed to the sync header's frame range.
// A FITS or sync file that is itself that file fails the job: the index never replaces its source.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/events.h"
#include "common/threadfield.h"
#include "platform/kernel/exitcancel.h"
#include "spectrumstore/data_frames.h"
#include "spectrumstore/fits_header.h"

// Answers whether one masked line level counts as an event.
class cQLBinVideoSyncCounter {
public:
    virtual ~cQLBinVideoSyncCounter() = default;
    virtual bool Count(uint16_t level) = 0;
};

// Counts changes of level; the first level only becomes the previous one.
class cQLBinVideoSyncEdgeCounter : public cQLBinVideoSyncCounter {
public:
    bool Count(uint16_t level) override
    {
        const bool changed = !m_first && level != m_previous;
        m_first = false;
        m_previous = level;
        return changed;
    }

private:
    uint16_t m_previous = 0;
    bool m_first = true;
};

struct cDU920PSyncData {
    int64_t firstFrame = 0; // both 0: keep everything
    int64_t lastFrame = 0;
    std::vector<uint32_t> records; // video frame of each spectrum, never decreasing
};

constexpr uint16_t kSyncFrameLine = 4;
constexpr uint16_t kSyncExposureLine = 1;
constexpr size_t kSyncHeaderBytes = 16;

// Reads the sync file's crop range and spectrum records; every numberOfAccumulations-th change of
// the exposure line (starting with the first) records a spectrum. False only when the file
// cannot be opened or read.
bool ReadDU920PSyncFile(const std::string& path, int64_t numberOfAccumulations, cDU920PSyncData& out);

// Which spectra a video frame shows: count consecutive spectra from first (count 0: none).
struct cSpectrumSpan {
    uint64_t first = 0;
    uint64_t count = 0;
};
cSpectrumSpan SpectraOfVideoFrame(const std::vector<uint32_t>& records, uint32_t videoFrame);

// The unit of an XUNIT index; empty outside the table.
const char* DU920PUnitText(int64_t index);

class cDU920PSpectrumSource {
public:
    cDU920PSpectrumSource() = default;
    ~cDU920PSpectrumSource();
    cDU920PSpectrumSource(const cDU920PSpectrumSource&) = delete;
    cDU920PSpectrumSource& operator=(const cDU920PSpectrumSource&) = delete;

    // Never throws: false for a file that is not a DU920P FITS file, sizes that do not fit the
    // file, an unsupported NAXIS or BITPIX, or a sync file that cannot be read.
    bool Open(const std::string& fitsPath, const std::string& syncPath);

    // The header card's value (throws std::invalid_argument for a null argument).
    bool GetHeaderProperty(const char* name, char* value) const;
    const cFITSHeaderBlock& Header() const { return m_header; }
    uint32_t SamplesPerSpectrum() const { return m_samples; }
    uint32_t AccumulationsPerSpectrum() const { return m_accumulations; }
    uint32_t SpectrumCount() const { return m_spectra; }
    const cDU920PSyncData& Sync() const { return m_sync; }
    const iDataFrame<double>& Spectra() const { return *m_final; }

    // The output frame of a video frame into out (L doubles): the mean of its spectra, the last
    // spectrum before it, or NaN (bit pattern 0xFFF8000000000000) when it has none. Frame
    // stages may throw on read errors.
    void BuildFrame(uint32_t videoFrame, double* out);

private:
    std::unique_ptr<cFITSSpectrumChain> m_chain;
    cFITSHeaderBlock m_header;
    uint32_t m_samples = 0;
    uint32_t m_accumulations = 0;
    uint32_t m_spectra = 0;
    const iDataFrame<double>* m_final = nullptr;
    cDU920PSyncData m_sync;
    std::vector<double> m_buffer;
};

class cDU920PSyncFileCreator {
public:
    enum Status : int32_t { created = 0, initialised = 1, running = 2, finished = 3, aborted = 4, failed = 5 };

    cDU920PSyncFileCreator();
    ~cDU920PSyncFileCreator();
    cDU920PSyncFileCreator(const cDU920PSyncFileCreator&) = delete;
    cDU920PSyncFileCreator& operator=(const cDU920PSyncFileCreator&) = delete;

    // Throws std::invalid_argument for a null path or one of 260 bytes or more, and the sequence
    // error (std::exception) unless the status is 0.
    void Initialize(const char* fitsPath);
    // Starts the job once, when the status is 1. A program that leaves while it runs aborts it
    // first (at exit).
    void Start();
    // Asks the job to stop at the next frame and waits until the worker is idle.
    void Abort();
    int32_t GetStatus() const { return m_status.load(); }
    int32_t GetProgress() const { return m_progress.load(); }

    // Pulsed after each change of status / progress; the idle event is set while no job runs.
    ql::Event* const* StatusEventHandle() const { return &m_statusHandle; }
    ql::Event* const* ProgressEventHandle() const { return &m_progressHandle; }
    ql::Event* const* IdleEventHandle() const { return &m_field.IdleHandle; }

    const std::string& OutputPath() const { return m_outputPath; }

private:
    void Job(const cSignalHandle& abort);
    int32_t RunJob(const cSignalHandle& abort);
    void SetStatus(int32_t status);
    void SetProgress(int32_t progress);

    cMessageQueueThreadField m_field;
    std::atomic<int32_t> m_progress{0};
    std::atomic<int32_t> m_status{created};
    std::string m_outputPath;
    std::string m_fitsPath;
    std::string m_folder;
    cPulseEvent m_statusEvent;
    cPulseEvent m_progressEvent;
    ql::Event* m_statusHandle = nullptr;
    ql::Event* m_progressHandle = nullptr;
    ql::ExitCancel m_atExit; // last: disarmed before anything its cancel uses goes
};
