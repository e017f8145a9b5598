#pragma once
// A record a supervisor's page is checked against: seven modules on one day, with names people
// typed that a page must escape, a retest, a failed step, a cancelled module; one module today.
// Written by the tool's own record and report code, as the benches write them.
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTime>
#include <map>
#include <memory>
#include <vector>

#include "production/module_report.h"
#include "production/test_record.h"

namespace fixture {

// The day of the seven modules: a day of its own, never today.
inline QDate day() { return QDate(2025, 3, 14); }

inline const QString kAngleSerial = QStringLiteral("A<1>");
inline const QString kAmpSerial = QStringLiteral("B&2");
inline const QString kQuoteSerial = QStringLiteral("C'3\"");
inline const QString kQuoteOperator = QStringLiteral("王&\"李\"");
inline const QString kScriptOperator = QStringLiteral("<script>alert(1)</script>");
inline const QString kAngleBench = QStringLiteral("B<3>");
inline const QString kStepReason = QStringLiteral("读取模块参数失败：无应答");

inline production::ChannelResult channel(int reg, bool pass, const QString& reason = {}) {
    production::ChannelResult c;
    c.reg = reg;
    c.reference = 100.0;
    c.tolerance = 2.0;
    c.samples = 20;
    c.mean = pass ? 100.2 : 103.2;
    c.min = c.mean - 0.4;
    c.max = c.mean + 0.4;
    c.peakToPeak = 0.8;
    c.pass = pass;
    c.reason = reason;
    return c;
}

inline production::ModuleResult module(const QDate& date, const QTime& time, const QString& serial,
                                       const QString& operatorName, const QString& bench,
                                       int station, bool pass, std::map<int, QString> failed = {}) {
    production::ModuleResult m;
    m.started = QDateTime(date, time);
    m.finished = m.started.addSecs(20);
    m.serialNumber = serial;
    m.operatorName = operatorName;
    m.bench = bench;
    m.planName = QStringLiteral("出厂检验");
    m.port = QStringLiteral("COM3");
    m.oldStation = 1;
    m.oldBaud = 9600;
    m.newStation = station;
    m.newBaud = 19200;
    m.measured = true;
    m.pass = pass;
    QStringList reasons;
    for (int reg = 0; reg < 14; ++reg) {
        if (reg == 4 || reg == 5) continue;
        const auto bad = failed.find(reg);
        m.channels.push_back(
            channel(reg, bad == failed.end(), bad == failed.end() ? QString() : bad->second));
        if (bad != failed.end()) reasons << bad->second;
    }
    m.reason = reasons.join(QStringLiteral("；"));
    return m;
}

// Oldest first, as the benches kept them.
inline std::vector<production::ModuleResult> modules() {
    const QDate d = day();
    std::vector<production::ModuleResult> list;
    list.push_back(
        module(d, QTime(8, 5), kAngleSerial, kQuoteOperator, QStringLiteral("BENCH-1"), 10, true));
    list.push_back(module(
        d, QTime(8, 20), kAmpSerial, QStringLiteral("张三"), QStringLiteral("BENCH-2"), 11, false,
        {{6, QStringLiteral("通道7 超差 +3.2")}, {2, QStringLiteral("通道3 波动 1.6 > 1.0")}}));
    list.push_back(module(d, QTime(9, 10), kAmpSerial, QStringLiteral("张三"),
                          QStringLiteral("BENCH-2"), 11, true));
    list.push_back(module(d, QTime(9, 30), kQuoteSerial, kScriptOperator, kAngleBench, 12, false,
                          {{6, QStringLiteral("通道7 超差 -2.5")}}));
    production::ModuleResult step = module(d, QTime(10, 45), QString(), QStringLiteral("张三"),
                                           QStringLiteral("BENCH-1"), 13, false);
    step.measured = false;
    step.channels.clear();
    step.reason = kStepReason;
    step.newStation = -1;
    step.newBaud = -1;
    list.push_back(step);
    production::ModuleResult cancelled =
        module(d, QTime(10, 50), QStringLiteral("D4"), QStringLiteral("张三"),
               QStringLiteral("BENCH-1"), 14, false);
    cancelled.cancelled = true;
    cancelled.measured = false;
    cancelled.channels.clear();
    cancelled.reason = QStringLiteral("已取消");
    list.push_back(cancelled);
    list.push_back(module(d, QTime(11, 0), QStringLiteral("E5"), kQuoteOperator,
                          QStringLiteral("BENCH-1"), 15, true));
    // And one today, for the page's default day.
    list.push_back(module(QDate::currentDate(), QTime(0, 0, 1), QStringLiteral("T1"),
                          QStringLiteral("张三"), QStringLiteral("BENCH-1"), 16, true));
    return list;
}

// Writes the modules into the record at `where` and, when `reportDir` is given, their reports
// (the cancelled module has none, as at a bench). False with `why`.
inline bool writeRecord(const QString& where, const QString& reportDir, QString* why) {
    auto record = production::TestRecord::open(where, why);
    if (!record) return false;
    for (const production::ModuleResult& m : modules()) {
        production::ModuleReport report;
        const bool withReport = !reportDir.isEmpty() && !m.cancelled;
        if (withReport && !report.prepare(m, reportDir)) {
            *why = report.error();
            return false;
        }
        if (!record->saveModule(m, why)) return false;
        if (withReport && !report.commit()) {
            *why = report.error();
            return false;
        }
    }
    return true;
}

// One HTTP exchange on a connection of its own, read until the server closes it.
struct Reply {
    int status = 0;
    std::map<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    QByteArray header(const char* name) const {
        const auto found = headers.find(QByteArray(name));
        return found == headers.end() ? QByteArray() : found->second;
    }
};

inline Reply request(quint16 port, const QByteArray& target, const QByteArray& method = "GET") {
    Reply reply;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000)) return reply;
    socket.write(method + ' ' + target +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    QByteArray bytes;
    QElapsedTimer waited;
    waited.start();
    while (socket.state() != QAbstractSocket::UnconnectedState && waited.elapsed() < 15000) {
        socket.waitForReadyRead(500);
        bytes += socket.readAll();
    }
    bytes += socket.readAll();
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0) return reply;
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    reply.status = statusLine.value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            reply.headers[lines[i].left(colon).trimmed().toLower()] =
                lines[i].mid(colon + 1).trimmed();
    }
    reply.body = bytes.mid(end + 4);
    return reply;
}

}  // namespace fixture
