#pragma once
// qlAudioStream: the waveform of one sound channel as a horizontal strip, a marker at the current frame
// and a press reported as a frame. qlAudioStreams: one strip per channel, stacked top to bottom, all
// showing the same qlAudio. The waveform is built and drawn by qlAudio; a strip only polls the build,
// asks for the drawing and places the marker.
#include <QPointer>
#include <QWidget>

#include <vector>

#include "movieplaycontrol/model/export.h"
#include "movieplaycontrol/model/interfaces.h"

class QLabel;
class QTimer;

namespace ql::forms {
class PictureBox;
}

namespace ql::views {

class QLMPC_API qlAudioStream : public QWidget {
    Q_OBJECT
    Q_PROPERTY(ql::_qlAudio* Audio READ Audio WRITE setAudio)
    Q_PROPERTY(int Position READ Position WRITE setPosition)
    Q_PROPERTY(int Range READ Range WRITE setRange)
    Q_PROPERTY(int Channel READ Channel WRITE setChannel)
public:
    static constexpr int kCaptionWidth = 117;
    static constexpr int kProgressMs = 250;
    static constexpr int kRedrawMs = 500;

    explicit qlAudioStream(QWidget* parent = nullptr);
    ~qlAudioStream() override;

    // The host owns the audio object; the strip holds a reference while it shows it.
    _qlAudio* Audio() const { return m_audio.get(); }
    void setAudio(_qlAudio* audio);
    int Position() const { return m_position; }
    void setPosition(int position);
    int Range() const { return m_range; }
    void setRange(int range);
    int Channel() const { return m_channel; }
    void setChannel(int channel);
    // Draws the waveform; a failing qlAudio call is returned.
    Q_INVOKABLE HRESULT Update();

    // The timers' ticks, callable by tests instead of waiting.
    void progressTick();
    void redrawTick();

    QWidget* caption() const { return m_caption; }
    QLabel* streamLabel() const { return m_label; }
    forms::PictureBox* body() const { return m_body; }
    QWidget* marker() const { return m_marker; }
    QLabel* progressLabel() const { return m_progress; }
    QTimer* progressTimer() const { return m_progressTimer; }
    QTimer* redrawTimer() const { return m_redrawTimer; }

signals:
    // The frame under a press in the body, counted like Position; not limited to the range.
    void FrameChange(int lngFrame);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showChannel();
    void layoutStrip();
    void placeMarker();
    double unit() const;

    ComPtr<_qlAudio> m_audio;
    int m_channel = 0;
    int m_position = 0;
    int m_range = 1;
    QWidget* m_caption = nullptr;
    QLabel* m_label = nullptr;
    forms::PictureBox* m_body = nullptr;
    QWidget* m_marker = nullptr;
    QLabel* m_progress = nullptr;
    QTimer* m_progressTimer = nullptr;
    QTimer* m_redrawTimer = nullptr;
};

class QLMPC_API qlAudioStreams : public QWidget {
    Q_OBJECT
    Q_PROPERTY(ql::_qlAudio* Audio READ Audio WRITE setAudio)
    Q_PROPERTY(int StreamCount READ StreamCount WRITE setStreamCount)
    // Let-only members; Qt's properties need a READ, which answers view 0's value (the stack
    // gives every view the same).
    Q_PROPERTY(int Position READ Position WRITE setPosition)
    Q_PROPERTY(int Range READ Range WRITE setRange)
public:
    static constexpr int kMaxStreams = 15;

    explicit qlAudioStreams(QWidget* parent = nullptr);
    ~qlAudioStreams() override;

    _qlAudio* Audio() const;
    void setAudio(_qlAudio* audio);
    int StreamCount() const { return int(m_views.size()); }
    void setStreamCount(int count);
    // Let-only members: they reach every view.
    void setPosition(int position);
    void setRange(int range);
    int Position() const;
    int Range() const;
    // Update of every view, lowest index first; stops at the first failure and returns it.
    Q_INVOKABLE HRESULT Update();

    qlAudioStream* view(int index) const;

signals:
    // Passed on from any view; which one was pressed is not told.
    void FrameChange(int lngFrame);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    qlAudioStream* addView();
    void layoutViews();

    std::vector<qlAudioStream*> m_views;
};

} // namespace ql::views
