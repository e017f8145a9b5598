// tarveno-bench: the real window on the real serial control and timers, driven from the command
// line for the benchmark scripts beside it. Message boxes are counted, not shown.
//
//   tarveno-bench run [--port N] [--baud B] [--count N] [--interval MS] [--warmup S]
//                     [--seconds S] [--hidden 1] [--traffic 1] [--chart 1] [--shot DIR]
//                     [--heap-every S] [--stalls 1]
//       Opens COMn at B baud (ports come from TARVENO_PORTS), reads N registers every MS ms
//       (no --interval: the port stays open and quiet), and after the warm-up reports the polls,
//       answers and CPU share of the measuring window as key=value pairs. The window is shown
//       (offscreen) unless --hidden 1; the traffic record and the chart are opened beside it on
//       request, and --shot saves a picture of each open window into DIR at the end.
//       --heap-every prints the C heap's figures (glibc's mallinfo2) to stderr every S seconds:
//       what the program holds live against what the allocator keeps from the system.
//       --stalls 1 adds the longest time the window's thread spent on one event (a timer, a
//       repaint, received bytes, the chart's redraw with its heap release) and how many such
//       events took longer than a frame (16 ms): while one runs, the window cannot repaint.
//   tarveno-bench run ... --interval MS --until-timeout 1 [--hold 0] [--seconds LIMIT]
//       Polls and reports when "通信超时！" comes (timeout_message_after_s), then ends; --hold 0
//       lets a poll after a time-out go after the short quiet wait alone, as the window did before.
//   tarveno-bench shot-shared-line --shot FILE [--port N] [--seconds S]
//       The parameter write on a line of several modules, with the real boxes; the screen after
//       S seconds is saved to FILE (run under a display server).
//   tarveno-bench hold-ptys N
//       Opens N pseudo-terminals, prints "COM1=/dev/pts/a,COM2=..." and keeps them until
//       SIGTERM or SIGINT, so the tool has N ports to probe.
#include "common/platform.h"
#include "cpu_time.h"
#include "monitor/poll_ledger.h"
#include "serial/qt_serial_control.h"
#include "window/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <functional>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

class CountingMessages final : public Messages {
public:
    int count = 0;
    std::function<void(const QString&)> onPresent;

protected:
    void present(const QString& text, const QString&, Icon) override {
        ++count;
        if (onPresent) onPresent(text);
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
        closed(text);  // nobody reads it: the next one of the same text is counted too
    }
    void withdraw(const QString&) override {}
};

double wallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The calling thread's own CPU time: on a busy machine the wall time of one event also holds
// whatever ran on the core meanwhile.
qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Times every event the GUI thread handles at the top level (nested ones are part of their
// caller's time).
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool timing = false;
    qint64 longestNs = 0;
    qint64 longestCpuNs = 0;
    long overFrame = 0;
    long cpuOverFrame = 0;
    QString longestWhat;
    QString longestCpuWhat;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!timing || m_depth > 0) return QApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer t;
        t.start();
        const qint64 cpuAtStart = threadCpuNs();
        const int type = event->type();  // the event may be gone once handled
        // A timer is told by its interval: the chart redraws every 100 ms (the strip's cheap
        // refresh has that pace too), the traffic record takes its rows every 250 ms, the
        // line's tick is 1 ms.
        const auto* timer = qobject_cast<const QTimer*>(receiver);
        const QString what = QStringLiteral("%1:%2%3")
                                 .arg(type)
                                 .arg(receiver ? receiver->metaObject()->className() : "-")
                                 .arg(timer ? QStringLiteral("/%1ms").arg(timer->interval()) : QString());
        const bool result = QApplication::notify(receiver, event);
        const qint64 ns = t.nsecsElapsed();
        const qint64 cpuNs = threadCpuNs() - cpuAtStart;
        --m_depth;
        if (ns > 16'000'000) ++overFrame;
        if (cpuNs > 16'000'000) ++cpuOverFrame;
        if (ns > longestNs) {
            longestNs = ns;
            longestWhat = what;
        }
        if (cpuNs > longestCpuNs) {
            longestCpuNs = cpuNs;
            longestCpuWhat = what;
        }
        return result;
    }

private:
    int m_depth = 0;
};

// The chart's heap release, timed on its own: this definition stands in for glibc's for the
// whole driver and hands on to it.
struct TrimTimes {
    long calls = 0;
    qint64 longestNs = 0;
    qint64 longestCpuNs = 0;
};

TrimTimes g_trims;

}  // namespace

extern "C" int malloc_trim(size_t pad) {
    using Trim = int (*)(size_t);
    static const auto real = reinterpret_cast<Trim>(dlsym(RTLD_NEXT, "malloc_trim"));
    QElapsedTimer t;
    t.start();
    const qint64 cpuAtStart = threadCpuNs();
    const int result = real ? real(pad) : 0;
    ++g_trims.calls;
    g_trims.longestNs = std::max(g_trims.longestNs, t.nsecsElapsed());
    g_trims.longestCpuNs = std::max(g_trims.longestCpuNs, threadCpuNs() - cpuAtStart);
    return result;
}

