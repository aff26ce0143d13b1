#pragma once
// Helpers of the helper-class tests: a data set loaded through the server with tracers made
// through it, and a grey image DC.
#include <gtest/gtest.h>

#include <QImage>

#include <memory>
#include <string>

#include "kvddatacontrol/helpers.h"
#include "kvddatacontrol/tests/kvdctl_testutil.h"
#include "testsupport/tempfolder.h"

namespace kvdctltest {

// The sample data set (kvdctl_testutil.h) loaded by a server data object, frames set to 20.
class ServerSet {
public:
    ServerSet()
    {
        ensureGuiApplication();
        const std::string path = m_folder.path() + "/sample.kvd";
        writeSample(path);
        VARIANT_BOOL ok = VARIANT_FALSE;
        ql::Bstr name(path);
        EXPECT_EQ(data->Load(name.get(), &ok), S_OK);
        EXPECT_TRUE(ok);
        EXPECT_EQ(data->put_FrameCount(20), S_OK);
    }

    // A new tracer of the colour with positions (frame, x, y) set through the server.
    struct Position {
        int32_t frame;
        double x, y;
    };
    ql::ComPtr<ql::kvd::IqlKvdTracer> tracer(OLE_COLOR colour, std::initializer_list<Position> positions)
    {
        ql::ComPtr<ql::kvd::IqlKvdTracer> t;
        EXPECT_EQ(data->CreateTracer(t.put()), S_OK);
        if (!t)
            return t;
        EXPECT_EQ(t->put_Color(colour), S_OK);
        for (const Position& p : positions) {
            VARIANT_BOOL ok = VARIANT_FALSE;
            EXPECT_EQ(t->SetPosition(p.frame, p.x, p.y, &ok), S_OK);
            EXPECT_TRUE(ok) << "frame " << p.frame;
        }
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(data->Recalculate(&ok), S_OK);
        return t;
    }

    qltest::TempFolder m_folder;
    ql::ComPtr<ql::kvd::IqlKvdData> data = ql::kvd::newKvdData();
};

// A grey RGB32 image with a DC on it, so black outlines show.
class GreyCanvas {
public:
    static constexpr QRgb kGrey = 0xFF404040;
    GreyCanvas(int width, int height) : m_image(width, height, QImage::Format_RGB32)
    {
        ensureGuiApplication();
        m_image.fill(kGrey);
        m_dc = std::make_unique<ql::gdi::DeviceContext>(m_image);
    }
    int32_t id() const { return m_dc->id(); }
    HDC dc() { return m_dc->handle(); }
    const QImage& image() const { return m_image; }
    QRgb at(int x, int y) const { return m_image.pixel(x, y) | 0xFF000000; }
    bool painted(int x, int y) const { return at(x, y) != kGrey; }
    // The bounding box of the pixels that are not grey: left, top, right, bottom (inclusive).
    QRect paintedBox() const
    {
        QRect box;
        for (int y = 0; y < m_image.height(); ++y)
            for (int x = 0; x < m_image.width(); ++x)
                if (painted(x, y))
                    box |= QRect(x, y, 1, 1);
        return box;
    }

private:
    QImage m_image;
    std::unique_ptr<ql::gdi::DeviceContext> m_dc;
};

} // namespace kvdctltest
