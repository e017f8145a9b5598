#pragma once
// Counts automatic-reading polls and their fates from the line's events: for the benchmark
// driver and the long faulty run, which check their counts against the simulator's.
#include "monitor/line_event.h"

struct PollLedger : LineObserver {
    int polls = 0;     // automatic-reading requests sent
    int answered = 0;  // of those, answered with a good frame or an exception
    int timedOut = 0;  // of those, given up by the watchdog
    int expiries = 0;  // every watchdog expiry, polls or not
    bool pollOut = false;

    void lineEvent(const LineEvent& e) override {
        switch (e.kind) {
            case LineEvent::Kind::Sent:
                pollOut = e.request.startsWith(QStringLiteral("自动读取"));
                polls += pollOut;
                break;
            case LineEvent::Kind::Answer:
            case LineEvent::Kind::Exception:
                answered += pollOut;
                pollOut = false;
                break;
            case LineEvent::Kind::Timeout:
                ++expiries;
                timedOut += pollOut;
                pollOut = false;
                break;
            default: break;
        }
    }
};
