// CPU cost of the channel chart: the real ChartWindow, shown offscreen, fed 14-channel samples
// in real time at a given rate. Prints the CPU share of one core (getrusage, user + system)
// over the measuring window. Not a test.
//
//   tarveno-chart-bench [seconds per run, 20]

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineSeries>
#include <QRegularExpression>
#include <QTimer>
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
    std::printf("%d s per run, after 1 s warm-up\n", seconds);
    for (const Run& run : runs) measure(run, seconds, texts);
    std::printf("peak memory (VmHWM) %s\n", qPrintable(peakMemory()));
    return 0;
}
