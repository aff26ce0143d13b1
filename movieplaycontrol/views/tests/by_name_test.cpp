// The views as a script reaches them: members read and called by name through Qt's meta-object
// system (tests/documented_members_test.cpp finds every documented name).
#include <gtest/gtest.h>

#include <QMetaObject>
#include <QVariant>

#include "movieplaycontrol/views/audio_stream.h"
#include "movieplaycontrol/views/stream.h"
#include "movieplaycontrol/views/streams.h"
#include "movieplaycontrol/views/tests/views_fixture.h"
#include "movieplaycontrol/views/videoview.h"
#include "testsupport/qt_application.h"

namespace {

using namespace ql::views;

// A script's session on the grid: the video set and read as a property, a pane's stream and region
// read through invoked methods, an index without a pane refused, and the view's members called.
TEST(ViewsByName, MembersReadAndCalledByName)
{
    qltest::ScopedApplication app;
    qltest::TempFolder folder;
    auto video = viewstest::openRecording(folder, {viewstest::track(), viewstest::track(320, 240)});
    ASSERT_TRUE(video);
    qlVideoStreams grid;
    grid.resize(640, 480);
    ASSERT_TRUE(grid.setProperty("Video", QVariant::fromValue(video.get())));
    ASSERT_TRUE(grid.setProperty("StreamCount", 2));
    EXPECT_EQ(grid.property("Video").value<ql::_qlVideo*>(), video.get());
    EXPECT_EQ(grid.pane(1)->Video(), video.get());

    HRESULT hr = E_FAIL;
    ASSERT_TRUE(QMetaObject::invokeMethod(&grid, "setStreamIndex", Q_RETURN_ARG(HRESULT, hr), Q_ARG(int, 1), Q_ARG(int, 1)));
    EXPECT_EQ(hr, S_OK);
    int stream = -1;
    ASSERT_TRUE(QMetaObject::invokeMethod(&grid, "StreamIndex", Q_RETURN_ARG(HRESULT, hr), Q_ARG(int, 1), Q_ARG(int&, stream)));
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(stream, 1);
    stream = -1;
    ASSERT_TRUE(QMetaObject::invokeMethod(&grid, "StreamIndex", Q_RETURN_ARG(HRESULT, hr), Q_ARG(int, 2), Q_ARG(int&, stream)));
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(stream, -1);

    // The pane's view, found by its name, takes a region and gives it back by name.
    auto* view = grid.pane(1)->findChild<qlVideoView*>(QStringLiteral("usrView"));
    ASSERT_TRUE(view);
    ASSERT_TRUE(QMetaObject::invokeMethod(view, "SetROI", Q_ARG(double, 30), Q_ARG(double, 40), Q_ARG(double, 10),
                                          Q_ARG(double, 20)));
    double sx = 0, sy = 0, ex = 0, ey = 0;
    ASSERT_TRUE(QMetaObject::invokeMethod(&grid, "GetROI", Q_RETURN_ARG(HRESULT, hr), Q_ARG(int, 1), Q_ARG(double&, sx),
                                          Q_ARG(double&, sy), Q_ARG(double&, ex), Q_ARG(double&, ey)));
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ((std::array{sx, sy, ex, ey}), (std::array{10.0, 20.0, 30.0, 40.0}));
    double w = 0, h = 0;
    ASSERT_TRUE(QMetaObject::invokeMethod(view, "GetSourceSize", Q_RETURN_ARG(HRESULT, hr), Q_ARG(double&, w),
                                          Q_ARG(double&, h)));
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ((std::array{w, h}), (std::array{320.0, 240.0}));
    ASSERT_TRUE(view->setProperty("FitMode", 0));
    ASSERT_TRUE(view->setProperty("Zoom", 2.0));
    EXPECT_EQ(view->property("ActualZoom").toDouble(), 2.0);
    EXPECT_EQ(grid.pane(1)->property("Zoom").toDouble(), 200.0);

    // The audio stack's let-only members reach every strip.
    qlAudioStreams stack;
    stack.setStreamCount(3);
    ASSERT_TRUE(stack.setProperty("Range", 100));
    ASSERT_TRUE(stack.setProperty("Position", 42));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ((std::array{stack.view(i)->Range(), stack.view(i)->Position()}), (std::array{100, 42})) << i;
}

} // namespace
