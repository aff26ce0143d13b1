// The library's class table and its four exports. qlResult has no entry: clients receive it from
// qlComment.FindComment and the merges only.
//
// Start-up: nothing runs at load time and no folder is ever made current; the movie access
// library is found through this library's RUNPATH ($ORIGIN).
#include "movieplaycontrol/model/objects.h"
#include "movieplaycontrol/player/systempicture.h"
#include "movieplaycontrol/views/timedisp.h"
#include "platform/com/module.h"

namespace {

const ql::ClassEntry kClasses[] = {
    {.clsid = ql::CLSID_qlVideo, .name = "qlVideo", .progId = ql::kQlVideoProgId, .versionIndependentProgId = nullptr,
     .threadingModel = "Apartment", .create = &ql::model::createVideoObject},
    {.clsid = ql::CLSID_qlAudio, .name = "qlAudio", .progId = ql::kQlAudioProgId, .versionIndependentProgId = nullptr,
     .threadingModel = "Apartment", .create = &ql::model::createAudioObject},
    {.clsid = ql::CLSID_qlComment, .name = "qlComment", .progId = ql::kQlCommentProgId,
     .versionIndependentProgId = nullptr, .threadingModel = "Apartment", .create = &ql::model::createCommentObject},
    {.clsid = ql::CLSID_qlMovie, .name = "qlMovie", .progId = ql::kQlMovieProgId, .versionIndependentProgId = nullptr,
     .threadingModel = "Apartment", .create = &ql::model::createMovieObject},
    {.clsid = ql::CLSID_qlTimeDisp, .name = "qlTimeDisp", .progId = ql::kQlTimeDispProgId,
     .versionIndependentProgId = nullptr, .threadingModel = "Apartment", .create = &ql::views::createTimeDispObject},
    {.clsid = ql::CLSID_qlSystemPicture, .name = "qlSystemPicture", .progId = ql::kQlSystemPictureProgId,
     .versionIndependentProgId = nullptr, .threadingModel = "Apartment", .create = &ql::createSystemPictureObject},
};

} // namespace

QL_COM_MODULE_EXPORTS(kClasses)
