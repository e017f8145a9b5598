#pragma once
// The chart's view with the user's gestures: rubber-band zoom (Qt's own), wheel zoom of the
// time axis around the pointer, double click to reset, and the pointer's position for the
// readout. It only reports; the chart window decides what to show.
#include <QChartView>

class ChartView : public QChartView {
    Q_OBJECT
public:
    static constexpr double kNotchZoom = 1.25;  // one wheel notch back widens the time axis so much

    explicit ChartView(QChart* chart, QWidget* parent = nullptr);

signals:
    void rangeChangedByUser();  // the axes' ranges are what the user zoomed to
    void timeZoomRequested(double factor, double pointerFraction);  // <1 zooms in
    void resetRequested();
    void pointerMoved(QPointF position);  // in the chart's coordinates
    void pointerLeft();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPoint m_pressedAt;
};
