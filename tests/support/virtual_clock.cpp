/*
 * Moves time only inside advance(). Each round picks the earliest posted event and the earliest
 * active timer that is not busy, runs whichever is due first, and sets the clock to its due time.
 * It stops once nothing is due by the target. Timers add themselves to the clock's list and share
 * its liveness flag, so a timer destroyed after its clock leaves the freed list alone.
 */
#include "virtual_clock.h"

#include <algorithm>

class VirtualClock::VirtualTimer final : public Timer {
public:
    VirtualTimer(VirtualClock& clock, int intervalMs)
        : m_clock(clock), m_alive(clock.m_alive), m_interval(intervalMs) {
        m_clock.m_timers.push_back(this);
    }
    ~VirtualTimer() override {
        if (!*m_alive) return;
        auto& timers = m_clock.m_timers;
        timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
    }
    // Like QTimer, a new interval restarts an active timer.
    void setInterval(int ms) override {
        m_interval = ms;
        // A negative interval counts as zero. For example, at time 100 an interval of 50 makes the
        // timer due at 150.
        if (m_active) m_due = m_clock.m_now + std::max(m_interval, 0);
    }
    int interval() const override { return m_interval; }
    void start() override {
        m_active = true;
        m_due = m_clock.m_now + std::max(m_interval, 0);
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    qint64 now() const override { return m_clock.m_now; }

    VirtualClock& m_clock;
    std::shared_ptr<bool> m_alive;
    int m_interval;
    bool m_active = false;
    // Set while the timeout handler runs, so a nested advance() skips this timer and does not fire
    // it inside its own handler.
    bool m_busy = false;
    qint64 m_due = 0;

    void fire() {
        // Rescheduled before the handler, and at least 1 ms ahead, so a zero interval cannot fire
        // forever at one instant. A stop() or setInterval() in the handler overrides this.
        m_due = m_clock.m_now + std::max(m_interval, 1);
        m_busy = true;
        emit timeout();
        m_busy = false;
    }
};

VirtualClock::VirtualClock() : m_alive(std::make_shared<bool>(true)) {}
VirtualClock::~VirtualClock() { *m_alive = false; }

std::unique_ptr<Timer> VirtualClock::create(int intervalMs) {
    return std::make_unique<VirtualTimer>(*this, intervalMs);
}

void VirtualClock::post(qint64 delayMs, std::function<void()> fn) {
    // The sequence keeps posting order among events due at the same time.
    m_events.push_back({m_now + std::max<qint64>(delayMs, 0), m_sequence++, std::move(fn)});
}

void VirtualClock::advance(qint64 ms) {
    const qint64 target = m_now + ms;
    for (;;) {
        // The earliest due event (posted events before timers on a tie, each in order).
        auto event = std::min_element(m_events.begin(), m_events.end(), [](const Event& a, const Event& b) {
            return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
        });
        VirtualTimer* timer = nullptr;
        for (VirtualTimer* t : m_timers)
            if (t->m_active && !t->m_busy && (!timer || t->m_due < timer->m_due)) timer = t;

        const bool eventDue = event != m_events.end() && event->due <= target;
        const bool timerDue = timer && timer->m_due <= target;
        if (!eventDue && !timerDue) break;
        // On a tie with a timer, the posted event runs first.
        if (eventDue && (!timerDue || event->due <= timer->m_due)) {
            // A timer skipped while busy can come due in the past, and max keeps the clock from
            // moving back.
            m_now = std::max(m_now, event->due);
            // Moved out and erased before the call, so the function can post new events without
            // invalidating the iterator and never runs twice.
            auto fn = std::move(event->fn);
            m_events.erase(event);
            fn();
        } else {
            m_now = std::max(m_now, timer->m_due);
            timer->fire();
        }
    }
    // The clock always ends at the target, even when nothing was due.
    m_now = std::max(m_now, target);
}
