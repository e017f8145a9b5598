// CPU cost of the channel chart: the real ChartWindow, shown offscreen, fed 14-channel samples
// in real time at a given rate. Prints the CPU share of one core (getrusage, user + system)
// over the measuring window. Not a test.
//
//   tarveno-chart-bench [seconds per run, 20] [redraw: only the full span's redraws]

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineSeries>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "chart/chart_window.h"
#include "measured_run.h"

namespace {


QString peakMemory() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    const auto match =
        QRegularExpression(QStringLiteral("VmHWM:\\s*(\\d+ kB)")).match(status.readAll());
    return match.hasMatch() ? match.captured(1) : QStringLiteral("?");
}

// A second of slowly varying channel texts, made once so the run measures the chart only.
std::vector<ChannelSample> sampleTexts() {
    std::vector<ChannelSample> samples(1000);
    for (int i = 0; i < 1000; ++i) {
        samples[i].station = 1;
        samples[i].count = kChannelCount;
        for (int c = 0; c < kChannelCount; ++c)
            samples[i].shown[c] =
                QString::number(100 * std::sin(i * 0.00628 * (c + 1)) + 10 * c, 'f', 1);
    }
    return samples;
}

struct Run {
    const char* name;
    int perSecond;
    ChartWindow::Span span;
    bool prefillHour;  // start with an hour of samples at 50 a second (the full-rate bound)
    bool shown;
};

void measure(const Run& run, int seconds, const std::vector<ChannelSample>& texts) {
    QWidget owner;
    auto* window = new ChartWindow(&owner);
    window->resize(1200, 700);
    window->setSpan(run.span);
    qint64 fed = 0;
    // The chart places samples on its monotonic clock; here that clock reads the sample's time,
    // so the prefilled hour lies behind the real-time samples.
    qint64 clockMs = 0;
    window->setSteadyClock([&] { return clockMs; });
    const auto feed = [&](const QDateTime& time) {
        ChannelSample sample = texts[fed++ % texts.size()];
        sample.time = time;
        clockMs = time.toMSecsSinceEpoch();
        window->addSample(sample);
    };
    if (run.prefillHour) {
        const QDateTime now = QDateTime::currentDateTime();
        for (qint64 ms = -3'600'000; ms < 0; ms += 20) feed(now.addMSecs(ms));
    }
    if (run.shown) window->show();
    int redraws = 0;
    QObject::connect(static_cast<QLineSeries*>(window->chart()->series().at(0)),
                     &QXYSeries::pointsReplaced, [&] { ++redraws; });

    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(std::max(1, 1000 / run.perSecond));
    qint64 due = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // Catch up to the rate if a tick came late, so the rate holds over the run.
        const qint64 target = clock.elapsed() * run.perSecond / 1000;
        const QDateTime now = QDateTime::currentDateTime();
        while (due < target) {
            feed(now);
            ++due;
        }
    });
    tick.start();

    qint64 fedBefore = 0;
    int redrawsBefore = 0;
    const MeasuredRun measured = runMeasured(1000, seconds, [&] {
        fedBefore = fed;
        redrawsBefore = redraws;
    });
    const double wallSeconds = measured.wallSeconds;
    const double cpu = measured.cpuSeconds;
    std::printf("%-44s samples/s %7.1f  redraws/s %5.1f  cpu %6.2f %%\n", run.name,
                (fed - fedBefore) / wallSeconds, (redraws - redrawsBefore) / wallSeconds,
                100.0 * cpu / wallSeconds);
    std::fflush(stdout);
}

// What one redraw holds the window's thread when the 10-minute span is full of 1 ms polling at
// 57600 baud (117 answers a second, 70,200 samples), and the repaint after it.
void timeFullRedraws(const std::vector<ChannelSample>& texts) {
    QWidget owner;
    auto* window = new ChartWindow(&owner);
    // the window's own size (960 x 560)

    qint64 clockMs = 0;
    window->setSteadyClock([&] { return clockMs; });
    const QDateTime start = QDateTime::currentDateTime();
    std::size_t fed = 0;
    const auto feed = [&](qint64 ms) {
        ChannelSample sample = texts[fed++ % texts.size()];
        sample.time = start.addMSecs(ms);
        clockMs = sample.time.toMSecsSinceEpoch();
        window->addSample(sample);
    };
    constexpr qint64 kStepMs = 1000 / 117;
    qint64 ms = 0;
    for (; ms < 600'000; ms += kStepMs) feed(ms);
    window->show();
    QApplication::processEvents();
    std::vector<double> redrawMs, paintMs;
    for (int i = 0; i < 20; ++i) {
        for (int n = 0; n < 88; ++n, ms += kStepMs) feed(ms);  // 750 ms of samples between redraws
        QElapsedTimer timer;
        timer.start();
        window->redrawNow();
        redrawMs.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        QApplication::processEvents();
        paintMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    const auto describe = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return QStringLiteral("median %1 ms, longest %2 ms").arg(v[v.size() / 2], 0, 'f', 2).arg(v.back(), 0, 'f', 2);
    };
    // Of a redraw, the points picked from the history alone.
    std::vector<double> pickMs;
    const auto [from, to] = window->shownTimeRange();
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto points = window->history().visiblePoints(from - 3'600'000, to + 3'600'000, 1100);
        pickMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("10 min span full (%zu samples at 117/s), shown: a redraw %s (of it picking the "
                "points %s); the repaint after it %s\n",
                fed, qPrintable(describe(redrawMs)), qPrintable(describe(pickMs)), qPrintable(describe(paintMs)));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const auto texts = sampleTexts();
    const Run runs[] = {
        {"200 ms polling (5/s), 10 min span, shown", 5, ChartWindow::Span::TenMinutes, false, true},
        {"1 ms polling (1000/s), 10 min span, shown", 1000, ChartWindow::Span::TenMinutes, false,
         true},
        {"1000/s, full hour kept, 1 h span, shown", 1000, ChartWindow::Span::OneHour, true, true},
        {"1000/s, window hidden", 1000, ChartWindow::Span::TenMinutes, false, false},
    };
    const bool redrawOnly = argc > 2 && QByteArray(argv[2]) == "redraw";
    std::printf("%d s per run, after 1 s warm-up\n", seconds);
    if (!redrawOnly)
        for (const Run& run : runs) measure(run, seconds, texts);
    timeFullRedraws(texts);
    std::printf("peak memory (VmHWM) %s\n", qPrintable(peakMemory()));
    return 0;
}
