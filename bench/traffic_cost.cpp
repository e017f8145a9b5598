// CPU cost of the traffic record: the real TrafficWindow (and the status strip on its counters),
// shown offscreen, fed a poll's events in real time: sent + answer every 200 ms, and 2000 events
// a second (a poll every millisecond). Prints the CPU share of one core (getrusage, user +
// system) over each run, then the memory after 200,000 events. Not a test.
//
//   tarveno-traffic-bench [seconds per run, 10] [only run number n, from 1]
#include "measured_run.h"
#include "monitor/status_strip.h"
#include "monitor/traffic_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {


QString memoryLine(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    const auto match = QRegularExpression(QLatin1String(field) + QStringLiteral(":\\s*(\\d+ kB)"))
                           .match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1) : QStringLiteral("?");
}

// One poll of all 14 channels: the request and its 33-byte answer, made once.
struct Poll {
    LineEvent sent;
    LineEvent answer;
};

Poll makePoll() {
    Poll poll;
    const QString request = QStringLiteral("自动读取 站1 地址0 个数14");
    poll.sent.kind = LineEvent::Kind::Sent;
    poll.sent.bytes = QByteArray::fromHex("01030000000EC40E");
    poll.sent.request = request;
    poll.answer.kind = LineEvent::Kind::Answer;
    poll.answer.bytes = QByteArray::fromHex("01031C") + QByteArray(28, '\x12') + QByteArray(2, '\x34');
    poll.answer.request = request;
    poll.answer.sinceRequestMs = 20;
    return poll;
}

struct Observers {
    TrafficWindow* window;
    LineCounters* counters;
    void feed(Poll& poll) {
        const QDateTime now = QDateTime::currentDateTime();
        poll.sent.time = now;
        poll.answer.time = now;
        window->observer().lineEvent(poll.sent);
        counters->lineEvent(poll.sent);
        window->observer().lineEvent(poll.answer);
        counters->lineEvent(poll.answer);
    }
};

struct Run {
    const char* name;
    int eventsPerSecond;
    bool windowShown;
    bool listening = true;  // false: the feeding alone, to subtract
};

void measure(const Run& run, int seconds, Observers& observers, Poll& poll) {
    observers.window->setVisible(run.windowShown);
    observers.window->model().clear();
    const int pollsPerSecond = run.eventsPerSecond / 2;
    qint64 polls = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(std::max(1, 1000 / pollsPerSecond));
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // Catch up to the rate if a tick came late, so the rate holds over the run.
        const qint64 due = clock.elapsed() * pollsPerSecond / 1000;
        while (polls < due) {
            if (run.listening)
                observers.feed(poll);
            else
                poll.sent.time = poll.answer.time = QDateTime::currentDateTime();
            ++polls;
        }
    });
    tick.start();

    qint64 pollsBefore = 0;
    // The warm-up fills font and glyph caches.
    const MeasuredRun measured = runMeasured(2000, seconds, [&] { pollsBefore = polls; });
    const double wallSeconds = measured.wallSeconds;
    const double cpu = measured.cpuSeconds;
    std::printf("%-40s events/s %7.1f  cpu %6.2f %%\n", run.name,
                2 * (polls - pollsBefore) / wallSeconds, 100.0 * cpu / wallSeconds);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const int only = argc > 2 ? atoi(argv[2]) : 0;  // for profiling one run

    QWidget owner;
    LineCounters counters(&owner);
    auto* window = new TrafficWindow(&owner);
    window->resize(900, 520);
    auto* strip = new StatusStrip(counters, &owner);
    strip->setPortText(QStringLiteral("COM3 = /dev/ttyUSB0  9600,n,8,1"));
    owner.resize(847, StatusStrip::kHeight);
    owner.show();
    Observers observers{window, &counters};
    Poll poll = makePoll();

    const Run runs[] = {
        {"200 ms polling (10 events/s), shown", 10, true},
        {"200 ms polling (10 events/s), hidden", 10, false},
        {"1 ms polling (2000 events/s), shown", 2000, true},
        {"1 ms polling (2000 events/s), hidden", 2000, false},
        {"1 ms feeding alone, nobody listening", 2000, false, false},
    };
    std::printf("%d s per run, after 2 s warm-up; status strip shown in every run\n", seconds);
    int number = 0;
    for (const Run& run : runs)
        if (++number == only || only == 0) measure(run, seconds, observers, poll);

    // Memory: a full record (100,000 shown) after 200,000 events, half of them dropped.
    window->setVisible(true);
    window->model().clear();
    const QString rssBefore = memoryLine("VmRSS");
    for (int i = 0; i < 100'000; ++i) {
        // As the tool makes them: each poll's two frames and its request text are allocations
        // of their own (one shared poll would hide most of an event's cost).
        Poll fresh = poll;
        fresh.sent.bytes = QByteArray(poll.sent.bytes.constData(), poll.sent.bytes.size());
        fresh.answer.bytes = QByteArray(poll.answer.bytes.constData(), poll.answer.bytes.size());
        fresh.sent.request = QStringLiteral("自动读取 站%1 地址0 个数14").arg(1);
        fresh.answer.request = fresh.sent.request;
        observers.feed(fresh);
        if (i % 1000 == 999) {
            window->model().flush();
            app.processEvents();
        }
    }
    window->model().flush();
    app.processEvents();
    std::printf("after 200,000 events (fresh frames and request text per poll): rows %d, "
                "dropped %lld; VmRSS %s before, %s after; peak (VmHWM) %s\n",
                window->model().rowCount(), static_cast<long long>(window->model().droppedCount()),
                qPrintable(rssBefore), qPrintable(memoryLine("VmRSS")),
                qPrintable(memoryLine("VmHWM")));

    // The full record taking in a batch: what one 250 ms batch of 1 ms polling (500 events)
    // holds the window's thread, the batch itself and then the repaint it asks for.
    std::vector<double> batchMs, paintMs;
    for (int batch = 0; batch < 40; ++batch) {
        for (int i = 0; i < 250; ++i) observers.feed(poll);
        QElapsedTimer timer;
        timer.start();
        window->model().flush();
        batchMs.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        app.processEvents();
        paintMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    const auto describe = [](std::vector<double> ms) {
        std::sort(ms.begin(), ms.end());
        return QStringLiteral("median %1 ms, longest %2 ms")
            .arg(ms[ms.size() / 2], 0, 'f', 2)
            .arg(ms.back(), 0, 'f', 2);
    };
    std::printf("a full record taking in 40 batches of 500 events, shown: the batch %s; "
                "the events after it (layout, repaint) %s\n",
                qPrintable(describe(batchMs)), qPrintable(describe(paintMs)));
    return 0;
}
