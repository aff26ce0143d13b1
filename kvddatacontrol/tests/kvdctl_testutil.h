#pragma once
// Helpers of the tracking server tests: the module registered in a private registry, late-bound
// calls, a sample data set written by the model, and image DCs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>

#include <memory>
#include <string>

#include "kvddata/kvddata.h"
#include "kvddata/stick.h"
#include "kvddata/tracer.h"
#include "kvddatacontrol/kvddatacontrol.h"
#include "platform/com/autoclient.h"
#include "platform/gdi/devicecontext.h"
#include "testsupport/automation_module.h"

namespace kvdctltest {

// The server module, registered in a private registry folder while the object lives.
class ServerModule : public qltest::RegisteredModule {
public:
    ServerModule() : RegisteredModule(QL_KVDDATACONTROL_MODULE) {}
};

inline ql::AutomationClient client(IDispatch* object)
{
    return ql::AutomationClient(object);
}

// The value of a property got by name; the call must succeed.
inline ql::Variant get(ql::AutomationClient& object, const char* name, std::initializer_list<ql::Variant> args = {})
{
    ql::Variant v;
    EXPECT_EQ(object.get(name, &v, args), S_OK) << name;
    return v;
}

inline ql::AutomationClient objectOf(const ql::Variant& v)
{
    ql::AutomationClient c;
    EXPECT_EQ(ql::AutomationClient::fromVariant(v, &c), S_OK);
    return c;
}

inline int32_t handleOf(ql::AutomationClient& object)
{
    return get(object, "Handle").asInt32();
}

// Fonts need a QGuiApplication (tests run offscreen); it lives until the process ends.
inline void ensureGuiApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "kvddatacontrol_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = new QGuiApplication(argc, argv);
    (void)application;
}

// An RGB32 image with a DC on it.
class Canvas {
public:
    Canvas(int width, int height) : m_image(width, height, QImage::Format_RGB32)
    {
        ensureGuiApplication();
        m_image.fill(Qt::black);
        m_dc = std::make_unique<ql::gdi::DeviceContext>(m_image);
    }
    HDC dc() { return m_dc->handle(); }
    int32_t id() const { return m_dc->id(); }
    const QImage& image() const { return m_image; }
    int countNot(QRgb background) const
    {
        int n = 0;
        for (int y = 0; y < m_image.height(); ++y)
            for (int x = 0; x < m_image.width(); ++x)
                n += (m_image.pixel(x, y) | 0xFF000000) != (background | 0xFF000000);
        return n;
    }

private:
    QImage m_image;
    std::unique_ptr<ql::gdi::DeviceContext> m_dc;
};

// A data set of 10 frames at 30 per second, 64 x 48 pixels, with tracer "T1" (red), fix point
// "F1" (green), tracer "T2" (blue), stick "S1" (T1 - T2) and angle "A1" (vertex T1, arms T2, F1).
inline void fillSample(cKvdData& data)
{
    ASSERT_TRUE(data.SetFrameCount(10));
    data.SetFramesPerSecond(30.0);
    data.SetImageWidth(64);
    data.SetImageHeight(48);
    data.SetScaleWidth(64.0);
    data.SetScaleHeight(48.0);
    auto* t1 = new cTracer(&data);
    ASSERT_TRUE(t1->Initialize());
    t1->SetName("T1");
    t1->SetColor(0x0000FF);
    auto* f1 = new cFixPoint(&data);
    ASSERT_TRUE(f1->Initialize());
    f1->SetName("F1");
    f1->SetColor(0x00FF00);
    f1->SetPosition(0, 40, 30);
    auto* t2 = new cTracer(&data);
    ASSERT_TRUE(t2->Initialize());
    t2->SetName("T2");
    t2->SetColor(0xFF0000);
    for (int f = 0; f < 10; ++f) {
        t1->SetPosition(f, 5 + 2 * f, 6 + f);
        if (f != 4)
            t2->SetPosition(f, 50 - 3 * f, 40 - 2 * f);
    }
    auto* s1 = new cStick(&data);
    ASSERT_TRUE(s1->Initialize());
    s1->SetName("S1");
    s1->SetTracer1(t1);
    s1->SetTracer2(t2);
    auto* a1 = new cAngle(&data);
    ASSERT_TRUE(a1->Initialize());
    a1->SetName("A1");
    a1->SetTracer0(t1);
    a1->SetTracer1(t2);
    a1->SetTracer2(f1);
    ASSERT_TRUE(data.Recalculate());
}

// The sample written to path by the model.
inline void writeSample(const std::string& path)
{
    cKvdData data;
    fillSample(data);
    ASSERT_TRUE(data.SaveAs(path.c_str()));
}

} // namespace kvdctltest
