// qlComment (the comment store of a video's movie handle) and qlResult (a frame list).
#include <new>
#include <string>
#include <vector>

#include "movieplaycontrol/model/answer.h"
#include "movieplaycontrol/model/objects.h"
#include "movies/comment_file.h"
#include "movies/qlmovies.h"
#include "platform/com/object.h"

namespace ql::model {

// Stops the build if the two codes ever differ.
static_assert(kCommentsKeptOverOthers == QL_S_COMMENTS_MERGED_OVER, "the movie library's answer is passed on");

namespace {

// Owns one result list handle of the movie library and deletes it with the object.
class ResultObject final : public ComObject<DispatchOf<_qlResult>> {
public:
    explicit ResultObject(int32_t list) : m_list(list) {}
    ~ResultObject() override
    {
        if (m_list)
            qlresultDeleteInstance(m_list);
    }

    HRESULT get_Count(int32_t* out) override { return answer(out, qlresultGetCount(m_list)); }
    HRESULT MergeOr(_qlResult* other, _qlResult** out) override { return merge(&qlresultMergeOr, other, out); }
    HRESULT MergeAnd(_qlResult* other, _qlResult** out) override { return merge(&qlresultMergeAnd, other, out); }
    HRESULT MergeXor(_qlResult* other, _qlResult** out) override { return merge(&qlresultMergeXor, other, out); }
    HRESULT Reset() override
    {
        qlresultReset(m_list);
        return S_OK;
    }
    // Returns whatever frame the library gives next. Callers such as commentedFrames stop on a
    // negative value.
    HRESULT GetNext(int32_t* out) override { return answer(out, qlresultNext(m_list)); }
    HRESULT Add(int32_t frame) override
    {
        qlresultAdd(m_list, frame);
        return S_OK;
    }
    HRESULT Remove(int32_t frame) override
    {
        qlresultRemove(m_list, frame);
        return S_OK;
    }

private:
    // Answers S_OK with a null result when other is not a ResultObject or the library gives no
    // list. E_OUTOFMEMORY comes only when the wrapper cannot be made, and resultOwning has then
    // already deleted the merged list.
    HRESULT merge(int32_t (*combine)(int32_t, int32_t), _qlResult* other, _qlResult** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Only our own lists can be combined: their handle is not on the interface.
        auto* mine = dynamic_cast<ResultObject*>(other);
        if (!mine)
            return S_OK;
        const int32_t merged = combine(m_list, mine->m_list);
        if (!merged)
            return S_OK;
        ComPtr<_qlResult> result = resultOwning(merged);
        if (!result)
            return E_OUTOFMEMORY;
        *out = result.detach();
        return S_OK;
    }

    int32_t m_list;
};

// Comments longer than this are read again into a buffer of their size.
constexpr int32_t kCommentBuffer = 4096;
// Far beyond any comment the editor writes; stops the retry on a library that never fits.
constexpr int32_t kLongestComment = 64 * 1024 * 1024;

// Works on the comments of the movie handle behind m_video. With no video set, setters do nothing
// and getters answer empty, -1, null or 0 with S_OK.
class CommentObject final : public ComObject<DispatchOf<_qlComment>> {
public:
    HRESULT get_Video(_qlVideo** out) override { return answerObject(out, m_video); }
    HRESULT putref_Video(_qlVideo* video) override
    {
        m_video = ComPtr<_qlVideo>(video);
        return S_OK;
    }

    HRESULT get_DeinterlaceFlag(DeinterlaceFlags* out) override
    {
        if (!out)
            return E_POINTER;
        *out = DeinterlaceFlags::None;
        int32_t flag = 0;
        // Only an exact S_OK from the library is taken; any other code leaves None.
        if (m_video && qlmGetDeinterlaceFlag2Ex(handle(), &flag) == S_OK)
            *out = static_cast<DeinterlaceFlags>(flag);
        return S_OK;
    }
    HRESULT put_DeinterlaceFlag(DeinterlaceFlags value) override
    {
        if (m_video)
            qlmSetDeinterlaceFlag2Ex(handle(), static_cast<int32_t>(value));
        return S_OK;
    }

    HRESULT GetComment(int32_t frame, BSTR* out) override
    {
        if (!out)
            return E_POINTER;
        // answerText gives E_OUTOFMEMORY only when a non-empty comment cannot be converted.
        return answerText(out, m_video ? commentOf(handle(), frame) : std::string());
    }

