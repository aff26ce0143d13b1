/*
 * Builds a media graph that reads one movie (an AVI file, an MV picture set or a qlvideo file)
 * and, where it has one, its sound file. It splits that source down to video and audio output
 * pins, and writes the enabled streams into a new AVI file. cAviOutputGraph holds the graph, the
 * capture builder, the AVI mux and the file writer; cExportGraph adds the discovered pins, the
 * per-stream options and the range to export. The calls go in this order: Create, one OpenSource,
 * SetOutput, the option setters, one BuildChains, SeekRange, RunGraph, then Percent while the
 * graph runs, and StopGraph. Each enabled stream runs into an infinite tee, with one branch to an
 * optional encoder and the mux and one to a null renderer. m_readFiles and m_mvSet record every
 * file the graph reads, so that an output path naming one of them is refused.
 */
#include "avitools/export_graph.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "avitools/export_filters_bridge.h"
#include "avitools/file_ops.h"
#include "common/qlvideo_source.h"
#include "movies/qlmovies.h"
#include "platform/kernel/files.h"
#include "platform/kernel/paths.h"
#include "platform/media/devenum.h"
#include "platform/media/ffmpeg/avimux.h"
#include "platform/media/graph.h"
#include "platform/media/samplegrabber.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"

using ql::ComPtr;
using namespace ql::media;

namespace {

// Sources may nest (AVI in a DV splitter ...); deeper chains are not a movie file.
constexpr int kMaxDiscoveryDepth = 4;
// findHuffyuv passes over any name of this many UTF-16 units or more.
constexpr size_t kNameUnits = 130;

// Calls visit with each type the pin proposes, in order, until it answers true.
template <class Visit>
void forEachType(IPin* pin, Visit visit)
{
    ComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(types.put())))
        return;
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG n = 0;
    // The loop ends at the first answer from Next that is not S_OK, or when Next hands out no
    // type.
    while (types->Next(1, &mt, &n) == S_OK && n == 1) {
        // The type lives only for this turn, so visit must copy anything it keeps from it.
        const OwnedMediaType owned(mt);
        if (visit(*mt))
            return;
    }
}

// The movie's own sound file ("<base>" + ending), found ignoring case as its other side files are.
std::string ownSound(const std::string& moviePath, std::string_view ending)
{
    // An empty string stands for no sound, and callers test for empty.
    return ql::avitools::FindSideFile(moviePath, ending).value_or(std::string());
}

// The first video compressor whose friendly name begins with "Huffyuv".
HRESULT findHuffyuv(IBaseFilter** out)
{
    ComPtr<ICreateDevEnum> devices;
    HRESULT hr = CreateMediaObject(CLSID_SystemDeviceEnum, devices.put());
    if (FAILED(hr))
        return hr;
    ComPtr<IEnumMoniker> monikers;
    hr = devices->CreateClassEnumerator(CLSID_VideoCompressorCategory, monikers.put(), 0);
    // Any answer but S_OK, including S_FALSE for an empty category, is returned as it is, and
    // callers that compare with S_OK treat it as no encoder.
    if (hr != S_OK)
        return hr;
    IMoniker* raw = nullptr;
    ULONG n = 0;
    while (monikers->Next(1, &raw, &n) == S_OK && n == 1) {
        ComPtr<IMoniker> moniker = ComPtr<IMoniker>::adopt(raw);
        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IPropertyBag::iid, bag.putVoid())))
            continue;
        VARIANT v;
        VariantInit(&v);
        // FriendlyName is read only when Description fails, and a moniker that gives neither is
        // skipped.
        if (FAILED(bag->Read(u"Description", &v, nullptr)) && FAILED(bag->Read(u"FriendlyName", &v, nullptr)))
            continue;
        // A value that is not a string counts as an empty name, which then fails the prefix test.
        std::u16string name = v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal) : std::u16string();
        VariantClear(&v);
        // rfind at position 0 is a case-sensitive prefix test, so "huffyuv codec" would not match.
        if (name.size() >= kNameUnits || name.rfind(u"Huffyuv", 0) != 0)
            continue;
        // The first match is bound and its answer returned, success or failure, and later monikers
        // are not tried.
        return moniker->BindToObject(nullptr, nullptr, IBaseFilter::iid, reinterpret_cast<void**>(out));
    }
    // No compressor matched, and *out is not written.
    return S_FALSE;
}

}  // namespace

