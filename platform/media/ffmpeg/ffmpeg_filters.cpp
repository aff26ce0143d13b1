// The table of the FFmpeg-backed system filters. Order matters only among equal merits, where
// the graph builder tries earlier entries first. Sources, encoders, the mux and the writer are
// never inserted by the graph builder on its own (MERIT_DO_NOT_USE or no inputs): the suite
// creates them by CLSID.
#include "platform/media/ffmpeg/ffmpeg_filters.h"

#include <array>

#include "platform/media/mediatype.h"

namespace ql::media {

namespace {

// Pin type lists for the table below, each a majortype with a subtype. The ones that pair a
// majortype with GUID_NULL are named "Any".
constexpr MediaPinType kStreamAny[] = {{MEDIATYPE_Stream, GUID_NULL}};
constexpr MediaPinType kStreamAvi[] = {{MEDIATYPE_Stream, MEDIASUBTYPE_Avi}};
constexpr MediaPinType kStreamWave[] = {{MEDIATYPE_Stream, MEDIASUBTYPE_WAVE}};
constexpr MediaPinType kInterleavedDv[] = {{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd}};
constexpr MediaPinType kVideoAny[] = {{MEDIATYPE_Video, GUID_NULL}};
constexpr MediaPinType kAudioAny[] = {{MEDIATYPE_Audio, GUID_NULL}};
constexpr MediaPinType kAudioPcm[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
// Used as the outputs of the AVI splitter and as the inputs of the AVI mux.
constexpr MediaPinType kVideoAudioAny[] = {{MEDIATYPE_Video, GUID_NULL},
                                           {MEDIATYPE_Audio, GUID_NULL}};
// The DV splitter's outputs: dvsd video and PCM audio.
constexpr MediaPinType kDvOut[] = {{MEDIATYPE_Video, MEDIASUBTYPE_dvsd},
                                   {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
// The inputs of the colour converter and of all three encoders. They are the uncompressed layouts
// listed by subtype, including FOURCC-built subtypes for the planar and packed YUV forms.
constexpr MediaPinType kUncompressed[] = {
    {MEDIATYPE_Video, MEDIASUBTYPE_RGB8},  {MEDIATYPE_Video, MEDIASUBTYPE_RGB555},
    {MEDIATYPE_Video, MEDIASUBTYPE_RGB24}, {MEDIATYPE_Video, MEDIASUBTYPE_RGB32},
    {MEDIATYPE_Video, MEDIASUBTYPE_UYVY},  {MEDIATYPE_Video, MEDIASUBTYPE_YUY2},
    {MEDIATYPE_Video, fourccSubtype(MAKEFOURCC('Y', 'V', 'Y', 'U'))},
    {MEDIATYPE_Video, fourccSubtype(MAKEFOURCC('I', '4', '2', '0'))},
    {MEDIATYPE_Video, fourccSubtype(MAKEFOURCC('I', 'Y', 'U', 'V'))},
    {MEDIATYPE_Video, fourccSubtype(MAKEFOURCC('Y', 'V', '1', '2'))},
    {MEDIATYPE_Video, fourccSubtype(MAKEFOURCC('N', 'V', '1', '2'))},
    {MEDIATYPE_Video, fourccSubtype(MAKEFOURCC('Y', '8', '0', '0'))},
};
// The video decoder and the colour converter both produce only these three layouts.
constexpr MediaPinType kDecodedVideo[] = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB32},
                                          {MEDIATYPE_Video, MEDIASUBTYPE_RGB24},
                                          {MEDIATYPE_Video, MEDIASUBTYPE_UYVY}};
// The output subtype is built from the same FOURCC the Huffyuv kind uses, so it matches the type
// that encoder offers.
constexpr MediaPinType kHuffyuvOut[] = {{MEDIATYPE_Video, fourccSubtype(MAKEFOURCC('H', 'F', 'Y', 'U'))}};
constexpr MediaPinType kDvVideoOut[] = {{MEDIATYPE_Video, MEDIASUBTYPE_dvsd}};
constexpr MediaPinType kMjpegOut[] = {{MEDIATYPE_Video, MEDIASUBTYPE_MJPG}};

// Each entry gives a name, CLSID, merit, factory, input types and output types. The three encoders
// also carry kSystemFilterVideoCompressor. The source has no inputs ({}) and the file writer has
// no outputs.
const std::array kFilters = {
    SystemFilterEntry{"File Source (Async.)", CLSID_AsyncReader, MERIT_DO_NOT_USE,
                      &ff::createAsyncSource, {}, kStreamAny},
    SystemFilterEntry{"AVI Splitter", CLSID_AviSplitter, MERIT_NORMAL, &ff::createAviSplitter,
                      kStreamAvi, kVideoAudioAny},
    SystemFilterEntry{"Wave Parser", CLSID_WAVEParser, MERIT_NORMAL, &ff::createWaveParser,
                      kStreamWave, kAudioAny},
    SystemFilterEntry{"DV Splitter", CLSID_DVSplitter, MERIT_NORMAL, &ff::createDvSplitter,
                      kInterleavedDv, kDvOut},
    SystemFilterEntry{"Video Decoder", CLSID_FFVideoDecoder, MERIT_NORMAL,
                      &ff::createVideoDecoder, kVideoAny, kDecodedVideo},
    SystemFilterEntry{"Color Space Converter", CLSID_Colour, MERIT_NORMAL,
                      &ff::createColourConverter, kUncompressed, kDecodedVideo},
    SystemFilterEntry{"Audio Decoder", CLSID_FFAudioDecoder, MERIT_NORMAL,
                      &ff::createAudioDecoder, kAudioAny, kAudioPcm},
    SystemFilterEntry{"Huffyuv", CLSID_HuffyuvEncoder, MERIT_DO_NOT_USE,
                      &ff::createHuffyuvEncoder, kUncompressed, kHuffyuvOut, kSystemFilterVideoCompressor},
    SystemFilterEntry{"DV Video Encoder", CLSID_DVVideoEnc, MERIT_DO_NOT_USE,
                      &ff::createDvEncoder, kUncompressed, kDvVideoOut, kSystemFilterVideoCompressor},
    SystemFilterEntry{"MJPEG Compressor", CLSID_MJPGEnc, MERIT_DO_NOT_USE,
                      &ff::createMjpegEncoder, kUncompressed, kMjpegOut, kSystemFilterVideoCompressor},
    SystemFilterEntry{"AVI Mux", CLSID_AviDest, MERIT_DO_NOT_USE, &ff::createAviMux,
                      kVideoAudioAny, kStreamAvi},
    SystemFilterEntry{"File writer", CLSID_FileWriter, MERIT_DO_NOT_USE, &ff::createFileWriter,
                      kStreamAny, {}},
};

}  // namespace

// The span views a namespace-scope array, so it stays valid for the life of the program.
std::span<const SystemFilterEntry> ffmpegSystemFilters()
{
    return kFilters;
}

}  // namespace ql::media
