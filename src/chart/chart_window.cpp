#include "chart/chart_window.h"

#include "common/platform.h"
#include "common/screen_fit.h"

#include <QComboBox>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "chart/chart_view.h"
#include "chart/nearest_point.h"

namespace {

// Fourteen colours far enough apart to tell the curves from each other on white.
const std::array<QColor, kChannelCount> kChannelColours = {
    QColor(0x1f77b4), QColor(0xd62728), QColor(0x2ca02c), QColor(0xff7f0e), QColor(0x9467bd),
    QColor(0x8c564b), QColor(0xe377c2), QColor(0x7f7f7f), QColor(0xbcbd22), QColor(0x17becf),
    QColor(0x000080), QColor(0x800000), QColor(0x008080), QColor(0xb8860b)};

constexpr std::array<qint64, 3> kSpanMs = {60'000, 600'000, 3'600'000};

// Registers 4 and 5 hold the module's station and baud, not measurements: a baud of 1920.0
// would squash every curve into the bottom of the axis. They start hidden.
constexpr std::array<int, 2> kSettingRegisters = {4, 5};

QPushButton* addButton(QHBoxLayout* row, const QString& text, const char* name) {
    auto* button = new QPushButton(text);
    button->setObjectName(QLatin1String(name));
    row->addWidget(button);
    return button;
}

}  // namespace

ChartWindow::ChartWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_chart(new QChart),
      m_timeAxis(new QDateTimeAxis),
      m_valueAxis(new QValueAxis),
      m_steadyClock([] {
          return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
      }) {
    setWindowTitle(kTitle);

    m_timeAxis->setFormat(QStringLiteral("HH:mm:ss"));
    m_timeAxis->setTickCount(7);
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_valueAxis, Qt::AlignLeft);
    m_chart->legend()->setAlignment(Qt::AlignRight);
    // Narrow margins: on a small screen (1280 × 800 at 150 %) the fourteen legend entries and
    // the station's title need the height the default padding takes.
    m_chart->setMargins(QMargins(8, 4, 8, 4));
    m_chart->layout()->setContentsMargins(2, 2, 2, 2);
    for (int channel = 0; channel < kChannelCount; ++channel) {
        auto* series = new QLineSeries;
        series->setName(channelName(channel));
        series->setColor(kChannelColours[channel]);
        m_chart->addSeries(series);
        series->attachAxis(m_timeAxis);
        series->attachAxis(m_valueAxis);
        m_series[channel] = series;
    }
    for (int reg : kSettingRegisters) m_series[reg]->setVisible(false);
    const auto markers = m_chart->legend()->markers();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        connect(markers[channel], &QLegendMarker::clicked, this,
                [this, channel] { setChannelShown(channel, !isChannelShown(channel)); });
        styleLegendMarker(channel);
    }

    m_view = new ChartView(m_chart, this);  // the view owns the chart
    m_spanBox = new QComboBox;
    m_spanBox->setObjectName(QStringLiteral("spanBox"));
    m_spanBox->addItems({QStringLiteral("1 分钟"), QStringLiteral("10 分钟"),
                         QStringLiteral("1 小时"), QStringLiteral("全部")});
    m_spanBox->setCurrentIndex(int(m_span));
    m_stationBox = new QComboBox;
    m_stationBox->setObjectName(QStringLiteral("stationBox"));
    m_stationBox->setToolTip(QStringLiteral("每个站号的曲线分开保存；选择要显示哪个站号的曲线"));
    m_stationBox->setEnabled(false);
    auto* controls = new QHBoxLayout;
    controls->addWidget(m_stationBox);
    controls->addWidget(m_spanBox);
    auto* showAll = addButton(controls, QStringLiteral("全部显示"), "showAllButton");
    auto* hideAll = addButton(controls, QStringLiteral("全部隐藏"), "hideAllButton");
    m_pauseButton = addButton(controls, QStringLiteral("暂停"), "pauseButton");
    auto* reset = addButton(controls, QStringLiteral("复位"), "resetButton");
    auto* save = addButton(controls, QStringLiteral("保存图片…"), "saveImageButton");
    controls->addStretch();
    m_readout = new QLabel;
    m_readout->setObjectName(QStringLiteral("readout"));
    controls->addWidget(m_readout);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(m_view, 1);

    connect(m_spanBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { setSpan(Span(index)); });
    connect(m_stationBox, &QComboBox::activated, this, [this](int index) {
        const int station = m_stationBox->itemData(index).toInt();
        // Chosen by hand: the view stays there until the main window reads another station.
        m_followReading = station == m_readStation;
        showStation(station);
    });
    connect(showAll, &QPushButton::clicked, this, [this] { setAllChannelsShown(true); });
    connect(hideAll, &QPushButton::clicked, this, [this] { setAllChannelsShown(false); });
    connect(m_pauseButton, &QPushButton::clicked, this, [this] { setPaused(!m_paused); });
    connect(reset, &QPushButton::clicked, this, &ChartWindow::resetZoom);
    connect(save, &QPushButton::clicked, this, &ChartWindow::saveImageAsked);
    connect(m_view, &ChartView::resetRequested, this, &ChartWindow::resetZoom);
    connect(m_view, &ChartView::rangeChangedByUser, this, &ChartWindow::takeUserRange);
    connect(m_view, &ChartView::timeZoomRequested, this, &ChartWindow::zoomTime);
    connect(m_view, &ChartView::pointerMoved, this, &ChartWindow::showNearestPoint);
    connect(m_view, &ChartView::pointerLeft, m_readout, &QLabel::clear);

    m_redrawTimer.setInterval(kRedrawIntervalMs);
    connect(&m_redrawTimer, &QTimer::timeout, this, [this] {
        const auto [from, to] = timeWindow();
        const qint64 msPerPixel = (to - from) / pixelWidth();
        const qint64 due = std::clamp<qint64>(msPerPixel, kRedrawIntervalMs, kSlowestRedrawMs);
        if (m_dirty && m_sinceRedraw.elapsed() >= due - kRedrawIntervalMs / 2) redrawNow();
    });
    m_sinceRedraw.start();
    // Room for the legend of fourteen curves; less on a small screen.
    screen_fit::openWithin(this, {960, 560});
}

