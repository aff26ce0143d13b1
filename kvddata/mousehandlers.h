#pragma once
// Internal: the handlers behind cKvdMouseHandler7 (see mousehandler.h for the contract).
#include <cstdint>

#include "kvddata/mousehandler.h"

class cTracer;

namespace KVD2D::MouseHandlers {

class iKvdMouseHandler {
public:
    virtual void Move(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0) = 0;
    virtual void LButtonDown(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0) = 0;
    virtual void LButtonUp(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0) = 0;
    virtual void LMove(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0) = 0;
    virtual void RButtonDown(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0) = 0;
    virtual void RButtonUp(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0) = 0;
    virtual void RMove(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0) = 0;
    virtual bool IsTracerMoving() const = 0;
    virtual Cursor GetCursor() const = 0;
    // The façade deletes its handler through this interface.
    virtual ~iKvdMouseHandler() = default;
};

// What the mouse is over: -1 nothing, 0 a marker, 1 .. 8 an ROI handle (top-left, top,
// top-right, left, right, bottom-left, bottom, bottom-right).
constexpr int32_t kPartNone = -1;
constexpr int32_t kPartMarker = 0;

// Hover, select and drag; with WithROI also the eight ROI handles of selected objects. The two
// named kinds below share this code and differ only in the handles.
template <bool WithROI>
class DefaultHandler : public iKvdMouseHandler {
public:
    explicit DefaultHandler(cKvdData* data) : m_data(data) {}
    void Move(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0) override;
    void LButtonDown(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0) override;
    void LButtonUp(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0) override;
    void LMove(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0) override;
    void RButtonDown(int32_t, double, double, int32_t, double, int32_t, int32_t) override {}
    void RButtonUp(int32_t, double, double, int32_t, double, int32_t, int32_t) override {}
    void RMove(int32_t, double, double, int32_t, double, int32_t, int32_t) override {}
    bool IsTracerMoving() const override { return m_part == kPartMarker; }
    Cursor GetCursor() const override { return m_cursor; }

private:
    struct View {
        int32_t frame;
        double x, y, zoom;
        int32_t x0, y0;
    };
    // The handle (WithROI), else the marker of one object under the mouse.
    int32_t PartOf(const cTracer& tracer, const View& v) const;
    // Deactivates every object, then activates the one under the mouse; answers its part.
    int32_t Hover(const View& v);
    void DeselectAll();
    void MoveTo(cTracer& tracer, const View& v) const;
    void Resize(cTracer& tracer, const View& v) const;

    cKvdData* m_data;
    double m_lastX = 0.0;
    double m_lastY = 0.0;
    int32_t m_part = kPartNone;
    Cursor m_cursor = Cursor::Arrow;
};

class cDefaultHandler7 final : public DefaultHandler<false> {
public:
    using DefaultHandler<false>::DefaultHandler;
};

class cDefaultHandlerWithROI7 final : public DefaultHandler<true> {
public:
    using DefaultHandler<true>::DefaultHandler;
};

} // namespace KVD2D::MouseHandlers
