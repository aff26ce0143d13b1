#pragma once
// Turns the mouse events of a view that shows a tracking data set (drawn by cKvdRenderer7 with
// the same zoom and offset) into changes of its tracers and fix points: hovering activates the
// object under the mouse, a left click selects, a left drag moves the selected unlocked
// positions and, when the data set was in luminance-ROI mode at construction, the eight handles
// of a selected tracer's ROI rectangle resize it.
//
// Event arguments: frame shown; (x, y) mouse position in view pixels, over the picture point
// ((x - x0) / zoom, (y - y0) / zoom); key the selection mode of a click: 0 the clicked object
// becomes the only selected one (a click beside every object deselects all), 1 it is added to
// the selection, 2 its selection is toggled. Events with a zoom that is not a positive finite
// number or a position that is not finite change nothing.
//
// The handler does not set the mouse cursor itself: GetCursor answers the shape the view should
// show after the last event (Arrow at first). Measurement items are not recalculated; the
// caller recalculates after a drag. The data set is not owned and must outlive the handler.
// Threads: one thread at a time.
#include <cstdint>
#include <memory>

#include "kvddata/kvdtypes.h"

namespace KVD2D::MouseHandlers {

class iKvdMouseHandler;

// Arrow; move; resize towards north-west/south-east, north/south, north-east/south-west,
// west/east.
enum class Cursor : int32_t { Arrow, SizeAll, SizeNWSE, SizeNS, SizeNESW, SizeWE };

} // namespace KVD2D::MouseHandlers

class KVDDATA_API cKvdMouseHandler7 {
public:
    explicit cKvdMouseHandler7(cKvdData* data);
    virtual ~cKvdMouseHandler7();
    cKvdMouseHandler7(const cKvdMouseHandler7&) = delete;
    cKvdMouseHandler7& operator=(const cKvdMouseHandler7&) = delete;

    // Mouse moved with no button: activates the object under it; cursor: move over a marker,
    // resize over a handle, else arrow.
    void Move(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0);
    // Starts a click or drag on the active object's marker or handle.
    void LButtonDown(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0);
    // Ends a drag; cursor arrow.
    void LButtonUp(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0);
    // A drag step: moves the selected unlocked positions at the frame by the mouse's motion
    // (clamped to the image), or resizes their ROI rectangles after a handle was taken.
    void LMove(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0);
    // Nothing.
    void RButtonDown(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0);
    void RButtonUp(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0);
    void RMove(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0);
    // A drag of positions is under way (a handle drag is not).
    bool IsTracerMoving() const;
    KVD2D::MouseHandlers::Cursor GetCursor() const;

private:
    std::unique_ptr<KVD2D::MouseHandlers::iKvdMouseHandler> m_handler;
};
