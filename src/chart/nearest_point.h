#pragma once
// The plotted point nearest the pointer, for the chart's readout.
#include <QList>
#include <QPointF>
#include <optional>

class QChart;
class QLineSeries;

struct NearestPoint {
    int channel = -1;
    QPointF value;  // x: ms since the epoch
};

// Searches the visible series only, by distance on screen; position is in chart coordinates.
std::optional<NearestPoint> nearestPlottedPoint(QChart* chart, const QList<QLineSeries*>& series,
                                                QPointF position);
