#pragma once
// The source filter of Andor TIFF recordings: one output pin delivering every page as a 32-bit
// grey RGB frame (bottom-up), each 16-bit sample mapped linearly from a source range onto an
// output range and clamped to 0..255. Seeking in frames and media time; quality notices skip
// ahead when late and pause one frame when early. Not registered: its owner creates it.
//
// Threads: graph calls from the owner's threads; FillBuffer on the pin's streaming thread. The
// pin's own lock guards the movie, the buffers, the mapping and the positions (the filter's state
// lock cannot be taken on the streaming thread, see platform/media/source.h).
// Ownership: reference counted; the filter owns its pin, the pin its movie and buffers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "movies/andor_tiff.h"
#include "platform/media/filter.h"

// {8947EF0C-A7C7-4471-9579-65A514B09967}
struct IAndorTiffSourceFilter : IUnknown {
    static constexpr IID iid{0x8947EF0C, 0xA7C7, 0x4471, {0x95, 0x79, 0x65, 0xA5, 0x14, 0xB0, 0x99, 0x67}};
    // Source low..high onto output low..high. E_FAIL without a loaded file; E_INVALIDARG when
    // the source bounds are equal (the mapping would divide by zero).
    virtual HRESULT SetLevelMapping(int32_t sourceLow, int32_t sourceHigh, int32_t outputLow, int32_t outputHigh) = 0;

protected:
    ~IAndorTiffSourceFilter() = default;
};

class cAndorTIFFSourceFilter;

// Level mapping of one picture size: source rows top first onto bottom-up output rows.
struct cAndorLevelMapping {
    int32_t width = 0, height = 0;
    int64_t firstOutputOffset = 0; // width x (height - 1) x 4
    int64_t sourceStride = 0;      // width x 2
    int64_t outputStep = 0;        // -width x 4
    int32_t sourceLow = 0, sourceHigh = 0x3FFF, outputLow = 0, outputHigh = 255;

    cAndorLevelMapping(int32_t w, int32_t h, int32_t sl, int32_t sh, int32_t ol, int32_t oh);
    uint8_t Map(uint16_t sample) const;
    // frame: width x height samples in machine order; output: width x height x 4 bytes.
    void Apply(const uint16_t* frame, uint8_t* output) const;
};

class cAndorTIFFSourcePin : public ql::media::CSourceStream, public ql::media::CSourceSeeking {
public:
    cAndorTIFFSourcePin(cAndorTIFFSourceFilter* filter, HRESULT* hr);
    ~cAndorTIFFSourcePin() override;
    QL_MEDIA_FORWARD_IUNKNOWN(ql::media::CSourceStream)

    // E_FAIL when the file is no Andor TIFF with a usable frame rate and picture size.
    HRESULT Load(const std::u16string& path);
    HRESULT SetLevelMapping(int32_t sourceLow, int32_t sourceHigh, int32_t outputLow, int32_t outputHigh);
    const std::u16string& Path() const { return m_path; }
    const ql::media::CMediaType& Type() const { return m_type; }
    int64_t FrameDuration() const { return m_rtFrameDuration; }

    HRESULT GetMediaType(int position, ql::media::CMediaType* type) override;
    HRESULT CheckMediaType(const ql::media::CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT Notify(IBaseFilter* self, Quality q) override;

    // IMediaSeeking (CSourceSeeking): positions kept in frames, shown in the current format;
    // the format changes only while stopped. Only the rate 1.0 (E_FAIL for others).

protected:
    void* queryExtra(REFIID iid) override;
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnThreadStartPlay() override;
    HRESULT ChangeStart() override { return Restart(); }
    HRESULT ChangeStop() override { return Restart(); }
    HRESULT ChangeRate() override { return S_OK; }

private:
    HRESULT Restart();

    ql::media::CCritSec m_lock;
    int64_t m_framesSent = 0;
    bool m_discontinuity = true;
    std::u16string m_path;
    std::unique_ptr<cAndorTIFFMovie> m_movie;
    std::vector<uint16_t> m_frame;
    std::unique_ptr<cAndorLevelMapping> m_mapping;
    bool m_late = false;
    ql::media::CMediaType m_type;
    [[maybe_unused]] cAndorTIFFSourceFilter* m_source; // the owning filter
};

class cAndorTIFFSourceFilter : public ql::media::CSource, public IFileSourceFilter, public IAndorTiffSourceFilter {
public:
    static constexpr size_t kPathUnits = 260;

    // Loads path at once (result in hr); a null path makes a filter without its pin.
    cAndorTIFFSourceFilter(const OLECHAR* path, HRESULT* hr);
    QL_MEDIA_FORWARD_IUNKNOWN(ql::media::CSource)

    // E_FAIL when the pin already exists; the pin is deleted again when the file does not load.
    HRESULT Load(const OLECHAR* path, const AM_MEDIA_TYPE* type) override;
    HRESULT GetCurFile(OLECHAR** name, AM_MEDIA_TYPE* type) override;
    HRESULT SetLevelMapping(int32_t sourceLow, int32_t sourceHigh, int32_t outputLow, int32_t outputHigh) override;

    cAndorTIFFSourcePin* Pin() const;
    bool Stopped() const { return IsStopped(); }

protected:
    void* queryExtra(REFIID iid) override;
};

// Makes a filter for path and adds it to graph; answers its pin enumerator (the caller releases
// it; the graph holds the filter), or null when the file does not load or the graph refuses it.
IEnumPins* AddAndorTIFFSource(const OLECHAR* path, IGraphBuilder* graph);
