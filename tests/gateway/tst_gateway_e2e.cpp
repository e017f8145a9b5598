// Modules behind a MODBUS TCP gateway, end to end on loopback: tarveno-cli and the window against
// the simulated gateway (tarveno-module-sim --mbap), against pymodbus's MODBUS TCP server (a
// gateway nobody here wrote) and against small gateways that misbehave on purpose.
#include "cli_run.h"
#include "message_recorder.h"
#include "script_gateway.h"
#include "serial/network_texts.h"
#include "serial/port_switch.h"
#include "sim_process.h"
#include "window/form.h"
#include "window/main_window.h"

#include <QTcpServer>
#include <QtTest>

namespace {

// The gateway a row names: the simulator with modules at `stations`, or pymodbus (units 1, 2).
struct AnyGateway {
    // Any name but "pymodbus" starts the simulator as a MODBUS TCP gateway (--mbap 0, no pacing)
    // with simArgs appended; simArgs are ignored for pymodbus. On success `name` holds the address
    // that replaces GATEWAY in a row's arguments; on failure it stays empty and output() tells
    // why.
    bool start(const QString& which, const QStringList& simArgs = {}) {
        if (which == QLatin1String("pymodbus")) {
            if (!script.start(QStringLiteral("pymodbus_gateway.py"))) return false;
            name = script.name();
            return true;
        }
        if (!sim.start(QStringList{"--mbap", "0", "--no-pacing"} + simArgs)) return false;
        name = sim.device();
        return true;
    }
    // Only one of the two was started, so joining both outputs shows the one that failed without
    // asking which it was.
    QString output() const { return sim.output() + script.output(); }

    SimProcess sim;
    ScriptGateway script;
    QString name;
};

QStringList withPort(QStringList args, const QString& port) {
    for (QString& a : args) a.replace(QLatin1String("GATEWAY"), port);
    return args;
}

}  // namespace

class GatewayEndToEnd : public QObject {
    Q_OBJECT
private slots:
    // Removes TARVENO_PORTS before every test function, so a value in the environment cannot carry
    // over into the tool runs and windows the test starts.
    void init() { qunsetenv("TARVENO_PORTS"); }
    void simulatorNamesItsGatewayPort();
    void cliThroughGateway_data();
    void cliThroughGateway();
    void misbehavingGateways_data();
    void misbehavingGateways();
    void windowReadsThroughPymodbus();
    void windowKeepsGatewayApartFromTimeouts();
};

// One read through a two-module simulator must cost exactly one TCP connection, one request and
// one answer. The counts are read only after stop().
void GatewayEndToEnd::simulatorNamesItsGatewayPort() {
    SimProcess sim;
    QVERIFY2(sim.start({"--mbap", "0", "--stations", "1,2", "--no-pacing"}), qPrintable(sim.output()));
    QVERIFY(sim.device().startsWith("modbus-tcp://127.0.0.1:"));
    const Run r = cli({"read", "--port", sim.device(), "--station", "2", "--count", "6", "--format", "json"});
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    QVERIFY(sim.stop());
    QCOMPARE(sim.count("requests"), 1);
    QCOMPARE(sim.count("answers"), 1);
    QCOMPARE(sim.count("connections"), 1);
}

