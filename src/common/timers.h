#pragma once
// The four periodic timers of the window, behind a seam so tests can run them on a virtual
// clock instead of waiting for real time.
#include <QObject>
#include <memory>

class Timer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    // Enables the timer; an enabled timer starts its interval afresh.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    // Milliseconds on the clock this timer runs on, from an arbitrary start. Waits are
    // measured on it: counting ticks would stretch them when a busy line starves the ticks.
    virtual qint64 now() const = 0;

signals:
    void timeout();
};

class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    virtual std::unique_ptr<Timer> create(int intervalMs) = 0;
};

// Timer1: frame completion; Timer2: dispatcher of queued commands; Timer3: polls and search
// probes; Timer4: response watchdog.
struct Timers {
    std::unique_ptr<Timer> Timer1;
    std::unique_ptr<Timer> Timer2;
    std::unique_ptr<Timer> Timer3;
    std::unique_ptr<Timer> Timer4;
    // Runs only after the line was lost, watching for the same device to come back.
    std::unique_ptr<Timer> LineWatch;
};

class QtTimerFactory final : public TimerFactory {
public:
    std::unique_ptr<Timer> create(int intervalMs) override;
};
