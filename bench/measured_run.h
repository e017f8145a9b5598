#pragma once
// Runs the event loop through a warm-up, then measures it for a number of seconds.
#include "cpu_time.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

struct MeasuredRun {
    double wallSeconds;
    double cpuSeconds;
};

// `atStart` is called as the measurement begins, to take the counts it is compared with.
template <class AtStart>
MeasuredRun runMeasured(int warmupMs, int seconds, AtStart atStart) {
    QEventLoop loop;
    QTimer::singleShot(warmupMs, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpuBefore = cpuSeconds();
    atStart();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return {wall.elapsed() / 1000.0, cpuSeconds() - cpuBefore};
}
