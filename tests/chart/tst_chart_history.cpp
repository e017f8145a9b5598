// The channels' history: what is kept, what is dropped to bucket extremes, what a view gets.
#include <QtTest>
#include <algorithm>
#include <limits>

#include "chart/channel_history.h"

namespace {

constexpr qint64 kStartMs = 1'700'000'000'000;  // any fixed instant

// Every entry of the row holds the same count of tenths, so allChannels(10) reads back as 1.0 and
// allChannels(32767) as 3276.7 on each channel, as the checks below expect.
ChannelHistory::Tenths allChannels(qint32 tenths) {
    ChannelHistory::Tenths row;
    row.fill(tenths);
    return row;
}

// Starting at -1e300 means an empty curve returns -1e300, which matches no expected value, so a
// QCOMPARE on a curve that lost all its points fails instead of passing by accident.
double maxY(const QList<QPointF>& points) {
    double high = -1e300;
    for (const QPointF& p : points) high = std::max(high, p.y());
    return high;
}

// Mirrors maxY: an empty list gives 1e300, so a missing curve cannot pass a minimum check.
double minY(const QList<QPointF>& points) {
    double low = 1e300;
    for (const QPointF& p : points) low = std::min(low, p.y());
    return low;
}

}  // namespace

// Tests only ChannelHistory, with no widgets: samples go in through add() and come out through
// visiblePoints() and the size and time accessors.
class ChartHistoryTest : public QObject {
    Q_OBJECT
private slots:
    // Each _data slot adds rows and QtTest runs the matching slot once per row, fetching the
    // columns by name and type.
    void spikeSurvivesDecimation_data();
    void spikeSurvivesDecimation();
    void boundsHoldAfterADayAtOneMillisecond();
    void visibleWindow_data();
    void visibleWindow();
    void visibleWindowAtExtremes_data();
    void visibleWindowAtExtremes();
    void gapsInTheAnswers_data();
    void gapsInTheAnswers();
    void onlyNewNumericBoxesAreKept_data();
    void onlyNewNumericBoxesAreKept();
};

