#pragma once
// What every part of the line engine works on: its client (the window or the command line),
// the serial control, the timers, the request state and the line's events. Owned by the engine.
#include "common/line_events.h"
#include "common/texts.h"
#include "common/timers.h"
#include "engine/line_client.h"
#include "scheduling/request_state.h"
#include "serial/serial_control.h"

struct ToolContext {
    LineClient& client;
    SerialControl& serial;
    Timers& timers;
    RequestState& state;
    LineEvents& events;

    void message(Notice kind, const QString& text) { client.notice(kind, text, false); }

    // Hands a request to the line and arms the watchdog at once, so that an adapter that never
    // reports the bytes as written cannot leave the request awaited for ever; the
    // transmission-done event restarts it.
    // `request` names it in words for the traffic record.
    bool handOver(const QByteArray& frame, const QString& request) {
        if (!serial.output(frame)) return false;
        state.AwaitedRequest = frame;
        timers.Timer4->start();
        events.sent(frame, request);
        return true;
    }
};
