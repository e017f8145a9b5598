// tarveno-cli as a script meets it: real processes over pseudo-terminals against the
// simulated module, each command and each exit code, output read back by parsers.
#include "cli_run.h"
#include "sim_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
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
    // One value: function 6, to the station given.
    QVERIFY2(r.out.contains("> 01 06 00 14 04 D2"), qPrintable(r.out));
    r = cli({"write", "--port", sim.device(), "--address", "30", "--words", "0001\\2580\\FFFF"});
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    r = cli({"read", "--port", sim.device(), "--address", "20", "--count", "13", "--format", "json"});
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    const QJsonArray registers = QJsonDocument::fromJson(r.out.toUtf8()).object().value("registers").toArray();
    QCOMPARE(registers[0].toInt(), 1234);
    QCOMPARE(registers[10].toInt(), 1);
    QCOMPARE(registers[11].toInt(), 0x2580);
    QCOMPARE(registers[12].toInt(), -1);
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
             (QJsonArray{11, -22, 33000 - 65536}));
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
    QCOMPARE(p.exitCode(), 0);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(QRegularExpression("polls=(\\d+) answered=\\1 ").match(err).hasMatch(), qPrintable(err));
    // Every line on standard output is a whole JSON object: the run stopped between answers.
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) QVERIFY2(QJsonDocument::fromJson(line).isObject(), line.constData());
    QVERIFY(sim.stop());
}

QTEST_GUILESS_MAIN(CliEndToEnd)
#include "tst_cli_e2e.moc"
