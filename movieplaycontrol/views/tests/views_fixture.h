#pragma once
// Sources for the view tests: ".qlvideo" recordings (no external tool) of 640 x 480 frames with the
// frame number in their pixels, loaded into qlVideo objects, and how to send mouse input exactly.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <string>
#include <vector>

#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/model/tests/model_fixture.h"
#include "testsupport/qlvideo_recording.h"
#include "testsupport/tempfolder.h"

namespace viewstest {

// A qlVideo over a recording with those tracks (height < 0: top-down), on its last frame (number
// frames - 1); null on failure.
inline ql::ComPtr<ql::_qlVideo> openRecording(const qltest::TempFolder& folder, std::vector<movietest::RecordingTrack> tracks,
                                              const std::string& name = "rec", int frames = 6)
{
    movietest::Recording r;
    r.tracks = std::move(tracks);
    r.after = frames;
    const std::string path = folder.file(name + ".qlvideo");
    if (!movietest::writeRecording(path, r))
        return nullptr;
    ql::ComPtr<ql::_qlVideo> video = ql::newVideo();
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (!video || FAILED(video->Load(modeltest::bstr(path).get(), &ok)) || ok != VARIANT_TRUE)
        return nullptr;
    video->SeekTo(frames - 1);
    return video;
}

inline movietest::RecordingTrack track(int width = 640, int height = 480)
{
    return movietest::RecordingTrack{24, width, height};
}

// Mouse input with exactly these buttons, as the window system would deliver it.
inline void mouse(QWidget* w, QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, p, w->mapToGlobal(p), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}
inline void press(QWidget* w, QPointF p, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonPress, p, b, b);
}
inline void move(QWidget* w, QPointF p, Qt::MouseButtons held = Qt::LeftButton)
{
    mouse(w, QEvent::MouseMove, p, Qt::NoButton, held);
}
inline void release(QWidget* w, QPointF p, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonRelease, p, b, Qt::NoButton);
}

// The frame number read from an image whose top-left corner is the frame's, scaled by factor.
inline int frameAt(const QImage& image, QRect frameRect)
{
    const QImage frame = image.copy(frameRect).scaled(640, 480, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                             .convertToFormat(QImage::Format_RGB32);
    return modeltest::frameIn(frame);
}

} // namespace viewstest
