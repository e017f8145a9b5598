// tarveno-cli as a script meets it: real processes over pseudo-terminals against the
// simulated module, each command and each exit code, output read back by parsers.
#include "cli_run.h"
#include "sim_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>
#include <csignal>

class CliEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void init() { qunsetenv("TARVENO_PORTS"); }
    void readJsonLines();
    void readCsv();
    void readsAWholeAnswer();
    void exitCodes_data();
    void exitCodes();
    void writeThenRead();
    void readdressThenReadThere();
    void searchFindsTheModule();
    void searchAllListsEveryModuleEachTime();
    void portsNamesTheirState();
    void agreesWithMbpoll();
    void ctrlCEndsWithSummary();
    void noRuntimeFolderNoWarning();
    void signalsEndEveryCommand_data();
    void signalsEndEveryCommand();
    void unwritableOutputStops_data();
    void unwritableOutputStops();
    void goneReaderStopsAForeverRead_data();
    void goneReaderStopsAForeverRead();
    void networkPortReasonsSaidOnce();
};

// Run as root from cron or a service, without a session's runtime folder: no Qt warning on
// standard error, where scripts read the tool's own messages.
void CliEndToEnd::noRuntimeFolderNoWarning() {
    const QByteArray kept = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    const Run r = cli({"ports"});
    if (!kept.isEmpty()) qputenv("XDG_RUNTIME_DIR", kept);
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    QVERIFY2(!r.err.contains(QStringLiteral("XDG_RUNTIME_DIR")), qPrintable(r.err));
}

void CliEndToEnd::readJsonLines() {
    SimProcess sim;
    QVERIFY2(sim.start({"--no-pacing"}), qPrintable(sim.output()));
    const Run r = cli({"read", "--port", sim.device(), "--polls", "3", "--interval", "20", "--format", "json"});
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    for (const QString& line : lines) {
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
        QVERIFY(QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs).isValid());
        QVERIFY(o.value("time").toString().contains(QRegularExpression("[+-]\\d\\d:\\d\\d$|Z$")));
        QCOMPARE(o.value("station").toInt(), 1);
        QCOMPARE(o.value("address").toInt(), 0);
        const QJsonArray registers = o.value("registers").toArray();
        const QJsonArray values = o.value("values").toArray();
        QCOMPARE(registers.size(), 14);
        QCOMPARE(values.size(), 14);
        QCOMPARE(registers[4].toInt(), 1);     // the module's station
        QCOMPARE(registers[5].toInt(), 9600);  // and baud
        for (int i = 0; i < 14; ++i) QCOMPARE(values[i].toDouble(), registers[i].toInt() / 10.0);
    }
    QVERIFY2(r.err.contains("polls=3 answered=3 timeouts=0 crc=0 exceptions=0"), qPrintable(r.err));
    QVERIFY(sim.stop());
    QCOMPARE(sim.count("requests"), 3);
}

// As many registers as one answer carries (125): every one of them, decoded whole.
void CliEndToEnd::readsAWholeAnswer() {
    SimProcess sim;
    QVERIFY2(sim.start({"--no-pacing"}), qPrintable(sim.output()));
    const Run r = cli({"read", "--port", sim.device(), "--count", "125", "--format", "json"});
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    const QJsonArray registers = QJsonDocument::fromJson(r.out.toUtf8()).object().value("registers").toArray();
    QCOMPARE(registers.size(), 125);
    QCOMPARE(registers[5].toInt() & 0xFFFF, 9600);
    QVERIFY(sim.stop());
}

void CliEndToEnd::readCsv() {
    SimProcess sim;
    QVERIFY2(sim.start({"--no-pacing"}), qPrintable(sim.output()));
    const Run r = cli({"read", "--port", sim.device(), "--address", "2", "--count", "4", "--polls", "2",
                       "--interval", "10", "--format", "csv"});
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    QVERIFY(!r.out.startsWith(QChar(0xFEFF)));  // no BOM on standard output
    const QStringList lines = r.out.split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("时间,站号,起始地址,寄存器2,寄存器3,寄存器4,寄存器5"));  // named by register, not box
    for (int i = 1; i < 3; ++i) {
        const QStringList cells = lines[i].split(',');
        QCOMPARE(cells.size(), 7);
        QCOMPARE(cells[1], QStringLiteral("1"));
        QCOMPARE(cells[2], QStringLiteral("2"));
        QCOMPARE(cells[5], QStringLiteral("0.1"));     // register 4, the station, in tenths
        QCOMPARE(cells[6], QStringLiteral("960.0"));   // register 5, the baud
    }
    QVERIFY(sim.stop());
}

