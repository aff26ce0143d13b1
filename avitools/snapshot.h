#pragma once
// The window snapshot recorder: an uncompressed AVI of a window, one frame per push. A source
// filter of its own ("SnapShot Filter", pin "Output", 24-bit RGB bottom-up) feeds the AVI mux and
// file writer in a graph without a clock, so each frame is written as it comes with the time
// [n x d, (n + 1) x d) of its number n and the frame duration d.
//
// The window is a widget of this process. A push grabs what the widget paints (QWidget::grab, also
// when another window covers it) into a picture of the size the widget had at creation: a larger
// widget is cut at the right and bottom, a smaller one padded with black. Pushes run on the
// application's thread, as the player calls them. The output file is written under a temporary
// name and takes the path's name only when the recording is complete, so an older file there
// stays as it was until Stop (and for good when the recording fails or is deleted unstopped).
#include <cstdint>
#include <memory>
#include <string>

#include "avitools/export.h"
#include "platform/base/export.h"
#include "platform/base/hresult.h"

class QWidget;

class QLAVITOOLS_API cSnapShotGraph {
public:
    cSnapShotGraph();
    virtual ~cSnapShotGraph();
    cSnapShotGraph(const cSnapShotGraph&) = delete;
    cSnapShotGraph& operator=(const cSnapShotGraph&) = delete;

    virtual HRESULT SetWindow(QWidget* window);
    virtual HRESULT SetFileName(const std::string& path); // UTF-8
    virtual HRESULT SetFrameDuration(int64_t duration);   // 100-ns units, > 0
    // Builds and runs the graph; the streaming thread then waits for the first frame.
    virtual HRESULT Run();
    // Captures the window and hands the frame over; answers once it was delivered (S_OK) or could
    // not be (E_FAIL: stopped, the graph ended or failed, the widget is gone or gave no picture,
    // not the application's thread). Never waits for ever.
    virtual HRESULT Push();
    // Ends the stream and waits until the file is complete: S_OK when it is, else the failure.
    virtual HRESULT Stop();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Handles are ids of a handle table; 0 is none. Create answers 0 for seconds that are not finite
// and positive (or below 100 ns), a window value that names no widget of this process (or an
// empty one; off the application's thread no widget is found), a missing path or one longer than
// 259 UTF-16 units, and any failure to build or run the graph. Push and Stop answer 1 on success and 0 otherwise; Delete 1 after destroying the
// recorder and 0 for an unknown handle.
QL_EXPORT int32_t qlavivb6CreateSnapShot(uintptr_t window, const char* path, double secondsPerFrame);
QL_EXPORT int32_t qlavivb6PushSnapShot(int32_t handle);
QL_EXPORT int32_t qlavivb6StopSnapShot(int32_t handle);
QL_EXPORT int32_t qlavivb6DeleteSnapShot(int32_t handle);
