#pragma once
// Internal: the creation functions of the library's classes, for its class table (module.cpp),
// and the access to a frame list that is not on the public interface.
#include <cstdint>

#include "movieplaycontrol/model/interfaces.h"

namespace ql::model {

HRESULT createVideoObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createAudioObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createCommentObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createMovieObject(IUnknown* outer, REFIID iid, void** out);

// A new qlResult that owns the frame-list handle list (freed here when no object can be made).
ComPtr<_qlResult> resultOwning(int32_t list);

} // namespace ql::model