void CliEndToEnd::exitCodes_data() {
    QTest::addColumn<QStringList>("simArgs");  // empty: no simulator; "stopped": one that has gone
    QTest::addColumn<QStringList>("args");     // PORT stands for the simulator's device
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("requestsSeen");  // by the simulator; -1: not checked
    QTest::newRow("answered") << QStringList{"--no-pacing"} << QStringList{"read", "--port", "PORT"} << 0 << "" << 1;
    QTest::newRow("no answer") << QStringList{"--drop", "1"} << QStringList{"read", "--port", "PORT"} << 2 << "通信超时" << 1;
    QTest::newRow("check code") << QStringList{"--corrupt", "1"} << QStringList{"read", "--port", "PORT"} << 3 << "CRC校验错误" << 1;
    QTest::newRow("exception") << QStringList{"--no-pacing"} << QStringList{"read", "--port", "PORT", "--address", "250"} << 4
                               << "代码 02" << 1;
    QTest::newRow("write exception") << QStringList{"--no-pacing"}
                                     << QStringList{"write", "--port", "PORT", "--address", "250", "--values", "1,2,3,4,5,6,7,8"} << 4
                                     << "代码 02" << 1;
    // The message names the device: gone, or (its pty number taken again by another test's
    // simulator meanwhile) busy; either way exit 5.
    QTest::newRow("stopped simulator") << QStringList{"stopped"} << QStringList{"read", "--port", "PORT"} << 5 << "PORT" << -1;
    QTest::newRow("missing device") << QStringList{} << QStringList{"read", "--port", "/dev/tarveno-none"} << 5 << "/dev/tarveno-none" << -1;
    QTest::newRow("a folder as the port") << QStringList{} << QStringList{"read", "--port", "/tmp"} << 5
                                          << "/tmp 是文件夹，不是串口" << -1;
    QTest::newRow("a device that is no port") << QStringList{} << QStringList{"read", "--port", "/dev/null"} << 5
                                              << "/dev/null 无法作为串口打开" << -1;
    QTest::newRow("a plain file as the port") << QStringList{} << QStringList{"read", "--port", "/etc/hostname"} << 5
                                              << "/etc/hostname 是普通文件，不是串口" << -1;
    QTest::newRow("unmapped COM") << QStringList{} << QStringList{"--ports", "COM2=/dev/null", "read", "--port", "COM9"} << 5
                                  << "COM9" << -1;
    QTest::newRow("refused station, nothing sent") << QStringList{"--no-pacing"}
                                                   << QStringList{"read", "--port", "PORT", "--station", "300"} << 6
                                                   << "不是0～247之间的站号" << 0;
    QTest::newRow("refused module baud, nothing sent") << QStringList{"--no-pacing"}
                                                       << QStringList{"readdress", "--port", "PORT", "--to-station", "5", "--to-baud", "1200"}
                                                       << 6 << "模块波特率" << 0;
    QTest::newRow("polls, none answered") << QStringList{"--drop", "1"}
                                          << QStringList{"read", "--port", "PORT", "--polls", "2", "--interval", "1"} << 2
                                          << "polls=2 answered=0 timeouts=2" << 2;
    QTest::newRow("polls, strict") << QStringList{"--corrupt", "0.5", "--seed", "3"}
                                   << QStringList{"read", "--port", "PORT", "--polls", "6", "--interval", "1", "--strict"} << 3
                                   << "polls=6" << 6;
    // A module at 19200 read at 9600: only bytes that are no answer come back. That is a failed
    // check with the clue, not silence.
    QTest::newRow("wrong baud") << QStringList{"--baud", "19200"} << QStringList{"read", "--port", "PORT", "--timeout", "300"}
                                << 3 << "收到无法识别的字节（站号 1" << 1;
    QTest::newRow("wrong baud, counted") << QStringList{"--baud", "19200"}
                                         << QStringList{"read", "--port", "PORT", "--polls", "2", "--interval", "1", "--timeout", "300"}
                                         << 3 << "crc=2" << 2;
    QTest::newRow("scan at the wrong baud") << QStringList{"--baud", "19200"}
                                            << QStringList{"scan", "--port", "PORT", "--from", "1", "--to", "2"} << 2
                                            << "波特率不对" << 2;
}

