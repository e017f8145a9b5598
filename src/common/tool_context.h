#pragma once
// What every part of the line engine works on: its client (the window or the command line),
// the serial control, the timers, the request state and the line's events. Owned by the engine.
#include "common/line_events.h"
#include "common/texts.h"
#include "common/timers.h"
#include "engine/line_client.h"
#include "scheduling/request_state.h"
#include "serial/serial_control.h"

#include <functional>

struct ToolContext {
    LineClient& client;
    SerialControl& serial;
    Timers& timers;
    RequestState& state;
    LineEvents& events;
    // Takes whatever still waits on the line off it before a request goes out; the receive
    // path sets it.
    std::function<void()> takeLeftovers{};

    void message(Notice kind, const QString& text) { client.notice(kind, text, false); }

    // Hands a request to the line and arms the watchdog at once, so that an adapter that never
    // reports the bytes as written cannot leave the request awaited for ever; the
    // transmission-done event restarts it.
    // `request` names it in words for the traffic record.
    // Bytes still waiting are taken off first, as libmodbus flushes before it sends: glued in
    // front of the answer they would spoil it, and an answer that began before its request went
    // out cannot be that request's answer.
    bool handOver(const QByteArray& frame, const QString& request) {
        if (takeLeftovers) takeLeftovers();
        if (!serial.output(frame)) return false;
        state.AwaitedRequest = frame;
        state.LateAnswerTicks = -1;  // a request out: the flush above ended the wait
        timers.Timer4->start();
        events.sent(frame, request);
        return true;
    }
};
