// tarveno-cli on one line with several modules: real processes over a pseudo-terminal against
// the simulator playing stations 1, 2 and 5. The scan lists exactly those, a read of several
// stations keeps each station's answer and count apart, a re-address moves one module alone,
// and station 0 with several modules is refused with the reason.
#include "cli_run.h"
#include "sim_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

// The stations and bauds a text scan printed, as "station@baud".
QStringList scanned(const QString& out) {
    QStringList found;
    // MultilineOption anchors the pattern at each line, so every "station= baud=
    // station_register=" line of the scan output gives one match and any other line is skipped;
    // being static, it is compiled once and reused on every call.
    static const QRegularExpression line(QStringLiteral("^station=(\\d+) baud=(\\d+) station_register=(\\d+)"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        found << m.captured(1) + QLatin1Char('@') + m.captured(2);
        // If the station a module answered at differs from the station held in its register, a
        // marker entry is added, so the comparison with the expected list fails. For example,
        // "station=2 baud=9600 station_register=7" yields "2@9600" followed by the marker.
        if (m.captured(1) != m.captured(3)) found << QStringLiteral("register disagrees");
    }
    return found;
}

}  // namespace

// Each test starts its own simulator, runs the command-line tool against its device, and stops the
// simulator before reading module registers.
class SeveralModulesCli : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test, so a TARVENO_PORTS value from the calling environment is never
    // present for any test here.
    void init() { qunsetenv("TARVENO_PORTS"); }
    void scanListsEachStation_data();
    void scanListsEachStation();
    void readKeepsStationsApart();
    void readdressMovesOneModule();
    void readdressToATakenStationIsRefused();
    void stationZeroIsRefusedWithThree();
    void silentStationLeavesTheOthers();
};

void SeveralModulesCli::scanListsEachStation_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("scanArgs");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("9600") << QStringList{} << QStringList{"--baud", "9600"}
                          << QStringList{"1@9600", "2@9600", "5@9600"};
    QTest::newRow("19200, every baud") << QStringList{"--baud", "19200"} << QStringList{"--all-bauds"}
                                       << QStringList{"1@19200", "2@19200", "5@19200"};
    // A simulator at 19200 scanned only at 9600 finds no module, so this row expects an empty
    // list, exit code 2 and a count of 0 in the message.
    QTest::newRow("19200, asked at 9600") << QStringList{"--baud", "19200"} << QStringList{"--baud", "9600"}
                                          << QStringList{};
}

void SeveralModulesCli::scanListsEachStation() {
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, scanArgs);
    QFETCH(QStringList, found);
    SimProcess sim;
    QVERIFY2(sim.start(QStringList{"--stations", "1,2,5"} + simArgs), qPrintable(sim.output()));
    // The scan passes the larger limit of 60000 because it probes stations 1 through 8, and with
    // --all-bauds it repeats that at each baud.
    const Run r = cli(QStringList{"scan", "--port", sim.device(), "--from", "1", "--to", "8"} + scanArgs, 60000);
    // The expected exit code follows from the row: 0 when modules are expected and 2 when the list
    // is empty.
    QVERIFY2(r.exitCode == (found.isEmpty() ? 2 : 0), qPrintable(why(r)));
    QCOMPARE(scanned(r.out), found);
    // The count in the stderr message must match the list, which is 3 for the first two rows and 0
    // for the last.
    QVERIFY(r.err.contains(QStringLiteral("找到 %1 个模块").arg(found.size())));
    QVERIFY(sim.stop());
}

void SeveralModulesCli::readKeepsStationsApart() {
    SimProcess sim;
    QVERIFY2(sim.start({"--stations", "1,2,5", "--no-pacing"}), qPrintable(sim.output()));
    const Run r = cli({"read", "--port", sim.device(), "--station", "1,2,5", "--format", "json", "--polls", "2",
                       "--interval", "20"});
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    // Two polls of three stations give six JSON lines, one per answer, grouped by poll in station
    // order.
    QCOMPARE(lines.size(), 6);
    const int order[] = {1, 2, 5, 1, 2, 5};
    for (int i = 0; i < 6; ++i) {
        const QJsonObject o = QJsonDocument::fromJson(lines[i].toUtf8()).object();
        QCOMPARE(o.value("station").toInt(), order[i]);
        const QJsonArray registers = o.value("registers").toArray();
        QCOMPARE(registers.size(), 14);
        QCOMPARE(registers[4].toInt(), order[i]);  // its own register 4: the module that answered
        // Register 5 holds the baud, 9600, because the simulator was started without --baud.
        QCOMPARE(registers[5].toInt(), 9600);
    }
    for (int s : {1, 2, 5})
        QVERIFY2(r.err.contains(QStringLiteral("s%1.polls=2 s%1.answered=2 s%1.timeouts=0").arg(s)), qPrintable(r.err));
    QVERIFY(sim.stop());
}

