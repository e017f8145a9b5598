#pragma once
// A window of its own with the 14 channels' curves over time. addSample() only stores; the
// curves are redrawn from the history on a timer, at most 10 times a second, while shown.
//
// One module's channels per curve: each station read has a history of its own, and the chart
// shows one station at a time, named in the title and on the chart. When the main window reads
// another station, the chart turns to it (unless paused); the station list brings back the
// curves of the others read before (the last kKeptStations).
#include <QChart>
#include <QElapsedTimer>
#include <QPair>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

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
    // However far the user zooms, the time axis shows at least a few samples (and 10 ms) and at
    // most the whole history with a tenth more, or an hour when the history is shorter.
    static constexpr int kNarrowestSamples = 5;
    static constexpr qint64 kNarrowestMs = 10;
    static constexpr qint64 kWidestAtLeastMs = 3'600'000;
    // A curve is cut at each gap in the answers; in one view at most this many pieces per
    // channel (the newest gaps cut, older ones drawn joined), each piece a series of its own.
    static constexpr int kMaxPieces = 32;
    // Stations whose curves are kept: the ones read last. Each history is bounded on its own
    // (see ChannelHistory), so this bounds the chart's memory too.
    static constexpr int kKeptStations = 4;
    static inline const QString kTitle = QStringLiteral("通道曲线");

    // Samples are placed on a monotonic clock read as they arrive, which is when their answer
    // completed (the chart hears of it in the same call), and labelled with the wall time they
    // carry: setting the computer's clock back or forward neither piles samples on one instant
    // nor tears the curves; the labels follow the clock as set. Milliseconds, any origin.
    using SteadyClock = std::function<qint64()>;
    // A wall time further than this from the monotonic one than before means the clock was set.
    static constexpr qint64 kClockSetMs = 100;

    explicit ChartWindow(QWidget* parent = nullptr);
    void setSteadyClock(SteadyClock clock) { m_steadyClock = std::move(clock); }

    // The shown station's history.
    const ChannelHistory& history() const;
    const ChannelHistory* historyOf(int station) const;
    // The station whose curves are shown; -1 before the first answer.
    int shownStation() const { return m_shownStation; }
    // Shows the curves of `station` (one of the stations kept), following its newest answers.
    void showStation(int station);
    // The stations kept, in the order of the list.
    QList<int> keptStations() const;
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
    // 复位 and a double click: the chosen span, following the newest samples again.
    void resetZoom();
    QPair<qint64, qint64> shownTimeRange() const;  // as labelled: wall ms since the epoch
    QPair<double, double> shownValueRange() const;
    QPair<qint64, qint64> timeWidthLimits() const;  // narrowest and widest, in ms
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
    QPair<qint64, qint64> boundedWindow(double fromMs, double toMs) const;
    int pixelWidth() const;
    void styleLegendMarker(int channel);
    QLineSeries* piece(int channel, std::size_t index);  // 0: the curve with the legend entry
    QList<QLineSeries*> channelSeries(int channel) const;
    void takeUserRange();
    void zoomTime(double factor, double pointerFraction);
    void showNearestPoint(QPointF position);
    void saveImageAsked();
    ChannelHistory& historyFor(int station);
    void listStations();

    // By station; at most kKeptStations, the least recently read dropped first.
    std::map<int, ChannelHistory> m_histories;
    std::vector<int> m_readOrder;  // stations, the one read last at the back
    int m_shownStation = -1;
    int m_readStation = -1;  // the station of the latest answer
    // The view turns to the station being read; not after the technician chose another one.
    bool m_followReading = true;
    QComboBox* m_stationBox;
    QChart* m_chart;
    ChartView* m_view;
    QDateTimeAxis* m_timeAxis;
    QValueAxis* m_valueAxis;
    std::array<QLineSeries*, kChannelCount> m_series{};
    std::array<std::vector<QLineSeries*>, kChannelCount> m_morePieces;  // after gaps, no legend
    QComboBox* m_spanBox;
    QPushButton* m_pauseButton;
    QLabel* m_readout;
    QTimer m_redrawTimer;
    QElapsedTimer m_sinceRedraw;
    QElapsedTimer m_sinceHeapRelease;

    Span m_span = Span::TenMinutes;
    bool m_paused = false;
    bool m_dirty = true;
    QPair<qint64, qint64> m_frozen;  // the window when paused
    std::optional<QPair<qint64, qint64>> m_zoomTime;
    std::optional<QPair<double, double>> m_zoomValue;

    SteadyClock m_steadyClock;
    // History times are monotonic times plus the wall clock's lead at the first sample, so they
    // read as wall times until the clock is set; the labels then add how far it was set.
    std::optional<qint64> m_anchorMs;
    qint64 m_labelShiftMs = 0;
};
