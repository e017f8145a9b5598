#pragma once
// The real window on the real serial control and real timers, its ports mapped to
// pseudo-terminals through TARVENO_PORTS. Message boxes are recorded, not shown.
#include "message_recorder.h"
#include "serial/qt_serial_control.h"
#include "window/form.h"
#include "window/main_window.h"

#include <QtTest>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

// A pseudo-terminal with nothing behind it: a port that opens and never answers.
struct SilentPty {
    SilentPty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            device = QString::fromLocal8Bit(ptsname(master));
    }
    ~SilentPty() {
        if (master >= 0) ::close(master);
    }
    int master = -1;
    QString device;
};

struct LiveTool {
    // Builds the tool after TARVENO_PORTS has been set.
    LiveTool() {
        QStringList problems;
        serial = std::make_unique<QtSerialControl>(PortMap::fromEnvironment(&problems));
        window = std::make_unique<MainWindow>(*serial, timers, messages);
    }
    Ui::MainWindow& ui() { return window->ui(); }
    QLineEdit* channel(int i) { return channelBox(ui(), i); }
    // Waits until nothing is awaited any more.
    bool settle(int timeoutMs = 3000) {
        return QTest::qWaitFor([&] { return window->state().PendingReq == Pending::None; }, timeoutMs);
    }

    QtTimerFactory timers;
    MessageRecorder messages;
    std::unique_ptr<QtSerialControl> serial;
    std::unique_ptr<MainWindow> window;
};
