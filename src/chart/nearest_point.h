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

// A series drawn for a channel (a channel's curve may be in pieces, cut at gaps).
struct PlottedCurve {
    int channel = -1;
    QLineSeries* series = nullptr;
};

// Searches the visible series only, by distance on screen; position is in chart coordinates.
std::optional<NearestPoint> nearestPlottedPoint(QChart* chart, const QList<PlottedCurve>& curves,
                                                QPointF position);
