#include "serial/qt_serial_control.h"
#include "window/main_window.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);

    QtSerialControl serial(PortMap::fromEnvironmentReportingProblems());
    QtTimerFactory timers;
    QtMessages messages;
    MainWindow window(serial, timers, messages);
    messages.setParent(&window);
    window.show();
    return app.exec();
}
