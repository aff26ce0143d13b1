#pragma once
// Internal: the creation functions of the library's classes, for its class table (module.cpp).
#include "platform/com/unknown.h"

namespace ql::apputil {

HRESULT createTimeCodeObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createMVFileObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createIniFileObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createFileNameObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createTextBoxExObject(IUnknown* outer, REFIID iid, void** out);

} // namespace ql::apputil
