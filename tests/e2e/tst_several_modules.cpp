// The window on a real line with three modules (the simulator at stations 1, 2 and 5 behind a
// pseudo-terminal mapped as COM3): the search at station 0 cannot tell them apart and says so,
// the writes the window sends to station 0 change no module, and the bus window finds each one
// and reads it between the main window's own polls, follows the line when it is lost and comes
// back, greys a module that is gone, and lists two modules at one station as such.
#ifdef TARVENO_CLI_BIN
#include "cli_run.h"
#endif
#include "e2e_harness.h"
#include "sim_process.h"
#include "bus/bus_window.h"
#include "common/texts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QSpinBox>
#include <QToolButton>

class SeveralModulesTest : public QObject {
    Q_OBJECT
private slots:
    void searchSaysSeveralModulesAnswered();
    void busWindowReadsEachModule();
    void stationZeroWritesChangeNoModule();
    void busWindowFollowsTheLineBackAndGreysAModuleGone();
    void busWindowListsTwoModulesAtOneStation();
};

void SeveralModulesTest::searchSaysSeveralModulesAnswered() {
    SimProcess sim;
    QVERIFY2(sim.start({"--stations", "1,2,5", "--no-pacing"}), qPrintable(sim.output()));
    SimProcess::mapPorts({{3, sim.device()}});
    LiveTool tool;
    tool.ui().Command6->click();
    const QString notFound = texts::kModuleNotFound;
    QVERIFY2(QTest::qWaitFor([&] { return tool.messages.texts().join('\n').contains(notFound); }, 40000),
             qPrintable(tool.messages.texts().join('\n')));
    QTest::qWait(200);
    const QStringList shown = tool.messages.texts();
    int at = -1;
    for (int i = 0; i < shown.size() && at < 0; ++i)
        if (shown[i].contains(notFound)) at = i;
    QVERIFY(at >= 0);
    // The reason comes after the not-found box (or in it), and no module was taken as found.
    const QString rest = QStringList(shown.mid(at)).join('\n');
    QVERIFY2(rest.contains(texts::severalModulesAnswer()), qPrintable(shown.join('\n')));
    QVERIFY(!shown.contains(QStringLiteral("模块连接成功！")));
    QVERIFY(sim.stop());
    QVERIFY(sim.count("collided") >= 1);
}

void SeveralModulesTest::busWindowReadsEachModule() {
    SimProcess sim;
    QVERIFY2(sim.start({"--stations", "1,2,5"}), qPrintable(sim.output()));
    SimProcess::mapPorts({{3, sim.device()}});
    LiveTool tool;
    auto& ui = tool.ui();
    ui.Command3->click();
    QVERIFY(tool.serial->portOpen());
    ui.Check1->setChecked(true);  // the main window polls station 1 meanwhile
    tool.window->lineViews().strip().findChild<QToolButton*>(QStringLiteral("busButton"))->click();
    BusWindow* bus = tool.window->lineViews().busWindow();
    QVERIFY(bus);
    bus->findChild<QSpinBox*>(QStringLiteral("toStation"))->setValue(8);
    bus->findChild<QPushButton*>(QStringLiteral("scanButton"))->click();
    QVERIFY2(QTest::qWaitFor([&] { return bus->poller().polling(); }, 10000), qPrintable(bus->statusText()));
    std::vector<int> found;
    for (const BusModule& m : bus->model().modules()) found.push_back(m.station);
    QCOMPARE(found, (std::vector<int>{1, 2, 5}));
    QVERIFY(QTest::qWaitFor([&] {
        for (const BusModule& m : bus->model().modules())
            if (m.answered < 3) return false;
        return true;
    }, 10000));
    for (const BusModule& m : bus->model().modules()) {
        QCOMPARE(m.values[4], QString::number(m.station / 10.0, 'f', 1));  // its own station register
        QCOMPARE(m.timeouts, 0);
    }
    const QString before = tool.channel(0)->text();
    // The main window's own polls still come through: its first channel moves with the module's.
    QVERIFY(QTest::qWaitFor([&] { return tool.channel(0)->text() != before; }, 5000));
    bus->choose(2);
    QCOMPARE(ui.Text7->text(), QStringLiteral("5"));
    bus->close();
    ui.Check1->setChecked(false);
    QVERIFY(tool.settle());
    QVERIFY(sim.stop());
    QCOMPARE(sim.count("collided"), 0);
}