void cAviOutputGraph::Reset()
{
    // The output filters are dropped before the builder and the graph that hold them.
    m_writer.reset();
    m_mux.reset();
    m_builder.reset();
    m_graph.reset();
}

HRESULT cAviOutputGraph::Create()
{
    // Each call starts from nothing. Tying the builder to the new graph makes its RenderStream and
    // FindPin calls add filters to it and search in it.
    Reset();
    HRESULT hr = CreateMediaObject(CLSID_FilterGraph, m_graph.put());
    if (SUCCEEDED(hr))
        hr = CreateMediaObject(CLSID_CaptureGraphBuilder2, m_builder.put());
    if (SUCCEEDED(hr))
        hr = m_builder->SetFiltergraph(m_graph.get());
    return hr;
}

void cAviOutputGraph::RemoveOutput()
{
    // Both filters leave the graph before their pointers are dropped, so a second SetOutput does
    // not leave an older mux behind.
    if (m_writer && m_graph)
        m_graph->RemoveFilter(m_writer.get());
    if (m_mux && m_graph)
        m_graph->RemoveFilter(m_mux.get());
    m_writer.reset();
    m_mux.reset();
}

HRESULT cAviOutputGraph::SetOutput(const char16_t* path)
{
    if (!path)
        return E_POINTER;
    if (!m_builder)
        return E_UNEXPECTED;
    RemoveOutput();
    ComPtr<IFileSinkFilter> sink;
    // The builder adds an AVI mux and a file writer to the graph; m_mux receives the mux.
    HRESULT hr = m_builder->SetOutputFileName(&MEDIASUBTYPE_Avi, path, m_mux.put(), sink.put());
    ComPtr<IFileSinkFilter2> sink2;
    if (SUCCEEDED(hr))
        hr = sink.as(&sink2);
    if (SUCCEEDED(hr))
        hr = sink2->SetMode(AM_FILE_OVERWRITE);
    // A run that ends early, by a stop or a failure, leaves nothing under the target's name.
    ComPtr<IAviMuxOutput> output;
    if (SUCCEEDED(hr))
        hr = m_mux.as(&output);
    if (SUCCEEDED(hr))
        hr = output->SetAbandonIncomplete(TRUE);
    // The writer is kept whenever the builder gave a sink, even when a later step failed, so that
    // RemoveOutput can take it out of the graph.
    if (sink)
        sink.as(&m_writer);
    if (FAILED(hr))
        RemoveOutput();
    return hr;
}

HRESULT cAviOutputGraph::RequirePictures(int64_t pictures)
{
    ComPtr<IAviMuxOutput> output;
    // The answer is E_UNEXPECTED until SetOutput has made a mux.
    const HRESULT hr = m_mux ? m_mux.as(&output) : E_UNEXPECTED;
    return SUCCEEDED(hr) ? output->SetRequiredPictures(pictures) : hr;
}

HRESULT cAviOutputGraph::RemoveClock()
{
    ComPtr<IMediaFilter> filter;
    const HRESULT hr = m_graph ? m_graph.as(&filter) : E_UNEXPECTED;
    // Without a reference clock the graph does not pace its samples in real time, so the export
    // runs as fast as its filters allow.
    return SUCCEEDED(hr) ? filter->SetSyncSource(nullptr) : hr;
}

bool cExportGraph::HuffyuvAvailable()
{
    ComPtr<IBaseFilter> encoder;
    // Both S_FALSE (no match) and a failed bind count as unavailable. The filter found here is
    // released on return.
    return findHuffyuv(encoder.put()) == S_OK && encoder;
}

cExportGraph::cExportGraph(bool exporter) : m_exporter(exporter) {}

cExportGraph::~cExportGraph()
{
    // The graph is stopped before the members release it, and a failed stop is ignored.
    if (m_graph) {
        ComPtr<IMediaControl> control;
        if (SUCCEEDED(m_graph.as(&control)))
            control->Stop();
    }
}

HRESULT cExportGraph::Create()
{
    // Once a graph exists, a second Create is refused, because the base Create would reset it and
    // lose the discovered pins.
    if (m_graph)
        return E_UNEXPECTED;
    return cAviOutputGraph::Create();
}

