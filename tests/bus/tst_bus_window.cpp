// The bus window on three modules behind the fake serial: the scan lists exactly the stations
// that answer (and a station where two modules answer as such), its reads take turns with the
// main window's own polls in the one queue, a module that goes silent is greyed and asked less
// often, a lost line pauses the reads until the main window has it back, and a chosen module
// becomes the main window's station.
#include <QBrush>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QToolButton>
#include <QtTest>
#include <set>

#include "bus/bus_window.h"
#include "common/texts.h"
#include "fake_module.h"
#include "tool_harness.h"

namespace {

// Three modules on one line: each answers its own station (none is asked at station 0 here).
// Two at one station answer at once: on the line their answers lie over each other, and the
// check code fails. A silent module hears and says nothing; the answer to the next request that
// starts with `spoilOnce` (station, function, address, count) comes damaged.
struct ThreeModules {
    std::array<FakeModule, 3> modules;
    std::set<int> silent;
    QByteArray spoilOnce;
    explicit ThreeModules(FakeSerial& serial, std::array<int, 3> stations = {1, 2, 5}) {
        for (std::size_t i = 0; i < modules.size(); ++i) {
            modules[i].station = stations[i];
            modules[i].registers[4] = quint16(stations[i]);
            modules[i].registers[0] = quint16(100 * stations[i]);
        }
        serial.responder = [this](const FakeSerial::Sent& sent) {
            QByteArray line;
            int answering = 0;
            for (FakeModule& m : modules) {
                if (silent.contains(m.station)) continue;
                const QByteArray a = m.answer(sent);
                if (a.isEmpty()) continue;
                ++answering;
                if (line.size() < a.size()) line.resize(a.size(), '\0');
                for (int i = 0; i < a.size(); ++i) line[i] = char(quint8(line[i]) | quint8(a[i]));
            }
            const bool spoilt = !spoilOnce.isEmpty() && sent.frame.startsWith(spoilOnce);
            if (spoilt) spoilOnce.clear();
            if (!line.isEmpty() && (answering > 1 || spoilt)) line[line.size() - 1] = char(line.back() ^ 0x5A);
            return line;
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

// A station's row as the table shows it.
QVariant cell(const BusWindow& bus, int station, int column, int role = Qt::DisplayRole) {
    const BusModel& model = const_cast<BusWindow&>(bus).model();
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.stationAt(row) == station) return model.index(row, column).data(role);
    return {};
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
    void askingPaceBacksOffAndComesBack_data();
    void askingPaceBacksOffAndComesBack();
    void silentModuleIsGreyedAndAskedLessOften();
    void readsFollowTheMainWindowBackOntoTheLine_data();
    void readsFollowTheMainWindowBackOntoTheLine();
    void severalModulesAtOneStationAreListedAsSuch();
    void damagedAnswersToItsReadsAreCountedNotBoxed();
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
    // Paused until the main window has the line again (see below), said as such.
    QCOMPARE(bus->statusText(), bus_texts::kWaitingForLine);
    QVERIFY(tool.serial.sent.last().at < tool.clock.now() - 900);  // nothing after the close
    QCOMPARE(bus->model().rowCount(), 3);  // what was found stays listed
}

void BusWindowTest::askingPaceBacksOffAndComesBack_data() {
    // Each step: 's' a round in which it is asked goes unanswered, 'a' one is answered. The rounds
    // it is asked in, counted from 1, over the given number of rounds.
    QTest::addColumn<QString>("replies");
    QTest::addColumn<int>("rounds");
    QTest::addColumn<QList<int>>("asked");
    QTest::addColumn<int>("every");
    QTest::newRow("answering: every round") << "aaaa" << 4 << QList<int>{1, 2, 3, 4} << 1;
    QTest::newRow("silent: after 1, 2, 4, 8 rounds")
        << "sssss" << 32 << QList<int>{1, 3, 7, 15, 31} << 16;
    QTest::newRow("silent to the cap: every 16th round")
        << "sssssss" << 80 << QList<int>{1, 3, 7, 15, 31, 47, 63, 79} << 16;
    QTest::newRow("its first answer: every round again") << "ssaaa" << 7 << QList<int>{1, 3, 7} << 1;
    QTest::newRow("answered after two: again at once") << "ssass" << 12 << QList<int>{1, 3, 7, 8, 10} << 4;
}

void BusWindowTest::askingPaceBacksOffAndComesBack() {
    QFETCH(QString, replies);
    QFETCH(int, rounds);
    QFETCH(QList<int>, asked);
    QFETCH(int, every);
    AskingPace pace;
    QList<int> askedIn;
    int reply = 0;
    for (int round = 1; round <= rounds; ++round) {
        if (!pace.roundBegins()) continue;
        askedIn << round;
        // After the replies run out it keeps answering as its last reply did.
        const QChar r = replies.at(std::min<int>(reply++, replies.size() - 1));
        if (r == QLatin1Char('s')) pace.silent();
        else pace.answered();
    }
    QCOMPARE(askedIn.mid(0, asked.size()), asked);
    QCOMPARE(pace.every(), every);
}

void BusWindowTest::silentModuleIsGreyedAndAskedLessOften() {
    ToolHarness tool;
    ThreeModules line(tool.serial);
    tool.openPort();
    BusWindow* bus = openBus(tool);
    QVERIFY(bus);
    tool.advance(2000);
    QVERIFY(bus->poller().polling());
    QCOMPARE(cell(*bus, 2, BusModel::State).toString(), bus_texts::kAnswering);
    QVERIFY(!cell(*bus, 2, BusModel::Station, Qt::ForegroundRole).isValid());
    const QString lastValue = bus->model().module(2)->values[0];
    line.silent.insert(2);
    const qint64 silenced = tool.clock.now();
    tool.advance(40'000);
    // Greyed with its last values, its row saying why.
    QCOMPARE(bus->model().module(2)->state, BusModule::State::Silent);
    QCOMPARE(cell(*bus, 2, BusModel::State).toString(), bus_texts::kSilent);
    QCOMPARE(cell(*bus, 2, BusModel::FirstChannel).toString(), lastValue);
    for (int column : {int(BusModel::Station), int(BusModel::FirstChannel)})
        QCOMPARE(cell(*bus, 2, column, Qt::ForegroundRole).value<QBrush>().color(), QColor(128, 128, 128));
    QVERIFY(cell(*bus, 2, BusModel::State, Qt::ToolTipRole).toString().contains(QStringLiteral("每 16 轮")));
    QCOMPARE(bus->poller().askedEvery(2), AskingPace::kSlowestEvery);
    // The others are read on: in 40 s at 2 s a time-out, station 2 asked every round would
    // have let them be read 20 times at most.
    const int ones = readsOf(tool, 1, 14, silenced);
    const int twos = readsOf(tool, 2, 14, silenced);
    QVERIFY2(ones >= 60, qPrintable(QString::number(ones)));
    QVERIFY2(twos <= 10 && twos >= 4, qPrintable(QString::number(twos)));
    QVERIFY(std::abs(readsOf(tool, 5, 14, silenced) - ones) <= 1);
    QVERIFY(cell(*bus, 1, BusModel::State).toString() == bus_texts::kAnswering);
    QVERIFY(!cell(*bus, 1, BusModel::Station, Qt::ForegroundRole).isValid());
    // Back: at its next ask (within 16 rounds) it answers, and is read every round again.
    line.silent.clear();
    tool.advance(8000);
    QCOMPARE(bus->model().module(2)->state, BusModule::State::Answering);
    QVERIFY(!cell(*bus, 2, BusModel::Station, Qt::ForegroundRole).isValid());
    QCOMPARE(bus->poller().askedEvery(2), 1);
    const qint64 back = tool.clock.now();
    tool.advance(3000);
    QVERIFY(std::abs(readsOf(tool, 2, 14, back) - readsOf(tool, 1, 14, back)) <= 1);
    QVERIFY(tool.messages.shown.isEmpty());
}

void BusWindowTest::readsFollowTheMainWindowBackOntoTheLine_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("scannedAgain");
    QTest::newRow("adapter pulled and put back: reconnected by the main window") << "unplug" << false;
    QTest::newRow("closed and opened again by the technician") << "close" << false;
    QTest::newRow("opened again at another baud: looked at anew") << "baud" << true;
}

void BusWindowTest::readsFollowTheMainWindowBackOntoTheLine() {
    QFETCH(QString, how);
    QFETCH(bool, scannedAgain);
    ToolHarness tool;
    ThreeModules line(tool.serial);
    for (FakeModule& m : line.modules) m.baud = QStringLiteral("19200");  // answers at 19200 only
    tool.ui().Combo2->setEditText(QStringLiteral("19200"));
    tool.openPort();
    BusWindow* bus = openBus(tool);
    QVERIFY(bus);
    tool.advance(2000);
    QVERIFY(bus->poller().polling());
    QCOMPARE(bus->model().rowCount(), 3);
    if (how == QLatin1String("unplug")) tool.serial.unplug();
    else tool.click(tool.ui().Command4);
    tool.advance(1000);
    QVERIFY(bus->poller().waitingForLine());
    QCOMPARE(bus->statusText(), bus_texts::kWaitingForLine);
    const qint64 lost = tool.clock.now();
    tool.advance(3000);
    QCOMPARE(tool.serial.sent.last().at < lost, true);  // nothing while the line is gone
    if (how == QLatin1String("unplug")) {
        tool.serial.present.insert(3);  // put back: the main window reopens it by itself
        tool.advance(600);
        QCOMPARE(tool.ui().Label8->text(), QStringLiteral("已重新连接"));
    } else {
        if (how == QLatin1String("baud")) tool.ui().Combo2->setEditText(QStringLiteral("9600"));
        tool.openPort();
    }
    const qint64 back = tool.clock.now();
    tool.advance(3000);
    int probes = 0;
    for (const auto& sent : tool.serial.sent)
        if (sent.at >= back && sent.frame.mid(1, 5) == QByteArray::fromHex("0300040002")) ++probes;
    if (scannedAgain) {
        // At 9600 nobody answers: the scan looked, and found no module there.
        QVERIFY2(probes >= 8, qPrintable(QString::number(probes)));
        QVERIFY2(bus->statusText().contains(QStringLiteral("未找到模块")), qPrintable(bus->statusText()));
        return;
    }
    QCOMPARE(probes, 0);  // the modules found are read again, not looked for again
    QVERIFY(bus->poller().polling());
    QVERIFY2(bus->statusText().startsWith(QStringLiteral("串口已重新打开")), qPrintable(bus->statusText()));
    for (int s : {1, 2, 5}) {
        QVERIFY2(readsOf(tool, s, 14, back) >= 5, qPrintable(QString::number(s)));
        QCOMPARE(bus->model().module(s)->state, BusModule::State::Answering);
    }
}

void BusWindowTest::severalModulesAtOneStationAreListedAsSuch() {
    ToolHarness tool;
    ThreeModules line(tool.serial, {1, 2, 2});
    tool.openPort();
    BusWindow* bus = openBus(tool);
    QVERIFY(bus);
    tool.advance(2000);
    QCOMPARE(stations(bus->model()), (std::vector<int>{1, 2}));
    QCOMPARE(bus->model().module(1)->state, BusModule::State::Answering);
    QCOMPARE(bus->model().module(2)->state, BusModule::State::Several);
    QCOMPARE(cell(*bus, 2, BusModel::State).toString(), bus_texts::kSeveral);
    QVERIFY(cell(*bus, 2, BusModel::State, Qt::ToolTipRole).toString().startsWith(QStringLiteral("站号2：多个模块同时应答")));
    QVERIFY2(bus->statusText().contains(QStringLiteral("其中 1 个站号上有多个模块同时应答")), qPrintable(bus->statusText()));
    // Asked again before that was said: one garbled answer is noise, not two modules.
    int probesOf2 = 0;
    for (const auto& sent : tool.serial.sent)
        if (quint8(sent.frame[0]) == 2 && sent.frame.mid(1, 5) == QByteArray::fromHex("0300040002")) ++probesOf2;
    QCOMPARE(probesOf2, BusPoller::kScanAsks);
    // Their garbled answers are the bus window's to count: no box over the main window.
    QVERIFY(bus->poller().damagedFrames() >= BusPoller::kScanAsks);
    QVERIFY(tool.messages.shown.isEmpty());
}

void BusWindowTest::damagedAnswersToItsReadsAreCountedNotBoxed() {
    ToolHarness tool;
    ThreeModules line(tool.serial);
    tool.openPort();
    BusWindow* bus = openBus(tool);
    QVERIFY(bus);
    tool.advance(2000);
    QVERIFY(bus->poller().polling());
    QCOMPARE(bus->damageText(), QString());
    line.spoilOnce = QByteArray::fromHex("05030000000E");  // its next read of the channels
    for (int ms = 0; ms < 1000 && bus->poller().damagedFrames() == 0; ++ms) tool.advance(1);
    QCOMPARE(bus->poller().damagedFrames(), 1);
    QCOMPARE(bus->damageText(), bus_texts::damaged(1));
    QCOMPARE(bus->model().module(5)->state, BusModule::State::Damaged);
    QCOMPARE(bus->model().module(5)->timeouts, 1);
    QCOMPARE(cell(*bus, 5, BusModel::State).toString(), bus_texts::kDamaged);
    QVERIFY(tool.messages.shown.isEmpty());
    tool.advance(1000);  // its next answer is whole again
    QCOMPARE(bus->model().module(5)->state, BusModule::State::Answering);
    // The main window's own read answered damaged still says so, once, and the bus window
    // does not count it.
    tool.type(tool.ui().Text7, QStringLiteral("5"));
    line.spoilOnce = QByteArray::fromHex("050300000004");  // the main window reads four
    tool.click(tool.ui().Command2);
    tool.advance(300);
    QCOMPARE(tool.messages.texts(), QStringList{texts::kCrcError});
    QCOMPARE(bus->poller().damagedFrames(), 1);
}

QTEST_MAIN(BusWindowTest)
#include "tst_bus_window.moc"
