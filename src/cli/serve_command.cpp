/*
 * Runs the yield page server from the command line. It installs stop handlers first, then checks
 * the record address, the report folder and the listen host, returning kUsage on bad input. It
 * probes the record once, starts the server (kPortFailed if it cannot listen), and prints the URL
 * to standard output with notes on standard error. The event loop then runs until a 100 ms timer
 * sees the flag the signal handler set, and the function returns kDone.
 */
#include "cli/serve_command.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <csignal>

#include "cli/exit_codes.h"
#include "production/record_address.h"
#include "yield_page/record_reader.h"
#include "yield_page/yield_server.h"

namespace cli {

namespace {

// Set by the signal handler and read by the timer in runServe. It is atomic because a handler may
// only touch such flags.
std::atomic<bool> g_stop{false};

// No Qt call is made from inside the handler; the timer acts on the flag in the event loop.
extern "C" void onStop(int) { g_stop = true; }

QString shownAddress(const QHostAddress& address, const QString& asGiven) {
    if (asGiven == QLatin1String("localhost")) return asGiven;
    return address.protocol() == QAbstractSocket::IPv6Protocol
               ? QStringLiteral("[%1]").arg(address.toString())
               : address.toString();
}

}  // namespace

int runServe(const Options& options, QTextStream& out, QTextStream& err) {
    // Ctrl+C or a service manager's SIGTERM: the normal end of a server, from its first moment
    // (a script may stop it as soon as it printed its address).
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
    const production::RecordAddress record = production::parseRecordAddress(options.record);
    if (record.kind == production::RecordAddress::Kind::Invalid) {
        err << "tarveno-cli: " << record.error << "\n";
        return kUsage;
    }
    if (!options.reportDir.isEmpty()) {
        const QFileInfo folder(options.reportDir);
        // A path that exists but is not a folder is a usage error. A missing folder is only noted
        // below, and serving goes on.
        if (folder.exists() && !folder.isDir()) {
            err << QStringLiteral("tarveno-cli: --report-dir “%1”不是文件夹\n")
                       .arg(QDir::toNativeSeparators(options.reportDir));
            return kUsage;
        }
        if (!folder.exists())
            err << QStringLiteral(
                       "tarveno-cli: 注意：报告文件夹“%1”还不存在，页面暂时没有报告链接\n")
                       .arg(QDir::toNativeSeparators(options.reportDir));
    }
    QHostAddress address;
    // "localhost" maps to the IPv4 loopback. setAddress accepts only literal addresses, so any
    // other host name ends with kUsage.
    if (options.listenHost == QLatin1String("localhost")) {
        address = QHostAddress(QHostAddress::LocalHost);
    } else if (!address.setAddress(options.listenHost)) {
        err << QStringLiteral(
                   "tarveno-cli: --listen 的主机“%1”不是 IP 地址（可用 127.0.0.1、0.0.0.0 或 "
                   "[::1]）\n")
                   .arg(options.listenHost);
        return kUsage;
    }

    // Asked once before serving, so a mistyped record is said at once; the page says it too.
    {
        // Scoped so the probe reader is gone before the server starts. A record that is not ready
        // only gives a note, not an error.
        yield_page::RecordReader probe(record);
        QString why;
        if (!probe.ready(&why))
            err << QStringLiteral(
                       "tarveno-cli: 注意：%1。页面会显示此情况，并在记录可读后自动恢复\n")
                       .arg(why);
    }

    yield_page::YieldPageServer server({record, options.reportDir, 2});
    QString why;
    // Port 0 lets the system choose; server.port() then gives the port actually bound, which the
    // URL uses.
    if (!server.start(address, static_cast<quint16>(options.listenPort), &why)) {
        err << QStringLiteral("tarveno-cli: 无法在 %1:%2 上监听：%3\n")
                   .arg(shownAddress(address, options.listenHost))
                   .arg(options.listenPort)
                   .arg(why);
        return kPortFailed;
    }
    const QString url = QStringLiteral("http://%1:%2/")
                            .arg(shownAddress(address, options.listenHost))
                            .arg(server.port());
    if (!address.isLoopback())
        err << QStringLiteral(
                   "tarveno-cli: 注意：在 %1 "
                   "上监听，不只是本机：同一网络中的其他电脑也能打开此页面（只读）\n")
                   .arg(shownAddress(address, options.listenHost));
    err << QStringLiteral("tarveno-cli: 良率页面 %1（记录：%2），按 Ctrl+C 停止\n")
               .arg(url, options.record);
    // The notes are flushed before the URL, and the URL is flushed at once, so a script reading
    // standard output gets it without waiting for the process to end.
    err.flush();
    out << url << "\n";
    out.flush();

    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, [] {
        // exchange(false) reads and clears the flag in one step. Quitting can lag the signal by up
        // to 100 ms.
        if (g_stop.exchange(false)) QCoreApplication::quit();
    });
    stopWatch.start(100);
    // Whatever exec returns, a stop always ends with kDone.
    QCoreApplication::exec();
    err << "tarveno-cli: 良率页面已停止\n";
    return kDone;
}

}  // namespace cli
