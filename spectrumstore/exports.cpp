// The exported classes and the flat functions over the reader and the creator. Library load does
// nothing: there is no timer period to set, and every clock here is monotonic.
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/base/exportguard.h"
#include "platform/base/handletable.h"
#include "platform/base/neverdestroyed.h"
#include "platform/kernel/files.h"
#include "platform/kernel/ini.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/write_target.h"
#include "platform/text/encoding.h"
#include "platform/text/numbers.h"
#include "spectrumstore/du920p_sync.h"
#include "spectrumstore/qlspe_file.h"
#include "spectrumstore/spectrumstore.h"

// ---- exported classes

cI_QLSPEFileReader::cI_QLSPEFileReader() : m_reader(new cQLSPEFileReader) {}
cI_QLSPEFileReader::~cI_QLSPEFileReader() { delete m_reader; }
bool cI_QLSPEFileReader::Open(const char* path) { return m_reader->Open(path); }
void cI_QLSPEFileReader::Close() { m_reader->Close(); }
uint64_t cI_QLSPEFileReader::GetSamplesPerFrame() const { return m_reader->GetSamplesPerFrame(); }
uint64_t cI_QLSPEFileReader::GetFrameCount() const { return m_reader->GetFrameCount(); }
uint64_t cI_QLSPEFileReader::GetLength() const { return m_reader->GetLength(); }
void cI_QLSPEFileReader::CopyTo(const uint64_t& start, const uint64_t& count, double* out) const
{
    m_reader->CopyTo(start, count, out);
}
void cI_QLSPEFileReader::GetXCalibrationLabel(const uint64_t& index, char* out) const
{
    m_reader->GetXCalibrationLabel(index, out);
}
void cI_QLSPEFileReader::GetYCalibrationLabel(const double& value, char* out) const
{
    m_reader->GetYCalibrationLabel(value, out);
}
const char* cI_QLSPEFileReader::GetTitle() const { return m_reader->GetTitle(); }
double cI_QLSPEFileReader::GetYViewMinimum() const { return m_reader->GetYViewMinimum(); }
double cI_QLSPEFileReader::GetYViewMaximum() const { return m_reader->GetYViewMaximum(); }

cI_DU920PSyncFileCreator::cI_DU920PSyncFileCreator()
    : m_creator(new cDU920PSyncFileCreator), StatusEvent(m_creator->StatusEventHandle()),
      ProgressEvent(m_creator->ProgressEventHandle()), IdleEvent(m_creator->IdleEventHandle())
{
}
cI_DU920PSyncFileCreator::~cI_DU920PSyncFileCreator() { delete m_creator; }
void cI_DU920PSyncFileCreator::Initialize(const char* fitsPath) { m_creator->Initialize(fitsPath); }
void cI_DU920PSyncFileCreator::Start() { m_creator->Start(); }
void cI_DU920PSyncFileCreator::Abort() { m_creator->Abort(); }
cI_DU920PSyncFileCreator::Status cI_DU920PSyncFileCreator::GetStatus()
{
    return Status(m_creator->GetStatus());
}
int cI_DU920PSyncFileCreator::GetProgress() const { return m_creator->GetProgress(); }

// ---- flat functions