void CliEndToEnd::exitCodes() {
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    QFETCH(int, requestsSeen);
    SimProcess sim;
    const bool stopped = simArgs == QStringList{"stopped"};
    if (!simArgs.isEmpty()) {
        QVERIFY2(sim.start(stopped ? QStringList{} : simArgs), qPrintable(sim.output()));
        if (stopped) QVERIFY(sim.stop());
    }
    args.replaceInStrings(QRegularExpression("^PORT$"), sim.device());
    if (err == QLatin1String("PORT")) err = sim.device();
    const Run r = cli(args);
    QVERIFY2(r.exitCode == exitCode, qPrintable(why(r)));
    QVERIFY2(r.err.contains(err), qPrintable(why(r)));
    if (requestsSeen >= 0) {
        QVERIFY(sim.stop());
        QCOMPARE(sim.count("requests"), requestsSeen);
    }
}

void CliEndToEnd::writeThenRead() {
    SimProcess sim;
    QVERIFY2(sim.start({"--no-pacing"}), qPrintable(sim.output()));
    Run r = cli({"write", "--port", sim.device(), "--address", "20", "--values", "1234", "--raw"});
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    // One value: function 6, to the station given; before it, the read that tells whether the
    // line echoes, shown as what it is.
    QVERIFY2(r.out.startsWith("> 01 03 00 14 00 01 C4 0E  (判断回显 站1)\n< 01 03 02"), qPrintable(r.out));
    QVERIFY2(r.out.contains("> 01 06 00 14 04 D2"), qPrintable(r.out));
    r = cli({"write", "--port", sim.device(), "--address", "30", "--words", "0001\\2580\\FFFF"});
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    r = cli({"read", "--port", sim.device(), "--address", "20", "--count", "13", "--format", "json"});
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    const QJsonArray registers = QJsonDocument::fromJson(r.out.toUtf8()).object().value("registers").toArray();
    QCOMPARE(registers[0].toInt(), 1234);
    QCOMPARE(registers[10].toInt(), 1);
    QCOMPARE(registers[11].toInt(), 0x2580);
    QCOMPARE(registers[12].toInt(), 0xFFFF);  // the word as the module keeps it
    QVERIFY(sim.stop());
}

void CliEndToEnd::readdressThenReadThere() {
    SimProcess sim;
    QVERIFY2(sim.start({"--no-pacing"}), qPrintable(sim.output()));
    Run r = cli({"readdress", "--port", sim.device(), "--to-station", "7", "--to-baud", "19200"});
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    QCOMPARE(r.out, QStringLiteral("station=7 baud=19200\n"));
    r = cli({"read", "--port", sim.device(), "--station", "7", "--baud", "19200", "--address", "4", "--count", "2",
             "--format", "json"});
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).object().value("registers").toArray(), (QJsonArray{7, 19200}));
    // At the old settings the module is not there any more.
    r = cli({"read", "--port", sim.device(), "--station", "1"});
    QCOMPARE(r.exitCode, 2);
    QVERIFY(sim.stop());
}

void CliEndToEnd::searchFindsTheModule() {
    SimProcess sim;
    QVERIFY2(sim.start({"--no-pacing", "--baud", "19200", "--station", "5"}), qPrintable(sim.output()));
    const Run r = cli({"--ports", QStringLiteral("COM2=/dev/tarveno-none,COM3=%1").arg(sim.device()), "search"}, 30000);
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    QCOMPARE(r.out, QStringLiteral("port=COM3 device=%1 baud=19200 station=5 baud_register=19200\n").arg(sim.device()));
    QVERIFY(sim.stop());

    const Run none = cli({"--ports", "COM2=/dev/tarveno-none", "search"});
    QVERIFY(none.exitCode == 2 || none.exitCode == 5);
}

