#pragma once
// A clock that only moves when a test advances it. It fires due timers and posted events in
// time order, so a scenario of many seconds runs in milliseconds. Like Qt, a timer whose
// handler is still running (a message box's nested loop) does not fire again inside it.
#include "common/timers.h"

#include <QtGlobal>
#include <functional>
#include <memory>
#include <vector>

class VirtualClock final : public TimerFactory {
public:
    VirtualClock();
    ~VirtualClock() override;

    std::unique_ptr<Timer> create(int intervalMs) override;

    // Runs everything due within the next `ms` milliseconds.
    void advance(qint64 ms);
    // Runs `fn` once, `delayMs` from now.
    void post(qint64 delayMs, std::function<void()> fn);
    qint64 now() const { return m_now; }

    class VirtualTimer;

private:
    friend class VirtualTimer;
    struct Event {
        qint64 due;
        quint64 sequence;
        std::function<void()> fn;
    };

    qint64 m_now = 0;
    quint64 m_sequence = 0;
    std::vector<VirtualTimer*> m_timers;
    std::vector<Event> m_events;
    std::shared_ptr<bool> m_alive;
};