namespace {

constexpr size_t kPathBytes = 260;
constexpr size_t kTextBytes = 80;
constexpr size_t kRangeTextBytes = 1023;

// Family tags keep reader and creator ids apart.
ql::HandleTable<cQLSPEFileReader>& readers()
{
    static ql::NeverDestroyed<ql::HandleTable<cQLSPEFileReader>> table(0x51);
    return *table;
}

ql::HandleTable<cDU920PSyncFileCreator>& creators()
{
    static ql::NeverDestroyed<ql::HandleTable<cDU920PSyncFileCreator>> table(0x52);
    return *table;
}

// Copies what fits at a character boundary; nothing (not even the NUL) when memory is short, so
// no exception leaves a flat function.
void copyText(const std::string& text, char* out, size_t bytes) noexcept
{
    try {
        const std::string cut = ql::truncateUtf8ToBytes(text, bytes - 1);
        std::memcpy(out, cut.c_str(), cut.size() + 1);
    } catch (...) {
    }
}

// The side file that remembers the graph range: "<path>.OPT", found ignoring case.
std::string rangeFilePath(const std::string& path)
{
    const std::string folder(ql::parentFolder(path));
    const std::string name = std::string(ql::fileNamePart(path)) + ".OPT";
    if (auto found = ql::findFileIgnoringCase(folder.empty() ? "." : folder, name))
        return *found;
    return path + ".OPT";
}

double rangeValue(const std::string& file, const char* key)
{
    std::string text = ql::readIniString(file, "GRAPH", key, "");
    if (text.size() > kRangeTextBytes)
        text = ql::truncateUtf8ToBytes(text, kRangeTextBytes);
    return ql::parseDouble(text).value;
}

struct Ticks {
    double first = 0;
    double step = 0;
    int32_t count = 0;
};

// Round ticks over [c, d] with at most capacity of them; none for an axis that is not positive
// and increasing.
Ticks goodPlaces(double c, double d, int32_t capacity)
{
    if (capacity < 1 || !std::isfinite(c) || !std::isfinite(d) || !(d > 0) || !(d > c))
        return {};
    const double base = std::pow(10.0, std::trunc(std::log10(0.2 * d)));
    const double first = std::ceil(c / base) * base;
    const double span = std::floor(d / base) * base - first;
    const auto countFor = [&](double step) { return std::trunc(span / step) + 1; };
    double multiple = 1;
    if (countFor(base) > capacity) {
        // The smallest multiple m >= 2 of the base step with trunc(span / (m * base)) < capacity,
        // computed rather than counted up to: past 2^53 adding one no longer changes a double.
        // Rounding can leave it a little short; a few steps up to the next double mend that.
        multiple = std::max(2.0, std::floor(span / (base * capacity)) + 1);
        for (int i = 0; i < 8 && countFor(multiple * base) > capacity; ++i)
            multiple = std::max(multiple + 1, std::nextafter(multiple, HUGE_VAL));
    }
    const double step = multiple * base;
    const double count = countFor(step);
    if (!(count >= 1) || !std::isfinite(count) || count > capacity)
        return {};
    // A step past the largest double leaves the first tick alone (0 × infinity is no number).
    return {first, std::isfinite(step) ? step : 0.0, int32_t(count)};
}

int32_t toInt32(double value)
{
    if (!(value > double(std::numeric_limits<int32_t>::min())))
        return std::numeric_limits<int32_t>::min();
    if (!(value < double(std::numeric_limits<int32_t>::max())))
        return std::numeric_limits<int32_t>::max();
    return int32_t(value);
}

} // namespace

