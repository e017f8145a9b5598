// The bus window on three modules behind the fake serial: the scan lists exactly the stations
// that answer, its reads take turns with the main window's own polls in the one queue, and a
// chosen module becomes the main window's station.
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include "bus/bus_window.h"
#include "fake_module.h"
#include "tool_harness.h"

namespace {

// Three modules on one line: each answers its own station (none is asked at station 0 here).
struct ThreeModules {
    std::array<FakeModule, 3> modules;
    explicit ThreeModules(FakeSerial& serial, std::array<int, 3> stations = {1, 2, 5}) {
        for (std::size_t i = 0; i < modules.size(); ++i) {
            modules[i].station = stations[i];
            modules[i].registers[4] = quint16(stations[i]);
            modules[i].registers[0] = quint16(100 * stations[i]);
        }
        serial.responder = [this](const FakeSerial::Sent& sent) {
            for (FakeModule& m : modules)
                if (const QByteArray a = m.answer(sent); !a.isEmpty()) return a;
            return QByteArray();
        };
    }
};

BusWindow* openBus(ToolHarness& tool, int from = 1, int to = 8) {
    auto* button = tool.window->lineViews().strip().findChild<QToolButton*>(QStringLiteral("busButton"));
    if (!button) return nullptr;
    button->click();  // shows the window, which scans 1..247 at once
    BusWindow* bus = tool.window->lineViews().busWindow();
    if (!bus) return nullptr;
    bus->findChild<QSpinBox*>(QStringLiteral("fromStation"))->setValue(from);
    bus->findChild<QSpinBox*>(QStringLiteral("toStation"))->setValue(to);
    bus->findChild<QPushButton*>(QStringLiteral("scanButton"))->click();  // and the range asked
    return bus;
}

std::vector<int> stations(const BusModel& model) {
    std::vector<int> s;
    for (const BusModule& m : model.modules()) s.push_back(m.station);
    return s;
}

// Frames sent that read `count` registers from 0 at `station`.
int readsOf(const ToolHarness& tool, int station, int count, qint64 after = 0) {
    int n = 0;
    for (const auto& s : tool.serial.sent) {
        const QByteArray& f = s.frame;
        if (s.at > after && f.size() == 8 && quint8(f[0]) == station && f[1] == 3 && f[2] == 0 && f[3] == 0 &&
            f[4] == 0 && quint8(f[5]) == count)
            ++n;
    }
    return n;
}

}  // namespace

class BusWindowTest : public QObject {
    Q_OBJECT
private slots:
    void scanListsTheModulesThatAnswer();
    void readsTakeTurnsWithTheMainWindowsPolls();
    void closingStopsTheReads();
    void choosingAModuleSetsTheStationEntry();
    void closedPortSendsNothing();
    void portClosedMidPollStops();
};

void BusWindowTest::scanListsTheModulesThatAnswer() {
    ToolHarness tool;
    ThreeModules line(tool.serial);
    line.modules[2].registers[5] = 19200;  // what it says, whatever the line runs at
    tool.openPort();
    BusWindow* bus = openBus(tool);
    QVERIFY(bus);
    tool.advance(2000);
    QCOMPARE(stations(bus->model()), (std::vector<int>{1, 2, 5}));
    QCOMPARE(bus->model().module(1)->baud, 9600);
    QCOMPARE(bus->model().module(5)->baud, 19200);
    // Each station of the range asked once for its registers 4 and 5, with the short time.
    for (int s = 1; s <= 8; ++s) {
        int probes = 0;
        for (const auto& sent : tool.serial.sent)
            if (quint8(sent.frame[0]) == s && sent.frame.mid(1, 5) == QByteArray::fromHex("0300040002")) ++probes;
        QVERIFY2(probes >= 1, qPrintable(QString::number(s)));
    }
    QVERIFY2(bus->statusText().contains(QStringLiteral("找到 3 个模块")), qPrintable(bus->statusText()));
    QCOMPARE(bus->table()->model()->rowCount(), 3);
    QCOMPARE(bus->table()->model()->index(2, BusModel::Station).data().toInt(), 5);
}