HRESULT cExportGraph::AddFilter(REFCLSID clsid, const OLECHAR* name, IBaseFilter** out)
{
    ComPtr<IBaseFilter> filter;
    HRESULT hr = CreateMediaObject(clsid, filter.put());
    if (SUCCEEDED(hr))
        hr = m_graph->AddFilter(filter.get(), name);
    // The caller receives a reference only when out is given; otherwise only the graph keeps the
    // filter.
    if (SUCCEEDED(hr) && out)
        *out = filter.detach();
    return hr;
}

HRESULT cExportGraph::OpenSource(const std::string& path)
{
    if (!m_graph)
        return E_UNEXPECTED;
    // Only a successful call sets m_sourceOpened, so a failed open can be tried again.
    if (m_sourceOpened)
        return E_FAIL;
    // The reader is chosen by extension, ignoring ASCII case, and any other extension leaves hr at
    // E_FAIL.
    const std::string_view ext = ql::extensionPart(path);
    HRESULT hr = E_FAIL;
    if (ql::equalsIgnoringAsciiCase(ext, "avi")) {
        const std::u16string name = ql::utf8ToUtf16(path);
        ComPtr<IBaseFilter> source;
        hr = m_graph->AddSourceFilter(name.c_str(), name.c_str(), source.put());
        if (SUCCEEDED(hr))
            DiscoverStreams(source.get(), 0);
        // A file the splitter cannot read (empty, cut in its header) has nothing to export.
        if (SUCCEEDED(hr) && m_videoCount + m_audioCount == 0)
            hr = VFW_E_UNSUPPORTED_STREAM;
    } else if (ql::equalsIgnoringAsciiCase(ext, "mv")) {
        hr = OpenMv(path);
    } else if (ql::equalsIgnoringAsciiCase(ext, "qlvideo")) {
        hr = OpenQlVideo(path);
    }
    // An MV set is kept by its path alone, and its pictures are listed only when ReadsFile needs
    // them. Sound files were already recorded by AddSoundFile.
    if (SUCCEEDED(hr)) {
        m_sourceOpened = true;
        if (ql::equalsIgnoringAsciiCase(ext, "mv"))
            m_mvSet = path;
        else
            m_readFiles.push_back(path);
    }
    return hr;
}

bool cExportGraph::ReadsFile(const std::string& path) const
{
    // Most outputs are new files: one look answers them without listing an MV set's pictures.
    if (!ql::fileIdentity(path))
        return false;
    // Collects every file read, with the MV set's own files, and asks whether path is one of them.
    ql::FileKeys keys;
    for (const std::string& file : m_readFiles)
        keys.add(file);
    if (!m_mvSet.empty())
        AddMvSetFiles(m_mvSet, keys);
    return keys.holds(path);
}

HRESULT cExportGraph::AddSoundFile(const std::string& path, const OLECHAR* name)
{
    const std::u16string file = ql::utf8ToUtf16(path);
    ComPtr<IBaseFilter> source;
    const HRESULT hr = m_graph->AddSourceFilter(file.c_str(), name ? name : file.c_str(), source.put());
    if (SUCCEEDED(hr)) {
        // A sound file counts as read only once its source is in the graph. Its streams are added
        // to the same pin arrays as the movie's.
        m_readFiles.push_back(path);
        DiscoverStreams(source.get(), 0);
    }
    return hr;
}

HRESULT cExportGraph::OpenMv(const std::string& path)
{
    ComPtr<IBaseFilter> source;
    // source adopts the single reference that CreateMvSource hands out.
    HRESULT hr = exportfilters::CreateMvSource(source.put());
    if (FAILED(hr))
        return hr;
    const std::u16string name = ql::utf8ToUtf16(path);
    hr = m_graph->AddFilter(source.get(), name.c_str());
    if (FAILED(hr))
        return hr;
    ComPtr<IFileSourceFilter> load;
    hr = source.as(&load);
    // The file is loaded only after the filter is in the graph.
    if (SUCCEEDED(hr))
        hr = load->Load(name.c_str(), nullptr);
    if (FAILED(hr))
        return hr;
    DiscoverStreams(source.get(), 0);
    // The sound of an MV set is optional: its failures are not the movie's.
    const std::string sound = ownSound(path, ".wav");
    // The result of AddSoundFile is dropped.
    if (!sound.empty())
        AddSoundFile(sound, nullptr);
    return S_OK;
}