    HRESULT SetComment(int32_t frame, BSTR text) override
    {
        if (m_video)
            qlmSetComment2Ex(handle(), frame, bstrToUtf8(text).c_str());
        return S_OK;
    }
    HRESULT RemoveComment(int32_t frame) override
    {
        if (m_video)
            qlmRemoveComment2Ex(handle(), frame);
        return S_OK;
    }
    HRESULT ResetCommentFinding() override
    {
        if (m_video)
            qlmResetCommentFinding2Ex(handle());
        return S_OK;
    }

    HRESULT FindNextComment(BSTR text, int32_t* out) override
    {
        if (!out)
            return E_POINTER;
        *out = -1;
        if (m_video) {
            int32_t frame = -1;
            // The answer stays -1 unless the library reports S_OK.
            if (qlmFindNextComment2Ex(handle(), bstrToUtf8(text).c_str(), &frame) == S_OK)
                *out = frame;
        }
        return S_OK;
    }

    HRESULT FindComment(BSTR text, _qlResult** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        int32_t list = 0;
        // No list from the library means no matches: S_OK with a null result.
        if (!m_video || qlmFindComments2Ex(handle(), bstrToUtf8(text).c_str(), &list) != S_OK || !list)
            return S_OK;
        ComPtr<_qlResult> result = resultOwning(list);
        if (!result)
            return E_OUTOFMEMORY;
        *out = result.detach();
        return S_OK;
    }

    // A comment file that cannot be written is answered: the host tells the user before the
    // comments are gone.
    HRESULT Save() override { return m_video ? qlmSaveComments2Ex(handle()) : S_OK; }

    HRESULT get_PlaybackStartFrame(int32_t* out) override
    {
        return answer(out, m_video ? qlmGetPlaybackStartFrame(handle()) : 0);
    }
    HRESULT put_PlaybackStartFrame(int32_t frame) override
    {
        if (m_video)
            qlmSetPlaybackStartFrame(handle(), frame);
        return S_OK;
    }
    HRESULT get_PlaybackEndFrame(int32_t* out) override
    {
        return answer(out, m_video ? qlmGetPlaybackEndFrame(handle()) : 0);
    }
    HRESULT put_PlaybackEndFrame(int32_t frame) override
    {
        if (m_video)
            qlmSetPlaybackEndFrame(handle(), frame);
        return S_OK;
    }

private:
    int32_t handle() const
    {
        // Asked again on every call, giving 0 if get_Handle fails. Callers only reach this with
        // m_video set.
        int32_t h = 0;
        m_video->get_Handle(&h);
        return h;
    }

    // The whole comment: S_FALSE with a cut, non-empty text means it did not fit, so the buffer
    // grows until it does (a comment is never answered cut nor as "" because of its length).
    static std::string commentOf(int32_t movie, int32_t frame)
    {
        // Example: a 10000-byte comment comes back as S_FALSE with cut text in 4096 bytes, then
        // fits in 16384 and is returned.
        std::vector<char> text(kCommentBuffer);
        for (;;) {
            // Cleared first, so a call that writes nothing is seen as empty, not as the previous
            // attempt's text.
            text[0] = 0;
            const HRESULT hr = qlmGetComment2Ex(movie, frame, text.data(), static_cast<int32_t>(text.size()));
            if (hr == S_OK)
                return text.data();
            // Any other code, an empty cut answer, or reaching the 64 MiB limit ends with "".
            // Sizes grow 4096, 16384, 65536 and so on by four up to 64 MiB.
            if (hr != S_FALSE || text[0] == 0 || text.size() >= static_cast<size_t>(kLongestComment))
                return {};
            text.assign(text.size() * 4, 0);
        }
    }

    ComPtr<_qlVideo> m_video;
};

} // namespace

ComPtr<_qlResult> resultOwning(int32_t list)
{
    // Takes ownership of list. On allocation failure the handle is deleted here, so the caller
    // must not delete it after this call.
    ComPtr<_qlResult> result = ComPtr<_qlResult>::adopt(new (std::nothrow) ResultObject(list));
    if (!result)
        qlresultDeleteInstance(list);
    return result;
}

HRESULT createCommentObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<CommentObject>(outer, iid, out);
}

} // namespace ql::model

namespace ql {

ComPtr<_qlComment> newComment()
{
    // With nothrow, an allocation failure gives a null ComPtr rather than an exception.
    return ComPtr<_qlComment>::adopt(new (std::nothrow) model::CommentObject());
}

} // namespace ql
