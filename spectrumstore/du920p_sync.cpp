/*
 * Turns a DU920P FITS spectrum file and its sync recording into one spectrum per video frame,
 * written as a QLSPE file beside the FITS file. ReadDU920PSyncFile decodes the sync samples into a
 * non-decreasing list with the video frame of each spectrum. SpectraOfVideoFrame binary-searches
 * that list. cDU920PSpectrumSource::Open loads the header, spectrum chain and sync data, and
 * BuildFrame then averages the spectra of one frame. cDU920PSyncFileCreator must see Initialize
 * before Start; its worker runs Job and RunJob and publishes status and progress through atomics
 * and pulse events.
 */
#include "spectrumstore/du920p_sync.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "platform/kernel/files.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/write_target.h"
#include "platform/text/encoding.h"
#include "spectrumstore/qlspe_file.h"

namespace {

constexpr size_t kMaxPathBytes = 260;
constexpr const char* kSequenceError = "シーケンスに誤りがあります。";
constexpr const char* kNullFitsPath = "fits_filename が NULL です。";
constexpr const char* kLongFitsPath = "fits_filename が長すぎます。";
constexpr const char* kNullProperty = "property_name または property_value が NULL です。";
constexpr const char* kTitle = "DU920P分光スペクトル";
constexpr const char* kUnitTable[] = {"nm", "μm", "cm^(-1)", "ev"};

// A quiet NaN with the sign bit set. It fills frames that no spectrum covers and is the initial
// value of RunJob's frame buffer.
const double kNoData = std::bit_cast<double>(uint64_t(0xFFF8000000000000ull));

} // namespace

const char* DU920PUnitText(int64_t index)
{
    // Negative or too large indexes give an empty unit; for example, 4 gives "".
    return index >= 0 && index < int64_t(std::size(kUnitTable)) ? kUnitTable[index] : "";
}

bool ReadDU920PSyncFile(const std::string& path, int64_t numberOfAccumulations, cDU920PSyncData& out)
{
    // Reset first so that an early return never leaves records from an earlier call in out.
    out = cDU920PSyncData{};
    ql::File file;
    if (FAILED(file.open(path)))
        return false;
    file.advise(ql::File::Advice::sequential);
    uint8_t header[kSyncHeaderBytes];
    size_t got = 0;
    if (FAILED(file.readSomeAt(header, sizeof header, 0, got)))
        return false;
    // A file shorter than the header is a success with no records, which RunJob later rejects.
    if (got < sizeof header)
        return true; // no samples: nothing is recorded
    // The crop range is copied in host byte order, while the samples below are assembled
    // little-endian.
    std::memcpy(&out.firstFrame, header, 8);
    std::memcpy(&out.lastFrame, header + 8, 8);

    cQLBinVideoSyncEdgeCounter frames;
    uint32_t videoCount = 0;
    uint16_t exposure = 0;
    // Starting at 1 makes the first exposure change record a spectrum. With 3 accumulations,
    // changes 1, 4, 7 and so on record one.
    int64_t countdown = 1;
    std::vector<uint8_t> chunk(1 << 16);
    for (uint64_t offset = kSyncHeaderBytes;;) {
        if (FAILED(file.readSomeAt(chunk.data(), chunk.size(), offset, got)))
            return false;
        const size_t samples = got / 2;
        for (size_t i = 0; i < samples; ++i) {
            const uint16_t sample = uint16_t(chunk[2 * i] | chunk[2 * i + 1] << 8);
            // The edge counter ignores the first sample, and videoCount saturates rather than
            // wrapping.
            if (frames.Count(sample & kSyncFrameLine) && videoCount < std::numeric_limits<uint32_t>::max())
                ++videoCount;
            const uint16_t level = sample & kSyncExposureLine;
            // countdown only falls on a change of level. Because videoCount never decreases,
            // records stay sorted, as SpectraOfVideoFrame needs.
            if (level != exposure && --countdown == 0) {
                out.records.push_back(videoCount);
                countdown = numberOfAccumulations;
            }
            exposure = level;
        }
        offset += samples * 2;
        // A read shorter than the chunk marks the end of the file.
        if (got < chunk.size())
            return true; // an odd last byte is ignored
    }
}

cSpectrumSpan SpectraOfVideoFrame(const std::vector<uint32_t>& records, uint32_t videoFrame)
{
    // For records {2,2,5}: frame 2 gives {0,2}, frame 4 gives {1,1} (the last spectrum before),
    // frame 7 gives {2,1}, and frame 1 gives {0,0}.
    const auto it = std::lower_bound(records.begin(), records.end(), videoFrame);
    if (it != records.end() && *it == videoFrame) {
        const auto end = std::upper_bound(it, records.end(), videoFrame);
        return {uint64_t(it - records.begin()), uint64_t(end - it)};
    }
    if (it != records.begin())
        return {uint64_t(it - records.begin()) - 1, 1};
    return {0, 0};
}