void ChartWindow::addSample(const ChannelSample& sample) {
    const qint64 steadyMs = m_steadyClock();
    const qint64 wallMs = sample.time.isValid() ? sample.time.toMSecsSinceEpoch()
                                                : QDateTime::currentMSecsSinceEpoch();
    if (!m_anchorMs) m_anchorMs = wallMs - steadyMs;
    const qint64 placedMs = steadyMs + *m_anchorMs;
    // The labels move when the clock was set, not with its millisecond jitter against the
    // monotonic clock.
    const bool clockSet = std::abs(wallMs - placedMs - m_labelShiftMs) >= kClockSetMs;
    if (clockSet) m_labelShiftMs = wallMs - placedMs;
    const bool otherStation = sample.station != m_readStation;
    m_readStation = sample.station;
    ChannelHistory& added = historyFor(sample.station);
    added.add(placedMs, sample);
    if (otherStation) {
        // Another module is being read: its curves, not a continuation of the last one's.
        m_followReading = true;
        if (!m_paused || m_shownStation < 0) return showStation(sample.station);
    }
    if (sample.station != m_shownStation) return;  // kept, drawn when its station is shown
    // A frozen or zoomed view changes only when the new data falls inside it, or its labels.
    if (!m_paused || clockSet || added.newestMs() <= timeWindow().second) m_dirty = true;
}

ChannelHistory& ChartWindow::historyFor(int station) {
    auto it = m_histories.find(station);
    if (it == m_histories.end()) {
        if (m_histories.size() >= std::size_t(kKeptStations)) {
            // The station read longest ago goes, unless it is the one on the screen.
            const auto gone = std::find_if(m_readOrder.begin(), m_readOrder.end(),
                                           [this](int s) { return s != m_shownStation; });
            m_histories.erase(*gone);
            m_readOrder.erase(gone);
        }
        it = m_histories.emplace(station, ChannelHistory{}).first;
        m_readOrder.push_back(station);
        listStations();
    } else if (m_readOrder.back() != station) {
        std::erase(m_readOrder, station);
        m_readOrder.push_back(station);
    }
    return it->second;
}

const ChannelHistory& ChartWindow::history() const {
    static const ChannelHistory kNone;
    const ChannelHistory* shown = historyOf(m_shownStation);
    return shown ? *shown : kNone;
}

const ChannelHistory* ChartWindow::historyOf(int station) const {
    const auto it = m_histories.find(station);
    return it == m_histories.end() ? nullptr : &it->second;
}