// Each row names the gateway, its simulator arguments, the tool's arguments, the exit code and the
// texts expected on each stream. For a unit with no module the simulator answers with exception 0B
// and the tool exits 10, while pymodbus stays silent and the tool times out and exits 2.
void GatewayEndToEnd::cliThroughGateway_data() {
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("args");  // GATEWAY stands for the gateway's port
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("out");   // each found in standard output
    QTest::addColumn<QStringList>("err");   // each found in standard error
    const QStringList twoModules{"--stations", "1,3", "--channels", "250,251"};

    QTest::newRow("sim: read, unit 3")
        << "sim" << twoModules << QStringList{"read", "--port", "GATEWAY", "--station", "3", "--count", "2", "--format", "json"}
        << 0 << QStringList{"\"station\":3", "\"registers\":[251,252]"} << QStringList{};
    QTest::newRow("sim: read, a unit with no module: the gateway's 0B")
        << "sim" << twoModules << QStringList{"read", "--port", "GATEWAY", "--station", "9"} << 10 << QStringList{}
        << QStringList{network_texts::kGatewayNoAnswer + "（站号 9，异常代码 0B）"};
    // Two polls of units 1 and 9 with --strict: each poll's request to unit 9 gets a 0B, hence
    // gateway=2 both in total and for s9, and exit code 10.
    QTest::newRow("sim: polls, one unit silent behind the gateway")
        << "sim" << twoModules
        << QStringList{"read", "--port", "GATEWAY", "--station", "1,9", "--polls", "2", "--interval", "1", "--strict"} << 10
        << QStringList{} << QStringList{"gateway=2", "s9.gateway=2"};
    QTest::newRow("sim: write, then the module's own answer")
        << "sim" << twoModules << QStringList{"write", "--port", "GATEWAY", "--station", "3", "--address", "20", "--values", "77"}
        << 0 << QStringList{} << QStringList{"写入成功：站号 3 地址 20"};
    QTest::newRow("sim: scan finds both, with a gateway's wait")
        << "sim" << twoModules << QStringList{"scan", "--port", "GATEWAY", "--from", "1", "--to", "5"} << 0
        << QStringList{"station=1 ", "station=3 "} << QStringList{"正在经 MODBUS TCP 网关扫描，单元号 1～5", "找到 2 个模块"};
    QTest::newRow("sim: scan --all-bauds looks once")
        << "sim" << twoModules << QStringList{"scan", "--port", "GATEWAY", "--from", "3", "--to", "3", "--all-bauds"} << 0
        << QStringList{"station=3 "} << QStringList{"只扫描一遍", "找到 1 个模块"};
    // --ports maps the name COM7 to the gateway, and search reports both the name and the device
    // it stands for. The expected GATEWAY in standard output is replaced as well.
    QTest::newRow("sim: search asks unit 0, then unit after unit")
        << "sim" << QStringList{"--stations", "5"} << QStringList{"--ports", "COM7=GATEWAY", "search"} << 0
        << QStringList{"port=COM7 device=GATEWAY", "station=5 baud_register=9600"} << QStringList{};
    QTest::newRow("sim: readdress of unit 3, then it answers at 6")
        << "sim" << twoModules
        << QStringList{"readdress", "--port", "GATEWAY", "--station", "3", "--to-station", "6", "--to-baud", "9600"} << 0
        << QStringList{"station=6 baud=9600"} << QStringList{"模块已在站号 6、波特率 9600 应答。"};
    // Without --station the readdress goes to station 0 and nothing answers it, so after the 300
    // ms time-out the tool exits 2 and asks for the current station.
    QTest::newRow("sim: readdress at station 0, a broadcast nobody answers")
        << "sim" << twoModules
        << QStringList{"readdress", "--port", "GATEWAY", "--to-station", "6", "--to-baud", "9600", "--timeout", "300"} << 2
        << QStringList{} << QStringList{"请用 --station 给出模块现在的站号"};

    // The scan row finds only units 1 and 2. Unit 2's first three registers read 200, 201 and 202.
    QTest::newRow("pymodbus: read, unit 2")
        << "pymodbus" << QStringList{} << QStringList{"read", "--port", "GATEWAY", "--station", "2", "--count", "3", "--format", "json"}
        << 0 << QStringList{"\"station\":2", "\"registers\":[200,201,202]"} << QStringList{};
    // pymodbus 3.0 passes over a unit it does not have without a word, as a gateway whose own
    // exceptions are switched off does: a time-out, not a gateway's 0B.
    QTest::newRow("pymodbus: read, unit 9: silence")
        << "pymodbus" << QStringList{} << QStringList{"read", "--port", "GATEWAY", "--station", "9", "--timeout", "300"} << 2
        << QStringList{} << QStringList{"通信超时！站号 9 无应答。"};
    QTest::newRow("pymodbus: write several")
        << "pymodbus" << QStringList{} << QStringList{"write", "--port", "GATEWAY", "--station", "1", "--address", "20", "--values", "7,8"}
        << 0 << QStringList{} << QStringList{"写入成功：站号 1 地址 20，2 个寄存器"};
    QTest::newRow("pymodbus: write one")
        << "pymodbus" << QStringList{} << QStringList{"write", "--port", "GATEWAY", "--station", "2", "--address", "21", "--values", "9"}
        << 0 << QStringList{} << QStringList{"写入成功：站号 2 地址 21，1 个寄存器"};
    QTest::newRow("pymodbus: scan")
        << "pymodbus" << QStringList{} << QStringList{"scan", "--port", "GATEWAY", "--from", "1", "--to", "4"} << 0
        << QStringList{"station=1 baud=9600 station_register=1 baud_register=9600",
                       "station=2 baud=9600 station_register=2 baud_register=9600"}
        << QStringList{"找到 2 个模块"};
    QTest::newRow("pymodbus: search, unit 0 refused with 0B, unit 1 found")
        << "pymodbus" << QStringList{} << QStringList{"--ports", "COM7=GATEWAY", "search"} << 0
        << QStringList{"port=COM7 device=GATEWAY", "station=1 baud_register=9600"} << QStringList{};
    QTest::newRow("pymodbus: readdress unit 2")
        << "pymodbus" << QStringList{}
        << QStringList{"readdress", "--port", "GATEWAY", "--station", "2", "--to-station", "2", "--to-baud", "9600"} << 0
        << QStringList{"station=2 baud=9600"} << QStringList{};
}