// ---- spectrum source

cDU920PSpectrumSource::~cDU920PSpectrumSource() = default;

bool cDU920PSpectrumSource::Open(const std::string& fitsPath, const std::string& syncPath)
{
    try {
        // Header parsing and chain construction may throw; the catch below turns that into false.
        if (!ReadFITSHeader(m_header, fitsPath))
            return false;
        const auto head = HeaderValue(m_header, "HEAD");
        if (!head || head->find("DU920P") == std::string::npos)
            return false;
        const int32_t axes = GetNAXIS(m_header);
        if (axes != 2 && axes != 3)
            return false;
        const int32_t l = GetNAXISn(m_header, 1);
        // With NAXIS 2 each spectrum has one accumulation; the spectrum count is always the last
        // axis.
        const int32_t m = axes == 3 ? GetNAXISn(m_header, 2) : 1;
        const int32_t n = GetNAXISn(m_header, axes);
        if (l <= 0 || m <= 0 || n <= 0)
            return false;
        m_samples = uint32_t(l);
        m_accumulations = uint32_t(m);
        m_spectra = uint32_t(n);
        m_chain = std::make_unique<cFITSSpectrumChain>(m_header, m_samples, m_accumulations);
        // m_final points into m_chain, so it is only taken once the sizes are known to match.
        if (m_chain->ElementCount() != uint64_t(m_samples) * m_accumulations * m_spectra)
            return false;
        m_final = &m_chain->Spectra();
        // Without NUMACC every exposure change records a spectrum.
        if (!ReadDU920PSyncFile(syncPath, HeaderInt(m_header, "NUMACC").value_or(1), m_sync))
            return false;
        // m_buffer is the scratch spectrum that BuildFrame uses when averaging.
        m_buffer.assign(m_samples, 0.0);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool cDU920PSpectrumSource::GetHeaderProperty(const char* name, char* value) const
{
    // This throws even though Open itself never throws.
    if (!name || !value)
        throw std::invalid_argument(kNullProperty);
    return GetHeaderValue(name, m_header, value);
}

void cDU920PSpectrumSource::BuildFrame(uint32_t videoFrame, double* out)
{
    const cSpectrumSpan span = SpectraOfVideoFrame(m_sync.records, videoFrame);
    // A span beyond the FITS spectra leaves out untouched.
    if (span.first >= m_spectra)
        return;
    if (span.count == 0) {
        std::fill_n(out, m_samples, kNoData);
        return;
    }
    // The count is clamped to the spectra that exist: span {8,3} with 10 spectra averages 2.
    const uint64_t count = std::min<uint64_t>(span.count, m_spectra - span.first);
    if (count == 1) {
        m_final->CopyTo(span.first * m_samples, m_samples, out);
        return;
    }
    // The result is a sum scaled by 1/count; spectra 3 and 5 give 4.
    std::fill_n(out, m_samples, 0.0);
    for (uint64_t s = span.first; s < span.first + count; ++s) {
        m_final->CopyTo(s * m_samples, m_samples, m_buffer.data());
        for (uint32_t i = 0; i < m_samples; ++i)
            out[i] += m_buffer[i];
    }
    const double scale = 1.0 / double(count);
    for (uint32_t i = 0; i < m_samples; ++i)
        out[i] *= scale;
}

// ---- creator

cDU920PSyncFileCreator::cDU920PSyncFileCreator()
{
    // The handles are cached so that the Handle accessors can return stable addresses of them.
    m_statusHandle = m_statusEvent.Handle();
    m_progressHandle = m_progressEvent.Handle();
    // Job runs on m_field's worker thread, started by Start.
    m_field.AttachThreadProc(this, &cDU920PSyncFileCreator::Job);
}

cDU920PSyncFileCreator::~cDU920PSyncFileCreator()
{
    Abort();
}

void cDU920PSyncFileCreator::Initialize(const char* fitsPath)
{
    if (!fitsPath)
        throw std::invalid_argument(kNullFitsPath);
    // Only a fresh creator accepts a path; a second Initialize throws the sequence error.
    if (m_status.load() != created)
        throw cSpectrumException(kSequenceError);
    if (std::strlen(fitsPath) >= kMaxPathBytes)
        throw std::invalid_argument(kLongFitsPath);
    m_fitsPath = fitsPath;
    m_folder = std::string(ql::parentFolder(fitsPath));
    m_outputPath = ql::joinPath(m_folder, "DU920P.QLSPE");
    SetStatus(initialised);
}

void cDU920PSyncFileCreator::Start()
{
    if (m_status.load() != initialised)
        return;
    // The at-exit cancel is armed before the worker starts.
    m_atExit.arm([this] { Abort(); });
    // The job sets "running" itself, but Start must not run twice before it does.
    m_status.store(running);
    m_field.Start();
}

void cDU920PSyncFileCreator::Abort()
{
    // The destructor relies on this wait: no job touches members once it returns.
    m_field.Abort();
    m_field.WaitIdle(INFINITE);
}

void cDU920PSyncFileCreator::SetStatus(int32_t status)
{
    m_status.store(status);
    // The status is stored before the pulse, so a waiter that wakes reads the new value.
    m_statusEvent.Pulse();
}

void cDU920PSyncFileCreator::SetProgress(int32_t progress)
{
    m_progress.store(progress);
    m_progressEvent.Pulse();
}

void cDU920PSyncFileCreator::Job(const cSignalHandle& abort)
{
    SetStatus(running);
    // Any exception from RunJob ends as failed.
    int32_t result = failed;
    try {
        result = RunJob(abort);
    } catch (...) {
        // A FITS read failure mid-job; the writer has dropped its temp file.
        result = failed;
    }
    // Only success reaches 100; an aborted job keeps its last progress.
    if (result == finished)
        SetProgress(100);
    SetStatus(result);
}

int32_t cDU920PSyncFileCreator::RunJob(const cSignalHandle& abort)
{
    // A path without a folder is searched in the current directory.
    const auto syncPath = ql::findFileIgnoringCase(m_folder.empty() ? "." : m_folder, "DU920P_SYNC");
    if (!syncPath)
        return failed;
    // The index replaces its name's entry: never that of either file it is made from, whatever
    // spelling reaches them (another name of one, a hard link, is only replaced). Cannot tell: it
    // does, and the job fails.
    const std::string sources[] = {m_fitsPath, *syncPath};
    ql::WriteTarget index;
    if (FAILED(ql::writeTargetOf(m_outputPath, ql::Writer::replacesEntry, index)) ||
        (index.exists && ql::writeReaches(index, sources)))
        return failed;
    cDU920PSpectrumSource source;
    if (!source.Open(m_fitsPath, *syncPath))
        return failed;
    const auto& records = source.Sync().records;
    const uint32_t spectra = source.SpectrumCount();
    // No records or no spectra give nothing to index.
    if (records.empty() || spectra == 0)
        return failed;
    // Frames end at the record of the last existing spectrum: records {0,0,3,7} with 3 spectra
    // give records[2]=3, so 4 frames.
    const uint64_t frames = uint64_t(records[std::min<size_t>(records.size(), spectra) - 1]) + 1;

    // The sync header's range (set when the movie was trimmed); 0/0 keeps every frame.
    int64_t first = source.Sync().firstFrame;
    int64_t last = source.Sync().lastFrame;
    if (first == 0 && last == 0)
        last = int64_t(frames - 1);
    // first must lie inside the frames, while last is clamped: with 4 frames, 1..9 becomes 1..3,
    // so 3 frames are kept.
    if (first < 0 || last < 0 || first > last || uint64_t(first) >= frames)
        return failed;
    last = std::min<int64_t>(last, int64_t(frames - 1));

    cQLSPEFileWriter writer;
    if (!writer.Open(m_outputPath.c_str(), source.SamplesPerSpectrum()))
        return failed;
    writer.SetTitle(kTitle);
    // The unit is written even without a calibration text.
    const auto calibration = HeaderValue(source.Header(), "CALIB");
    std::string unit;
    const auto type = HeaderValue(source.Header(), "XTYPE");
    const auto unitIndex = HeaderInt(source.Header(), "XUNIT");
    // A unit is set only when XTYPE mentions "Wavelength" and XUNIT is an integer.
    if (type && type->find("Wavelength") != std::string::npos && unitIndex)
        unit = DU920PUnitText(*unitIndex);
    // A calibration too long for its card is left out rather than failing the file.
    writer.SetXCalibration(calibration ? ql::decodeLegacyText(*calibration).c_str() : "", unit.c_str());

    // When BuildFrame leaves a frame untouched, the previous frame's values, or NaN at first, are
    // written again.
    std::vector<double> frame(source.SamplesPerSpectrum(), kNoData);
    const uint64_t kept = uint64_t(last - first) + 1;
    for (uint64_t v = uint64_t(first); v <= uint64_t(last); ++v) {
        source.BuildFrame(uint32_t(v), frame.data());
        writer.AppendSamples(frame.data(), frame.size());
        // Abort is polled after each appended frame; on abort the partial output is discarded.
        if (abort.Wait(0) == WAIT_OBJECT_0) {
            writer.Discard();
            return aborted;
        }
        // With first 0 and 4 frames kept, progress after frame 3 is 75; Job sets 100.
        SetProgress(int32_t((v - uint64_t(first)) * 100 / kept));
    }
    // Only a successful Close counts as finished.
    return writer.Close() ? finished : failed;
}