HRESULT cExportGraph::OpenQlVideo(const std::string& path)
{
    const std::u16string name = ql::utf8ToUtf16(path);
    HRESULT hr = S_OK;
    // The constructor reports its own failure through hr. The object is adopted before hr is
    // tested, so a failed one is released too.
    auto* raw = new (std::nothrow) cqlVideoSourceFilter(name.c_str(), &hr);
    if (!raw)
        return E_OUTOFMEMORY;
    ComPtr<IBaseFilter> source = ComPtr<IBaseFilter>::adopt(static_cast<IBaseFilter*>(raw));
    if (FAILED(hr))
        return hr;
    hr = m_graph->AddFilter(source.get(), name.c_str());
    if (FAILED(hr))
        return hr;
    DiscoverStreams(source.get(), 0);
    // Only an exporter graph adds sound.
    if (!m_exporter)
        return S_OK;
    // The movie's own .WAV is tried first, then Sound.wav in its folder, and both are found
    // ignoring case.
    std::string sound = ownSound(path, ".WAV");
    if (sound.empty())
        sound = ql::findFileIgnoringCase(std::string(ql::parentFolder(path)), "Sound.wav").value_or(std::string());
    if (!sound.empty())
        AddSoundFile(sound, u"File Source (Async.)");
    return S_OK;
}

void cExportGraph::DiscoverStreams(IBaseFilter* filter, int depth)
{
    // Depth 0 is the source, so a chain of at most four splitters below it is followed: an AVI
    // source, an AVI splitter and a DV splitter reach only depth 2.
    if (depth > kMaxDiscoveryDepth)
        return;
    for (auto& pin : filterPins(filter)) {
        // Once either array holds kMaxStreams pins, no further pin of either kind is looked at.
        if (m_videoCount >= kMaxStreams || m_audioCount >= kMaxStreams)
            return;
        if (PinDirection(pin.get()) != PINDIR_OUTPUT)
            continue;
        CLSID splitter = GUID_NULL;
        const OLECHAR* splitterName = nullptr;
        // The first proposed type with one of these majors decides the pin, and answering true
        // stops the search there.
        forEachType(pin.get(), [&](const AM_MEDIA_TYPE& mt) {
            if (mt.majortype == MEDIATYPE_Video) {
                // Pins are numbered in the order they are found, and i then indexes m_videoPins,
                // m_width, m_height and m_video alike.
                const uint32_t i = m_videoCount++;
                m_videoPins[i] = pin;
                const VIDEOINFOHEADER* vih = videoInfo(mt);
                m_width[i] = vih ? vih->bmiHeader.biWidth : 0;
                // The height keeps its sign, negative for a top-down bitmap; EstimateSize uses its
                // magnitude.
                m_height[i] = vih ? vih->bmiHeader.biHeight : 0;
                return true;
            }
            if (mt.majortype == MEDIATYPE_Audio) {
                const uint32_t i = m_audioCount++;
                m_audioPins[i] = pin;
                // A WAVEFORMATEX stream adds 0 to the size estimate. Any other format gets -1,
                // which makes EstimateSize give up.
                m_audioPayload[i] = mt.formattype == FORMAT_WaveFormatEx ? 0 : -1;
                return true;
            }
            // Interleaved DV and AVI or WAVE byte streams are not streams to export: a splitter
            // opens them instead.
            if (mt.majortype == MEDIATYPE_Interleaved) {
                splitter = CLSID_DVSplitter;
                splitterName = u"DV Splitter";
                return true;
            }
            if (mt.majortype == MEDIATYPE_Stream) {
                if (mt.subtype == MEDIASUBTYPE_Avi) {
                    splitter = CLSID_AviSplitter;
                    splitterName = u"AVI Splitter";
                } else if (mt.subtype == MEDIASUBTYPE_WAVE) {
                    splitter = CLSID_WAVEParser;
                    splitterName = u"WAVE Parser";
                }
                // A byte stream of any other subtype still ends the search but chooses no
                // splitter, so the pin is skipped.
                return true;
            }
            return false;
        });
        if (!splitterName)
            continue;
        ComPtr<IBaseFilter> next;
        if (FAILED(AddFilter(splitter, splitterName, next.put())))
            continue;
        if (FAILED(m_builder->RenderStream(nullptr, nullptr, pin.get(), nullptr, next.get()))) {
            // A splitter that cannot be connected is taken out again, so no unconnected splitter
            // stays in the graph.
            m_graph->RemoveFilter(next.get());
            continue;
        }
        DiscoverStreams(next.get(), depth + 1);
    }
}

