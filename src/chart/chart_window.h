#pragma once
// A window of its own with the 14 channels' curves over time. addSample() only stores; the
// curves are redrawn from the history on a timer, at most 10 times a second, while shown.
#include <QChart>
#include <QElapsedTimer>
#include <QPair>
#include <QTimer>
#include <QWidget>
#include <array>
#include <optional>

#include "chart/channel_history.h"

class ChartView;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QPushButton;
class QValueAxis;

class ChartWindow : public QWidget {
    Q_OBJECT
public:
    enum class Span { OneMinute, TenMinutes, OneHour, All };
    // At most 10 redraws a second; a wide span redraws only as often as its pixels move, at
    // least once a second.
    static constexpr int kRedrawIntervalMs = 100;
    static constexpr int kSlowestRedrawMs = 1000;

    explicit ChartWindow(QWidget* parent = nullptr);

    const ChannelHistory& history() const { return m_history; }
    QChart* chart() const { return m_chart; }

    void redrawNow();
    int plottedPointCount(int channel) const;
    bool isChannelShown(int channel) const;
    void setChannelShown(int channel, bool shown);
    void setAllChannelsShown(bool shown);
    void setSpan(Span span);
    Span span() const { return m_span; }
    // Paused: the view stays where it is while samples keep being stored.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    void resetZoom();
    QPair<qint64, qint64> shownTimeRange() const;  // ms since the epoch
    QPair<double, double> shownValueRange() const;
    QString readout() const;
    // Writes the chart as PNG; false with the reason when it cannot.
    bool saveImage(const QString& path, QString* reason);

public slots:
    void addSample(const ChannelSample& sample);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPair<qint64, qint64> timeWindow() const;
    int pixelWidth() const;
    void styleLegendMarker(int channel);
    void takeUserRange();
    void zoomTime(double factor, double pointerFraction);
    void showNearestPoint(QPointF position);
    void saveImageAsked();

    ChannelHistory m_history;
    QChart* m_chart;
    ChartView* m_view;
    QDateTimeAxis* m_timeAxis;
    QValueAxis* m_valueAxis;
    std::array<QLineSeries*, kChannelCount> m_series{};
    QComboBox* m_spanBox;
    QPushButton* m_pauseButton;
    QLabel* m_readout;
    QTimer m_redrawTimer;
    QElapsedTimer m_sinceRedraw;

    Span m_span = Span::TenMinutes;
    bool m_paused = false;
    bool m_dirty = true;
    QPair<qint64, qint64> m_frozen;  // the window when paused
    std::optional<QPair<qint64, qint64>> m_zoomTime;
    std::optional<QPair<double, double>> m_zoomValue;
};