// Two modules on two ports, one found in the first pass and one at a further baud: every run
// lists both (the next round once started before the last had ended, and stopped the search).
void CliEndToEnd::searchAllListsEveryModuleEachTime() {
    SimProcess first;
    SimProcess second;
    QVERIFY2(first.start({"--baud", "9600", "--station", "1"}), qPrintable(first.output()));
    QVERIFY2(second.start({"--baud", "38400", "--station", "2"}), qPrintable(second.output()));
    const QString ports = QStringLiteral("COM1=%1,COM3=%2").arg(first.device(), second.device());
    const QString expected = QStringLiteral("port=COM1 device=%1 baud=9600 station=1 baud_register=9600\n"
                                            "port=COM3 device=%2 baud=38400 station=2 baud_register=38400\n")
                                 .arg(first.device(), second.device());
    for (int run = 0; run < 3; ++run) {
        const Run r = cli({"--ports", ports, "search", "--all"}, 30000);
        QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
        QCOMPARE(r.out, expected);
    }
    QVERIFY(first.stop());
    QVERIFY(second.stop());
}

void CliEndToEnd::portsNamesTheirState() {
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.output()));
    const Run r = cli({"--ports", QStringLiteral("COM3=%1,COM5=/dev/tarveno-none").arg(sim.device()), "ports"});
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    QCOMPARE(r.out, QStringLiteral("COM3 %1 free\nCOM5 /dev/tarveno-none gone\n").arg(sim.device()));
    QVERIFY(sim.stop());
}

void CliEndToEnd::agreesWithMbpoll() {
    if (QStandardPaths::findExecutable("mbpoll").isEmpty()) QSKIP("mbpoll is not installed");
    SimProcess sim;
    QVERIFY2(sim.start({"--no-pacing"}), qPrintable(sim.output()));
    QVERIFY(cli({"write", "--port", sim.device(), "--address", "40", "--values", "11,-22,33000"}).exitCode == 0);
    QProcess mbpoll;
    // Registers that hold still: the module's station and baud, and the three just written (the
    // channels move between two reads).
    mbpoll.start("mbpoll", {"-m", "rtu", "-b", "9600", "-P", "none", "-0", "-t", "4", "-o", "0.5", "-a", "1",
                            "-r", "4", "-c", "2", "-1", sim.device()});
    QVERIFY(mbpoll.waitForFinished(10000));
    QString text = QString::fromUtf8(mbpoll.readAllStandardOutput());
    mbpoll.start("mbpoll", {"-m", "rtu", "-b", "9600", "-P", "none", "-0", "-t", "4", "-o", "0.5", "-a", "1",
                            "-r", "40", "-c", "3", "-1", sim.device()});
    QVERIFY(mbpoll.waitForFinished(10000));
    text += QString::fromUtf8(mbpoll.readAllStandardOutput());
    QJsonArray ours;
    for (const auto& [address, count] : {std::pair{"4", "2"}, std::pair{"40", "3"}}) {
        const Run r = cli({"read", "--port", sim.device(), "--address", address, "--count", count, "--format", "json"});
        QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
        for (const auto v : QJsonDocument::fromJson(r.out.toUtf8()).object().value("registers").toArray()) ours.append(v);
    }
    const int addresses[] = {4, 5, 40, 41, 42};
    for (int i = 0; i < 5; ++i) {
        const auto m = QRegularExpression(QStringLiteral("\\[%1\\]:\\s+(-?\\d+)").arg(addresses[i])).match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        // mbpoll shows the 16-bit registers unsigned.
        QCOMPARE(ours[i].toInt() & 0xFFFF, m.captured(1).toInt());
    }
    const Run written = cli({"read", "--port", sim.device(), "--address", "40", "--count", "3", "--format", "json"});
    QCOMPARE(QJsonDocument::fromJson(written.out.toUtf8()).object().value("registers").toArray(),
             (QJsonArray{11, 65536 - 22, 33000}));
    QVERIFY(sim.stop());
}

