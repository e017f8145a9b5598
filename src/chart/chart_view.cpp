#include "chart/chart_view.h"

#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>

ChartView::ChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
    setRubberBand(QChartView::RectangleRubberBand);
    setRenderHint(QPainter::Antialiasing, false);  // cheaper, and sharp enough for curves
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
}

void ChartView::mousePressEvent(QMouseEvent* event) {
    m_pressedAt = event->position().toPoint();
    QChartView::mousePressEvent(event);
}

void ChartView::mouseReleaseEvent(QMouseEvent* event) {
    // Qt zooms in on a left-button band and zooms out on a right click; a plain left click
    // (as in a double click) leaves the axes alone.
    QChartView::mouseReleaseEvent(event);
    const QPoint dragged = event->position().toPoint() - m_pressedAt;
    const bool band = std::abs(dragged.x()) > 2 && std::abs(dragged.y()) > 2;
    if ((event->button() == Qt::LeftButton && band) || event->button() == Qt::RightButton)
        emit rangeChangedByUser();
}

void ChartView::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    emit resetRequested();
}

void ChartView::mouseMoveEvent(QMouseEvent* event) {
    QChartView::mouseMoveEvent(event);
    emit pointerMoved(chart()->mapFromScene(mapToScene(event->position().toPoint())));
}

void ChartView::wheelEvent(QWheelEvent* event) {
    const QRectF plot = chart()->plotArea();
    if (event->angleDelta().y() == 0 || plot.width() <= 0) return;
    const QPointF at = chart()->mapFromScene(mapToScene(event->position().toPoint()));
    const double fraction = std::clamp((at.x() - plot.left()) / plot.width(), 0.0, 1.0);
    event->accept();
    // A notch (120 eighths of a degree) zooms by 1.25; a touchpad's or free wheel's small steps
    // zoom by their share of a notch, so a fast swipe is not a hundred notches.
    const double notches = event->angleDelta().y() / 120.0;
    emit timeZoomRequested(std::pow(kNotchZoom, -notches), fraction);
}

void ChartView::leaveEvent(QEvent* event) {
    QChartView::leaveEvent(event);
    emit pointerLeft();
}
