// The chart window offscreen: what gets plotted after a redraw, legend and buttons, pause, span,
// zoom and the pointer's readout. Redraws are asked for directly; nothing waits on the timer.
#include <QChartView>
#include <QComboBox>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "chart/chart_window.h"

namespace {

constexpr qint64 kStartMs = 1'700'000'000'000;

// The chart's monotonic clock in these tests; it reads like the wall time unless a test sets
// the wall clock apart.
qint64 g_steadyMs = 0;

// An answer completing at timeMs on the monotonic clock, its wall time wallShiftMs apart.
void addAt(ChartWindow& window, qint64 timeMs, int count, double value, qint64 wallShiftMs = 0, int station = 1) {
    ChannelSample sample;
    sample.time = QDateTime::fromMSecsSinceEpoch(timeMs + wallShiftMs);
    sample.station = station;
    sample.count = count;
    for (int channel = 0; channel < count; ++channel)
        sample.shown[channel] = QString::number(value + channel, 'f', 1);
    g_steadyMs = timeMs;
    window.addSample(sample);
}

// One sample a second on all channels, for the given seconds.
void feedSeconds(ChartWindow& window, int seconds, qint64 fromMs = kStartMs) {
    for (int s = 0; s < seconds; ++s) addAt(window, fromMs + s * 1000, 14, s % 7);
}

QPushButton* button(ChartWindow& window, const char* name) {
    return window.findChild<QPushButton*>(QLatin1String(name));
}

// One wheel event over the middle of the plot; 120 is one notch, positive zooms in.
void turnWheel(ChartWindow& window, int angleDelta) {
    QWidget* viewport = window.findChild<QChartView*>()->viewport();
    const QPointF centre = window.chart()->plotArea().center();
    QWheelEvent wheel(centre, viewport->mapToGlobal(centre), QPoint(), QPoint(0, angleDelta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
}

qint64 shownWidth(const ChartWindow& window) {
    const auto [from, to] = window.shownTimeRange();
    return to - from;
}

}  // namespace

class ChartWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void redrawShowsStoredSamples();
    void legendClickTogglesItsCurve();
    void settingRegistersStartHidden();
    void readsElsewhereKeepToTheirRegisters_data();
    void readsElsewhereKeepToTheirRegisters();
    void showAllAndHideAll();
    void pauseFreezesViewWhileDataKeepsComing();
    void spanShowsOnlyItsLastPart_data();
    void spanShowsOnlyItsLastPart();
    void valueAxisFitsVisibleCurves();
    void wheelZoomsTimeAndDoubleClickResets();
    void wheelStepIsItsShareOfANotch_data();
    void wheelStepIsItsShareOfANotch();
    void wheelZoomStaysWithinHistoryAndSamples();
    void resetAfterZoomFollowsNewSamples_data();
    void resetAfterZoomFollowsNewSamples();
    void clockSetWhileSamplesCome_data();
    void clockSetWhileSamplesCome();
    void noLineAcrossAnOutage();
    void pointerReadoutNamesNearestPoint();
    void savesChartAsPng();
    void anotherStationGetsCurvesOfItsOwn();
    void pausedViewStaysWithItsStation();
    void keepsTheStationsReadLast();

private:
    QWidget* m_parent = nullptr;
    ChartWindow* m_window = nullptr;
};

void ChartWindowTest::init() {
    m_parent = new QWidget;
    m_window = new ChartWindow(m_parent);
    m_window->setSteadyClock([] { return g_steadyMs; });
    m_window->resize(1000, 600);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void ChartWindowTest::cleanup() {
    delete m_parent;  // the chart window is its child
    m_parent = nullptr;
    m_window = nullptr;
}

void ChartWindowTest::redrawShowsStoredSamples() {
    QCOMPARE(m_window->windowTitle(), QStringLiteral("通道曲线"));
    for (int i = 0; i < 10; ++i) addAt(*m_window, kStartMs + i * 200, 3, 25.0);
    m_window->redrawNow();
    for (int channel = 0; channel < kChannelCount; ++channel)
        QCOMPARE(m_window->plottedPointCount(channel), channel < 3 ? 10 : 0);
    const auto* third = qobject_cast<QLineSeries*>(m_window->chart()->series().at(2));
    QCOMPARE(third->name(), QStringLiteral("第三通道"));
    QCOMPARE(third->at(0).y(), 27.0);
}

void ChartWindowTest::legendClickTogglesItsCurve() {
    feedSeconds(*m_window, 30);
    m_window->redrawNow();
    QLegendMarker* marker = m_window->chart()->legend()->markers().at(6);
    QCOMPARE(marker->label(), QStringLiteral("第七通道"));
    emit marker->clicked();
    QVERIFY(!m_window->isChannelShown(6));
    QCOMPARE(m_window->plottedPointCount(6), 0);
    QVERIFY(marker->isVisible());  // still there to be clicked back on
    QVERIFY(m_window->isChannelShown(3));
    emit marker->clicked();
    QVERIFY(m_window->isChannelShown(6));
    QCOMPARE(m_window->plottedPointCount(6), 30);
    // The station register's curve starts hidden; its marker brings it in.
    QLegendMarker* station = m_window->chart()->legend()->markers().at(4);
    emit station->clicked();
    QVERIFY(m_window->isChannelShown(4));
    QCOMPARE(m_window->plottedPointCount(4), 30);
}

void ChartWindowTest::settingRegistersStartHidden() {
    // Registers 4 and 5 are the module's station and baud: 1 and 9600 shown as 0.1 and 960.0.
    for (int i = 0; i < 5; ++i) {
        ChannelSample sample;
        sample.time = QDateTime::fromMSecsSinceEpoch(kStartMs + i * 200);
        sample.count = 14;
        for (int box = 0; box < 14; ++box) sample.shown[box] = QStringLiteral("25.0");
        sample.shown[4] = QStringLiteral("0.1");
        sample.shown[5] = QStringLiteral("960.0");
        g_steadyMs = kStartMs + i * 200;
        m_window->addSample(sample);
    }
    m_window->redrawNow();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const bool setting = channel == 4 || channel == 5;
        QCOMPARE(m_window->isChannelShown(channel), !setting);
        QCOMPARE(m_window->plottedPointCount(channel), setting ? 0 : 5);
    }
    // The axis fits the measurements, not the baud.
    QVERIFY(m_window->shownValueRange().second < 100.0);
    QVERIFY(m_window->shownValueRange().first > 20.0);
}

void ChartWindowTest::readsElsewhereKeepToTheirRegisters_data() {
    QTest::addColumn<int>("firstAddress");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("drawnInto");  // registers whose curves get this read's points
    QTest::newRow("address 20: no channel's register") << 20 << 14 << QList<int>{};
    QTest::newRow("address 16, four registers") << 16 << 4 << QList<int>{};
    QTest::newRow("address 10, eight registers: 10..13 only") << 10 << 8 << QList<int>{10, 11, 12, 13};
    QTest::newRow("address 2, three registers") << 2 << 3 << QList<int>{2, 3, 4};
}

void ChartWindowTest::readsElsewhereKeepToTheirRegisters() {
    QFETCH(int, firstAddress);
    QFETCH(int, count);
    QFETCH(QList<int>, drawnInto);
    m_window->setAllChannelsShown(true);
    // Reads at 0 of all fourteen registers at 25.0 + register, then one read elsewhere whose
    // boxes all show 99.0, then reads at 0 again.
    const auto read = [this](qint64 at, int first, int n, double value) {
        ChannelSample sample;
        sample.time = QDateTime::fromMSecsSinceEpoch(at);
        sample.firstAddress = first;
        sample.count = n;
        for (int box = 0; box < n; ++box) sample.shown[box] = QString::number(value + (value < 99 ? box : 0), 'f', 1);
        g_steadyMs = at;
        m_window->addSample(sample);
    };
    for (int i = 0; i < 5; ++i) read(kStartMs + i * 200, 0, 14, 25.0);
    read(kStartMs + 1000, firstAddress, count, 99.0);
    for (int i = 6; i < 10; ++i) read(kStartMs + i * 200, 0, 14, 25.0);
    m_window->redrawNow();
    const QList<QAbstractSeries*> all = m_window->chart()->series();
    for (int reg = 0; reg < kChannelCount; ++reg) {
        const bool drawn = drawnInto.contains(reg);
        QCOMPARE(m_window->plottedPointCount(reg), drawn ? 10 : 9);
        // No point of the other read in another register's curve: no spike, no "V".
        const auto* curve = qobject_cast<QLineSeries*>(all.at(reg));
        bool spike = false;
        for (const QPointF& p : curve->points()) spike = spike || p.y() == 99.0;
        QCOMPARE(spike, drawn);
        for (const QPointF& p : curve->points()) QVERIFY(p.y() == 99.0 || p.y() == 25.0 + reg);
    }
}

void ChartWindowTest::showAllAndHideAll() {
    feedSeconds(*m_window, 5);
    QPushButton* hideAll = button(*m_window, "hideAllButton");
    QPushButton* showAll = button(*m_window, "showAllButton");
    QCOMPARE(hideAll->text(), QStringLiteral("全部隐藏"));
    QCOMPARE(showAll->text(), QStringLiteral("全部显示"));
    hideAll->click();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        QVERIFY(!m_window->isChannelShown(channel));
        QCOMPARE(m_window->plottedPointCount(channel), 0);
    }
    showAll->click();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        QVERIFY(m_window->isChannelShown(channel));
        QCOMPARE(m_window->plottedPointCount(channel), 5);
    }
}

