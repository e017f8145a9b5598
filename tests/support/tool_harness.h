#pragma once
// The real window, offscreen, on a fake serial control, a virtual clock and a message
// recorder: a test reads like a technician's session.
#include "fake_serial.h"
#include "message_recorder.h"
#include "virtual_clock.h"
#include "window/form.h"
#include "common/lamp.h"
#include "window/main_window.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <memory>

struct ToolHarness {
    // `refusing`: present ports that refuse to open from start-up on, and why.
    explicit ToolHarness(std::set<int> ports = {3}, std::map<int, SerialControl::OpenFailure> refusing = {}) {
        serial.present = std::move(ports);
        serial.refusing = std::move(refusing);
        window = std::make_unique<MainWindow>(serial, clock, messages);
    }

    Ui::MainWindow& ui() { return window->ui(); }
    RequestState& state() { return window->state(); }
    QLineEdit* channel(int i) { return channelBox(ui(), i); }

    void advance(qint64 ms) { clock.advance(ms); }
    // Presses an enabled button; a disabled one ignores the press, as on screen.
    void click(QAbstractButton* button) { button->click(); }
    void type(QLineEdit* entry, const QString& text) { entry->setText(text); }

    // Opens the port through the Open button.
    void openPort() { click(ui().Command3); }

    VirtualClock clock;
    FakeSerial serial{clock};
    MessageRecorder messages;
    std::unique_ptr<MainWindow> window;
};