// Expected standard-output texts also pass through withPort, because the search rows expect the
// gateway's address there; standard-error texts are compared as written. Only the simulator keeps
// counts, so the CRC check runs for its rows alone and only after stop().
void GatewayEndToEnd::cliThroughGateway() {
    QFETCH(QString, gateway);
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    AnyGateway g;
    QVERIFY2(g.start(gateway, simArgs), qPrintable(g.output()));
    const Run r = cli(withPort(args, g.name));
    QVERIFY2(r.exitCode == exitCode, qPrintable(why(r)));
    for (const QString& text : out) QVERIFY2(r.out.contains(withPort({text}, g.name).front()), qPrintable(why(r)));
    for (const QString& text : err) QVERIFY2(r.err.contains(text), qPrintable(why(r)));
    if (gateway == QLatin1String("sim")) {
        QVERIFY(g.sim.stop());
        QCOMPARE(g.sim.count("ignored-bad-crc"), 0);  // every ADU the tool sent was one
    }
}

// What a script sees when the gateway misbehaves: an exit code it can act on, and why.
void GatewayEndToEnd::misbehavingGateways_data() {
    // Modes other than "refused" and "bad entry" are passed to faulty_gateway.py as its one
    // argument. An empty err checks nothing beyond the test's rule that standard error is never
    // empty, since QString::contains of an empty string is true.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    QTest::newRow("the connection drops under the request") << "drop" << 5 << QString();
    QTest::newRow("garbage instead of MODBUS TCP") << "garbage" << 2 << "通信超时！站号 1 无应答。";
    QTest::newRow("an answer under another transaction id") << "other-tid" << 2 << "通信超时！站号 1 无应答。";
    QTest::newRow("a gateway that never lets the connection stand") << "never-stand" << 5 << QString();
    QTest::newRow("nobody listening") << "refused" << 5 << "连接被拒绝";
    QTest::newRow("a port number no gateway has") << "bad entry" << 5 << "无效的 MODBUS TCP 网关";
}

void GatewayEndToEnd::misbehavingGateways() {
    QFETCH(QString, mode);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    ScriptGateway gateway;
    QString port;
    // The probe only borrows a free loopback port. It is destroyed when this block ends, before
    // the tool runs, so the connection finds nobody listening.
    if (mode == QLatin1String("refused")) {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(probe.serverPort());
    } else if (mode == QLatin1String("bad entry")) {
        // 70000 is above 65535, the largest TCP port number.
        port = QStringLiteral("modbus-tcp://127.0.0.1:70000");
    } else {
        QVERIFY2(gateway.start(QStringLiteral("faulty_gateway.py"), {mode}), qPrintable(gateway.output()));
        port = gateway.name();
    }
    // With no --station given, the time-out texts name station 1. The 400 ms time-out keeps the
    // garbage and other-tid rows short.
    const Run r = cli({"read", "--port", port, "--timeout", "400"});
    QVERIFY2(r.exitCode == exitCode, qPrintable(why(r)));
    QVERIFY2(r.err.contains(err), qPrintable(why(r)));
    QVERIFY2(!r.err.trimmed().isEmpty(), qPrintable(why(r)));  // always said
    QVERIFY2(r.out.isEmpty(), qPrintable(why(r)));  // no reading made of it
}

