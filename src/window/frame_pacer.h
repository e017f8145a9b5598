#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

// Repaints the window at most once a frame. An answer every 8 ms at 57600 baud changes a dozen
// boxes each time, and repainting them for every answer cost more than the answers themselves;
// a screen shows 60 pictures a second anyway. A repaint asked for within a frame of the last
// one is held, not dropped: Qt keeps what needs repainting and the held request goes through
// when the frame is up, so a value shown is at most one repaint late.
class FramePacer final : public QObject {
public:
    static constexpr int kFrameMs = 16;

    explicit FramePacer(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    QElapsedTimer m_sinceRepaint;
    QTimer m_frameUp;
};
