// tarveno-cli: the module's protocol for scripts, on the same line engine as the window.
#include "cli/cli_options.h"
#include "cli/cli_session.h"
#include "cli/exit_codes.h"
#include "cli/production_command.h"
#ifdef TARVENO_SERVE
#include "cli/serve_command.h"
#endif
#include "common/platform.h"
#include "serial/port_map.h"
#include "serial/network_endpoint.h"
#include "serial/port_switch.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTextStream>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <memory>

namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_signal{0};

extern "C" void onInterrupt(int signal) {
    g_signal = signal;
    g_interrupted = true;
}

// COMn, n from 1 to 16; 0 for anything else.
int comNumber(const QString& text) {
    static const QRegularExpression com(QStringLiteral("^COM([0-9]{1,2})$"), QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(text);
    const int n = m.hasMatch() ? m.captured(1).toInt() : 0;
    return n >= PortMap::kLowestPort && n <= PortMap::kHighestPort ? n : 0;
}

// The production test renders its PDF reports, which needs Qt's font database: a GUI
// application, on a platform that needs no display where the system may have none.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char* argv[]) {
    bool test = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "test") test = true;
    if (!test) return std::make_unique<QCoreApplication>(argc, argv);
    if (const char* platform = platform::reportPlatform(); platform && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", platform);
    return std::make_unique<QGuiApplication>(argc, argv);
}

}  // namespace

int main(int argc, char* argv[]) {
    platform::prepareConsole();
#ifdef SIGPIPE
    // A reader that has gone is an error the tool reports (exit 9), the same whether or not
    // the caller (a service manager) ignores SIGPIPE; left as it is, the signal would end the
    // tool without a word.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    platform::readLocalZoneOnce();
    const std::unique_ptr<QCoreApplication> application = makeApplication(argc, argv);
    QCoreApplication& app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("tarveno-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVENO_VERSION));
    QTextStream out(stdout);
    QTextStream err(stderr);

    cli::Parsed parsed = cli::parseCommandLine(app.arguments(), QStringLiteral(TARVENO_VERSION));
    if (parsed.stop) {
        out << parsed.out;
        err << parsed.err;
        return parsed.exitCode;
    }
    cli::Options& options = parsed.options;
    if (options.command == cli::Command::History) return cli::printHistory(options, out, err);
    if (options.command == cli::Command::Serve) {
#ifdef TARVENO_SERVE
        return cli::runServe(options, out, err);
#else
        err << QStringLiteral("tarveno-cli: 本版本不含 serve（良率网页）：构建时没有 Qt HTTP Server。"
                              "Windows 版不提供此命令，请在 Linux 电脑上运行 tarveno-cli serve\n");
        return cli::kUsage;
#endif
    }

    // A device path stands for a port of its own; COMn goes through the mapping as in the window.
    PortMap ports;
    int port = 0;
    if (!options.port.isEmpty() && comNumber(options.port) == 0) {
        QString badNetworkPort;
        if (NetworkEndpoint::isNetworkName(options.port)) {
            const auto endpoint = NetworkEndpoint::parse(options.port, &badNetworkPort);
            if (!endpoint) {
                err << QStringLiteral("tarveno-cli: %1\n").arg(badNetworkPort);
                return cli::kPortFailed;
            }
        } else if (!options.port.contains(QLatin1Char('/')) && !options.port.contains(QLatin1Char('\\'))) {
            err << QStringLiteral("tarveno-cli: 无效的端口号：%1（请用 COM1～COM16 或设备路径）\n").arg(options.port);
            return cli::kPortFailed;
        }
        // A folder or a plain file is no port: said by name, before anything opens it.
        if (const QFileInfo info(options.port); info.exists() && (info.isDir() || info.isFile())) {
            err << QStringLiteral("tarveno-cli: %1 是%2，不是串口\n")
                       .arg(options.port, info.isDir() ? QStringLiteral("文件夹") : QStringLiteral("普通文件"));
            return cli::kPortFailed;
        }
        port = 1;
        ports.set(port, options.port);
    } else {
        ports = PortMap::fromOptionReportingProblems(options.portsMapping);
        port = comNumber(options.port);
        if (port != 0 && ports.device(port).isEmpty()) {
            err << QStringLiteral("tarveno-cli: 串口不存在：%1 没有对应的设备\n").arg(options.port);
            return cli::kPortFailed;
        }
    }

    PortSwitch serial(ports);
    QtTimerFactory timers;
    if (options.command == cli::Command::Test) {
        cli::ProductionCommand test(options, serial, timers, out, err);
        test.setPortNumber(port);
        if (comNumber(options.port) == 0) test.setPortName(options.port);
        QObject::connect(&test, &cli::ProductionCommand::done, &app, [](int code) { QCoreApplication::exit(code); });
        std::signal(SIGINT, onInterrupt);
        std::signal(SIGTERM, onInterrupt);
        QTimer interruptWatch;
        QObject::connect(&interruptWatch, &QTimer::timeout, &test, [&] {
            if (g_interrupted.exchange(false)) test.interrupt(g_signal.load());
        });
        interruptWatch.start(50);
        QTimer::singleShot(0, &test, &cli::ProductionCommand::start);
        const int code = app.exec();
        // A signal came while the record's thread waits for a lock or a server: the tool ends
        // now, as said, rather than wait for it. Nothing is half-written: the record's
        // transaction is not committed, and a report is put in place whole or not at all.
        if (test.recordStillBusy()) {
            out.flush();
            err.flush();
            std::fflush(nullptr);
            std::_Exit(code);
        }
        return code;
    }
    cli::CliSession session(options, serial, timers, out, err);
    session.setPortNumber(port);
    QObject::connect(&session, &cli::CliSession::done, &app, [](int code) { QCoreApplication::exit(code); });

    // Ctrl+C ends a run cleanly: the flag is all a signal handler may touch; the loop looks.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    QTimer interruptWatch;
    QObject::connect(&interruptWatch, &QTimer::timeout, &session, [&] {
        if (g_interrupted.exchange(false)) session.interrupt(g_signal.load());
    });
    interruptWatch.start(50);

    QTimer::singleShot(0, &session, &cli::CliSession::start);
    return app.exec();
}