void CliEndToEnd::ctrlCEndsWithSummary() {
    SimProcess sim;
    QVERIFY2(sim.start({"--no-pacing"}), qPrintable(sim.output()));
    QProcess p;
    p.start(QStringLiteral(TARVENO_CLI_BIN), {"read", "--port", sim.device(), "--forever", "--interval", "20", "--format", "json"});
    QVERIFY(p.waitForStarted());
    QVERIFY(p.waitForReadyRead(5000));
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 130);  // 128 + SIGINT, as a shell reports it
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(QRegularExpression("polls=(\\d+) answered=\\1 ").match(err).hasMatch(), qPrintable(err));
    // Every line on standard output is a whole JSON object: the run stopped between answers.
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) QVERIFY2(QJsonDocument::fromJson(line).isObject(), line.constData());
    QVERIFY(sim.stop());
}

void CliEndToEnd::signalsEndEveryCommand_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("step");     // on standard error or output: the command is there
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("closing");  // the closing line on standard error
    const QStringList polling{"read", "--port", "PORT", "--forever", "--interval", "20"};
    const QStringList silent{"read", "--port", "PORT", "--polls", "3", "--timeout", "10000"};
    const QStringList scan{"scan", "--port", "PORT", "--from", "1", "--to", "247", "--timeout", "500"};
    for (const auto& [name, signal] : {std::pair{"SIGINT", SIGINT}, std::pair{"SIGTERM", SIGTERM}}) {
        QTest::addRow("read, polling, %s", name) << QStringList{"--no-pacing"} << polling << "站号 1" << signal
                                                 << "polls=";
        QTest::addRow("read, awaiting an answer, %s", name) << QStringList{"--drop", "1"} << silent << "" << signal
                                                            << "polls=0 answered=0";
        QTest::addRow("scan, a module found, %s", name) << QStringList{"--no-pacing"} << scan << "station=1 " << signal
                                                        << "扫描已中断：找到 1 个模块。";
    }
}

// SIGINT and SIGTERM end every command at whatever step with 128 + the signal and the
// command's closing line.
void CliEndToEnd::signalsEndEveryCommand() {
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, args);
    QFETCH(QString, step);
    QFETCH(int, signal);
    QFETCH(QString, closing);
    SimProcess sim;
    QVERIFY2(sim.start(simArgs), qPrintable(sim.output()));
    args.replaceInStrings(QRegularExpression("^PORT$"), sim.device());
    QProcess p;
    p.start(QStringLiteral(TARVENO_CLI_BIN), args);
    QVERIFY(p.waitForStarted());
    QString seen;
    const QDeadlineTimer deadline(10000);
    // Without a step to wait for: the command's first request is out once the port is open.
    if (step.isEmpty()) QTest::qWait(300);
    while (!step.isEmpty() && !seen.contains(step) && !deadline.hasExpired() && p.state() == QProcess::Running) {
        p.waitForReadyRead(50);
        seen += QString::fromUtf8(p.readAllStandardOutput());
    }
    QVERIFY2(step.isEmpty() || seen.contains(step), qPrintable(seen));
    ::kill(static_cast<pid_t>(p.processId()), signal);
    const Run r = finishedRun(p, {}, 5000);
    QVERIFY2(r.exitCode == 128 + signal, qPrintable(why(r)));
    QVERIFY2(r.err.trimmed().endsWith(closing) || r.err.contains(closing), qPrintable(why(r)));
    QVERIFY(sim.stop());
}

void CliEndToEnd::unwritableOutputStops_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("requestsAtMost");  // the command stopped at the first line it could not write
    QTest::newRow("read, CSV") << QStringList{"read", "--port", "PORT", "--polls", "5", "--interval", "1", "--format", "csv"} << 0;
    QTest::newRow("read, JSON") << QStringList{"read", "--port", "PORT", "--polls", "5", "--interval", "1", "--format", "json"} << 1;
    QTest::newRow("scan") << QStringList{"scan", "--port", "PORT", "--from", "1", "--to", "3"} << 3;
    QTest::newRow("readdress") << QStringList{"readdress", "--port", "PORT", "--to-station", "1", "--to-baud", "9600"} << 3;
}