int64_t cExportGraph::SourceFrameCount() const
{
    // The count comes from the first video pin, or else the first audio pin, and is -1 when there
    // is neither or seeking fails.
    IPin* pin = m_videoCount > 0 ? m_videoPins[0].get() : m_audioCount > 0 ? m_audioPins[0].get() : nullptr;
    ComPtr<IMediaSeeking> seeking;
    if (!pin || FAILED(pin->QueryInterface(IMediaSeeking::iid, seeking.putVoid())))
        return -1;
    LONGLONG duration = 0, frames = 0, end = 0;
    // Frames of 400000 units and a duration of 4000100 give 10 frames, and 10 frames back give
    // 4000000, which is less than 4000100, so the answer is 11.
    if (FAILED(seeking->GetDuration(&duration)) ||
        FAILED(seeking->ConvertTimeFormat(&frames, &TIME_FORMAT_FRAME, duration, &TIME_FORMAT_MEDIA_TIME)) ||
        FAILED(seeking->ConvertTimeFormat(&end, &TIME_FORMAT_MEDIA_TIME, frames, &TIME_FORMAT_FRAME)))
        return -1;
    // The conversion truncates: a duration a little past a whole frame still holds that frame.
    return end < duration ? frames + 1 : frames;
}

HRESULT cExportGraph::SetOutput(const std::string& path)
{
    if (!m_builder)
        return E_UNEXPECTED;
    // Once the chains are built they feed the current mux, which a new output would take out of
    // the graph.
    if (m_chainsBuilt)
        return VFW_E_WRONG_STATE;
    // Written over, the source would be lost to its own export.
    if (ReadsFile(path))
        return kOutputIsSource;
    return cAviOutputGraph::SetOutput(ql::utf8ToUtf16(path).c_str());
}

HRESULT cExportGraph::SetVideoOptions(uint32_t index, const StreamOptions& options)
{
    // Only indices of discovered streams are accepted, and BuildChains reads the options later.
    if (index >= m_videoCount)
        return E_INVALIDARG;
    m_video[index] = options;
    return S_OK;
}

HRESULT cExportGraph::SetAudioOptions(uint32_t index, const StreamOptions& options)
{
    if (index >= m_audioCount)
        return E_INVALIDARG;
    m_audio[index] = options;
    return S_OK;
}

HRESULT cExportGraph::CreateEncoder(uint32_t id, IBaseFilter** encoder)
{
    if (!encoder)
        return E_POINTER;
    *encoder = nullptr;
    ComPtr<IBaseFilter> filter;
    HRESULT hr = S_OK;
    switch (id) {
    // With kCopy there is no filter, and the stream goes to the mux as it comes.
    case kCopy:
        return S_OK;
    case kHuffyuv:
        hr = findHuffyuv(filter.put());
        break;
    case kDv:
        hr = CreateMediaObject(CLSID_DVVideoEnc, filter.put());
        break;
    case kMjpeg:
        hr = CreateMediaObject(CLSID_MJPGEnc, filter.put());
        break;
    case kRgb24: {
        // A sample grabber that accepts only RGB24 video makes the connection ask for RGB24
        // upstream.
        hr = CreateMediaObject(CLSID_SampleGrabber, filter.put());
        ComPtr<ISampleGrabber> grabber;
        if (SUCCEEDED(hr))
            hr = filter.as(&grabber);
        AM_MEDIA_TYPE mt{};
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = MEDIASUBTYPE_RGB24;
        mt.formattype = FORMAT_VideoInfo;
        if (SUCCEEDED(hr))
            hr = grabber->SetMediaType(&mt);
        break;
    }
    case kUyvy:
        hr = exportfilters::CreateColourConverter(MEDIASUBTYPE_UYVY, filter.put());
        break;
    case kRgb8:
        hr = exportfilters::CreateColourConverter(MEDIASUBTYPE_RGB8, filter.put());
        break;
    default:
        return E_INVALIDARG;
    }
    // S_FALSE from findHuffyuv or a missing filter gives S_FALSE with no encoder, and callers then
    // connect without one.
    if (hr != S_OK || !filter)
        return FAILED(hr) ? hr : S_FALSE;
    hr = m_graph->AddFilter(filter.get(), u"Encoder");
    if (FAILED(hr))
        return hr;
    *encoder = filter.detach();
    return S_OK;
}

