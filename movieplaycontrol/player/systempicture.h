#pragma once
// qlSystemPicture: turns icon and bitmap resources into picture objects (platform/forms/picture.h).
// With no module (module 0, the start) it answers the style's standard icons for the system ids
// 32512-32517 at the style's icon sizes. Load takes a Qt binary resource bundle (.rcc) holding
// "icon/<id>.png" and "bitmap/<id>.png" or ".bmp"; the bundle is registered as data, so nothing in
// it ever runs. Ids without a picture answer Nothing (a null object, S_OK).
#include <cstdint>

#include "movieplaycontrol/model/export.h"
#include "platform/com/dispatch.h"

namespace ql {

struct _qlSystemPicture : IDispatch {
    static constexpr IID iid{0x1b7e4c02, 0x93d5, 0x4a6f, {0xb1, 0x28, 0x5e, 0x0c, 0x74, 0xa9, 0x3d, 0x61}};
    QLMPC_API static const DispTable& dispatchTable();

    // True when the file is a resource bundle and became the module (the previous one is freed);
    // False, keeping the previous module, for a missing file or anything else.
    virtual HRESULT Load(BSTR* strFileName, VARIANT_BOOL* out) = 0;
    // Back to module 0.
    virtual HRESULT Free() = 0;
    // The icon at its own size (module 0: the style's large icon size).
    virtual HRESULT get_Icon(int32_t lngIndex, IDispatch** out) = 0;
    virtual HRESULT get_LargeIcon(int32_t lngIndex, IDispatch** out) = 0;
    virtual HRESULT get_SmallIcon(int32_t lngIndex, IDispatch** out) = 0;
    virtual HRESULT get_Bitmap(int32_t lngIndex, IDispatch** out) = 0;

protected:
    ~_qlSystemPicture() = default;
};

constexpr CLSID CLSID_qlSystemPicture{0x7a40d3e9, 0x2c61, 0x4f85, {0x9e, 0x17, 0xb3, 0x58, 0x0d, 0x6c, 0xe4, 0x22}};
constexpr const char* kQlSystemPictureProgId = "QL_MoviePlayCtrl.qlSystemPicture";

QLMPC_API HRESULT createSystemPictureObject(IUnknown* outer, REFIID iid, void** out);

} // namespace ql
