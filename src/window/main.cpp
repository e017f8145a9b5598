#include <QApplication>
#include <QCommandLineParser>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>
#include <optional>
#include <utility>

#include "common/platform.h"
#include "common/screen_fit.h"
#include "production_window/production_window.h"
#include "production_window/questions.h"
#include "serial/kept_network_ports.h"
#include "serial/port_switch.h"
#include "window/main_window.h"
#include "window/network_port_menu.h"
#include "window/start_port.h"

namespace {

constexpr int kExitBadArguments = 2;

// Qt's own options, which QApplication reads from the same arguments later: accepted here,
// not shown in the help.
const char* const kQtOptionsWithValue[] = {"platform",      "platformpluginpath",
                                           "platformtheme", "plugin",
                                           "qmljsdebugger", "qwindowgeometry",
                                           "geometry",      "qwindowicon",
                                           "icon",          "qwindowtitle",
                                           "title",         "display",
                                           "session",       "style",
                                           "stylesheet"};
const char* const kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb"};

struct Arguments {
    std::optional<int> exitNow;  // set when the run ends here, before any window
    std::optional<QString> ports;
};

// Read before the QApplication exists, so --help and --version work without a display.
Arguments readArguments(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    // Qt's options are single-dash words (-platform, -style).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Set-up and test tool for the TARVENO 14-channel analog module (MODBUS RTU).\n") +
        QString::fromLatin1(platform::kPortHelp.windowNote));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption ports(QStringLiteral("ports"), QString::fromLatin1(platform::kPortHelp.portsOption),
                                   QString::fromLatin1(platform::kPortHelp.portsValue));
    parser.addOptions({help, version, ports});
    for (const char* name : kQtOptionsWithValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : kQtFlags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    const bool parsed = parser.parse(arguments);
    if (parser.isSet(help)) {
        // Only for the program's name in the usage line; it needs no display.
        const QCoreApplication core(argc, argv);
        std::fputs(qPrintable(parser.helpText()), stdout);
        return {0, {}};
    }
    if (parser.isSet(version)) {
        std::printf("tarveno %s\n", TARVENO_VERSION);
        return {0, {}};
    }
    QString problem = parsed ? QString() : parser.errorText();
    if (problem.isEmpty() && !parser.positionalArguments().isEmpty())
        problem =
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "tarveno: %s\nTry 'tarveno --help'.\n", qPrintable(problem));
        return {kExitBadArguments, {}};
    }
    if (parser.isSet(ports)) return {{}, parser.value(ports)};
    return {};
}

}  // namespace

int main(int argc, char* argv[]) {
    platform::prepareConsole();
    platform::readLocalZoneOnce();
    platform::limitHeapKeeping();
    QCoreApplication::setApplicationName(QStringLiteral("tarveno"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVENO_VERSION));
    // Lets the desktop match the window to the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(TARVENO_APP_ID));
    const Arguments arguments = readArguments(argc, argv);
    if (arguments.exitNow) return *arguments.exitNow;

    // Mapping problems are reported before the display is needed, so they show without one.
    PortMap portMap = PortMap::fromOptionReportingProblems(arguments.ports);
    if (platform::displayMissing(argc, argv)) {
        std::fputs("tarveno: 没有可用的显示器（未设置 DISPLAY 或 WAYLAND_DISPLAY），无法打开窗口；"
                   "无显示器时请使用 tarveno-cli\n",
                   stderr);
        return 1;
    }
    platform::chooseFontEngine();
    QApplication app(argc, argv);
    // The window speaks Chinese whatever the desktop's language, so Qt's own dialogs (file
    // choosers, box buttons) do too; without the translation installed they stay in English.
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    // The network ports added in the window earlier take their numbers after the mapping.
    const KeptNetworkPorts keptNetworkPorts;
    QStringList keptProblems;
    keptNetworkPorts.mapInto(portMap, &keptProblems);
    for (const QString& problem : keptProblems) std::fprintf(stderr, "tarveno: %s\n", qPrintable(problem));
    PortSwitch serial(portMap);
    // The production test has a line of its own: the main window lets the port go first.
    PortSwitch productionSerial(portMap);
    QtTimerFactory timers;
    QtMessages messages;
    // Outlives the production window, whose questions it shows.
    QtQuestions productionQuestions;
    MainWindow window(serial, timers, messages);
    messages.setParent(&window);
    new NetworkPortMenu(window, {&serial, &productionSerial}, keptNetworkPorts);
    // A kept network port whose server is gone is not the port named at start over one that works.
    new StartPortChoice(window, serial);
    // A window of the main window's: it closes with it, and the tool ends as before.
    ProductionWindow* production = nullptr;
    QObject::connect(&window.lineViews().strip(), &StatusStrip::productionRequested, &window, [&] {
        if (!production) {
            production = new ProductionWindow(productionSerial, timers, productionQuestions, [&window] {
                window.ui().Check1->setChecked(false);
                window.engine().close();
            }, &window);
            productionQuestions.setParent(production);
            production->setWindowFlag(Qt::Window);
            // Sized for a large screen where it was made; within this one here.
            screen_fit::openWithin(production, production->size());
            production->addLineObserver(&window.lineViews());
        }
        production->show();
        production->raise();
        production->activateWindow();
    });
    // The designed form keeps its size; only its place is kept on the screen.
    screen_fit::openWithin(&window, window.size(), window.size());
    window.show();
    return app.exec();
}
