#include "serial/qt_serial_control.h"
#include "window/main_window.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);

    QStringList problems;
    QtSerialControl serial(PortMap::fromEnvironment(&problems));
    for (const QString& problem : problems) std::fprintf(stderr, "%s\n", qPrintable(problem));

    QtTimerFactory timers;
    QtMessages messages;
    MainWindow window(serial, timers, messages);
    messages.setParent(&window);
    window.show();
    return app.exec();
}