namespace {

using Options = std::map<std::string, std::string>;

Options parseOptions(int argc, char** argv, int from) {
    Options o;
    for (int i = from; i + 1 < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0) break;
        o[argv[i] + 2] = argv[i + 1];
    }
    return o;
}

double number(const Options& o, const std::string& key, double fallback) {
    const auto it = o.find(key);
    return it == o.end() ? fallback : std::stod(it->second);
}

int run(int argc, char** argv) {
    platform::limitHeapKeeping();  // as the tool's main() does
    TimedApplication app(argc, argv);
    const Options o = parseOptions(argc, argv, 2);
    const bool stalls = number(o, "stalls", 0) != 0;
    const int port = static_cast<int>(number(o, "port", 3));
    const int baud = static_cast<int>(number(o, "baud", 9600));
    const int count = static_cast<int>(number(o, "count", 14));
    const int interval = static_cast<int>(number(o, "interval", 0));
    const double warmup = number(o, "warmup", 2);
    const double seconds = number(o, "seconds", 10);

    QtSerialControl serial(PortMap::fromEnvironmentReportingProblems());
    QtTimerFactory timers;
    CountingMessages messages;
    MainWindow window(serial, timers, messages);
    if (number(o, "hidden", 0) == 0) window.show();
    // Polls and their fates, from the same events the counters and the traffic record hear.
    PollLedger ledger;
    window.lineEvents().addObserver(&ledger);
    // The traffic record and the chart, open beside the window, to measure what they cost.
    if (number(o, "traffic", 0) != 0) window.lineViews().showTraffic();
    if (number(o, "chart", 0) != 0) {
        window.lineViews().showChart();
        if (o.count("shot")) {
            // For the picture: the last minute, without the station and baud registers, whose
            // scale dwarfs the channels. The cost is measured with the chart as it opens.
            auto& chart = window.lineViews().chartWindow();
            chart.setSpan(ChartWindow::Span::OneMinute);
            chart.setChannelShown(4, false);
            chart.setChannelShown(5, false);
        }
    }

    auto& ui = window.ui();
    ui.Combo1->setEditText(QStringLiteral("COM%1").arg(port));
    ui.Combo2->setEditText(QString::number(baud));
    ui.Command3->click();
    if (!serial.portOpen()) {
        std::fprintf(stderr, "tarveno-bench: COM%d did not open\n", port);
        return 1;
    }
    // --hold 0: a poll after a time-out waits only for the short quiet, as before the engine held
    // the same question against a late answer; for the figure beside it.
    if (number(o, "hold", 1) == 0) window.engine().master().setHoldingTheSameQuestion(false);
    if (number(o, "until-timeout", 0) != 0) {
        // How long a technician waits for "通信超时！" once polling starts, and what was shown
        // meanwhile: answers counted as good although the module is gone or late.
        const double started = wallSeconds();
        messages.onPresent = [&, started](const QString& text) {
            if (text != QStringLiteral("通信超时！")) return;
            std::printf("interval_ms=%d hold=%d timeout_message_after_s=%.2f polls=%ld answered=%d timed_out=%d stray=%d\n",
                        interval, number(o, "hold", 1) == 0 ? 0 : 1, wallSeconds() - started, ledger.polls,
                        ledger.answered, ledger.timedOut, ledger.stray);
            std::fflush(stdout);
            QTimer::singleShot(0, &app, [&] { app.quit(); });
        };
        QTimer::singleShot(static_cast<int>(seconds * 1000), &app, [&] {
            std::printf("interval_ms=%d hold=%d timeout_message_after_s=none polls=%ld answered=%d timed_out=%d stray=%d "
                        "within_s=%.0f\n",
                        interval, number(o, "hold", 1) == 0 ? 0 : 1, ledger.polls, ledger.answered, ledger.timedOut,
                        ledger.stray, seconds);
            app.quit();
        });
        ui.Text4->setText(QString::number(count));
        ui.Text3->setText(QString::number(std::max(interval, 1)));
        ui.Check1->setChecked(true);
        return app.exec();
    }
    if (interval > 0) {
        ui.Text4->setText(QString::number(count));
        ui.Text3->setText(QString::number(interval));
        ui.Check1->setChecked(true);
    }

    if (const double every = number(o, "heap-every", 0); every > 0) {
        auto* heap = new QTimer(&app);
        QObject::connect(heap, &QTimer::timeout, [] {
            const struct mallinfo2 m = mallinfo2();
            std::fprintf(stderr, "heap: in_use_kB=%zu free_kB=%zu arena_kB=%zu mmap_kB=%zu\n",
                         m.uordblks / 1024, m.fordblks / 1024, m.arena / 1024, m.hblkhd / 1024);
            std::fflush(stderr);
        });
        heap->start(static_cast<int>(every * 1000));
    }

    PollLedger atStart;  // a copy of the counts at the start of the measurement
    double cpuStart = 0, wallStart = 0;
    QTimer::singleShot(static_cast<int>(warmup * 1000), &app, [&] {
        atStart = ledger;
        app.timing = stalls;
        cpuStart = cpuSeconds();
        wallStart = wallSeconds();
        QTimer::singleShot(static_cast<int>(seconds * 1000), &app, [&] {
            const double wall = wallSeconds() - wallStart;
            const double cpu = cpuSeconds() - cpuStart;
            const long polls = ledger.polls - atStart.polls;
            std::printf("baud=%d count=%d interval_ms=%d seconds=%.2f polls=%ld answered=%d "
                        "timed_out=%d check_failed=%d stray=%d polls_per_s=%.2f cpu_s=%.3f cpu_percent=%.3f "
                        "messages=%d ports=%d port_open=%d\n",
                        baud, count, interval, wall, polls, ledger.answered - atStart.answered,
                        ledger.timedOut - atStart.timedOut, ledger.checkFailed - atStart.checkFailed,
                        ledger.stray - atStart.stray, polls / wall, cpu,
                        100.0 * cpu / wall, messages.count, ui.Combo1->count(), serial.portOpen() ? 1 : 0);
            if (stalls)
                std::printf("longest_event_ms=%.2f events_over_16ms=%ld longest_event=%s "
                            "longest_event_cpu_ms=%.2f events_over_16ms_cpu=%ld longest_cpu_event=%s "
                            "heap_releases=%ld longest_heap_release_ms=%.2f longest_heap_release_cpu_ms=%.2f\n",
                            app.longestNs / 1e6, app.overFrame, qPrintable(app.longestWhat), app.longestCpuNs / 1e6,
                            app.cpuOverFrame, qPrintable(app.longestCpuWhat), g_trims.calls, g_trims.longestNs / 1e6,
                            g_trims.longestCpuNs / 1e6);
            std::fflush(stdout);
            if (const auto shot = o.find("shot"); shot != o.end()) {
                // Pictures of each open window, for the README.
                const QString dir = QString::fromStdString(shot->second);
                window.grab().save(dir + QStringLiteral("/window.png"));
                if (window.lineViews().trafficWindow().isVisible())
                    window.lineViews().trafficWindow().grab().save(dir + QStringLiteral("/traffic.png"));
                if (number(o, "chart", 0) != 0) {
                    window.lineViews().chartWindow().redrawNow();
                    window.lineViews().chartWindow().grab().save(dir + QStringLiteral("/chart.png"));
                }
            }
            ui.Check1->setChecked(false);
            app.quit();
        });
    });
    return app.exec();
}

