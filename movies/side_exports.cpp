// The exports of the side faces, the play range, frame lists and crop decorators.
#include <cstring>
#include <memory>
#include <new>

#include "movies/crop_movie.h"
#include "movies/deinterlaced_movie.h"
#include "movies/frame_list.h"
#include "movies/handles.h"
#include "movies/movie_comment.h"
#include "movies/qlmovies.h"
#include "platform/base/exportguard.h"
#include "platform/kernel/files.h"
#include "platform/text/encoding.h"

namespace {

// The handle test, the face test and the exception guard of the HRESULT family.
template <class Face, class F>
HRESULT onFace(int32_t movie, F&& body) noexcept
{
    // Runs the body under the export guard, so any exception becomes E_FAIL; each caller has
    // already checked and emptied its outputs.
    return ql::guardExport(E_FAIL, [&]() -> HRESULT {
        // Holding the shared pointer keeps the movie alive until the body returns.
        const std::shared_ptr<IqlMovie2> m = FindMovie2(movie);
        if (!m)
            return E_HANDLE;
        // The face is looked for on the outermost object only, so a face that only a wrapped movie
        // has is not found through a decorator that lacks it.
        auto* face = dynamic_cast<Face*>(m.get());
        if (!face)
            return E_NOINTERFACE;
        return body(*face);
    });
}

// Wide text into a byte buffer of `bytes` bytes with its terminator. A text that does not fit
// whole (UTF-8 takes up to three bytes for a unit) is refused: a cut path would name another file.
HRESULT copyText(const char16_t* wide, char* out, size_t bytes)
{
    // Counted in UTF-8 bytes: a 200-unit path of three-byte characters needs 600 bytes and is
    // refused from a 260-byte buffer, while a 259-byte ASCII path fits with its terminator.
    const std::string text = ql::utf16ToUtf8(wide);
    if (text.size() >= bytes) {
        // The buffer is emptied on refusal, so a caller never sees a partial text.
        out[0] = 0;
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = 0;
    return S_OK;
}

cMovieComment2* commentDecorator(const std::shared_ptr<IqlMovie2>& movie)
{
    // Null for any other kind of movie and for an empty holder.
    return dynamic_cast<cMovieComment2*>(movie.get());
}

cVideoProcessingMovie2* cropDecorator(const std::shared_ptr<IqlMovie2>& movie)
{
    return dynamic_cast<cVideoProcessingMovie2*>(movie.get());
}

int32_t registerList(cFrameList list)
{
    // The list is moved into a heap object that the handle table takes over; the export answers
    // the handle that registration gives.
    return RegisterFrameList(new cFrameList(std::move(list)));
}

} // namespace

// ---- Side faces

QL_EXPORT HRESULT qlmDetach2Ex(int32_t movie, int32_t* inner)
{
    // Null outputs fail first; the handle is then zeroed so every later failure leaves 0.
    if (!inner)
        return E_POINTER;
    *inner = 0;
    // The detached inner movie is registered under a new handle.
    return onFace<iMovieAdapter2>(movie, [&](iMovieAdapter2& adapter) {
        *inner = RegisterMovie2(adapter.Detach());
        return S_OK;
    });
}

QL_EXPORT HRESULT qlmGetFilename2Ex(int32_t movie, char* buffer)
{
    if (!buffer)
        return E_POINTER;
    buffer[0] = 0;
    return onFace<iMovieMetadataReader2>(movie, [&](iMovieMetadataReader2& reader) {
        // Zero-filled, with the last unit forced to 0 below, so the text ends within the array
        // whatever GetFilename writes.
        char16_t wide[iMovieMetadataReader2::kFilenameUnits] = {};
        reader.GetFilename(wide);
        wide[iMovieMetadataReader2::kFilenameUnits - 1] = 0;
        // The byte buffer is taken to have as many bytes as the wide array has units.
        return copyText(wide, buffer, iMovieMetadataReader2::kFilenameUnits);
    });
}

QL_EXPORT HRESULT qlmGetFilenameSized2Ex(int32_t movie, char* buffer, int32_t size, int32_t* needed)
{
    if (needed)
        *needed = 0;
    // Bad size arguments fail before the handle is looked up; a null buffer with size 0 is the
    // size query.
    if (size < 0 || (!buffer && size != 0))
        return E_INVALIDARG;
    if (buffer && size > 0)
        buffer[0] = 0;
    return onFace<iMovieMetadataReader2>(movie, [&](iMovieMetadataReader2& reader) {
        char16_t wide[iMovieMetadataReader2::kFilenameUnits] = {};
        reader.GetFilename(wide);
        wide[iMovieMetadataReader2::kFilenameUnits - 1] = 0;
        const std::string text = ql::utf16ToUtf8(wide);
        // needed counts the terminator, so "/d/a.mv" takes 8; it is set before the fit check, so a
        // caller whose buffer is too small still learns the size.
        if (needed)
            *needed = static_cast<int32_t>(text.size() + 1);
        if (!buffer)
            return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        return copyText(wide, buffer, static_cast<size_t>(size));
    });
}

QL_EXPORT HRESULT qlmGetDuration2Ex(int32_t movie, double* seconds)
{
    if (!seconds)
        return E_POINTER;
    *seconds = 0;
    // The reader's duration is scaled by 1e-7, so 50,000,000 becomes 5.0 seconds.
    return onFace<iMovieMetadataReader2>(movie, [&](iMovieMetadataReader2& reader) {
        *seconds = double(reader.GetDuration()) * 1e-7;
        return S_OK;
    });
}

QL_EXPORT HRESULT qlmGetFrameCount2Ex(int32_t movie, double* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return onFace<iMovieMetadataReader2>(movie, [&](iMovieMetadataReader2& reader) {
        *count = double(reader.GetFrameCount());
        return S_OK;
    });
}

QL_EXPORT HRESULT qlmGetTimecode2Ex(int32_t movie, char* buffer)
{
    if (!buffer)
        return E_POINTER;
    buffer[0] = 0;
    return onFace<iMovieMetadataReader2>(movie, [&](iMovieMetadataReader2& reader) {
        char16_t wide[iMovieMetadataReader2::kTimecodeUnits] = {};
        reader.GetTimecode(wide);
        wide[iMovieMetadataReader2::kTimecodeUnits - 1] = 0;
        // As with the file name, the text must fit in kTimecodeUnits bytes with its terminator or
        // the buffer is emptied.
        return copyText(wide, buffer, iMovieMetadataReader2::kTimecodeUnits);
    });
}

QL_EXPORT HRESULT qlmGetTimecodeRadix2Ex(int32_t movie, int32_t* radix)
{
    if (!radix)
        return E_POINTER;
    *radix = 0;
    return onFace<iMovieMetadataReader2>(movie, [&](iMovieMetadataReader2& reader) {
        *radix = reader.GetTimecodeRadix();
        return S_OK;
    });
}

QL_EXPORT HRESULT qlmGetTimecodeInterval2Ex(int32_t movie, int32_t* interval)
{
    if (!interval)
        return E_POINTER;
    *interval = 0;
    return onFace<iMovieMetadataReader2>(movie, [&](iMovieMetadataReader2& reader) {
        *interval = reader.GetTimecodeInterval();
        return S_OK;
    });
}

QL_EXPORT HRESULT qlmGetDeinterlaceFlag2Ex(int32_t movie, int32_t* flag)
{
    if (!flag)
        return E_POINTER;
    *flag = 0;
    return onFace<iMovieComment2>(movie, [&](iMovieComment2& comments) {
        *flag = comments.GetDeinterlaceFlag();
        return S_OK;
    });
}

QL_EXPORT HRESULT qlmSetDeinterlaceFlag2Ex(int32_t movie, int32_t flag)
{
    return onFace<iMovieComment2>(movie, [&](iMovieComment2& comments) {
        comments.SetDeinterlaceFlag(flag);
        return S_OK;
    });
}

QL_EXPORT HRESULT qlmGetComment2Ex(int32_t movie, int32_t frame, char* buffer, int32_t size)
{
    if (!buffer)
        return E_POINTER;
    // A size of 0 or less leaves no room to empty the buffer.
    if (size > 0)
        buffer[0] = 0;
    return onFace<iMovieComment2>(movie, [&](iMovieComment2& comments) {
        // S_FALSE when GetComment reports that the frame has no comment.
        return comments.GetComment(frame, buffer, size) ? S_OK : S_FALSE;
    });
}

QL_EXPORT HRESULT qlmSetComment2Ex(int32_t movie, int32_t frame, const char* text)
{
    return onFace<iMovieComment2>(movie, [&](iMovieComment2& comments) {
        comments.SetComment(frame, text);
        return S_OK;
    });
}

QL_EXPORT HRESULT qlmRemoveComment2Ex(int32_t movie, int32_t frame)
{
    return onFace<iMovieComment2>(movie, [&](iMovieComment2& comments) {
        comments.RemoveComment(frame);
        return S_OK;
    });
}

QL_EXPORT HRESULT qlmResetCommentFinding2Ex(int32_t movie)
{
    return onFace<iMovieComment2>(movie, [&](iMovieComment2& comments) {
        comments.ResetCommentFinding();
        return S_OK;
    });
}

QL_EXPORT HRESULT qlmFindNextComment2Ex(int32_t movie, const char* text, int32_t* frame)
{
    if (!frame)
        return E_POINTER;
    *frame = -1;
    return onFace<iMovieComment2>(movie, [&](iMovieComment2& comments) {
        const int64_t found = comments.FindNextComment(text);
        // A frame outside 0..INT32_MAX leaves -1, so it reads as the end of the search.
        if (found >= 0 && found <= INT32_MAX)
            *frame = int32_t(found);
        return S_OK;
    });
}

QL_EXPORT HRESULT qlmSaveComments2Ex(int32_t movie)
{
    return onFace<iMovieComment2>(movie, [&](iMovieComment2& comments) { return comments.SaveComments(); });
}

QL_EXPORT HRESULT qlmFindComments2Ex(int32_t movie, const char* text, int32_t* list)
{
    if (!list)
        return E_POINTER;
    *list = 0;
    return onFace<iMovieComment2>(movie, [&](iMovieComment2& comments) {
        // Allocated without throwing so that running out of memory answers E_OUTOFMEMORY rather
        // than the guard's E_FAIL; until the list is registered, the unique_ptr frees it on any
        // exit.
        auto found = std::unique_ptr<cFrameList>(new (std::nothrow) cFrameList);
        if (!found)
            return E_OUTOFMEMORY;
        // The search restarts from the first frame and runs until -1, moving the same cursor that
        // qlmFindNextComment2Ex steps.
        comments.ResetCommentFinding();
        for (int64_t frame; (frame = comments.FindNextComment(text)) != -1;)
            found->Add(frame);
        // When the comment object also reads metadata, the movie's folder is stored with the list.
        if (auto* reader = dynamic_cast<iMovieMetadataReader2*>(&comments)) {
            char16_t name[iMovieMetadataReader2::kFilenameUnits] = {};
            reader->GetFilename(name);
            found->AddSourceFolder(ql::nativeFolderOf(ql::utf16ToUtf8(name)));
        }
        *list = RegisterFrameList(found.release());
        return S_OK;
    });
}

QL_EXPORT HRESULT qlmCreateDeinterlacedMovie2Ex(int32_t movie, int32_t flags, int32_t* result)
{
    if (!result)
        return E_POINTER;
    *result = 0;
    return ql::guardExport(E_FAIL, [&]() -> HRESULT {
        // The movie stays in the table until the decorator exists, so a failed creation leaves the
        // handle as it was.
        const std::shared_ptr<IqlMovie2> inner = FindMovie2(movie);
        if (!inner)
            return E_HANDLE;
        IqlMovie2* made = nullptr;
        // Flags pass through unchecked here; QLMCreateDeinterlacedMovie2 answers E_INVALIDARG for
        // 0.
        const HRESULT hr = QLMCreateDeinterlacedMovie2(inner.get(), _QLM_DEINTERLACE_FLAGS(flags), &made);
        if (FAILED(hr))
            return hr;
        // The decorator owns the movie now: take it out of the table without releasing it.
        if (TakeMovie2(movie) != inner.get()) {
            // The handle no longer held this movie, so the movie is detached from the decorator
            // before the decorator is released, and it stays with the shared holder kept in inner.
            dynamic_cast<iMovieAdapter2*>(made)->Detach();
            made->Release();
            return E_HANDLE;
        }
        *result = RegisterMovie2(made);
        return S_OK;
    });
}

// ---- Play range

QL_EXPORT int32_t qlmGetPlaybackStartFrame(int32_t movie)
{
    return GuardedExport("qlmGetPlaybackStartFrame", [&]() -> int32_t {
        const auto held = FindMovie2(movie);
        auto* decorator = commentDecorator(held);
        // Narrowed through 32 unsigned bits, keeping the low 32 bits of the stored value:
        // 4,294,967,301 answers 5.
        return decorator ? int32_t(uint32_t(uint64_t(decorator->Data().playStart))) : 0;
    });
}

QL_EXPORT int32_t qlmSetPlaybackStartFrame(int32_t movie, int32_t frame)
{
    return GuardedExport("qlmSetPlaybackStartFrame", [&]() -> int32_t {
        const auto held = FindMovie2(movie);
        if (auto* decorator = commentDecorator(held))
            decorator->Data().playStart = frame;
        // The argument is answered whether or not a decorator stored it.
        return frame;
    });
}

QL_EXPORT int32_t qlmGetPlaybackEndFrame(int32_t movie)
{
    return GuardedExport("qlmGetPlaybackEndFrame", [&]() -> int32_t {
        const auto held = FindMovie2(movie);
        auto* decorator = commentDecorator(held);
        return decorator ? int32_t(uint32_t(uint64_t(decorator->Data().playEnd))) : 0;
    });
}

QL_EXPORT int32_t qlmSetPlaybackEndFrame(int32_t movie, int32_t frame)
{
    return GuardedExport("qlmSetPlaybackEndFrame", [&]() -> int32_t {
        const auto held = FindMovie2(movie);
        if (auto* decorator = commentDecorator(held))
            decorator->Data().playEnd = frame;
        return frame;
    });
}

// ---- Frame lists

QL_EXPORT int32_t qlresultDeleteInstance(int32_t list)
{
    // 1 only when the handle was in the table.
    return GuardedExport("qlresultDeleteInstance", [&]() -> int32_t { return UnregisterFrameList(list) ? 1 : 0; });
}

QL_EXPORT int32_t qlresultLoad(int32_t list, const char* path)
{
    return GuardedExport("qlresultLoad", [&]() -> int32_t {
        const auto l = FindFrameList(list);
        // An unknown list or a null path answers 0 without reading.
        return l && path && l->Load(path) ? 1 : 0;
    });
}

QL_EXPORT int32_t qlresultSave(int32_t list, const char* path)
{
    return GuardedExport("qlresultSave", [&]() -> int32_t {
        const auto l = FindFrameList(list);
        return l && path && SUCCEEDED(l->Save(path)) ? 1 : 0;
    });
}

QL_EXPORT int32_t qlresultMergeOr(int32_t a, int32_t b)
{
    return GuardedExport("qlresultMergeOr", [&]() -> int32_t {
        const auto la = FindFrameList(a), lb = FindFrameList(b);
        // The merge becomes a new list with its own handle, or 0 when either handle is unknown.
        return la && lb ? registerList(cFrameList::MergeOr(*la, *lb)) : 0;
    });
}

QL_EXPORT int32_t qlresultMergeAnd(int32_t a, int32_t b)
{
    return GuardedExport("qlresultMergeAnd", [&]() -> int32_t {
        const auto la = FindFrameList(a), lb = FindFrameList(b);
        return la && lb ? registerList(cFrameList::MergeAnd(*la, *lb)) : 0;
    });
}

QL_EXPORT int32_t qlresultMergeXor(int32_t a, int32_t b)
{
    return GuardedExport("qlresultMergeXor", [&]() -> int32_t {
        const auto la = FindFrameList(a), lb = FindFrameList(b);
        return la && lb ? registerList(cFrameList::MergeXor(*la, *lb)) : 0;
    });
}

QL_EXPORT int32_t qlresultReset(int32_t list)
{
    return GuardedExport("qlresultReset", [&]() -> int32_t {
        const auto l = FindFrameList(list);
        if (!l)
            return 0;
        l->Reset();
        return 1;
    });
}

QL_EXPORT int32_t qlresultNext(int32_t list)
{
    return GuardedExport("qlresultNext", [&]() -> int32_t {
        const auto l = FindFrameList(list);
        // The frame is narrowed to 32 bits; -1 marks the end, and 0 also answers an unknown
        // handle.
        return l ? int32_t(l->Next()) : 0;
    });
}

QL_EXPORT int32_t qlresultGetCount(int32_t list)
{
    return GuardedExport("qlresultGetCount", [&]() -> int32_t {
        const auto l = FindFrameList(list);
        // The count is narrowed to int32_t.
        return l ? int32_t(l->Frames().size()) : 0;
    });
}

QL_EXPORT int32_t qlresultAdd(int32_t list, int32_t frame)
{
    return GuardedExport("qlresultAdd", [&]() -> int32_t {
        const auto l = FindFrameList(list);
        // 1 only when the list's Add accepts the frame.
        return l && l->Add(frame) ? 1 : 0;
    });
}

QL_EXPORT int32_t qlresultRemove(int32_t list, int32_t frame)
{
    return GuardedExport("qlresultRemove", [&]() -> int32_t {
        const auto l = FindFrameList(list);
        if (!l)
            return 0;
        // 1 for any known list, whether or not the frame was in it.
        l->Remove(frame);
        return 1;
    });
}

// ---- Crop decorators

QL_EXPORT int32_t qlmCreateVideoProcessingMovie2Ex()
{
    return GuardedExport("qlmCreateVideoProcessingMovie2Ex", [&]() -> int32_t {
        // A handle to a crop decorator with no source until it is initialized.
        return RegisterMovie2(new (std::nothrow) cVideoProcessingMovie2);
    });
}

QL_EXPORT int32_t qlmInitializeVideoProcessingMovie2Ex(int32_t crop, int32_t source, int32_t stream)
{
    return GuardedExport("qlmInitializeVideoProcessingMovie2Ex", [&]() -> int32_t {
        const std::shared_ptr<IqlMovie2> holder = FindMovie2(crop);
        auto* decorator = cropDecorator(holder);
        if (!decorator)
            return 0;
        // Source 0 initializes the decorator without a source.
        if (!source)
            return decorator->Initialize(nullptr, stream) ? 1 : 0;
        std::shared_ptr<IqlMovie2> src = FindMovie2(source);
        // A crop over a crop could close a loop of sources; panes crop their movie only.
        if (!src || cropDecorator(src))
            return 0;
        // The raw pointer is read before src is moved into the call, since the order in which the
        // arguments are evaluated is unspecified.
        IqlMovie2* raw = src.get();
        return decorator->Initialize(raw, stream, std::move(src)) ? 1 : 0;
    });
}

QL_EXPORT int32_t qlmCropVideo2Ex(int32_t crop, int32_t x, int32_t y, int32_t width, int32_t height)
{
    return GuardedExport("qlmCropVideo2Ex", [&]() -> int32_t {
        const auto held = FindMovie2(crop);
        auto* decorator = cropDecorator(held);
        // A negative x is refused here; the other bounds are left to SetCropArea.
        if (!decorator || x < 0)
            return 0;
        return decorator->SetCropArea(x, y, width, height) ? 1 : 0;
    });
}

QL_EXPORT int32_t qlmGetCroppedVideoArea2Ex(int32_t crop, int32_t* x, int32_t* y, int32_t* width, int32_t* height)
{
    return GuardedExport("qlmGetCroppedVideoArea2Ex", [&]() -> int32_t {
        const auto held = FindMovie2(crop);
        auto* decorator = cropDecorator(held);
        // All four outputs are required, and none is written when one is null.
        if (!decorator || !x || !y || !width || !height)
            return 0;
        return decorator->GetCropArea(x, y, width, height) ? 1 : 0;
    });
}
