#pragma once
// The stream extractor: copies chosen video and audio streams of a movie file (".avi", ".mv",
// ".qlvideo") between two frames into a new AVI file, optionally re-timed to 29.97 pictures per
// second and encoded, on the export graph core (export_graph.h).
//
// One object is used from one thread at a time (the owner's); the graph's streaming threads do
// the copying. Run builds the chains on its first call: stream options and option 0 changed
// later no longer change the graph (option 0 still changes the progress end).
//
// Departure: there is no running-object table on this platform, so the graph is not registered
// for outside inspection.
#include <cstdint>
#include <string>

#include "avitools/export.h"
#include "avitools/export_graph.h"
#include "platform/com/object.h"

struct IStreamExtractor : IUnknown {
    static constexpr IID iid{0x2A7C51E4, 0x9D03, 0x4B6F, {0xA8, 0x1C, 0x53, 0xE0, 0x7B, 0x94, 0x26, 0xDA}};
    // UTF-16 output path (overwritten at Run), first and last frame inclusive. Before the first
    // Run a second call replaces the output; after it VFW_E_WRONG_STATE. E_INVALIDARG (nothing
    // set) for first < 0, first > last or a first frame past the movie's end; a last frame past
    // the end is taken as the last frame.
    virtual HRESULT SetOutputFileName(const OLECHAR* path, int64_t first, int64_t last) = 0;
    virtual HRESULT GetVideoStreamCount(uint32_t* count) = 0;
    virtual HRESULT GetAudioStreamCount(uint32_t* count) = 0;
    // E_INVALIDARG for an index not below the count. compressor: cExportGraph::Compressor.
    virtual HRESULT SetVideoStreamOptions(uint32_t index, int32_t enabled, uint32_t compressor, uint32_t quality) = 0;
    // value is stored and unused.
    virtual HRESULT SetAudioStreamOptions(uint32_t index, int32_t enabled, uint32_t compressor, uint32_t value) = 0;
    // 0..100; 100 when the graph is not running (before Run, after Stop) or has completed the
    // copy. A run that failed or was aborted stays where its work stopped, also after Stop, until
    // the next Run: a caller polling for 100 must not take it for a finished copy.
    virtual HRESULT GetPosition(int64_t* percent) = 0;
    virtual HRESULT Run() = 0;
    virtual HRESULT Stop() = 0;
    // Option 0 (29.97 output timing) only, else E_INVALIDARG. S_OK when switched, S_FALSE when it
    // already was.
    virtual HRESULT EnableOption(int32_t id) = 0;
    virtual HRESULT DisableOption(int32_t id) = 0;
    // S_OK (0) while the option is on, S_FALSE (1) while off.
    virtual HRESULT QueryOption(int32_t id) = 0;
    // Blocks until the graph reports completion: S_OK when the copy ended, E_FAIL when it failed
    // (EC_ERRORABORT; the output is then removed at Stop), E_ABORT when aborted; the graph's error
    // when it is not running.
    virtual HRESULT WaitForCompletion() = 0;
    // Beyond the documented slots, for a poller that must tell a failed run from a running one
    // without blocking: the job status (kStatus*).
    virtual HRESULT GetStatus(int32_t* status) = 0;

    static constexpr int32_t kStatusIdle = 0;      // before Run, after Stop of a run that neither completed nor failed
    static constexpr int32_t kStatusRunning = 2;
    static constexpr int32_t kStatusFinished = 3;  // the copy completed (its file is in place), also after Stop
    static constexpr int32_t kStatusFailed = 5;    // failed or aborted, also after Stop

protected:
    ~IStreamExtractor() = default;
};

class QLAVITOOLS_API cAVIStreamExtractor final : public ql::ComObject<IStreamExtractor> {
public:
    // A new extractor with the source open (one reference for the caller), or the failure:
    // E_POINTER for a null path, E_OUTOFMEMORY, the graph's or the source's error.
    static HRESULT Create(const OLECHAR* path, cAVIStreamExtractor** out);

    HRESULT SetOutputFileName(const OLECHAR* path, int64_t first, int64_t last) override;
    HRESULT GetVideoStreamCount(uint32_t* count) override;
    HRESULT GetAudioStreamCount(uint32_t* count) override;
    HRESULT SetVideoStreamOptions(uint32_t index, int32_t enabled, uint32_t compressor, uint32_t quality) override;
    HRESULT SetAudioStreamOptions(uint32_t index, int32_t enabled, uint32_t compressor, uint32_t value) override;
    HRESULT GetPosition(int64_t* percent) override;
    HRESULT Run() override;
    HRESULT Stop() override;
    HRESULT EnableOption(int32_t id) override;
    HRESULT DisableOption(int32_t id) override;
    HRESULT QueryOption(int32_t id) override;
    HRESULT WaitForCompletion() override;
    HRESULT GetStatus(int32_t* status) override;

    cExportGraph& Graph() { return m_graph; }

private:
    cAVIStreamExtractor() = default;
    ~cAVIStreamExtractor() override = default;
    // The running graph's status; a failed run's percent is kept in m_stoppedAt, a completion in
    // m_completed.
    int32_t RunStatus();

    cExportGraph m_graph;
    bool m_option29_97 = false;
    int64_t m_stoppedAt = -1;  // percent where a failed run stopped; -1 when none did
    bool m_completed = false;  // this run completed: its output took the file's name
};