QList<int> ChartWindow::keptStations() const {
    QList<int> stations;
    for (const auto& [station, history] : m_histories) stations.append(station);
    return stations;
}

void ChartWindow::listStations() {
    m_stationBox->clear();
    for (const auto& [station, history] : m_histories)
        m_stationBox->addItem(QStringLiteral("站号 %1").arg(station), station);
    m_stationBox->setCurrentIndex(m_stationBox->findData(m_shownStation));
    m_stationBox->setEnabled(m_stationBox->count() > 1);
}

void ChartWindow::showStation(int station) {
    if (!m_histories.contains(station)) return;
    m_shownStation = station;
    m_stationBox->setCurrentIndex(m_stationBox->findData(station));
    // Named on the chart too, so a saved picture says whose channels it shows.
    setWindowTitle(QStringLiteral("%1 — 站号 %2").arg(kTitle).arg(station));
    m_chart->setTitle(QStringLiteral("站号 %1").arg(station));
    // The other station's zoom and frozen view mean nothing here: this one's newest answers.
    m_zoomTime.reset();
    m_zoomValue.reset();
    if (m_paused) {
        m_paused = false;
        m_frozen = timeWindow();
        m_paused = true;
    }
    redrawNow();
}

void ChartWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_dirty = true;
    m_redrawTimer.start();
}

void ChartWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_redrawTimer.stop();
}

QPair<qint64, qint64> ChartWindow::timeWindow() const {
    if (m_zoomTime) return *m_zoomTime;
    if (m_paused) return m_frozen;
    const qint64 newest =
        history().isEmpty() ? QDateTime::currentMSecsSinceEpoch() : history().newestMs();
    if (m_span != Span::All) return {newest - kSpanMs[int(m_span)], newest};
    const qint64 oldest = history().isEmpty() ? newest : history().oldestMs();
    return {std::min(oldest, newest - 1000), newest};
}

int ChartWindow::pixelWidth() const {
    const int plotWidth = int(m_chart->plotArea().width());
    return plotWidth > 1 ? plotWidth : std::max(m_view->width(), 100);
}

QLineSeries* ChartWindow::piece(int channel, std::size_t index) {
    if (index == 0) return m_series[channel];
    auto& more = m_morePieces[channel];
    while (more.size() < index) {
        // Looks like the channel's curve; never hidden (an empty one draws nothing), so Qt
        // never shows its legend marker again.
        auto* series = new QLineSeries;
        series->setName(channelName(channel));
        series->setPen(m_series[channel]->pen());
        m_chart->addSeries(series);
        series->attachAxis(m_timeAxis);
        series->attachAxis(m_valueAxis);
        for (QLegendMarker* marker : m_chart->legend()->markers(series)) marker->setVisible(false);
        more.push_back(series);
    }
    return more[index - 1];
}

QList<QLineSeries*> ChartWindow::channelSeries(int channel) const {
    QList<QLineSeries*> all{m_series.at(channel)};
    for (QLineSeries* series : m_morePieces.at(channel)) all.append(series);
    return all;
}