// The rows cover a spike still at full rate, spikes in older data, and the narrowest view of one
// pixel, where the whole six hours fall into a single column.
void ChartHistoryTest::spikeSurvivesDecimation_data() {
    QTest::addColumn<qint64>("spikeAgeMs");
    QTest::addColumn<int>("pixelWidth");
    QTest::newRow("in the last hour, 50 pixels") << qint64(10 * 60'000) << 50;
    QTest::newRow("archived two hours ago, 50 pixels") << qint64(2 * 3'600'000) << 50;
    QTest::newRow("archived five hours ago, 1 pixel") << qint64(5 * 3'600'000) << 1;
}

void ChartHistoryTest::spikeSurvivesDecimation() {
    QFETCH(qint64, spikeAgeMs);
    QFETCH(int, pixelWidth);
    // Six hours at 100 ms, flat at 1.0 with one sample of 3276.7 and one of -3276.8.
    ChannelHistory history;
    // Six hours at 100 ms is 216,001 rows because the loop includes endMs, enough to push the
    // older part out of full rate.
    const qint64 endMs = kStartMs + 6 * 3'600'000;
    for (qint64 t = kStartMs; t <= endMs; t += 100) {
        // The dip is the sample right after the spike, so both land in the same column, and that
        // column must keep its maximum and its minimum.
        const bool spike = t == endMs - spikeAgeMs;
        const bool dip = t == endMs - spikeAgeMs + 100;
        history.add(t, allChannels(spike ? 32767 : dip ? -32768 : 10));
    }
    // Without archived buckets, the "archived" rows would only test full-rate data.
    QVERIFY(history.archiveBuckets() > 0);
    const auto points = history.visiblePoints(kStartMs, endMs, pixelWidth);
    for (int channel = 0; channel < kChannelCount; ++channel) {
        // Two points per pixel column at most: one for the column's minimum and one for its
        // maximum.
        QVERIFY(points[channel].size() <= 2 * pixelWidth);
        QCOMPARE(maxY(points[channel]), 3276.7);
        QCOMPARE(minY(points[channel]), -3276.8);
    }
}

void ChartHistoryTest::boundsHoldAfterADayAtOneMillisecond() {
    // A day of 14-channel answers every millisecond, through the same path as real samples.
    ChannelHistory history;
    const qint64 dayMs = 24 * 3'600'000LL;
    ChannelHistory::Tenths row;
    for (qint64 t = 0; t < dayMs; ++t) {
        // The row changes only once a second, so a day is 86,400 distinct values. For channel 0,
        // (t/1000) % 2000 covers 0..1999, giving tenths from -1000 to 999, which is -100.0 to
        // 99.9.
        if (t % 1000 == 0)
            for (int channel = 0; channel < kChannelCount; ++channel)
                row[channel] = qint32((t / 1000 + channel) % 2000) - 1000;
        history.add(kStartMs + t, row);
    }
    // Eighty-six million adds must stay within the two fixed capacities, however long the history
    // grows.
    QVERIFY(history.fullRateRows() <= std::size_t(ChannelHistory::kFullRateRows));
    QVERIFY(history.archiveBuckets() <= std::size_t(ChannelHistory::kArchiveBuckets));
    // The oldest time is still the very first sample, so archiving keeps the start of the day
    // reachable.
    QCOMPARE(history.oldestMs(), kStartMs);
    QCOMPARE(history.newestMs(), kStartMs + dayMs - 1);
    const auto points = history.visiblePoints(kStartMs, kStartMs + dayMs, 800);
    QVERIFY(points[0].size() <= 1600);
    QCOMPARE(minY(points[0]), -100.0);
    QCOMPARE(maxY(points[0]), 99.9);
    // The curve starts at the first sample's own time, not at a later point inside the bucket.
    QCOMPARE(points[0].first().x(), double(kStartMs));
}

void ChartHistoryTest::visibleWindow_data() {
    // History: one sample a second for 100 s, value = seconds since start.
    QTest::addColumn<qint64>("fromS");
    QTest::addColumn<qint64>("toS");
    QTest::addColumn<int>("pixelWidth");
    QTest::addColumn<int>("points");
    QTest::addColumn<double>("firstValue");
    QTest::addColumn<double>("lastValue");
    // Value s tenths at second s, so second 99 reads 9.9. Ten pixels over 100 samples gives ten
    // columns of ten, each giving its minimum and maximum: 20 points.
    QTest::newRow("everything, wide") << qint64(0) << qint64(99) << 1000 << 100 << 0.0 << 9.9;
    QTest::newRow("seconds 10..20, ends included")
        << qint64(10) << qint64(20) << 1000 << 11 << 1.0 << 2.0;
    QTest::newRow("everything on 10 pixels: min and max each")
        << qint64(0) << qint64(99) << 10 << 20 << 0.0 << 9.9;
    // An empty result leaves firstValue and lastValue unread.
    QTest::newRow("before the data") << qint64(-50) << qint64(-1) << 1000 << 0 << 0.0 << 0.0;
    QTest::newRow("reversed window") << qint64(20) << qint64(10) << 1000 << 0 << 0.0 << 0.0;
}

void ChartHistoryTest::visibleWindow() {
    QFETCH(qint64, fromS);
    QFETCH(qint64, toS);
    QFETCH(int, pixelWidth);
    QFETCH(int, points);
    QFETCH(double, firstValue);
    QFETCH(double, lastValue);
    ChannelHistory history;
    // Every channel gets the same value, so checking channel 14 alone stands for all of them.
    for (int s = 0; s < 100; ++s) history.add(kStartMs + s * 1000, allChannels(s));
    const auto visible =
        history.visiblePoints(kStartMs + fromS * 1000, kStartMs + toS * 1000, pixelWidth);
    const QList<QPointF>& line = visible[13];
    QCOMPARE(line.size(), points);
    // first() on an empty list is not allowed, so the empty rows stop after the size check.
    if (points == 0) return;
    QCOMPARE(line.first().y(), firstValue);
    QCOMPARE(line.last().y(), lastValue);
    QVERIFY(std::is_sorted(line.begin(), line.end(),
                           [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
}

void ChartHistoryTest::visibleWindowAtExtremes_data() {
    // Same history; windows as wide or as far off as a qint64 allows, as a zoom might ask.
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    constexpr qint64 highest = std::numeric_limits<qint64>::max();
    QTest::addColumn<qint64>("fromMs");
    QTest::addColumn<qint64>("toMs");
    QTest::addColumn<int>("pixelWidth");
    QTest::addColumn<int>("points");
    QTest::addColumn<double>("firstValue");
    QTest::addColumn<double>("lastValue");
    // On 10 pixels the hundred samples are reduced per column; a column is a tenth of the window.
    QTest::newRow("all of time: one column") << lowest << highest << 10 << 2 << 0.0 << 9.9;
    QTest::newRow("all of time, 1 pixel") << lowest << highest << 1 << 2 << 0.0 << 9.9;
    QTest::newRow("earliest time to second 49")
        << lowest << kStartMs + 49'000 << 10 << 2 << 0.0 << 4.9;
    QTest::newRow("second 50 to the latest time")
        << kStartMs + 50'000 << highest << 10 << 2 << 5.0 << 9.9;
    // The width here is 2^62 - (-2^62) = 2^63, one more than the largest qint64, so subtracting
    // the ends directly would overflow.
    QTest::newRow("2^62 either side")
        << -(qint64(1) << 62) << (qint64(1) << 62) << 10 << 2 << 0.0 << 9.9;
    // Windows of one millisecond at either end of the range hold no samples and must return empty
    // curves.
    QTest::newRow("the last millisecond there is")
        << highest - 1 << highest << 10 << 0 << 0.0 << 0.0;
    QTest::newRow("the first millisecond there is")
        << lowest << lowest + 1 << 10 << 0 << 0.0 << 0.0;
}

void ChartHistoryTest::visibleWindowAtExtremes() {
    QFETCH(qint64, fromMs);
    QFETCH(qint64, toMs);
    QFETCH(int, pixelWidth);
    QFETCH(int, points);
    QFETCH(double, firstValue);
    QFETCH(double, lastValue);
    ChannelHistory history;
    for (int s = 0; s < 100; ++s) history.add(kStartMs + s * 1000, allChannels(s));
    const auto visible = history.visiblePoints(fromMs, toMs, pixelWidth);
    // Unlike visibleWindow, this checks all channels, since every channel holds the same samples.
    for (const QList<QPointF>& line : visible) {
        QCOMPARE(line.size(), points);
        if (points == 0) continue;
        QCOMPARE(line.first().y(), firstValue);
        QCOMPARE(line.last().y(), lastValue);
        QVERIFY(std::is_sorted(line.begin(), line.end(),
                               [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
    }
}

void ChartHistoryTest::gapsInTheAnswers_data() {
    // Ten minutes of answers every `before` ms, no answer for `silent` ms, then answers every
    // `after` ms for `afterMs`.
    QTest::addColumn<qint64>("before");
    QTest::addColumn<qint64>("silent");
    QTest::addColumn<qint64>("after");
    QTest::addColumn<qint64>("afterMs");
    QTest::addColumn<int>("gaps");
    QTest::newRow("module stopped 15 s, polling every second")
        << qint64(1000) << qint64(15'000) << qint64(1000) << qint64(600'000) << 1;
    QTest::newRow("one time-out (2 s), polling every 200 ms")
        << qint64(200) << qint64(2200) << qint64(200) << qint64(60'000) << 1;
    QTest::newRow("line lost 15 s at 1 ms polling (8 ms answers)")
        << qint64(8) << qint64(15'000) << qint64(8) << qint64(60'000) << 1;
    QTest::newRow("outage two hours ago, in the archive")
        << qint64(1000) << qint64(15'000) << qint64(1000) << qint64(2 * 3'600'000) << 1;
    QTest::newRow("a late answer, 1.5 intervals")
        << qint64(200) << qint64(300) << qint64(200) << qint64(60'000) << 0;
    QTest::newRow("a 300 ms stall at 10 ms polling")
        << qint64(10) << qint64(300) << qint64(10) << qint64(60'000) << 0;
    QTest::newRow("polling slowed to 2 s: learnt after four answers")
        << qint64(200) << qint64(2000) << qint64(2000) << qint64(60'000) << 4;
}

void ChartHistoryTest::gapsInTheAnswers() {
    QFETCH(qint64, before);
    QFETCH(qint64, silent);
    QFETCH(qint64, after);
    QFETCH(qint64, afterMs);
    QFETCH(int, gaps);
    ChannelHistory history;
    qint64 t = kStartMs;
    for (; t < kStartMs + 600'000; t += before) history.add(t, allChannels(10));
    // After the loop, t is one `before` past the last answer; adding silent - before puts the next
    // answer exactly `silent` ms after it. With before 1000 the last answer is at +599,000 and t
    // is +600,000; silent 15,000 moves t to +614,000.
    t += silent - before;  // the last answer came `silent` ms before this one
    const qint64 firstAfterMs = t;
    const qint64 endMs = firstAfterMs + afterMs;
    for (; t <= endMs; t += after) history.add(t, allChannels(20));

    std::vector<qint64> gapStarts;
    // The gap starts are written into the vector, and the first one found must be the first answer
    // after the silence.
    const auto points = history.visiblePoints(kStartMs, endMs, 1000, &gapStarts);
    QCOMPARE(int(gapStarts.size()), gaps);
    if (gaps > 0) QCOMPARE(gapStarts.front(), firstAfterMs);
    // The curve itself is all there: gaps only cut it.
    QCOMPARE(minY(points[0]), 1.0);
    QCOMPARE(maxY(points[0]), 2.0);
    // A window after the gap has none.
    history.visiblePoints(firstAfterMs + 1, endMs, 1000, &gapStarts);
    // In the slowed-polling row, more gaps fall after the first new answer, so only rows with at
    // most one gap must come back empty here.
    QVERIFY(gaps > 1 || gapStarts.empty());
}

void ChartHistoryTest::onlyNewNumericBoxesAreKept_data() {
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<double>("value");
    // Only plain decimals are kept. Exponents, "nan" and trailing text are dropped, surrounding
    // spaces are trimmed, and two decimals round to one (1.25 gives 1.3).
    QTest::newRow("25.0") << "25.0" << 14 << true << 25.0;
    QTest::newRow("-3276.8") << "-3276.8" << 14 << true << -3276.8;
    QTest::newRow("empty box") << "" << 14 << false << 0.0;
    QTest::newRow("not a number") << "abc" << 14 << false << 0.0;
    QTest::newRow("nan") << "nan" << 14 << false << 0.0;
    QTest::newRow("exponent") << "1e3" << 14 << false << 0.0;
    QTest::newRow("trailing text") << "12abc" << 14 << false << 0.0;
    QTest::newRow("spaces and two decimals round") << " 1.25 " << 14 << true << 1.3;
    QTest::newRow("plus sign, no decimals") << "+2" << 14 << true << 2.0;
    // A count of 13 puts box 14 outside the answer, so its number is ignored.
    QTest::newRow("channel beyond the answer's count") << "25.0" << 13 << false << 0.0;
}

void ChartHistoryTest::onlyNewNumericBoxesAreKept() {
    QFETCH(QString, shown);
    QFETCH(int, count);
    QFETCH(bool, kept);
    QFETCH(double, value);
    // Channel 14's box carries the case; channel 1 always has a number.
    ChannelSample sample;
    sample.time = QDateTime::fromMSecsSinceEpoch(kStartMs);
    sample.count = count;
    // Channel 1 always holds a number, so points[0] having one point proves the sample was stored,
    // and an empty channel 14 then means its box alone was dropped.
    sample.shown[0] = QStringLiteral("1.0");
    sample.shown[13] = shown;
    ChannelHistory history;
    history.add(sample);
    // A two-second window around the single sample at 100 pixels, so that sample is all the window
    // can hold.
    const auto points = history.visiblePoints(kStartMs - 1000, kStartMs + 1000, 100);
    QCOMPARE(points[0].size(), 1);
    QCOMPARE(points[13].size(), kept ? 1 : 0);
    if (kept) QCOMPARE(points[13].first(), QPointF(double(kStartMs), value));
}

// The history needs no widgets, so the tests run under a core application.
QTEST_GUILESS_MAIN(ChartHistoryTest)
#include "tst_chart_history.moc"
