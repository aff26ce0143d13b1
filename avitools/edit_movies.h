#pragma once
// The editors of the movie itself, chosen by the movie's extension: ".avi", ".mv" (information
// file, numbered pictures and a sound), ".cm8", ".qlvideo". Each also carries the stream
// keep-flags that a trim-copy reads.
#include <array>
#include <optional>
#include <string>

#include "avitools/file_set.h"

class cMVHeaderFile;
class cqlVideoFileTrimmer1;

namespace ql::avitools {

// 32 video and 32 audio keep-flags; indexes outside 0..31 change nothing and answer false.
class QLAVITOOLS_API StreamFlags : public iMovieFileEdit {
public:
    StreamFlags() { m_video[0] = m_audio[0] = 1; }
    bool EnableVideoStream(int index) override { return set(m_video, index, true); }
    bool DisableVideoStream(int index) override { return set(m_video, index, false); }
    bool EnableAudioStream(int index) override { return set(m_audio, index, true); }
    bool DisableAudioStream(int index) override { return set(m_audio, index, false); }
    bool videoFlag(int index) const { return m_video[static_cast<size_t>(index)] != 0; }
    bool audioFlag(int index) const { return m_audio[static_cast<size_t>(index)] != 0; }

private:
    static bool set(std::array<uint8_t, kMaxStreams>& flags, int index, bool keep)
    {
        if (index < 0 || index >= kMaxStreams)
            return false;
        flags[static_cast<size_t>(index)] = keep ? 1 : 0;
        return true;
    }
    std::array<uint8_t, kMaxStreams> m_video{};
    std::array<uint8_t, kMaxStreams> m_audio{};
};

// One file that is deleted or moved as a whole.
class QLAVITOOLS_API cEditAVI : public iFileEdit, public StreamFlags {
public:
    explicit cEditAVI(std::string moviePath);
    HRESULT Delete() override;
    HRESULT Rename(const std::string& newPath) override;
    std::vector<FileMove> RenameMoves(const std::string& newPath) const override { return {{m_path, newPath}}; }
    // The chosen streams of first..last copied into a new AVI, without re-encoding.
    HRESULT TrimCopy(const std::string& newPath, int64_t first, int64_t last) override;
    HRESULT CanTrimCopy() override;

private:
    std::string m_path;
};

// An MV set: information file, pictures base + NNNNN + ".bmp", sound base + ".wav". One video and
// one audio flag (index 0 only).
class QLAVITOOLS_API cEditMV : public iFileEdit, public iMovieFileEdit {
public:
    explicit cEditMV(std::string moviePath) : m_path(std::move(moviePath)) {}
    // Pictures, sound, then the information file, each whatever fails before it; S_OK when every
    // file went, else E_FAIL.
    HRESULT Delete() override;
    // E_FAIL when the information file cannot be read.
    HRESULT CanDelete() override;
    // Moves the whole set to the new path's folder and base name; each picture keeps its number.
    // A move that fails takes the ones before it back and is answered (MoveFiles).
    HRESULT Rename(const std::string& newPath) override;
    // Information file, pictures in number order, sound.
    std::vector<FileMove> RenameMoves(const std::string& newPath) const override;
    // Pictures and sound first, the information file last; on any failure what this call wrote
    // is removed again and the answer is E_FAIL. E_NOTIMPL for a discontinuous set.
    HRESULT TrimCopy(const std::string& newPath, int64_t first, int64_t last) override;
    HRESULT CanTrimCopy() override;

    bool EnableVideoStream(int index) override { return index == 0 && (m_video = true); }
    bool DisableVideoStream(int index) override { return index == 0 && !(m_video = false); }
    bool EnableAudioStream(int index) override { return index == 0 && (m_audio = true); }
    bool DisableAudioStream(int index) override { return index == 0 && !(m_audio = false); }

private:
    std::string m_path;
    bool m_video = true;
    bool m_audio = true;
};

// Deleted and moved only; keeps no flags.
class QLAVITOOLS_API cEditCM8 : public iFileEdit, public iMovieFileEdit {
public:
    explicit cEditCM8(std::string moviePath) : m_path(std::move(moviePath)) {}
    HRESULT Delete() override;
    HRESULT Rename(const std::string& newPath) override;
    std::vector<FileMove> RenameMoves(const std::string& newPath) const override { return {{m_path, newPath}}; }
    HRESULT TrimCopy(const std::string& newPath, int64_t first, int64_t last) override;
    HRESULT CanTrimCopy() override { return E_NOTIMPL; }

    bool EnableVideoStream(int) override { return true; }
    bool DisableVideoStream(int) override { return false; }
    bool EnableAudioStream(int) override { return false; }
    bool DisableAudioStream(int) override { return false; }

private:
    std::string m_path;
};

// A ".qlvideo" movie and its own sound "<base>.WAV" (any case; a folder's shared "Sound.wav"
// is not the movie's): delete, move, and the trim-copy through the ".qlvideo" trimmer and
// writer, which keeps the ring and post-trigger structure (the export cuts the sound).
class QLAVITOOLS_API cEdit_qlVideo : public iFileEdit, public StreamFlags {
public:
    explicit cEdit_qlVideo(std::string moviePath) : m_path(std::move(moviePath)) {}
    // The movie, then its sound; S_OK or E_UNEXPECTED.
    HRESULT Delete() override;
    // The movie, then its sound (a part-way failure is taken back); S_OK or E_UNEXPECTED.
    HRESULT Rename(const std::string& newPath) override;
    std::vector<FileMove> RenameMoves(const std::string& newPath) const override;
    // The chosen tracks of first..last into a new ".qlvideo": S_OK; E_INVALIDARG for first < 0;
    // E_UNEXPECTED for an unreadable source or an empty range; E_FAIL or E_ACCESSDENIED when the
    // copy failed, with nothing left at newPath.
    HRESULT TrimCopy(const std::string& newPath, int64_t first, int64_t last) override;
    // Also crops each track to its rectangle (rects: 32 records, one per track); E_NOTIMPL for a
    // cropped track of another depth than 8, 16, 24 or 32 bits.
    HRESULT TrimCopyCropped(const std::string& newPath, const CropRect* rects, int64_t first, int64_t last) override;
    HRESULT CanTrimCopy() override { return S_OK; }

private:
    HRESULT RunTrimmer(cqlVideoFileTrimmer1& trimmer);
    std::string m_path;
};

// The version-3 MV information text of a trimmed set (CR LF lines, %.15g without locale), or
// nullopt for a discontinuous set.
QLAVITOOLS_API std::optional<std::string> MvVersion3Text(const cMVHeaderFile& info);

} // namespace ql::avitools
