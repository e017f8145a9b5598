#pragma once
// What every handler works on: the window's controls, the serial control, the timers, the
// message boxes and the request state. Owned by the main window.
#include "scheduling/request_state.h"
#include "serial/serial_control.h"
#include "ui_main_window.h"
#include "window/messages.h"
#include "window/texts.h"
#include "window/timers.h"

struct ToolContext {
    Ui::MainWindow& ui;
    SerialControl& serial;
    Timers& timers;
    Messages& messages;
    RequestState& state;

    void message(const QString& text) {
        messages.show(text, texts::kAppTitle, Messages::Icon::None);
    }
};