HRESULT cExportGraph::BuildChains(REFERENCE_TIME fixedPeriod)
{
    if (!m_graph || !m_mux)
        return VFW_E_WRONG_STATE;
    if (m_chainsBuilt)
        return VFW_E_WRONG_STATE;
    // A mux without inputs never ends its file, so the run would never complete.
    const auto enabled = [](const StreamOptions& o) { return o.enabled != 0; };
    // Only discovered streams are counted: entries past m_videoCount and m_audioCount are never
    // read.
    if (std::none_of(m_video.begin(), m_video.begin() + m_videoCount, enabled) &&
        std::none_of(m_audio.begin(), m_audio.begin() + m_audioCount, enabled))
        return VFW_E_NOT_CONNECTED;
    // The flag is set before any chain is built, so a failure partway still blocks a second
    // BuildChains and any SetOutput.
    m_chainsBuilt = true;
    for (uint32_t i = 0; i < m_videoCount; ++i) {
        const HRESULT hr = BuildVideoChain(i, fixedPeriod);
        if (FAILED(hr))
            return hr;
    }
    for (uint32_t i = 0; i < m_audioCount; ++i) {
        const HRESULT hr = BuildAudioChain(i);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT cExportGraph::BuildVideoChain(uint32_t index, REFERENCE_TIME fixedPeriod)
{
    IPin* pin = m_videoPins[index].get();
    const StreamOptions& o = m_video[index];
    if (!o.enabled) {
        // A stream left out still has to be consumed, or the source would stall on it.
        ComPtr<IBaseFilter> null;
        if (SUCCEEDED(AddFilter(CLSID_NullRenderer, u"Null Renderer", null.put())))
            m_builder->RenderStream(nullptr, nullptr, pin, nullptr, null.get());
        return S_OK;
    }
    // tail is the last output of the chain so far, starting at the source pin, and RenderStream
    // accepts either a pin or a filter as its source.
    ComPtr<IUnknown> tail(pin);
    if (m_videoHead) {
        // A head set by the caller takes the rate changer's place and may move tail along, and
        // fixedPeriod is then not used.
        const HRESULT hr = m_videoHead(index, tail);
        if (FAILED(hr))
            return hr;
    } else if (fixedPeriod > 0) {
        ComPtr<IBaseFilter> changer;
        HRESULT hr = exportfilters::CreateRateChanger(fixedPeriod, changer.put());
        if (FAILED(hr))
            return hr;
        hr = m_graph->AddFilter(changer.get(), u"Video Frame Rate Changer");
        if (SUCCEEDED(hr))
            hr = m_builder->RenderStream(nullptr, nullptr, tail.get(), nullptr, changer.get());
        if (FAILED(hr))
            return hr;
        // From here on the changer is the tail, and RenderStream finds its output pin.
        tail = ComPtr<IUnknown>(static_cast<IUnknown*>(changer.get()));
    }
    ComPtr<IBaseFilter> tee;
    HRESULT hr = AddFilter(CLSID_InfTee, u"InfTee", tee.put());
    if (SUCCEEDED(hr))
        hr = m_builder->RenderStream(nullptr, nullptr, tail.get(), nullptr, tee.get());
    if (FAILED(hr))
        return hr;

    // A missing encoder leaves the stream as it comes: callers ask which compressors exist first.
    ComPtr<IBaseFilter> encoder;
    // Any failure except running out of memory leaves encoder empty, so the tee is rendered
    // straight to the mux.
    if (CreateEncoder(o.compressor, encoder.put()) == E_OUTOFMEMORY)
        return E_OUTOFMEMORY;
    m_videoEncoders[index] = encoder;

    bool dvSize = false;
    ComPtr<IPin> teeOut;
    // dvSize becomes true when the first free output of the tee proposes 720 x 480 video, top-down
    // or bottom-up.
    if (SUCCEEDED(m_builder->FindPin(tee.get(), PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, teeOut.put())))
        forEachType(teeOut.get(), [&](const AM_MEDIA_TYPE& mt) {
            const VIDEOINFOHEADER* vih = mt.majortype == MEDIATYPE_Video ? videoInfo(mt) : nullptr;
            dvSize = vih && vih->bmiHeader.biWidth == 720 &&
                     (vih->bmiHeader.biHeight == 480 || vih->bmiHeader.biHeight == -480);
            return dvSize;
        });
    // Before DV encoding, a picture of any other size is centred on a black 720 x 480 one.
    if (o.compressor == kDv && encoder && !dvSize) {
        ComPtr<IBaseFilter> padding;
        hr = exportfilters::CreatePaddingFilter(720, 480, padding.put());
        if (FAILED(hr))
            return hr;
        hr = m_graph->AddFilter(padding.get(), u"Padding Filter");
        if (SUCCEEDED(hr))
            hr = m_builder->RenderStream(nullptr, nullptr, tee.get(), nullptr, padding.get());
        if (SUCCEEDED(hr))
            hr = m_builder->RenderStream(nullptr, nullptr, padding.get(), encoder.get(), m_mux.get());
    } else {
        hr = m_builder->RenderStream(nullptr, nullptr, tee.get(), encoder.get(), m_mux.get());
    }
    if (FAILED(hr))
        return hr;
    if (encoder) {
        ComPtr<IAMVideoCompression> compression;
        if (SUCCEEDED(m_builder->FindInterface(&LOOK_DOWNSTREAM_ONLY, nullptr, encoder.get(),
                                               IAMVideoCompression::iid, compression.putVoid()))) {
            // quality is a percent, so 75 becomes 0.75. A negative key-frame rate and P-frame
            // count leave the encoder's defaults, and each setter's answer is ignored.
            compression->put_Quality(double(o.quality) * 0.01);
            compression->put_KeyFrameRate(-1);
            compression->put_PFramesPerKeyFrame(-1);
            compression->put_WindowSize(1);
        }
    }
    ComPtr<IBaseFilter> null;
    // The tee's other branch ends in a null renderer, and a failure there is ignored.
    if (SUCCEEDED(AddFilter(CLSID_NullRenderer, u"Null Renderer", null.put())))
        m_builder->RenderStream(nullptr, nullptr, tee.get(), nullptr, null.get());
    return S_OK;
}

HRESULT cExportGraph::BuildAudioChain(uint32_t index)
{
    const StreamOptions& o = m_audio[index];
    // A disabled audio stream, unlike a disabled video stream, is left unconnected.
    if (!o.enabled)
        return S_OK;
    ComPtr<IBaseFilter> tee;
    HRESULT hr = AddFilter(CLSID_InfTee, u"InfTee", tee.put());
    if (SUCCEEDED(hr))
        hr = m_builder->RenderStream(nullptr, nullptr, m_audioPins[index].get(), nullptr, tee.get());
    if (FAILED(hr))
        return hr;
    ComPtr<IBaseFilter> encoder;
    if (CreateEncoder(o.compressor, encoder.put()) == E_OUTOFMEMORY)
        return E_OUTOFMEMORY;
    m_audioEncoders[index] = encoder;
    hr = m_builder->RenderStream(nullptr, nullptr, tee.get(), encoder.get(), m_mux.get());
    if (FAILED(hr))
        return hr;
    ComPtr<IBaseFilter> null;
    if (SUCCEEDED(AddFilter(CLSID_NullRenderer, u"Null Renderer", null.put())))
        m_builder->RenderStream(nullptr, nullptr, tee.get(), nullptr, null.get());
    return S_OK;
}

HRESULT cExportGraph::SeekRange(const int64_t* progressEnd)
{
    ComPtr<IMediaSeeking> seeking;
    HRESULT hr = m_graph ? m_graph.as(&seeking) : E_UNEXPECTED;
    if (SUCCEEDED(hr))
        hr = seeking->SetTimeFormat(&TIME_FORMAT_FRAME);
    if (FAILED(hr))
        return hr;
    LONGLONG stopTime = 0, length = 0;
    // With m_first 10, m_last 19 and frames of 400000 units, stopTime is frame 20, 8000000, and
    // length is 9 frames, 3600000.
    hr = seeking->ConvertTimeFormat(&stopTime, &TIME_FORMAT_MEDIA_TIME, m_last + 1, &TIME_FORMAT_FRAME);
    if (SUCCEEDED(hr))
        hr = seeking->ConvertTimeFormat(&length, &TIME_FORMAT_MEDIA_TIME, m_last - m_first, &TIME_FORMAT_FRAME);
    if (FAILED(hr))
        return hr;
    // Stopping one unit before frame m_last + 1 begins keeps all of m_last and nothing after it:
    // 7999999 in the example.
    stopTime -= 1;
    LONGLONG first = m_first;
    // The start is set in frames and the stop in media time, and the graph is left in frame format
    // afterwards.
    hr = seeking->SetPositions(&first, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    if (SUCCEEDED(hr))
        hr = seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
    if (SUCCEEDED(hr))
        hr = seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stopTime, AM_SEEKING_AbsolutePositioning);
    if (SUCCEEDED(hr))
        hr = seeking->SetTimeFormat(&TIME_FORMAT_FRAME);
    if (SUCCEEDED(hr))
        hr = RemoveClock();
    // A source that ends before the range does (cut short, or shortened while it is read) gives
    // no file.
    if (SUCCEEDED(hr))
        hr = RequirePictures(m_last - m_first + 1);
    if (FAILED(hr))
        return hr;
    m_progressBase = 0;
    // Percent measures against progressEnd when the caller gives one, or else against length.
    m_progressEnd = progressEnd ? *progressEnd : length;
    return S_OK;
}

HRESULT cExportGraph::RunGraph()
{
    ComPtr<IMediaControl> control;
    HRESULT hr = m_graph ? m_graph.as(&control) : E_UNEXPECTED;
    if (SUCCEEDED(hr))
        hr = control->Run();
    if (FAILED(hr))
        return hr;
    OAFilterState state = 0;
    // Waits without limit until the change of state has finished, and returns that answer.
    return control->GetState(-1, &state);
}

HRESULT cExportGraph::StopGraph()
{
    ComPtr<IMediaControl> control;
    HRESULT hr = m_graph ? m_graph.as(&control) : E_UNEXPECTED;
    if (SUCCEEDED(hr))
        hr = control->Stop();
    if (FAILED(hr))
        return hr;
    OAFilterState state = 0;
    return control->GetState(-1, &state);
}

int64_t cExportGraph::GetMuxPosition()
{
    ComPtr<IMediaSeeking> seeking;
    LONGLONG position = 0;
    if (m_mux && SUCCEEDED(m_mux.as(&seeking)))
        seeking->GetCurrentPosition(&position);
    // The position stays 0 when there is no mux, when the mux cannot seek, or when the read fails.
    return position;
}

int64_t cExportGraph::Percent()
{
    // An empty span gives 0 rather than a division by zero.
    if (m_progressEnd == m_progressBase)
        return 0;
    // With a base of 0, an end of 3600000 and the mux at 900000, the answer is 25, and values
    // outside 0..100 are clamped.
    const int64_t percent = (GetMuxPosition() - m_progressBase) * 100 / (m_progressEnd - m_progressBase);
    return std::clamp<int64_t>(percent, 0, 100);
}

int64_t cExportGraph::EstimateSize()
{
    const int64_t frames = m_last - m_first + 1;
    int64_t total = 0;
    for (uint32_t i = 0; i < m_videoCount; ++i) {
        if (!m_video[i].enabled)
            continue;
        int32_t bytesPerPixel = 0;
        switch (m_video[i].compressor) {
        case kRgb24:
            bytesPerPixel = 3;
            break;
        case kUyvy:
            bytesPerPixel = 2;
            break;
        case kRgb8:
            bytesPerPixel = 1;
            break;
        default:
            // Only uncompressed video can be estimated. Any other compressor on an enabled stream
            // makes the whole answer -1, which is stored as well.
            return m_estimatedSize = -1;
        }
        const int32_t w = m_width[i], h = m_height[i] < 0 ? -m_height[i] : m_height[i];
        if (w == 0 || h == 0)
            return m_estimatedSize = -1;
        // For example, 720 x 480 UYVY over 100 frames is 720 * 480 * 2 * 100 = 69120000 bytes.
        total += int64_t(w) * h * bytesPerPixel * frames;
    }
    for (uint32_t i = 0; i < m_audioCount; ++i) {
        if (!m_audio[i].enabled)
            continue;
        if (m_audioPayload[i] < 0)
            return m_estimatedSize = -1;
        // This adds the figure set by DiscoverStreams, which is 0 for a WAVEFORMATEX stream.
        total += m_audioPayload[i];
    }
    return m_estimatedSize = total;
}
