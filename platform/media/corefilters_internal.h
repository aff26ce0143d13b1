#pragma once
// Creation functions of the platform's own system filters and objects, for the system table.
#include "platform/com/unknown.h"

namespace ql::media {

HRESULT createSampleGrabber(IUnknown* outer, REFIID iid, void** out);
HRESULT createNullRenderer(IUnknown* outer, REFIID iid, void** out);
HRESULT createInfTee(IUnknown* outer, REFIID iid, void** out);
HRESULT createFilterGraphObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createCaptureGraphBuilderObject(IUnknown* outer, REFIID iid, void** out);

} // namespace ql::media