// A full disk: the command says so and stops with 9 at the first line it could not write.
void CliEndToEnd::unwritableOutputStops() {
    QFETCH(QStringList, args);
    QFETCH(int, requestsAtMost);
    SimProcess sim;
    QVERIFY2(sim.start({"--no-pacing"}), qPrintable(sim.output()));
    args.replaceInStrings(QRegularExpression("^PORT$"), sim.device());
    QProcess p;
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(QStringLiteral(TARVENO_CLI_BIN), args);
    const Run r = finishedRun(p);
    QVERIFY2(r.exitCode == 9, qPrintable(why(r)));
    QVERIFY2(r.err.contains(QStringLiteral("无法写入标准输出")), qPrintable(why(r)));
    QVERIFY(sim.stop());
    QVERIFY2(sim.count("requests") <= requestsAtMost, qPrintable(sim.output()));
}

void CliEndToEnd::goneReaderStopsAForeverRead_data() {
    QTest::addColumn<bool>("ignoreSigpipe");  // as a service manager may start it
    QTest::newRow("SIGPIPE as it comes") << false;
    QTest::newRow("SIGPIPE ignored") << true;
}

// The reader of a read --forever goes away: the read stops at once with 9 and lets the port go,
// whether or not SIGPIPE reaches it.
void CliEndToEnd::goneReaderStopsAForeverRead() {
    QFETCH(bool, ignoreSigpipe);
    SimProcess sim;
    QVERIFY2(sim.start({"--no-pacing"}), qPrintable(sim.output()));
    QProcess shell;
    // The shell's exit code after its pipeline: the tool's, from PIPESTATUS.
    const QString script = QStringLiteral("%1 \"$0\" read --port \"$1\" --forever --interval 10 | head -n 2 >/dev/null; "
                                          "exit ${PIPESTATUS[0]}")
                               .arg(ignoreSigpipe ? QStringLiteral("trap '' PIPE;") : QString());
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), script, QStringLiteral(TARVENO_CLI_BIN), sim.device()});
    QVERIFY(shell.waitForFinished(10000));
    const QString err = QString::fromUtf8(shell.readAllStandardError());
    QVERIFY2(shell.exitCode() == 9, qPrintable(QString::number(shell.exitCode()) + err));
    QVERIFY2(err.contains(QStringLiteral("无法写入标准输出")), qPrintable(err));
    QVERIFY(sim.stop());
}

// On a network port: a refused connection is said by its reason alone, a server busy with
// another master as such, and a line lost while reading once.
void CliEndToEnd::networkPortReasonsSaidOnce() {
    SimProcess sim;
    QVERIFY2(sim.start({"--tcp", "0", "--no-pacing"}), qPrintable(sim.output()));
    QTcpSocket first;
    first.connectToHost(QStringLiteral("127.0.0.1"), quint16(sim.tcpPort()));
    QVERIFY(first.waitForConnected(3000));
    Run r = cli({"read", "--port", sim.device()});
    QVERIFY2(r.exitCode == 5, qPrintable(why(r)));
    QVERIFY2(r.err.contains(QStringLiteral("服务器可能正忙")), qPrintable(why(r)));
    QVERIFY2(!r.err.contains(QStringLiteral("串口连接已断开")), qPrintable(why(r)));
    first.disconnectFromHost();

    // The master of a read that runs, then the server gone: said once.
    QProcess p;
    p.start(QStringLiteral(TARVENO_CLI_BIN), {"read", "--port", sim.device(), "--forever", "--interval", "20"});
    QVERIFY(p.waitForReadyRead(5000));
    QVERIFY(sim.stop());
    r = finishedRun(p, {}, 10000);
    QVERIFY2(r.exitCode == 5, qPrintable(why(r)));
    QCOMPARE(r.err.count(QStringLiteral("串口连接已断开")), 1);

    // Nobody listens there any more: refused, by its reason alone.
    r = cli({"read", "--port", sim.device()});
    QVERIFY2(r.exitCode == 5, qPrintable(why(r)));
    QVERIFY2(r.err.contains(QStringLiteral("连接被拒绝")) && !r.err.contains(QStringLiteral("串口连接已断开")), qPrintable(why(r)));
}

QTEST_GUILESS_MAIN(CliEndToEnd)
#include "tst_cli_e2e.moc"
