#pragma once
// The picture object of the automation classes: an icon or a bitmap with its size, handed out
// through its dispatch interface. Scripts read Type, Width and Height (HIMETRIC, 2540 per inch at
// 96 pixels per inch, as the standard picture object answers); C++ callers take the pixmap.
#include <cstdint>

#include <QPixmap>

#include "platform/base/export.h"
#include "platform/com/dispatch.h"

namespace ql::forms {

enum class PictureType : int16_t {
    Bitmap = 1,
    Icon = 3,
};

struct IPicture : IDispatch {
    static constexpr IID iid{0x5c2a91d4, 0x7f36, 0x4e0b, {0x8a, 0x64, 0x1d, 0x93, 0xe2, 0x57, 0x0c, 0xb8}};
    QLP_API static const DispTable& dispatchTable();

    virtual HRESULT get_Type(int16_t* out) = 0;
    virtual HRESULT get_Width(int32_t* out) = 0;
    virtual HRESULT get_Height(int32_t* out) = 0;

    // Not part of the dispatch table: the picture itself, for callers in this process.
    virtual QPixmap pixmap() const = 0;

protected:
    ~IPicture() = default;
};

// A new picture holding pixmap (one reference); null for a null pixmap or when out of memory.
QLP_API ComPtr<IPicture> newPicture(const QPixmap& pixmap, PictureType type);

// Pixels to HIMETRIC at 96 pixels per inch, rounded to nearest.
constexpr int32_t pixelsToHimetric(int32_t pixels)
{
    return int32_t((int64_t(pixels) * 2540 + 48) / 96);
}

} // namespace ql::forms