void ChartWindow::redrawNow() {
    m_dirty = false;
    m_sinceRedraw.restart();
    const auto [from, to] = timeWindow();
    std::vector<qint64> gapStarts;
    const auto points = history().visiblePoints(from, to, pixelWidth(), &gapStarts);
    if (gapStarts.size() >= std::size_t(kMaxPieces))
        gapStarts.erase(gapStarts.begin(), gapStarts.end() - (kMaxPieces - 1));
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    // Each channel's curve in pieces, a gap between them; a point at or after a gap's start
    // begins the next piece. Hidden curves cost nothing.
    std::array<std::vector<QList<QPointF>>, kChannelCount> pieces;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        if (!m_series[channel]->isVisible()) continue;
        auto& out = pieces[channel];
        auto gap = gapStarts.begin();
        for (const QPointF& p : points[channel]) {
            if (out.empty() || (gap != gapStarts.end() && p.x() >= double(*gap))) {
                out.emplace_back();
                while (gap != gapStarts.end() && p.x() >= double(*gap)) ++gap;
            }
            out.back().append(QPointF(p.x() + double(m_labelShiftMs), p.y()));
            low = std::min(low, p.y());
            high = std::max(high, p.y());
        }
    }
    // Qt Charts lays a curve out again (and strokes its outline) whenever its points or an
    // axis change: the old points go first, so the new ranges cost nothing and each new curve
    // is laid out once, not three times.
    for (int channel = 0; channel < kChannelCount; ++channel)
        for (QLineSeries* series : channelSeries(channel))
            if (series->count() > 0) series->clear();
    m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(from + m_labelShiftMs),
                         QDateTime::fromMSecsSinceEpoch(to + m_labelShiftMs));
    if (m_zoomValue) {
        m_valueAxis->setRange(m_zoomValue->first, m_zoomValue->second);
    } else if (low <= high) {
        const double margin = std::max((high - low) * 0.05, 0.5);
        m_valueAxis->setRange(low - margin, high + margin);
    }
    for (int channel = 0; channel < kChannelCount; ++channel)
        for (std::size_t index = 0; index < pieces[channel].size(); ++index)
            piece(channel, index)->replace(pieces[channel][index]);
    // The redraw above is what leaves freed heap behind (see platform.h); a few milliseconds
    // every ten seconds keep resident memory at what the tool really holds.
    if (!m_sinceHeapRelease.isValid() || m_sinceHeapRelease.hasExpired(10'000)) {
        m_sinceHeapRelease.start();
        platform::releaseFreedHeap();
    }
}

int ChartWindow::plottedPointCount(int channel) const {
    int count = 0;
    for (QLineSeries* series : channelSeries(channel)) count += series->count();
    return count;
}

bool ChartWindow::isChannelShown(int channel) const { return m_series.at(channel)->isVisible(); }

void ChartWindow::setChannelShown(int channel, bool shown) {
    m_series.at(channel)->setVisible(shown);
    styleLegendMarker(channel);
    redrawNow();
}

void ChartWindow::setAllChannelsShown(bool shown) {
    for (int channel = 0; channel < kChannelCount; ++channel) {
        m_series[channel]->setVisible(shown);
        styleLegendMarker(channel);
    }
    redrawNow();
}

void ChartWindow::styleLegendMarker(int channel) {
    // Qt hides the marker of a hidden curve; keep it, dimmed, so it can be clicked back on.
    QLegendMarker* marker = m_chart->legend()->markers(m_series[channel]).value(0);
    if (!marker) return;
    const bool shown = m_series[channel]->isVisible();
    marker->setVisible(true);
    QColor colour = kChannelColours[channel];
    if (!shown) colour.setAlpha(60);
    marker->setBrush(colour);
    marker->setPen(QPen(colour));
    marker->setLabelBrush(shown ? QBrush(Qt::black) : QBrush(Qt::gray));
}

void ChartWindow::setSpan(Span span) {
    m_span = span;
    if (m_spanBox->currentIndex() != int(span)) m_spanBox->setCurrentIndex(int(span));
    m_zoomTime.reset();
    m_zoomValue.reset();
    if (m_paused) {
        // The frozen view keeps its right edge and takes the new width.
        const qint64 right = m_frozen.second;
        m_frozen = {span == Span::All ? std::min(history().oldestMs(), right - 1000)
                                      : right - kSpanMs[int(span)],
                    right};
    }
    redrawNow();
}

void ChartWindow::setPaused(bool paused) {
    if (paused && !m_paused) m_frozen = timeWindow();
    m_paused = paused;
    if (!paused) {
        m_zoomTime.reset();
        m_zoomValue.reset();
    }
    m_pauseButton->setText(paused ? QStringLiteral("继续") : QStringLiteral("暂停"));
    // Another station was read meanwhile: following again means following that one.
    if (!paused && m_followReading && m_readStation != m_shownStation && m_histories.contains(m_readStation))
        return showStation(m_readStation);
    redrawNow();
}

void ChartWindow::resetZoom() {
    // Back to following the newest samples, as the chart opened; a zoom had paused it.
    setPaused(false);
}

QPair<qint64, qint64> ChartWindow::shownTimeRange() const {
    return {m_timeAxis->min().toMSecsSinceEpoch(), m_timeAxis->max().toMSecsSinceEpoch()};
}

QPair<double, double> ChartWindow::shownValueRange() const {
    return {m_valueAxis->min(), m_valueAxis->max()};
}

QString ChartWindow::readout() const { return m_readout->text(); }

