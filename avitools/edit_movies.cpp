/*
 * Deletes, moves and trim-copies AVI, CM8 and ".qlvideo" movies through the shared file helpers.
 * An AVI trim drives a stream extractor in a fixed order: open the source, name the output and
 * range, give each stream its keep flag, run, wait, then stop. A ".qlvideo" movie's own sound file
 * is found beside it and is deleted and moved with it. Its plain and cropped trims share one run
 * of the trimmer, which selects tracks by the StreamFlags video flags. CM8 movies are only deleted
 * and moved.
 */
#include "avitools/edit_movies.h"

#include "avitools/file_ops.h"
#include "avitools/qlvideo_trimmer.h"
#include "avitools/stream_extractor.h"
#include "platform/kernel/files.h"
#include "platform/kernel/paths.h"
#include "platform/text/encoding.h"

namespace ql::avitools {

// ---- cEditAVI

cEditAVI::cEditAVI(std::string moviePath) : m_path(std::move(moviePath)) {}

HRESULT cEditAVI::Delete() { return ForceDeleteFile(m_path); }

HRESULT cEditAVI::Rename(const std::string& newPath) { return MovePath(newPath, m_path); }

HRESULT cEditAVI::CanTrimCopy() { return S_OK; }

HRESULT cEditAVI::TrimCopy(const std::string& newPath, int64_t first, int64_t last)
{
    ComPtr<cAVIStreamExtractor> extractor;
    if (HRESULT hr = cAVIStreamExtractor::Create(utf8ToUtf16(m_path).c_str(), extractor.put()); FAILED(hr))
        return hr;

    // The output name and the first..last range are set before any stream options.
    if (HRESULT hr = extractor->SetOutputFileName(utf8ToUtf16(newPath).c_str(), first, last); FAILED(hr))
        return hr;
    uint32_t videoCount = 0;
    uint32_t audioCount = 0;
    if (HRESULT hr = extractor->GetVideoStreamCount(&videoCount); FAILED(hr))
        return hr;
    if (HRESULT hr = extractor->GetAudioStreamCount(&audioCount); FAILED(hr))
        return hr;
    // Compressor 0 copies each stream as it is; the quality has no effect without an encoder.
    for (uint32_t i = 0; i < videoCount; ++i) {
        // Streams past the 32 flags are always dropped; stream 40, say, is never copied.
        const bool keep = i < kMaxStreams && videoFlag(static_cast<int>(i));
        if (HRESULT hr = extractor->SetVideoStreamOptions(i, keep ? 1 : 0, 0, 100); FAILED(hr))
            return hr;
    }
    for (uint32_t i = 0; i < audioCount; ++i) {
        const bool keep = i < kMaxStreams && audioFlag(static_cast<int>(i));
        if (HRESULT hr = extractor->SetAudioStreamOptions(i, keep ? 1 : 0, 0, 100); FAILED(hr))
            return hr;
    }
    if (HRESULT hr = extractor->Run(); FAILED(hr))
        return hr;
    const HRESULT done = extractor->WaitForCompletion();
    // Stopping after a failed copy also removes its unfinished output.
    const HRESULT stopped = extractor->Stop();
    // A failed copy answers the wait's error; only a good copy answers what Stop returned.
    return FAILED(done) ? done : stopped;
}

// ---- cEditCM8

HRESULT cEditCM8::Delete() { return ForceDeleteFile(m_path); }

HRESULT cEditCM8::Rename(const std::string& newPath) { return MovePath(newPath, m_path); }

// Matches CanTrimCopy, which refuses every trim of this kind.
HRESULT cEditCM8::TrimCopy(const std::string&, int64_t, int64_t) { return E_NOTIMPL; }

// ---- cEdit_qlVideo

HRESULT cEdit_qlVideo::Delete()
{
    const std::optional<std::string> sound = FindSideFile(m_path, ".WAV");
    // When the movie cannot be deleted, its sound is left untouched.
    if (FAILED(ForceDeleteFile(m_path)))
        return E_UNEXPECTED;
    // A movie without a sound of its own counts as fully deleted.
    return !sound || SUCCEEDED(ForceDeleteFile(*sound)) ? S_OK : E_UNEXPECTED;
}

std::vector<FileMove> cEdit_qlVideo::RenameMoves(const std::string& newPath) const
{
    // The movie's own move comes first, so it is the first one MoveFiles performs.
    std::vector<FileMove> moves{{m_path, newPath}};
    // The sound keeps the spelling of its extension.
    if (std::optional<std::string> sound = FindSideFile(m_path, ".WAV", m_listing))
        moves.push_back({*sound, BasePath(newPath) + "." + std::string(extensionPart(*sound))});
    return moves;
}

HRESULT cEdit_qlVideo::Rename(const std::string& newPath)
{
    // Every MoveFiles error comes back as E_UNEXPECTED.
    return FAILED(MoveFiles(RenameMoves(newPath))) ? E_UNEXPECTED : S_OK;
}

HRESULT cEdit_qlVideo::RunTrimmer(cqlVideoFileTrimmer1& trimmer)
{
    // A trimmer that could not open its source or target answers its setup error before any track
    // is chosen.
    if (FAILED(trimmer.Prepared()))
        return trimmer.Prepared();
    // Only the first 32 tracks get a flag, and only from the video flags; the audio flags are not
    // read here.
    for (size_t i = 0; i < trimmer.TrackCount() && i < kMaxStreams; ++i)
        trimmer.SelectTrack(i, videoFlag(static_cast<int>(i)));
    if (!trimmer.Start())
        return trimmer.StartError() == E_NOTIMPL ? E_NOTIMPL : E_UNEXPECTED;
    // Done stays clear from Start to the end of the run, so this wait cannot miss it.
    trimmer.Done().Wait(INFINITE);
    return trimmer.Result();
}

HRESULT cEdit_qlVideo::TrimCopy(const std::string& newPath, int64_t first, int64_t last)
{
    cqlVideoFileTrimmer1 trimmer(utf8ToUtf16(m_path), utf8ToUtf16(newPath), first, last);
    return RunTrimmer(trimmer);
}

HRESULT cEdit_qlVideo::TrimCopyCropped(const std::string& newPath, const CropRect* rects, int64_t first, int64_t last)
{
    std::vector<cqlVideoFileTrimmer2::Rect> crops;
    // A null rects gives an empty crop list; otherwise exactly 32 records are read.
    for (int i = 0; rects && i < kMaxStreams; ++i)
        crops.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    cqlVideoFileTrimmer2 trimmer(utf8ToUtf16(m_path), utf8ToUtf16(newPath), crops, first, last);
    // RunTrimmer takes a cqlVideoFileTrimmer1 reference, so this cropping trimmer is handed to it
    // as that base.
    return RunTrimmer(trimmer);
}

} // namespace ql::avitools
