/*
 * A real-time Timer behind the factory: each QtTimer wraps a precise QTimer and passes its timeout
 * on as the Timer's own signal, and all of them read one shared monotonic clock.
 */
#include "common/timers.h"

#include <QElapsedTimer>
#include <QTimer>

namespace {

class QtTimer final : public Timer {
public:
    explicit QtTimer(int intervalMs) {
        // Millisecond ticks count quiet time on the line: coarse timers would stretch them.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(intervalMs);
        connect(&m_timer, &QTimer::timeout, this, &Timer::timeout);
    }
    void setInterval(int ms) override { m_timer.setInterval(ms); }
    int interval() const override { return m_timer.interval(); }
    void start() override { m_timer.start(); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }
    qint64 now() const override {
        // The clock starts at the first now() call on any QtTimer and is shared by all of them, so
        // times read from different timers compare directly.
        static const QElapsedTimer clock = [] {
            QElapsedTimer started;
            started.start();
            return started;
        }();
        return clock.elapsed();
    }

private:
    QTimer m_timer;
};

}  // namespace

std::unique_ptr<Timer> QtTimerFactory::create(int intervalMs) {
    return std::make_unique<QtTimer>(intervalMs);
}
