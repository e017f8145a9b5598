/*
 * Holds back the window's repaint requests so repaints come at most one frame apart; a single-shot
 * timer posts the held request again once the frame is up.
 */
#include "window/frame_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

FramePacer::FramePacer(QWidget* window) : QObject(window), m_window(window) {
    m_frameUp.setSingleShot(true);
    connect(&m_frameUp, &QTimer::timeout, this, [this] {
        // Qt still holds the region to repaint; this asks for it as Qt itself does.
        QCoreApplication::postEvent(m_window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    });
    window->installEventFilter(this);
}

bool FramePacer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window || event->type() != QEvent::UpdateRequest) return false;
    if (m_sinceRepaint.isValid() && !m_sinceRepaint.hasExpired(kFrameMs)) {
        // For example, a request 5 ms after the last repaint starts the timer for 11 ms; later
        // requests in that frame find it active and are simply swallowed.
        if (!m_frameUp.isActive()) m_frameUp.start(int(kFrameMs - m_sinceRepaint.elapsed()));
        return true;
    }
    m_sinceRepaint.start();
    return false;
}
