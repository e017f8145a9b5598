#pragma once
// What every handler works on: the window's controls, the serial control, the timers, the
// message boxes and the request state. Owned by the main window.
#include "common/line_events.h"
#include "common/messages.h"
#include "common/texts.h"
#include "common/timers.h"
#include "scheduling/request_state.h"
#include "serial/serial_control.h"
#include "ui_main_window.h"

struct ToolContext {
    Ui::MainWindow& ui;
    SerialControl& serial;
    Timers& timers;
    Messages& messages;
    RequestState& state;
    LineEvents& events;

    void message(const QString& text) {
        messages.show(text, texts::kAppTitle, Messages::Icon::None);
    }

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