void SeveralModulesCli::readdressMovesOneModule() {
    SimProcess sim;
    QVERIFY2(sim.start({"--stations", "1,2,5", "--no-pacing"}), qPrintable(sim.output()));
    Run r = cli({"readdress", "--port", sim.device(), "--station", "2", "--to-station", "7", "--to-baud", "9600"});
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    QCOMPARE(r.out, QStringLiteral("station=7 baud=9600\n"));
    r = cli({"scan", "--port", sim.device(), "--baud", "9600", "--from", "1", "--to", "8"});
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    // After the move, station 7 appears where 2 was, while 1 and 5 stay at their stations.
    QCOMPARE(scanned(r.out), (QStringList{"1@9600", "5@9600", "7@9600"}));
    QVERIFY(sim.stop());
    // The others kept their registers; the second module holds its new station.
    QCOMPARE(sim.registers(1).value(4), 1);
    QCOMPARE(sim.registers(2).value(4), 7);
    QCOMPARE(sim.registers(3).value(4), 5);
}

// Module 2 to station 5, where another module answers: refused before anything is written.
void SeveralModulesCli::readdressToATakenStationIsRefused() {
    SimProcess sim;
    QVERIFY2(sim.start({"--stations", "1,2,5", "--no-pacing"}), qPrintable(sim.output()));
    const Run r = cli({"readdress", "--port", sim.device(), "--station", "2", "--to-station", "5", "--to-baud", "9600"});
    // The refusal is reported with exit code 6 and a message naming station 5, and nothing is
    // printed to stdout.
    QCOMPARE(r.exitCode, 6);
    QVERIFY2(r.err.contains(QStringLiteral("站号 5 上已有模块应答")), qPrintable(why(r)));
    QVERIFY(r.out.isEmpty());
    QVERIFY(sim.stop());
    // Unchanged register 4 on both the moving module and the module at station 5 shows that no
    // write reached either of them.
    QCOMPARE(sim.registers(2).value(4), 2);
    QCOMPARE(sim.registers(3).value(4), 5);
}

void SeveralModulesCli::stationZeroIsRefusedWithThree() {
    SimProcess sim;
    QVERIFY2(sim.start({"--stations", "1,2,5", "--no-pacing"}), qPrintable(sim.output()));
    // No --station is given here. With three modules on the line, the test expects exit code 3 and
    // a message about several modules.
    const Run r = cli({"readdress", "--port", sim.device(), "--to-station", "7", "--to-baud", "9600"});
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains(QStringLiteral("多个模块")), qPrintable(why(r)));
    QVERIFY(r.out.isEmpty());
    QVERIFY(sim.stop());
    // Nothing was written to any of them.
    QCOMPARE(sim.registers(1).value(4), 1);
    QCOMPARE(sim.registers(2).value(4), 2);
    QCOMPARE(sim.registers(3).value(4), 5);
}

void SeveralModulesCli::silentStationLeavesTheOthers() {
    SimProcess sim;
    // Only stations 1 and 2 are simulated, so station 9 in the read never answers.
    QVERIFY2(sim.start({"--stations", "1,2", "--no-pacing"}), qPrintable(sim.output()));
    const Run r = cli({"read", "--port", sim.device(), "--station", "1,2,9", "--polls", "3", "--interval", "20",
                       "--timeout", "200", "--format", "json"});
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    // Three polls of the two answering stations give six lines, and station 9 adds none.
    QCOMPARE(r.out.split('\n', Qt::SkipEmptyParts).size(), 6);
    QVERIFY(!r.out.contains(QStringLiteral("\"station\":9")));
    // Each of the three polls to station 9 times out after the 200 timeout, which is counted as
    // three timeouts.
    QVERIFY2(r.err.contains(QStringLiteral("s9.polls=3 s9.answered=0 s9.timeouts=3")), qPrintable(r.err));
    for (int s : {1, 2}) QVERIFY2(r.err.contains(QStringLiteral("s%1.answered=3 s%1.timeouts=0").arg(s)), qPrintable(r.err));
    // One poll of several stations counts each of them as well.
    const Run once = cli({"read", "--port", sim.device(), "--station", "1,2,9", "--polls", "1", "--timeout", "200"});
    QVERIFY2(once.exitCode == 0, qPrintable(why(once)));
    // With a single poll, the overall totals add up across stations (3 polls, 2 answered, 1
    // timeout), and station 9 still gets its own line.
    QVERIFY2(once.err.contains(QStringLiteral("polls=3 answered=2 timeouts=1")) &&
                 once.err.contains(QStringLiteral("s9.polls=1 s9.answered=0 s9.timeouts=1")),
             qPrintable(once.err));
    QVERIFY(sim.stop());
}

// QTEST_MAIN provides main() for this test class. The .moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(SeveralModulesCli)
#include "tst_several_modules_e2e.moc"
