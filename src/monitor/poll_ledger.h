#pragma once
// Counts automatic-reading polls and their fates from the line's events: for the benchmark
// driver and the long faulty run, which check their counts against the simulator's.
#include "engine/line_event.h"

struct PollLedger : LineObserver {
    int polls = 0;         // automatic-reading requests sent
    int answered = 0;      // of those, answered with a good frame or an exception
    int timedOut = 0;      // of those, given up by the watchdog with nothing good received
    int checkFailed = 0;   // of those, ended by an answer that failed its check
    int gateway = 0;       // of those, answered by a MODBUS TCP gateway for a module that was not reached
    int lost = 0;          // of those, out when the line was lost or closed, or given up for the next
    int expiries = 0;      // every time-out, polls or not
    int stray = 0;         // bytes nobody awaited (多余字节)
    bool pollOut = false;  // the latest request is a poll still without an outcome

    int outcomes() const { return answered + timedOut + checkFailed + gateway + lost; }

    void lineEvent(const LineEvent& e) override {
        using Kind = LineEvent::Kind;
        switch (e.kind) {
            case Kind::Sent:
                pollOut = e.request.startsWith(QStringLiteral("自动读取"));
                polls += pollOut;
                return;
            case Kind::Unexpected: ++stray; return;
            case Kind::Timeout: ++expiries; break;
            default: break;
        }
        if (!e.isOutcome()) return;
        if (e.kind == Kind::CheckFailed) {
            // The request stays awaited: a good answer may still take the failure's place.
            if (pollOut && !e.repeatsOutcome) ++checkFailed;
            return;
        }
        if (!pollOut) return;
        if (e.replacesCheckFailure) --checkFailed;
        switch (e.kind) {
            case Kind::Answer:
            case Kind::Exception: ++answered; break;
            case Kind::Gateway: ++gateway; break;
            case Kind::Timeout: ++timedOut; break;
            default: ++lost; break;
        }
        pollOut = false;
    }
};