QPair<qint64, qint64> ChartWindow::timeWidthLimits() const {
    const ChannelHistory& shown = history();
    const qint64 historyMs = shown.isEmpty() ? 0 : shown.newestMs() - shown.oldestMs();
    const qint64 narrowest =
        std::max(kNarrowestMs, kNarrowestSamples * shown.typicalIntervalMs());
    const qint64 widest = std::max(kWidestAtLeastMs, historyMs + historyMs / 10);
    return {std::min(narrowest, widest), widest};
}

QPair<qint64, qint64> ChartWindow::boundedWindow(double fromMs, double toMs) const {
    // In double, so that any range asked for (Qt's right-click zoom doubles it each time) is
    // brought back before it becomes a time.
    const auto [narrowest, widest] = timeWidthLimits();
    const double width = std::clamp(toMs - fromMs, double(narrowest), double(widest));
    // The view stays over the history and a twentieth of it either side: a narrower view lies
    // inside that, a wider one holds it all, so the widest view is the whole history.
    const ChannelHistory& shown = history();
    const qint64 newest = shown.isEmpty() ? QDateTime::currentMSecsSinceEpoch() : shown.newestMs();
    const qint64 oldest = shown.isEmpty() ? newest : shown.oldestMs();
    const double margin = double(newest - oldest) / 20;
    const double first = double(oldest) - margin;
    const double last = double(newest) + margin - width;
    const double from = std::clamp(fromMs, std::min(first, last), std::max(first, last));
    const qint64 boundedFrom = qint64(std::llround(from));
    return {boundedFrom, boundedFrom + qint64(std::llround(width))};
}

void ChartWindow::takeUserRange() {
    // Qt has already zoomed the axes; keep that view (frozen) and redraw it at full detail.
    setPaused(true);
    m_zoomTime = boundedWindow(double(m_timeAxis->min().toMSecsSinceEpoch() - m_labelShiftMs),
                               double(m_timeAxis->max().toMSecsSinceEpoch() - m_labelShiftMs));
    m_zoomValue = QPair<double, double>(m_valueAxis->min(), m_valueAxis->max());
    redrawNow();
}

void ChartWindow::zoomTime(double factor, double pointerFraction) {
    // The time under the pointer stays there, unless a limit of the width moves it.
    const auto [from, to] = timeWindow();
    const auto [narrowest, widest] = timeWidthLimits();
    const double width = double(to - from);
    const double at = double(from) + pointerFraction * width;
    const double newWidth = std::clamp(width * factor, double(narrowest), double(widest));
    setPaused(true);
    m_zoomTime =
        boundedWindow(at - pointerFraction * newWidth, at + (1 - pointerFraction) * newWidth);
    redrawNow();
}

void ChartWindow::showNearestPoint(QPointF position) {
    QList<PlottedCurve> curves;
    for (int channel = 0; channel < kChannelCount; ++channel)
        for (QLineSeries* series : channelSeries(channel)) curves.append({channel, series});
    const auto nearest = nearestPlottedPoint(m_chart, curves, position);
    if (!nearest) {
        m_readout->clear();
        return;
    }
    m_readout->setText(QStringLiteral("%1  %2  %3")
                           .arg(channelName(nearest->channel),
                                QDateTime::fromMSecsSinceEpoch(qint64(nearest->value.x()))
                                    .toString(QStringLiteral("HH:mm:ss.zzz")),
                                QString::number(nearest->value.y(), 'f', 1)));
}

bool ChartWindow::saveImage(const QString& path, QString* reason) {
    QSaveFile file(path);
    bool saved = file.open(QIODevice::WriteOnly) && m_view->grab().save(&file, "PNG");
    saved = saved && file.commit();
    if (!saved && reason)
        *reason =
            file.errorString().isEmpty() ? QStringLiteral("无法写入 PNG") : file.errorString();
    return saved;
}

void ChartWindow::saveImageAsked() {
    const QString suggested =
        QDateTime::currentDateTime().toString(QStringLiteral("'tarveno-'yyyyMMdd-HHmmss'.png'"));
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("保存图片"), suggested,
                                                QStringLiteral("PNG 图片 (*.png)"));
    if (path.isEmpty()) return;
    if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) path += QLatin1String(".png");
    QString reason;
    if (!saveImage(path, &reason))
        QMessageBox::warning(this, QStringLiteral("保存图片"),
                             QStringLiteral("图片保存失败：%1").arg(reason));
}
