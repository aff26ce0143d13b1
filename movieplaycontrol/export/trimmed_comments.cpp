#include "movieplaycontrol/export/trimmed_comments.h"

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "avitools/file_ops.h"
#include "movieplaycontrol/export/movie_facts.h"
#include "movieplaycontrol/model/objects.h"
#include "platform/com/bstr.h"
#include "platform/kernel/files.h"
#include "platform/kernel/write_target.h"

namespace ql::exportui {

namespace {

// Every commented frame of the store, ascending.
std::vector<int32_t> commentedFrames(_qlComment* store)
{
    std::vector<int32_t> frames;
    ComPtr<_qlResult> list;
    Bstr all("");
    if (FAILED(store->FindComment(all.get(), list.put())) || !list)
        return frames;
    list->Reset();
    for (int32_t frame = 0; SUCCEEDED(list->GetNext(&frame)) && frame >= 0;)
        frames.push_back(frame);
    return frames;
}

} // namespace

HRESULT checkTrimmedComments(_qlMovie* source, const std::string& target)
{
    Bstr sourceName;
    if (!source || FAILED(source->get_Filename(sourceName.put())))
        return E_FAIL;
    // The save replaces the ".qlcomment" name, following this user's symbolic link, and only
    // removes the older name's entry: a hard link of the source's file is no harm to it.
    const std::pair<const char*, Writer> names[] = {{".qlcomment", Writer::followsOwnLinks},
                                                    {"qlcomment", Writer::replacesEntry}};
    // Nor does the followed link lead to a new file beside the source.
    static constexpr std::string_view kCommentEndings[] = {".qlcomment", "qlcomment"};
    const std::string sourceFolder = nativeFolderOf(sourceName.utf8());
    for (const auto& [ending, writer] : names) {
        const std::string name = avitools::FindSideFile(target, ending).value_or(avitools::BasePath(target) + ending);
        if (namesFileOfMovie(name, sourceName.utf8(), writer) ||
            FAILED(checkLinkedWrite(name, writer, kCommentEndings, std::span(&sourceFolder, 1))))
            return E_ACCESSDENIED;
    }
    return S_OK;
}

HRESULT writeTrimmedComments(_qlMovie* source, const std::string& target, int32_t first, int32_t last)
{
    ComPtr<_qlComment> from;
    if (!source || FAILED(source->get_InternalComment(from.put())) || !from)
        return E_FAIL;
    if (HRESULT hr = checkTrimmedComments(source, target); FAILED(hr))
        return hr;
    ComPtr<_qlVideo> video;
    ComPtr<_qlComment> to;
    if (FAILED(model::createVideoObject(nullptr, _qlVideo::iid, reinterpret_cast<void**>(video.put()))) ||
        FAILED(model::createCommentObject(nullptr, _qlComment::iid, reinterpret_cast<void**>(to.put()))))
        return E_FAIL;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    Bstr path(target);
    if (FAILED(video->Load(path.get(), &loaded)) || loaded == VARIANT_FALSE || FAILED(to->putref_Video(video.get())))
        return E_FAIL;
    // A comment file left by a movie the save replaced is not this movie's.
    for (int32_t frame : commentedFrames(to.get()))
        to->RemoveComment(frame);
    for (int32_t frame : commentedFrames(from.get())) {
        if (frame < first || frame > last)
            continue;
        BSTR text = nullptr;
        if (SUCCEEDED(from->GetComment(frame, &text)))
            to->SetComment(frame - first, text);
        SysFreeString(text);
    }
    DeinterlaceFlags flag = DeinterlaceFlags::None;
    if (SUCCEEDED(from->get_DeinterlaceFlag(&flag)))
        to->put_DeinterlaceFlag(flag);
    to->put_PlaybackStartFrame(0);
    to->put_PlaybackEndFrame(last - first);
    const HRESULT hr = to->Save();
    return FAILED(hr) ? hr : S_OK;
}

} // namespace ql::exportui