// 站号 2 chosen, then the parameter write and a function-6 write: both go to station 0 by design,
// where all three modules answer. Neither is sent; tarveno-cli reads afterwards that every module
// keeps its station and register 0.
void SeveralModulesTest::stationZeroWritesChangeNoModule() {
    SimProcess sim;
    QVERIFY2(sim.start({"--stations", "1,2,5", "--no-pacing"}), qPrintable(sim.output()));
    SimProcess::mapPorts({{3, sim.device()}});
    LiveTool tool;
    auto& ui = tool.ui();
    // Every frame the window hands to the line.
    struct SentFrames : LineObserver {
        QStringList hex;
        void lineEvent(const LineEvent& e) override {
            if (e.kind == LineEvent::Kind::Sent) hex << QString::fromLatin1(e.bytes.toHex(' ').toUpper());
        }
    } sent;
    tool.window->lineEvents().addObserver(&sent);
    ui.Command3->click();
    QVERIFY(tool.serial->portOpen());
    ui.Text7->setText("2");
    ui.Text11->setText("9");
    ui.Command5->click();
    const QString parameters = texts::kSeveralModulesParametersNotWritten;
    QVERIFY2(QTest::qWaitFor([&] { return tool.messages.texts().contains(parameters); }, 15000),
             qPrintable(tool.messages.texts().join('\n')));
    QVERIFY(tool.settle());
    ui.Text9->setText("6");
    ui.Text8->setText("0");
    ui.Text2->setText("0123");
    ui.Command1->click();
    const QString single = texts::kSeveralModulesSingleNotWritten;
    QVERIFY2(QTest::qWaitFor([&] { return tool.messages.texts().contains(single); }, 15000),
             qPrintable(tool.messages.texts().join('\n')));
    QVERIFY(tool.settle());
    for (const QString& frame : sent.hex)  // only the checks at station 0 went out
        QVERIFY2(frame.startsWith("00 03 00 04 00 02"), qPrintable(sent.hex.join('\n')));
    QVERIFY(!sent.hex.isEmpty());
    ui.Command4->click();
    tool.window->lineEvents().removeObserver(&sent);
    tool.window.reset();
#ifndef TARVENO_CLI_BIN
    QSKIP("tarveno-cli is not built here: the modules cannot be read back");
#else
    const Run r = cli({"read", "--port", sim.device(), "--station", "1,2,5", "--format", "json", "--polls", "1"});
    QVERIFY2(r.exitCode == 0, qPrintable(why(r)));
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    const int stations[] = {1, 2, 5};
    for (int i = 0; i < 3; ++i) {
        const QJsonArray registers = QJsonDocument::fromJson(lines[i].toUtf8()).object().value("registers").toArray();
        QCOMPARE(registers[4].toInt(), stations[i]);
    }
    QVERIFY(sim.stop());
#endif
}

namespace {

BusWindow* scanBus(LiveTool& tool, int to) {
    tool.window->lineViews().strip().findChild<QToolButton*>(QStringLiteral("busButton"))->click();
    BusWindow* bus = tool.window->lineViews().busWindow();
    if (!bus) return nullptr;
    bus->findChild<QSpinBox*>(QStringLiteral("toStation"))->setValue(to);
    bus->findChild<QPushButton*>(QStringLiteral("scanButton"))->click();
    return bus;
}

}  // namespace

void SeveralModulesTest::busWindowFollowsTheLineBackAndGreysAModuleGone() {
    // A fixed path for COM3, so that the line can come back with other modules behind it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("com3");
    SimProcess sim;
    QVERIFY2(sim.start({"--stations", "1,2,5", "--no-pacing", "--link", link}), qPrintable(sim.output()));
    SimProcess::mapPorts({{3, link}});
    LiveTool tool;
    tool.ui().Command3->click();
    BusWindow* bus = scanBus(tool, 6);
    QVERIFY(bus);
    QVERIFY2(QTest::qWaitFor([&] { return bus->poller().polling(); }, 10000), qPrintable(bus->statusText()));
    QCOMPARE(bus->model().rowCount(), 3);
    QVERIFY(QTest::qWaitFor([&] { return bus->model().module(1)->answered >= 1; }, 2000));
    const int answeredBefore = bus->model().module(1)->answered;
    QVERIFY(sim.stop());  // the line goes away under the bus window's reads
    QVERIFY2(QTest::qWaitFor([&] { return bus->poller().waitingForLine(); }, 3000), qPrintable(bus->statusText()));
    QCOMPARE(bus->statusText(), bus_texts::kWaitingForLine);
    // Back, with station 2's module gone: the main window reconnects, the reads go on by
    // themselves with the modules found, and the one gone is greyed.
    QVERIFY2(sim.start({"--stations", "1,5", "--no-pacing", "--link", link}), qPrintable(sim.output()));
    QVERIFY(QTest::qWaitFor([&] { return tool.serial->portOpen(); }, 3000));
    QVERIFY2(QTest::qWaitFor([&] { return bus->poller().polling(); }, 2000), qPrintable(bus->statusText()));
    QVERIFY2(QTest::qWaitFor([&] { return bus->model().module(2)->state == BusModule::State::Silent; }, 5000),
             qPrintable(bus->statusText()));
    // The others were read again meanwhile, at their own stations.
    QVERIFY(bus->model().module(1)->answered > answeredBefore);
    QCOMPARE(bus->model().module(1)->state, BusModule::State::Answering);
    QCOMPARE(bus->model().module(5)->state, BusModule::State::Answering);
    QCOMPARE(bus->model().rowCount(), 3);  // not scanned again: the rows stay
    bus->close();
    QVERIFY(tool.settle());
    QVERIFY(sim.stop());
}

void SeveralModulesTest::busWindowListsTwoModulesAtOneStation() {
    SimProcess sim;
    QVERIFY2(sim.start({"--stations", "1,2,2", "--no-pacing"}), qPrintable(sim.output()));
    SimProcess::mapPorts({{3, sim.device()}});
    LiveTool tool;
    tool.ui().Command3->click();
    BusWindow* bus = scanBus(tool, 3);
    QVERIFY(bus);
    QVERIFY2(QTest::qWaitFor([&] { return bus->poller().polling(); }, 10000), qPrintable(bus->statusText()));
    QCOMPARE(bus->model().rowCount(), 2);
    QCOMPARE(bus->model().module(1)->state, BusModule::State::Answering);
    QCOMPARE(bus->model().module(2)->state, BusModule::State::Several);
    bus->close();
    QVERIFY(tool.settle());
    QVERIFY(tool.messages.shown.isEmpty());  // their garbled answers opened no box
    QVERIFY(sim.stop());
    QVERIFY(sim.count("collided") >= BusPoller::kScanAsks);
}

QTEST_MAIN(SeveralModulesTest)
#include "tst_several_modules.moc"