// The window on a line of several modules: 站号 2 chosen, 模块站号 9, then 写入通信参数到模块,
// with the real message boxes; after `seconds` the whole screen is saved to FILE (for the docs).
int shotSharedLine(int argc, char** argv) {
    QApplication app(argc, argv);
    const Options o = parseOptions(argc, argv, 2);
    const auto file = o.find("shot");
    if (file == o.end()) return 2;
    QtSerialControl serial(PortMap::fromEnvironmentReportingProblems());
    QtTimerFactory timers;
    QtMessages messages;
    MainWindow window(serial, timers, messages);
    messages.setParent(&window);
    window.move(0, 0);
    window.show();
    auto& ui = window.ui();
    ui.Combo1->setEditText(QStringLiteral("COM%1").arg(static_cast<int>(number(o, "port", 3))));
    ui.Command3->click();
    ui.Text7->setText(QStringLiteral("2"));
    ui.Text11->setText(QStringLiteral("9"));
    ui.Command5->click();
    QTimer::singleShot(static_cast<int>(number(o, "seconds", 4) * 1000), &app, [&] {
        QApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(file->second));
        app.quit();
    });
    return app.exec();
}

volatile std::sig_atomic_t g_stop = 0;

int holdPtys(int n) {
    std::vector<int> masters;
    std::string map;
    for (int i = 1; i <= n; ++i) {
        const int fd = posix_openpt(O_RDWR | O_NOCTTY);
        if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
            std::perror("tarveno-bench: pty");
            return 1;
        }
        masters.push_back(fd);
        map += (i > 1 ? "," : "") + std::string("COM") + std::to_string(i) + "=" + ptsname(fd);
    }
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::printf("%s\n", map.c_str());
    std::fflush(stdout);
    while (!g_stop) pause();
    for (int fd : masters) close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "run") return run(argc, argv);
    if (mode == "hold-ptys" && argc > 2) return holdPtys(std::atoi(argv[2]));
    if (mode == "shot-shared-line") return shotSharedLine(argc, argv);
    std::fprintf(stderr,
                 "usage: tarveno-bench run [--port N] [--baud B] [--count N] [--interval MS] "
                 "[--warmup S] [--seconds S] [--hidden 1] [--traffic 1] [--chart 1] [--shot DIR] "
                 "[--heap-every S] [--stalls 1] [--until-timeout 1 [--hold 0]]\n"
                 "       tarveno-bench hold-ptys N\n");
    return 2;
}