void ChartWindowTest::pauseFreezesViewWhileDataKeepsComing() {
    feedSeconds(*m_window, 30);
    m_window->redrawNow();
    QPushButton* pause = button(*m_window, "pauseButton");
    QCOMPARE(pause->text(), QStringLiteral("暂停"));
    pause->click();
    QCOMPARE(pause->text(), QStringLiteral("继续"));
    const auto frozen = m_window->shownTimeRange();
    QCOMPARE(frozen.second, kStartMs + 29'000);

    feedSeconds(*m_window, 30, kStartMs + 30'000);
    m_window->redrawNow();
    QCOMPARE(m_window->shownTimeRange(), frozen);
    QCOMPARE(m_window->plottedPointCount(0), 30);
    QCOMPARE(m_window->history().newestMs(), kStartMs + 59'000);

    pause->click();
    QCOMPARE(pause->text(), QStringLiteral("暂停"));
    QCOMPARE(m_window->shownTimeRange().second, kStartMs + 59'000);
    QCOMPARE(m_window->plottedPointCount(0), 60);
}

void ChartWindowTest::spanShowsOnlyItsLastPart_data() {
    QTest::addColumn<int>("spanIndex");
    QTest::addColumn<QString>("spanText");
    QTest::addColumn<qint64>("widthMs");  // of the time axis
    QTest::addColumn<int>("points");      // of 5 minutes at one a second
    QTest::newRow("1 分钟") << 0 << "1 分钟" << qint64(60'000) << 61;
    QTest::newRow("10 分钟") << 1 << "10 分钟" << qint64(600'000) << 300;
    QTest::newRow("全部") << 3 << "全部" << qint64(299'000) << 300;
}

void ChartWindowTest::spanShowsOnlyItsLastPart() {
    QFETCH(int, spanIndex);
    QFETCH(QString, spanText);
    QFETCH(qint64, widthMs);
    QFETCH(int, points);
    feedSeconds(*m_window, 300);
    auto* spanBox = m_window->findChild<QComboBox*>(QStringLiteral("spanBox"));
    QCOMPARE(spanBox->itemText(spanIndex), spanText);
    spanBox->setCurrentIndex(spanIndex);
    m_window->redrawNow();
    const qint64 newestMs = kStartMs + 299'000;
    QCOMPARE(m_window->shownTimeRange(), qMakePair(newestMs - widthMs, newestMs));
    QCOMPARE(m_window->plottedPointCount(0), points);
}

void ChartWindowTest::valueAxisFitsVisibleCurves() {
    // Channel 1 stays at 0..6, channel 14 runs 13 higher; hiding all but channel 1 tightens.
    feedSeconds(*m_window, 20);
    m_window->redrawNow();
    QVERIFY(m_window->shownValueRange().second >= 19.0);
    m_window->setAllChannelsShown(false);
    m_window->setChannelShown(0, true);
    const auto [low, high] = m_window->shownValueRange();
    QVERIFY2(low <= 0.0 && low > -1.0 && high >= 6.0 && high < 7.0,
             qPrintable(QStringLiteral("%1..%2").arg(low).arg(high)));
}

void ChartWindowTest::wheelZoomsTimeAndDoubleClickResets() {
    feedSeconds(*m_window, 120);
    m_window->redrawNow();
    const auto before = m_window->shownTimeRange();
    QWidget* viewport = m_window->findChild<QChartView*>()->viewport();
    const QPointF centre = m_window->chart()->plotArea().center();
    QWheelEvent wheel(centre, viewport->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    const auto zoomed = m_window->shownTimeRange();
    QVERIFY(zoomed.second - zoomed.first < before.second - before.first);
    QVERIFY(m_window->isPaused());

    QTest::mouseDClick(viewport, Qt::LeftButton, {}, centre.toPoint());
    QCOMPARE(m_window->shownTimeRange(), before);
}

void ChartWindowTest::wheelStepIsItsShareOfANotch_data() {
    QTest::addColumn<int>("angleDelta");
    QTest::addColumn<double>("widthFactor");
    QTest::newRow("one notch in") << 120 << 0.8;
    QTest::newRow("one notch out") << -120 << 1.25;
    QTest::newRow("an eighth of a notch in (touchpad)") << 15 << std::pow(0.8, 1.0 / 8);
    QTest::newRow("three notches out in one event") << -360 << std::pow(1.25, 3);
}

void ChartWindowTest::wheelStepIsItsShareOfANotch() {
    QFETCH(int, angleDelta);
    QFETCH(double, widthFactor);
    feedSeconds(*m_window, 2 * 3600);  // room to zoom out of the 10 minutes shown
    m_window->redrawNow();
    const qint64 before = shownWidth(*m_window);
    turnWheel(*m_window, angleDelta);
    QVERIFY2(std::abs(double(shownWidth(*m_window)) / before - widthFactor) < 1e-4,
             qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(shownWidth(*m_window))));
}

void ChartWindowTest::wheelZoomStaysWithinHistoryAndSamples() {
    // Two hours at one a second; a thousand notches out used to overflow the time arithmetic.
    const int seconds = 2 * 3600;
    feedSeconds(*m_window, seconds);
    m_window->redrawNow();
    const qint64 historyMs = qint64(seconds - 1) * 1000;
    for (int notch = 0; notch < 1000; ++notch) turnWheel(*m_window, -120);
    QVERIFY(m_window->isPaused());
    const auto [from, to] = m_window->shownTimeRange();
    QVERIFY2(to - from >= historyMs && to - from <= historyMs + historyMs / 10,
             qPrintable(QStringLiteral("%1 ms wide").arg(to - from)));
    QVERIFY(from <= kStartMs && to >= kStartMs + historyMs);
    QVERIFY(m_window->plottedPointCount(0) > 0);

    // And back in: never narrower than five samples (one a second here).
    for (int notch = 0; notch < 1000; ++notch) turnWheel(*m_window, 120);
    QCOMPARE(shownWidth(*m_window), qint64(5000));
    QVERIFY(m_window->plottedPointCount(0) >= 5);
}

void ChartWindowTest::resetAfterZoomFollowsNewSamples_data() {
    QTest::addColumn<bool>("doubleClick");
    QTest::newRow("复位") << false;
    QTest::newRow("double click") << true;
}

void ChartWindowTest::resetAfterZoomFollowsNewSamples() {
    QFETCH(bool, doubleClick);
    feedSeconds(*m_window, 120);
    m_window->redrawNow();
    turnWheel(*m_window, 240);
    if (doubleClick) {
        QWidget* viewport = m_window->findChild<QChartView*>()->viewport();
        QTest::mouseDClick(viewport, Qt::LeftButton, {},
                           m_window->chart()->plotArea().center().toPoint());
    } else {
        QPushButton* reset = button(*m_window, "resetButton");
        QCOMPARE(reset->text(), QStringLiteral("复位"));
        reset->click();
    }
    QVERIFY(!m_window->isPaused());
    QCOMPARE(button(*m_window, "pauseButton")->text(), QStringLiteral("暂停"));

    // The next minute of samples shows up at the right edge of the 10 minutes shown.
    feedSeconds(*m_window, 60, kStartMs + 120'000);
    m_window->redrawNow();
    const qint64 newestMs = kStartMs + 179'000;
    QCOMPARE(m_window->shownTimeRange(), qMakePair(newestMs - 600'000, newestMs));
    QCOMPARE(m_window->plottedPointCount(0), 180);
}

void ChartWindowTest::clockSetWhileSamplesCome_data() {
    QTest::addColumn<qint64>("setByMs");
    QTest::newRow("set back an hour") << qint64(-3'600'000);
    QTest::newRow("set forward an hour") << qint64(3'600'000);
    QTest::newRow("set back two seconds") << qint64(-2000);
}

void ChartWindowTest::clockSetWhileSamplesCome() {
    // An answer a second on the monotonic clock; after the first minute the wall clock is set.
    QFETCH(qint64, setByMs);
    for (int s = 0; s < 120; ++s)
        addAt(*m_window, kStartMs + s * 1000, 1, s % 7, s < 60 ? 0 : setByMs);
    m_window->redrawNow();

    // Still following, labelled with the newest answer's wall time.
    const qint64 newestWallMs = kStartMs + 119'000 + setByMs;
    QCOMPARE(m_window->shownTimeRange(), qMakePair(newestWallMs - 600'000, newestWallMs));
    // Every answer in its own place, a second after the one before: none piled on one instant,
    // no jump in the curve.
    const auto* curve = qobject_cast<QLineSeries*>(m_window->chart()->series().at(0));
    QCOMPARE(curve->count(), 120);
    for (int i = 1; i < curve->count(); ++i)
        QCOMPARE(curve->at(i).x() - curve->at(i - 1).x(), 1000.0);
    QCOMPARE(curve->at(119).x(), double(newestWallMs));

    addAt(*m_window, kStartMs + 120'000, 1, 3, setByMs);
    m_window->redrawNow();
    QCOMPARE(m_window->shownTimeRange().second, newestWallMs + 1000);
    QCOMPARE(curve->count(), 121);
}

void ChartWindowTest::noLineAcrossAnOutage() {
    // An answer a second, the module silent for 15 s, answers again.
    feedSeconds(*m_window, 60);
    feedSeconds(*m_window, 60, kStartMs + 75'000);
    m_window->redrawNow();
    for (int channel : {0, 13}) {
        QList<QLineSeries*> drawn;  // what is drawn for the channel, in whatever series
        for (QAbstractSeries* series : m_window->chart()->series())
            if (series->name() == channelName(channel))
                if (auto* line = qobject_cast<QLineSeries*>(series); line->count() > 0)
                    drawn.append(line);
        QCOMPARE(drawn.size(), 2);
        QCOMPARE(drawn[0]->count(), 60);
        QCOMPARE(drawn[0]->at(59).x(), double(kStartMs + 59'000));
        QCOMPARE(drawn[1]->count(), 60);
        QCOMPARE(drawn[1]->at(0).x(), double(kStartMs + 75'000));
        QCOMPARE(drawn[1]->color(), drawn[0]->color());
    }
    QCOMPARE(m_window->plottedPointCount(0), 120);
    // One legend entry per channel still.
    int shownMarkers = 0;
    QCoreApplication::processEvents();  // the legend lays its markers out
    for (QLegendMarker* marker : m_window->chart()->legend()->markers())
        shownMarkers += marker->isVisible() ? 1 : 0;
    QCOMPARE(shownMarkers, kChannelCount);
    // A hidden channel draws none of its pieces.
    m_window->setChannelShown(0, false);
    QCOMPARE(m_window->plottedPointCount(0), 0);
}

void ChartWindowTest::pointerReadoutNamesNearestPoint() {
    // Only channel 1, flat at 25.0; the pointer rests a little below the sample of second 30.
    for (int s = 0; s < 60; ++s) addAt(*m_window, kStartMs + s * 1000, 1, 25.0);
    m_window->redrawNow();
    QChart* chart = m_window->chart();
    const qint64 pointedMs = kStartMs + 30'000;
    const QPointF onCurve =
        chart->mapToPosition(QPointF(double(pointedMs), 25.0), chart->series().at(0));
    QWidget* viewport = m_window->findChild<QChartView*>()->viewport();
    const QPointF at = onCurve + QPointF(0, 20);
    QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    const QString time =
        QDateTime::fromMSecsSinceEpoch(pointedMs).toString(QStringLiteral("HH:mm:ss.zzz"));
    QCOMPARE(m_window->readout(), QStringLiteral("第一通道  %1  25.0").arg(time));
}

void ChartWindowTest::savesChartAsPng() {
    feedSeconds(*m_window, 10);
    m_window->redrawNow();
    QTemporaryDir dir;
    QString reason;
    QVERIFY(m_window->saveImage(dir.filePath(QStringLiteral("chart.png")), &reason));
    QFile png(dir.filePath(QStringLiteral("chart.png")));
    QVERIFY(png.open(QIODevice::ReadOnly));
    QCOMPARE(png.read(4), QByteArray("\x89PNG"));
    QVERIFY(!m_window->saveImage(dir.filePath(QStringLiteral("missing/chart.png")), &reason));
    QVERIFY(!reason.isEmpty());
}

void ChartWindowTest::anotherStationGetsCurvesOfItsOwn() {
    // The main window polls station 1 (about 25), then station 2 is made the current module
    // (about 400): one curve must not jump from one module's value to the other's.
    for (int i = 0; i < 20; ++i) addAt(*m_window, kStartMs + i * 200, 14, 25.0, 0, 1);
    m_window->redrawNow();
    QCOMPARE(m_window->shownStation(), 1);
    QCOMPARE(m_window->windowTitle(), QStringLiteral("通道曲线 — 站号 1"));
    for (int i = 20; i < 30; ++i) addAt(*m_window, kStartMs + i * 200, 14, 400.0, 0, 2);
    m_window->redrawNow();
    QCOMPARE(m_window->shownStation(), 2);
    QCOMPARE(m_window->windowTitle(), QStringLiteral("通道曲线 — 站号 2"));
    QCOMPARE(m_window->chart()->title(), QStringLiteral("站号 2"));  // in a saved picture too
    QCOMPARE(m_window->plottedPointCount(0), 10);
    const auto* first = qobject_cast<QLineSeries*>(m_window->chart()->series().at(0));
    for (const QPointF& p : first->points()) QCOMPARE(p.y(), 400.0);
    QVERIFY(m_window->shownValueRange().first > 390.0);  // the axis holds station 2 only
    QCOMPARE(m_window->history().fullRateRows(), std::size_t(10));
    QCOMPARE(m_window->historyOf(1)->fullRateRows(), std::size_t(20));
    // Station 1's curves are kept: chosen in the list, they are back, and stay while station
    // 2's answers come in.
    auto* stations = m_window->findChild<QComboBox*>(QStringLiteral("stationBox"));
    QCOMPARE(stations->count(), 2);
    QVERIFY(stations->isEnabled());
    QCOMPARE(stations->currentText(), QStringLiteral("站号 2"));
    stations->setCurrentIndex(stations->findData(1));
    emit stations->activated(stations->currentIndex());
    addAt(*m_window, kStartMs + 6200, 14, 400.0, 0, 2);
    m_window->redrawNow();
    QCOMPARE(m_window->shownStation(), 1);
    QCOMPARE(m_window->plottedPointCount(0), 20);
    QVERIFY(m_window->shownValueRange().second < 100.0);
    // Reading another station turns the chart to it again.
    addAt(*m_window, kStartMs + 6400, 14, 50.0, 0, 3);
    m_window->redrawNow();
    QCOMPARE(m_window->shownStation(), 3);
    QCOMPARE(m_window->plottedPointCount(0), 1);
}

void ChartWindowTest::pausedViewStaysWithItsStation() {
    feedSeconds(*m_window, 10);
    m_window->redrawNow();
    button(*m_window, "pauseButton")->click();
    for (int s = 10; s < 15; ++s) addAt(*m_window, kStartMs + s * 1000, 14, 400.0, 0, 2);
    m_window->redrawNow();
    // What the technician froze stays: station 1's ten answers.
    QCOMPARE(m_window->shownStation(), 1);
    QCOMPARE(m_window->plottedPointCount(0), 10);
    m_window->resetZoom();  // following again: the station being read
    QCOMPARE(m_window->shownStation(), 2);
    QCOMPARE(m_window->plottedPointCount(0), 5);
    QVERIFY(!m_window->isPaused());
}

void ChartWindowTest::keepsTheStationsReadLast() {
    for (int station : {1, 2, 3, 4, 2, 5}) addAt(*m_window, kStartMs + station * 1000, 14, 25.0, 0, station);
    QCOMPARE(m_window->keptStations(), (QList<int>{2, 3, 4, 5}));  // 1 was read longest ago
    QVERIFY(m_window->historyOf(1) == nullptr);
    QCOMPARE(m_window->shownStation(), 5);
    QCOMPARE(m_window->findChild<QComboBox*>(QStringLiteral("stationBox"))->count(), ChartWindow::kKeptStations);
}

QTEST_MAIN(ChartWindowTest)
#include "tst_chart_window.moc"