extern "C" {

int32_t qlspevb6Create(const char* path)
{
    return ql::guardExport(int32_t{0}, [&] {
        auto reader = std::make_shared<cQLSPEFileReader>();
        if (!path || !reader->Open(path))
            return 0;
        return readers().add(std::move(reader));
    });
}

void qlspevb6Delete(int32_t handle)
{
    ql::guardExportVoid([&] {
        readers().remove(handle);
    });
}

void qlspevb6CopyTo(int32_t handle, int32_t frame, double* out)
{
    ql::guardExportVoid([&] {
        const auto reader = readers().find(handle);
        if (!reader || !out || frame < 0 || uint64_t(frame) >= reader->GetFrameCount())
            return;
        // A read error mid-frame leaves the buffer partly written, as the reader documents.
        const uint64_t samples = reader->GetSamplesPerFrame();
        reader->CopyTo(uint64_t(frame) * samples, samples, out);
    });
}

void qlspevb6GetFilename(int32_t handle, char* out)
{
    ql::guardExportVoid([&] {
        const auto reader = readers().find(handle);
        if (reader && out)
            copyText(reader->GetPath(), out, kPathBytes);
    });
}

int32_t qlspevb6GetFrameCount(int32_t handle)
{
    return ql::guardExport(int32_t{0}, [&] {
        const auto reader = readers().find(handle);
        return reader ? int32_t(uint32_t(reader->GetFrameCount())) : 0;
    });
}

int32_t qlspevb6GetSamplesPerFrame(int32_t handle)
{
    return ql::guardExport(int32_t{0}, [&] {
        const auto reader = readers().find(handle);
        return reader ? int32_t(uint32_t(reader->GetSamplesPerFrame())) : 0;
    });
}

void qlspevb6GetTitleLabel(int32_t handle, char* out)
{
    ql::guardExportVoid([&] {
        const auto reader = readers().find(handle);
        if (reader && out)
            copyText(reader->GetTitle(), out, kTextBytes);
    });
}

void qlspevb6GetXLabel(int32_t handle, int32_t index, char* out)
{
    ql::guardExportVoid([&] {
        const auto reader = readers().find(handle);
        if (!reader || !out)
            return;
        if (index < 0) {
            out[0] = '\0'; // no sample has that index: an empty label, never the caller's old bytes
            return;
        }
        try {
            reader->GetXCalibrationLabel(uint64_t(index), out);
        } catch (...) {
            out[0] = '\0';
        }
    });
}

void qlspevb6GetXUnit(int32_t handle, char* out)
{
    ql::guardExportVoid([&] {
        const auto reader = readers().find(handle);
        if (!reader || !out)
            return;
        std::memset(out, 0, kTextBytes);
        copyText(reader->XCalibration().unit, out, kTextBytes);
    });
}

void qlspevb6GetYViewRange(int32_t handle, double* minimum, double* maximum)
{
    ql::guardExportVoid([&] {
        const auto reader = readers().find(handle);
        if (minimum)
            *minimum = reader ? reader->GetYViewMinimum() : 0;
        if (maximum)
            *maximum = reader ? reader->GetYViewMaximum() : 0;
    });
}

void qlspevb6GetGraphViewRange(int32_t handle, double* minimum, double* maximum)
{
    ql::guardExportVoid([&] {
        const auto reader = readers().find(handle);
        if (!reader)
            return;
        const std::string file = rangeFilePath(reader->GetPath());
        const bool remembered = ql::fileExists(file);
        if (minimum)
            *minimum = remembered ? rangeValue(file, "MINIMUM") : reader->GetYViewMinimum();
        if (maximum)
            *maximum = remembered ? rangeValue(file, "MAXIMUM") : reader->GetYViewMaximum();
    });
}

int32_t qlspevb6SetGraphViewRange(int32_t handle, const double* minimum, const double* maximum)
{
    return ql::guardExport(int32_t{0}, [&] {
        const auto reader = readers().find(handle);
        if (!reader || !minimum || !maximum)
            return 0;
        const std::string file = rangeFilePath(reader->GetPath());
        // The save replaces the name, following this user's symbolic link: never into the spectra
        // it remembers a range of, nor into a movie's files or those of the folder, nor to a new
        // file beside the spectra. A hard link of the spectra is only replaced.
        static constexpr std::string_view kRangeEndings[] = {".OPT"};
        const std::string folder = ql::nativeFolderOf(reader->GetPath());
        ql::WriteTarget reached;
        if (FAILED(ql::writeTargetOf(file, ql::Writer::followsOwnLinks, reached)) ||
            ql::writeReaches(reached, std::span(&reader->GetPath(), 1)) ||
            FAILED(ql::checkLinkedWrite(file, ql::Writer::followsOwnLinks, kRangeEndings, std::span(&folder, 1))))
            return 0;
        ql::IniDocument document;
        if (FAILED(ql::IniDocument::load(file, document)))
            return 0;
        if (FAILED(document.setValue("GRAPH", "MINIMUM", ql::formatFixed(*minimum, 6))) ||
            FAILED(document.setValue("GRAPH", "MAXIMUM", ql::formatFixed(*maximum, 6))))
            return 0;
        return SUCCEEDED(document.save(file)) ? 1 : 0;
    });
}

void qlspevb6GetXGoodPlace(int32_t handle, int32_t* positions, double* values, int32_t* count)
{
    ql::guardExportVoid([&] {
        if (!count)
            return;
        const int32_t capacity = *count;
        *count = 0;
        const auto reader = readers().find(handle);
        if (!reader || !positions || !values)
            return;
        const uint32_t samples = uint32_t(reader->GetSamplesPerFrame());
        if (samples == 0)
            return;
        const cQLSPECalibration& x = reader->XCalibration();
        const double c = x.Value(0);
        const double d = x.Value(double(samples - 1));
        const Ticks ticks = goodPlaces(c, d, capacity);
        for (int32_t i = 0; i < ticks.count; ++i) {
            const double value = std::trunc(ticks.first + i * ticks.step);
            values[i] = value;
            positions[i] = toInt32(std::trunc((value - c) / (d - c) * samples));
        }
        *count = ticks.count;
    });
}

int32_t du920pvb6Create(const char* fitsPath)
{
    return ql::guardExport(int32_t{0}, [&] {
        if (!fitsPath)
            return 0;
        auto creator = std::make_shared<cDU920PSyncFileCreator>();
        creator->Initialize(fitsPath);
        if (creator->GetStatus() == cDU920PSyncFileCreator::initialised)
            creator->Start();
        return creators().add(std::move(creator));
    });
}

void du920pvb6Delete(int32_t handle)
{
    ql::guardExportVoid([&] {
        creators().remove(handle);
    });
}

int32_t du920pvb6GetProgress(int32_t handle)
{
    return ql::guardExport(int32_t{0}, [&] {
        const auto creator = creators().find(handle);
        return creator ? creator->GetProgress() : 0;
    });
}

int32_t du920pvb6GetStatus(int32_t handle)
{
    return ql::guardExport(int32_t{0}, [&] {
        const auto creator = creators().find(handle);
        return creator ? creator->GetStatus() : 0;
    });
}

} // extern "C"