void BusWindowTest::readsTakeTurnsWithTheMainWindowsPolls() {
    ToolHarness tool;
    ThreeModules line(tool.serial);
    tool.openPort();
    tool.ui().Check1->setChecked(true);  // the main window polls station 1, four registers
    const QString station = tool.ui().Text7->text();
    BusWindow* bus = openBus(tool);
    QVERIFY(bus);
    tool.advance(1000);  // the scan
    const qint64 scanned = tool.clock.now();
    tool.advance(5000);
    for (int s : {1, 2, 5}) {
        QVERIFY2(readsOf(tool, s, 14, scanned) >= 5, qPrintable(QString::number(s)));
        const BusModule* m = bus->model().module(s);
        QVERIFY(m->answered >= 5);
        QCOMPARE(m->timeouts, 0);
        QVERIFY(m->roundTripMs >= 0);
        QCOMPARE(m->values[0], QString::number(10 * s) + QStringLiteral(".0"));
        QCOMPARE(m->values[4], QString::number(s / 10.0, 'f', 1));
    }
    // The main window kept its own pace meanwhile and shows its own module.
    QVERIFY(readsOf(tool, 1, 4, scanned) >= 15);
    QCOMPARE(tool.channel(0)->text(), QStringLiteral("10.0"));
    QCOMPARE(tool.ui().Text7->text(), station);  // nothing chosen: the main window's station stays
}

void BusWindowTest::closingStopsTheReads() {
    ToolHarness tool;
    ThreeModules line(tool.serial);
    tool.openPort();
    BusWindow* bus = openBus(tool);
    QVERIFY(bus);
    tool.advance(2000);
    QVERIFY(bus->poller().polling());
    bus->close();
    const qint64 closed = tool.clock.now();
    tool.advance(2000);
    for (int s : {1, 2, 5}) QCOMPARE(readsOf(tool, s, 14, closed), 0);
    QVERIFY(!tool.window->engine().master().busy());
}

void BusWindowTest::choosingAModuleSetsTheStationEntry() {
    ToolHarness tool;
    ThreeModules line(tool.serial);
    tool.openPort();
    BusWindow* bus = openBus(tool);
    QVERIFY(bus);
    tool.advance(1000);
    QCOMPARE(bus->model().rowCount(), 3);
    bus->table()->selectRow(2);
    bus->chooseButton()->click();
    QCOMPARE(tool.ui().Text7->text(), QStringLiteral("5"));
    bus->choose(1);  // as a double-click on the row
    QCOMPARE(tool.ui().Text7->text(), QStringLiteral("2"));
    // The main window's next read goes to the chosen module.
    tool.click(tool.ui().Command2);
    tool.advance(300);
    QCOMPARE(readsOf(tool, 2, 4), 1);
}

void BusWindowTest::closedPortSendsNothing() {
    ToolHarness tool;
    ThreeModules line(tool.serial);
    BusWindow* bus = openBus(tool);
    QVERIFY(bus);
    tool.advance(1000);
    QCOMPARE(bus->statusText(), BusWindow::kOpenPortFirst);
    QVERIFY(tool.serial.sent.isEmpty());
    QCOMPARE(bus->model().rowCount(), 0);
}

void BusWindowTest::portClosedMidPollStops() {
    ToolHarness tool;
    ThreeModules line(tool.serial);
    tool.openPort();
    BusWindow* bus = openBus(tool);
    QVERIFY(bus);
    tool.advance(1000);
    QVERIFY(bus->poller().polling());
    tool.click(tool.ui().Command4);  // the main window closes the port
    tool.advance(1000);
    QVERIFY(!bus->poller().polling());
    QVERIFY2(bus->statusText().contains(QStringLiteral("总线读取已停止")), qPrintable(bus->statusText()));
    QVERIFY(tool.serial.sent.last().at < tool.clock.now() - 900);  // nothing after the close
    QCOMPARE(bus->model().rowCount(), 3);  // what was found stays listed
}

QTEST_MAIN(BusWindowTest)
#include "tst_bus_window.moc"
