#pragma once
// The device context object behind an HDC (gdi.h). Make one over the target you draw into and
// pass handle() to code that draws in the GDI style:
//   - an image: the DC paints the QImage (kept active in a QPainter) while it lives; the image
//     must outlive the DC and is not painted by anything else meanwhile. Raster ops (XOR) need an
//     opaque 32-bit image (QImage::Format_RGB32).
//   - an active painter: a QWidget's paint event, a QPrinter or QPdfWriter page. The painter must
//     stay active while the DC lives; its state is saved at construction and restored at
//     destruction. Devices without raster operations draw R2_XORPEN and friends as plain copies.
//   - a print target (printtarget.h): a printer DC, which draws only between StartPage and EndPage.
// A DC is used by one thread at a time and is not copyable. Its address is the HDC; the address
// is known to the gdi functions from construction until destruction only. Where a pointer must not
// cross (32-bit fields, script values) the DC is named by its id instead: a handle-table id,
// never 0, found by fromId() until the DC is destroyed and never again after that.
#include <cstdint>
#include <memory>

#include "platform/base/export.h"
#include "platform/gdi/gdi.h"

class QImage;
class QPainter;

namespace ql::gdi {

class DcImpl;
class PrintTarget;

class QLP_API DeviceContext {
public:
    explicit DeviceContext(QImage& image);
    explicit DeviceContext(QPainter& painter);
    explicit DeviceContext(PrintTarget& target);
    ~DeviceContext();
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    HDC handle() { return this; }
    // The live DC at that address, or nullptr for anything else (null, deleted, foreign).
    static DeviceContext* fromHandle(HDC dc);

    int32_t id() const { return m_id; }
    // The live DC with that id, or nullptr for an unknown or dead id.
    static DeviceContext* fromId(int32_t id);

    DcImpl& impl() { return *m_impl; }

private:
    friend HDC(::CreateCompatibleDC)(HDC);
    struct MemoryTag {};
    explicit DeviceContext(MemoryTag);

    std::unique_ptr<DcImpl> m_impl;
    int32_t m_id = 0;
};

} // namespace ql::gdi
