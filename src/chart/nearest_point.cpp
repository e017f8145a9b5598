/*
 * Finds the plotted point nearest the pointer on screen. It returns nothing when the pointer is
 * outside the plot area or no visible series has points. Hidden and empty series are skipped, and
 * in each series only the few points around the pointer's time are measured.
 */
#include "chart/nearest_point.h"

#include <QChart>
#include <QLineSeries>
#include <algorithm>
#include <limits>

std::optional<NearestPoint> nearestPlottedPoint(QChart* chart, const QList<PlottedCurve>& curves,
                                                QPointF position) {
    if (!chart->plotArea().contains(position)) return std::nullopt;
    std::optional<NearestPoint> best;
    double bestDistance = std::numeric_limits<double>::max();
    for (const PlottedCurve& curve : curves) {
        const int channel = curve.channel;
        QLineSeries* s = curve.series;
        if (!s->isVisible() || s->count() == 0) continue;
        // Points are in time order: only the two around the pointer's time can be nearest in x;
        // a few on each side cover steep curves.
        const QList<QPointF> points = s->points();
        const double time = chart->mapToValue(position, s).x();
        // lower_bound gives the first point at or after the pointer's time. With index 10, points
        // 7 to 12 are measured, clipped to the series' ends.
        const auto at = std::lower_bound(points.begin(), points.end(), time,
                                         [](const QPointF& p, double t) { return p.x() < t; });
        const qsizetype index = at - points.begin();
        for (qsizetype i = std::max<qsizetype>(0, index - 3);
             i < std::min<qsizetype>(points.size(), index + 3); ++i) {
            const QPointF onScreen = chart->mapToPosition(points[i], s);
            const double distance = QLineF(onScreen, position).length();
            // A strict comparison, so on a tie the earlier curve or point is kept.
            if (distance < bestDistance) {
                bestDistance = distance;
                best = NearestPoint{channel, points[i]};
            }
        }
    }
    return best;
}