// The technician's read in the window, through pymodbus, on a port mapped to the gateway.
void GatewayEndToEnd::windowReadsThroughPymodbus() {
    ScriptGateway gateway;
    QVERIFY2(gateway.start(QStringLiteral("pymodbus_gateway.py")), qPrintable(gateway.output()));
    // COM7 is the only mapped port, and it leads to pymodbus's address, so the combo box shows
    // COM7.
    PortMap ports;
    ports.set(7, gateway.name());
    PortSwitch line(ports);
    QtTimerFactory timers;
    MessageRecorder messages;
    MainWindow window(line, timers, messages);
    Ui::MainWindow& ui = window.ui();
    QCOMPARE(ui.Combo1->currentText(), QStringLiteral("COM7"));
    ui.Text7->setText("2");  // the station: unit 2
    ui.Text4->setText("6");
    ui.Command3->click();
    QVERIFY(line.portOpen());
    ui.Command2->click();
    // Waits until the sixth channel box is filled, which happens once the answer is shown.
    QVERIFY(QTest::qWaitFor([&] { return !channelBox(ui, 5)->text().isEmpty(); }, 5000));
    QCOMPARE(channelBox(ui, 0)->text(), QStringLiteral("20.0"));
    QCOMPARE(channelBox(ui, 3)->text(), QStringLiteral("20.3"));
    QCOMPARE(ui.Text11->text(), QStringLiteral("2"));  // register 4: its station
    // The raw answer is unit 02, function 03 and byte count 0C for six registers, then 00 C8: the
    // register value 200, which the first channel shows as 20.0.
    QVERIFY(ui.Text6->text().startsWith("02 03 0C 00 C8 "));
    QVERIFY(messages.shown.isEmpty());
}

// A unit nobody has behind the simulated gateway: its 0B is shown as received, counted apart in
// the status strip, and is neither a time-out nor the module's exception; a write is told at once.
void GatewayEndToEnd::windowKeepsGatewayApartFromTimeouts() {
    // Run with no --stations, the simulator is relied on to have no module at unit 9, so its
    // gateway answers every request to unit 9 with 0B.
    SimProcess sim;
    QVERIFY2(sim.start({"--mbap", "0", "--no-pacing"}), qPrintable(sim.output()));
    PortMap ports;
    ports.set(7, sim.device());
    PortSwitch line(ports);
    QtTimerFactory timers;
    MessageRecorder messages;
    MainWindow window(line, timers, messages);
    Ui::MainWindow& ui = window.ui();
    ui.Text7->setText("9");
    ui.Text4->setText("2");
    ui.Command3->click();
    ui.Command2->click();
    // 09 83 0B is unit 9, function 03 with its exception bit (0x83) and exception code 0B, shown
    // as received. The request must then be settled before the counters are read.
    QVERIFY(QTest::qWaitFor([&] { return ui.Text6->text().startsWith("09 83 0B"); }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return window.state().PendingReq == Pending::None; }, 3000));
    QCOMPARE(ui.Text10->text().toInt(), 0);  // no time-out counted
    QVERIFY(messages.shown.isEmpty());
    LineCounters& counters = window.lineViews().counters();
    QCOMPARE(counters.gatewayFailures(), 1);
    QCOMPARE(counters.exceptions(), 0);
    QCOMPARE(counters.timeouts(), 0);
    // The strip refreshes on a throttle, so refreshNow() makes countersText() current.
    window.lineViews().strip().refreshNow();
    QVERIFY(window.lineViews().strip().countersText().contains(QStringLiteral("网关 1")));
    // A write to it: nothing was written, and the gateway's words say why.
    ui.Text9->setText("6");
    ui.Text8->setText("20");
    ui.Text4->setText("1");
    ui.Text2->setText("0001");
    ui.Command1->click();
    QVERIFY(QTest::qWaitFor([&] { return !messages.shown.isEmpty(); }, 5000));
    QCOMPARE(messages.texts(), QStringList{network_texts::kGatewayNoAnswer + QStringLiteral("，写入未完成！")});
    // Automatic reading of it: counted as the gateway's, not as time-outs, until a few in a row
    // stop it with the gateway's words, once.
    ui.Text9->setText("3");
    ui.Text4->setText("2");
    ui.Check1->setChecked(true);
    QVERIFY(QTest::qWaitFor([&] { return messages.shown.size() == 2; }, 10000));
    QCOMPARE(messages.texts().last(), network_texts::kGatewayNoAnswer);
    QVERIFY(!ui.Check1->isChecked());
    QCOMPARE(counters.timeouts(), 0);
    const qint64 failures = counters.gatewayFailures();
    // More 0B answers than kTimeoutsBeforeMessage pass before the message, and none of them is
    // counted as a time-out.
    QVERIFY(failures > Commands::kTimeoutsBeforeMessage);
    QTest::qWait(500);  // stopped: nothing more is asked, nothing more is said
    QCOMPARE(counters.gatewayFailures(), failures);
    QCOMPARE(messages.shown.size(), 2);
    QVERIFY(sim.stop());
    // The simulator counts every 0B it sent: for the first read, the write and the automatic
    // reads. Equality shows the window counted each one exactly once.
    QCOMPARE(sim.count("gateway"), int(failures));  // each of the gateway's 0B counted once
}

QTEST_MAIN(GatewayEndToEnd)
#include "tst_gateway_e2e.moc"
