// Port names and devices, the start-up probe, the two lists, Open and Close.
#include "scheduling/port_manager.h"
#include "serial/port_map.h"
#include "serial/qt_serial_control.h"
#include "tool_harness.h"
#include "common/colours.h"
#include "common/texts.h"

#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

// Checks port names and numbers, the mapping from numbers to devices, the start-up probe, and the
// Open, Close and list handlers.
class PortsTest : public QObject {
    Q_OBJECT
private slots:
    void portNumberOfText_data();
    void portNumberOfText();
    void explicitMapping_data();
    void explicitMapping();
    void automaticMappingOrder();
    void probeListsPortsThatOpen_data();
    void probeListsPortsThatOpen();
    void probeLeavesEveryPortClosed();
    void startupState();
    void openSucceeds();
    void failedOpenChangesNothing();
    void closeStopsEverything();
    void closeOnClosedPortDoesNothing();
    void portListChoosesPortForOpen();
    void portListRefusedWhileOpen();
    void baudListSetsSettingsAndRefusesBadText();
    void lostLineShowsClosedOnce();
    void realPseudoTerminalOpensAndCloses();
    void automaticMappingKeepsNumbersForNewAdapters();
    void realPortPluggedInLateIsListed();
    void unmappedPortHasNoDeviceName();
    void nodesWithoutUartLeaveRoomForLateAdapter();
    void systemPortNamesKeepTheirNumbers_data();
    void systemPortNamesKeepTheirNumbers();
    void openFailureTextsPerSystem_data();
    void openFailureTextsPerSystem();
    void portShownWithItsDevice_data();
    void portShownWithItsDevice();
};

void PortsTest::portNumberOfText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::newRow("COM3") << "COM3" << 3;
    QTest::newRow("COM12") << "COM12" << 12;
    // Blanks between digits are skipped, so "COM 1 2" gives 12. Reading stops at the first letter
    // after the digits.
    QTest::newRow("blanks skipped") << "COM 1 2" << 12;
    QTest::newRow("stops at a letter") << "COM4x" << 4;
    QTest::newRow("no digits") << "COMx" << 0;
    QTest::newRow("empty") << "" << 0;
    // A number past the supported range yields 0, the same as no digits at all.
    QTest::newRow("huge") << "COM99999" << 0;
}

void PortsTest::portNumberOfText() {
    QFETCH(QString, text);
    QFETCH(int, port);
    QCOMPARE(PortManager::portNumberOf(text), port);
}

void PortsTest::explicitMapping_data() {
    QTest::addColumn<QString>("text");
    // Each row lists the devices expected for COM1 to COM4, with an empty string for an unmapped
    // number.
    QTest::addColumn<QStringList>("devices");  // COM1..COM4
    QTest::addColumn<int>("problems");
    // Entries may come in any order. Each is stored under its own number.
    QTest::newRow("two ports") << "COM3=/dev/pts/7,COM1=/dev/ttyUSB0"
                               << QStringList{"/dev/ttyUSB0", "", "/dev/pts/7", ""} << 0;
    // Names match in any case, and blanks around names and devices are trimmed.
    QTest::newRow("blanks and case") << " com2 = /dev/x "
                                     << QStringList{"", "/dev/x", "", ""} << 0;
    // Seven problems: COM0 and COM17 are out of range, "COM2" has no "=", "=/c" has no name,
    // "COM2=" has no device, "COM4=/e" repeats COM4, and "XYZ" is not an entry. The first COM4
    // entry is kept.
    QTest::newRow("malformed entries skipped")
        << "COM0=/a,COM17=/b,COM2,=/c,COM2=,COM4=/d,COM4=/e,XYZ"
        << QStringList{"", "", "", "/d"} << 7;
}

void PortsTest::explicitMapping() {
    QFETCH(QString, text);
    QFETCH(QStringList, devices);
    QFETCH(int, problems);
    QStringList found;
    const PortMap map = PortMap::parse(text, &found);
    for (int n = 1; n <= 4; ++n) QCOMPARE(map.device(n), devices[n - 1]);
    QCOMPARE(found.size(), problems);
    // Every problem text starts with the variable's name and the word "ignoring".
    for (const QString& p : found) QVERIFY(p.startsWith("TARVENO_PORTS: ignoring"));
}

void PortsTest::automaticMappingOrder() {
    // Expected order: ttyUSB first, then ttyACM, then ttyS, each by number (ttyS2 before ttyS10).
    // tty0, ttyprintk and console get no number.
    const PortMap map = PortMap::automatic(
        {"ttyS10", "ttyS2", "ttyACM0", "ttyUSB1", "ttyUSB0", "tty0", "ttyprintk", "console"});
    const QStringList expected{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyS2",
                               "/dev/ttyS10"};
    for (int n = 1; n <= 5; ++n) QCOMPARE(map.device(n), expected[n - 1]);
    QVERIFY(map.device(6).isEmpty());

    // Only sixteen numbers exist. Of thirty-two ttyS nodes, ttyS15 takes COM16 and the rest go
    // unnumbered.
    QStringList many;
    for (int i = 0; i < 32; ++i) many << QStringLiteral("ttyS%1").arg(i);
    const PortMap full = PortMap::automatic(many);
    QCOMPARE(full.device(16), QStringLiteral("/dev/ttyS15"));
    QVERIFY(full.device(17).isEmpty());
}

void PortsTest::probeListsPortsThatOpen_data() {
    QTest::addColumn<QList<int>>("present");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("text");
    // With no port present, the current text is still COM3.
    QTest::newRow("COM1 and COM3") << QList<int>{1, 3} << QStringList{"COM1", "COM3"} << "COM3";
    QTest::newRow("no port") << QList<int>{} << QStringList{} << "COM3";
    QTest::newRow("COM16 too") << QList<int>{2, 16} << QStringList{"COM2", "COM16"} << "COM16";
}

void PortsTest::probeListsPortsThatOpen() {
    QFETCH(QList<int>, present);
    QFETCH(QStringList, listed);
    QFETCH(QString, text);
    ToolHarness tool(std::set<int>(present.begin(), present.end()));
    QStringList items;
    for (int i = 0; i < tool.ui().Combo1->count(); ++i) items << tool.ui().Combo1->itemText(i);
    QCOMPARE(items, listed);
    QCOMPARE(tool.ui().Combo1->currentText(), text);
    // PortTable holds n for each present port and 0 for every other index from 0 to 17.
    for (int n = 0; n <= 17; ++n)
        QCOMPARE(int(tool.state().PortTable[n]), present.contains(n) ? n : 0);
    // The tooltip names each present port's device.
    for (int p : present) QVERIFY(tool.ui().Combo1->toolTip().contains(tool.serial.deviceName(p)));
}

void PortsTest::probeLeavesEveryPortClosed() {
    // The start-up probe must close every port it tried and send no frame.
    ToolHarness tool({16});
    QVERIFY(!tool.serial.portOpen());
    QVERIFY(tool.serial.sent.isEmpty());
}

void PortsTest::startupState() {
    ToolHarness tool(std::set<int>{});
    auto& ui = tool.ui();
    QVERIFY(ui.Command3->isEnabled());
    QVERIFY(ui.Command6->isEnabled());
    // Every control that needs an open port starts disabled. Only Open and the search button are
    // usable.
    for (QWidget* w : {static_cast<QWidget*>(ui.Command1), static_cast<QWidget*>(ui.Command2),
                       static_cast<QWidget*>(ui.Command4), static_cast<QWidget*>(ui.Command5),
                       static_cast<QWidget*>(ui.Check1)})
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    QCOMPARE(ui.Shape1->fill(), colours::kPortClosed);
    QCOMPARE(ui.Label8->text(), QStringLiteral("关闭"));
    QStringList bauds, moduleBauds;
    for (int i = 0; i < ui.Combo2->count(); ++i) bauds << ui.Combo2->itemText(i);
    for (int i = 0; i < ui.Combo3->count(); ++i) moduleBauds << ui.Combo3->itemText(i);
    QCOMPARE(bauds, (QStringList{"4800", "9600", "19200", "38400", "57600"}));
    QCOMPARE(moduleBauds, (QStringList{"9600", "19200"}));
    QCOMPARE(ui.Combo2->currentText(), QStringLiteral("9600"));
    QCOMPARE(ui.Combo3->currentText(), QStringLiteral("9600"));
    QCOMPARE(tool.state().PendingReq, Pending::None);
    QVERIFY(tool.messages.shown.isEmpty());
    auto& timers = tool.window->timers();
    // The timer intervals are fixed at start-up. Timer1 and Timer2 run from the start, while
    // Timer3 and Timer4 wait.
    QCOMPARE(timers.Timer1->interval(), 1);
    QCOMPARE(timers.Timer2->interval(), 100);
    QCOMPARE(timers.Timer3->interval(), 100);
    QCOMPARE(timers.Timer4->interval(), 2000);
    QVERIFY(timers.Timer1->isActive() && timers.Timer2->isActive());
    QVERIFY(!timers.Timer3->isActive() && !timers.Timer4->isActive());
}

void PortsTest::openSucceeds() {
    ToolHarness tool({3});
    auto& ui = tool.ui();
    // The baud text becomes the settings string "<baud>,n,8,1" on open.
    ui.Combo2->setEditText("19200");
    tool.openPort();
    QVERIFY(tool.serial.portOpen());
    QCOMPARE(tool.serial.commPort(), 3);
    QCOMPARE(tool.serial.settings(), QStringLiteral("19200,n,8,1"));
    QCOMPARE(ui.Shape1->fill(), colours::kPortOpen);
    QCOMPARE(ui.Label8->text(), QStringLiteral("已打开"));
    // Once the port is open, every control that needs it is enabled and Open is disabled.
    for (QWidget* w : {static_cast<QWidget*>(ui.Command1), static_cast<QWidget*>(ui.Command2),
                       static_cast<QWidget*>(ui.Command4), static_cast<QWidget*>(ui.Command5),
                       static_cast<QWidget*>(ui.Check1)})
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(!ui.Command3->isEnabled());
    QVERIFY(tool.messages.shown.isEmpty());
}

void PortsTest::failedOpenChangesNothing() {
    struct Case {
        QString port, baud, message;
    };
    // A pulled adapter says which device is missing; a port with no device, or a text that
    // names no port or baud, gets the plain message.
    for (const Case& c : {Case{"COM4", "9600", "串口不存在：/dev/fake4"}, Case{"COM5", "9600", "串口不存在！"},
                          Case{"COMx", "9600", "串口不存在！"},
                          Case{"COM3", "fast", "串口不存在！"}}) {
        ToolHarness tool({3, 4});
        tool.serial.present.erase(4);
        auto& ui = tool.ui();
        ui.Combo1->setEditText(c.port);
        ui.Combo2->setEditText(c.baud);
        tool.openPort();
        // A failed open leaves the closed look, Open usable and Read disabled.
        QVERIFY(!tool.serial.portOpen());
        QCOMPARE(tool.messages.shown.size(), 1);
        QCOMPARE(tool.messages.shown[0].text, c.message);
        QCOMPARE(tool.messages.shown[0].title, QStringLiteral("提示信息"));
        QCOMPARE(tool.messages.shown[0].icon, Messages::Icon::Information);
        QCOMPARE(ui.Shape1->fill(), colours::kPortClosed);
        QCOMPARE(ui.Label8->text(), QStringLiteral("关闭"));
        QVERIFY(ui.Command3->isEnabled());
        QVERIFY(!ui.Command2->isEnabled());
    }
}

void PortsTest::closeStopsEverything() {
    ToolHarness tool({3});
    auto& ui = tool.ui();
    tool.openPort();
    ui.Check1->setChecked(true);
    tool.advance(200);  // a poll goes out and is awaited
    QCOMPARE(tool.state().PendingReq, Pending::Poll);
    // Close must also clear the pending poll and any queued command.
    tool.click(ui.Command4);
    QVERIFY(!tool.serial.portOpen());
    QVERIFY(!ui.Check1->isChecked());
    QVERIFY(!ui.Check1->isEnabled());
    QVERIFY(ui.Command3->isEnabled());
    QVERIFY(!ui.Command4->isEnabled());
    QVERIFY(ui.Command2->isEnabled());  // a later read opens the port by itself
    QCOMPARE(ui.Shape1->fill(), colours::kPortClosed);
    QCOMPARE(ui.Label8->text(), QStringLiteral("已关闭"));
    QCOMPARE(ui.Text10->text(), QStringLiteral("0"));
    QCOMPARE(tool.state().PendingReq, Pending::None);
    QCOMPARE(tool.state().QueuedCmd, Queued::None);
    // No frame may go out in the five seconds after Close.
    const int sent = tool.serial.sent.size();
    tool.advance(5000);
    QCOMPARE(tool.serial.sent.size(), sent);
    QVERIFY(tool.messages.shown.isEmpty());
}

void PortsTest::closeOnClosedPortDoesNothing() {
    ToolHarness tool({3});
    // The button is disabled on a closed port, so it is enabled by hand to reach the handler.
    tool.ui().Command4->setEnabled(true);  // reachable only through a stale button state
    tool.click(tool.ui().Command4);
    QVERIFY(tool.messages.shown.isEmpty());
    // The label keeps its start-up text, not the text a real close sets (closeStopsEverything
    // expects that other text).
    QCOMPARE(tool.ui().Label8->text(), QStringLiteral("关闭"));
    QCOMPARE(tool.ui().Shape1->fill(), colours::kPortClosed);
}

void PortsTest::portListChoosesPortForOpen() {
    ToolHarness tool({3, 12});
    QCOMPARE(tool.ui().Combo1->itemText(1), QStringLiteral("COM12"));
    tool.ui().Combo1->setCurrentIndex(0);
    // Choosing from the list sets the serial control's port at once while leaving it closed. Open
    // then uses that port.
    emit tool.ui().Combo1->activated(0);
    QCOMPARE(tool.serial.commPort(), 3);
    tool.ui().Combo1->setCurrentIndex(1);
    emit tool.ui().Combo1->activated(1);
    QCOMPARE(tool.serial.commPort(), 12);
    QVERIFY(!tool.serial.portOpen());
    tool.openPort();
    QCOMPARE(tool.serial.commPort(), 12);
    QVERIFY(tool.serial.portOpen());
}

void PortsTest::portListRefusedWhileOpen() {
    ToolHarness tool({3, 12});
    tool.ui().Combo1->setCurrentIndex(0);
    tool.openPort();
    QCOMPARE(tool.serial.commPort(), 3);
    tool.ui().Combo1->setCurrentIndex(1);
    // While the port is open, a different choice is refused: the line stays on COM3 and the list
    // goes back to COM3.
    emit tool.ui().Combo1->activated(1);
    QCOMPARE(tool.serial.commPort(), 3);
    QVERIFY(tool.serial.portOpen());
    QCOMPARE(tool.ui().Combo1->currentText(), QStringLiteral("COM3"));
    QCOMPARE(tool.messages.texts(), QStringList{"串口已打开，请先关闭再选择其他端口！"});
}

void PortsTest::baudListSetsSettingsAndRefusesBadText() {
    ToolHarness tool({3});
    tool.openPort();
    tool.ui().Combo2->setCurrentIndex(2);
    emit tool.ui().Combo2->activated(2);
    QCOMPARE(tool.serial.settings(), QStringLiteral("19200,n,8,1"));  // applies to the open port
    tool.ui().Combo2->setEditText("96OO");
    // The handler reads the edit text, so "96OO", with letters O, is rejected with one message and
    // the running settings stay.
    emit tool.ui().Combo2->activated(2);
    QCOMPARE(tool.serial.settings(), QStringLiteral("19200,n,8,1"));
    QCOMPARE(tool.messages.texts(), QStringList{"无效的波特率，串口设置未改变！"});
}

void PortsTest::lostLineShowsClosedOnce() {
    ToolHarness tool({3});
    auto& ui = tool.ui();
    tool.openPort();
    ui.Check1->setChecked(true);
    // The poll is ticking when the line is unplugged.
    tool.advance(250);
    tool.serial.unplug();
    QCOMPARE(tool.messages.texts(), QStringList{"串口连接已断开，自动读取已停止！"});
    QCOMPARE(ui.Shape1->fill(), colours::kPortClosed);
    QCOMPARE(ui.Label8->text(), QStringLiteral("已关闭"));
    QVERIFY(!ui.Check1->isChecked());
    QVERIFY(ui.Command3->isEnabled());
    // Ten more seconds bring no second box and leave no request pending.
    tool.advance(10000);
    QCOMPARE(tool.messages.shown.size(), 1);
    QCOMPARE(tool.state().PendingReq, Pending::None);

    tool.serial.present.insert(3);  // plugged in again: Open works without a restart
    tool.openPort();
    QVERIFY(tool.serial.portOpen());
    QCOMPARE(ui.Shape1->fill(), colours::kPortOpen);
}

void PortsTest::realPseudoTerminalOpensAndCloses() {
    // A pseudo-terminal pair gives a real device: after grantpt and unlockpt, ptsname names the
    // slave that COM2 maps to.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
    const QString slave = QString::fromLocal8Bit(ptsname(master));
    // The mapping is read from the environment when the control is built. The variable is unset
    // right after, so it does not reach other cases.
    qputenv("TARVENO_PORTS", QStringLiteral("COM2=%1,COM5=/nonexistent/tty").arg(slave).toLocal8Bit());
    QStringList problems;
    QtSerialControl serial(PortMap::fromEnvironment(&problems));
    qunsetenv("TARVENO_PORTS");
    // A device path that does not exist is not a parse problem. It fails only at open time.
    QVERIFY(problems.isEmpty());
    QCOMPARE(serial.deviceName(2), slave);

    // Choosing COM5 succeeds while the port is closed. The open then fails and records NoDevice.
    QVERIFY(serial.setCommPort(5));
    QVERIFY(!serial.setPortOpen(true));
    QCOMPARE(serial.lastOpenFailure(), SerialControl::OpenFailure::NoDevice);
    QVERIFY(serial.setCommPort(2));
    QVERIFY(serial.setSettings("19200,n,8,1"));
    QVERIFY(serial.setPortOpen(true));
    QVERIFY(serial.portOpen());
    QVERIFY(!serial.setCommPort(5));  // the open line is not swapped
    // Malformed settings are refused and the running settings stay.
    QVERIFY(!serial.setSettings("x,n,8,1"));
    QCOMPARE(serial.settings(), QStringLiteral("19200,n,8,1"));
    QVERIFY(serial.setPortOpen(false));
    QVERIFY(!serial.portOpen());
    ::close(master);
}

void PortsTest::automaticMappingKeepsNumbersForNewAdapters() {
    PortMap map = PortMap::automatic({"ttyUSB1", "ttyS0"});
    QCOMPARE(map.device(1), QStringLiteral("/dev/ttyUSB1"));
    QCOMPARE(map.device(2), QStringLiteral("/dev/ttyS0"));
    // ttyUSB0 plugged in, ttyUSB1 pulled: numbers already given stay, the newcomer takes the next.
    map.addNewDevices({"ttyUSB0", "ttyS0"});
    QCOMPARE(map.device(1), QStringLiteral("/dev/ttyUSB1"));
    QCOMPARE(map.device(2), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(map.device(3), QStringLiteral("/dev/ttyUSB0"));
    // A mapping given by hand stays as given.
    PortMap given = PortMap::parse("COM2=/dev/ttyUSB7", nullptr);
    // A parsed mapping ignores new devices, so COM1 stays empty.
    given.addNewDevices({"ttyUSB0"});
    QVERIFY(given.device(1).isEmpty());
}

void PortsTest::realPortPluggedInLateIsListed() {
    // COM5 is a link that does not exist at start-up, as an adapter not yet plugged in.
    QTemporaryDir dir;
    // The link lives in a temporary directory and does not exist when the window is built, so
    // nothing is listed.
    const QString link = dir.filePath("ttyLate");
    qputenv("TARVENO_PORTS", QStringLiteral("COM5=%1").arg(link).toLocal8Bit());
    QStringList problems;
    QtSerialControl serial(PortMap::fromEnvironment(&problems));
    qunsetenv("TARVENO_PORTS");
    QtTimerFactory timers;
    MessageRecorder messages;
    // A real window is built on the real serial control, without the harness.
    MainWindow window(serial, timers, messages);
    auto& list = *window.ui().Combo1;
    QCOMPARE(list.count(), 0);

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
    // Linking the slave to the mapped path acts as plugging the adapter in. Dropping the list down
    // then re-scans and lists COM5 without opening it.
    QVERIFY(QFile::link(QString::fromLocal8Bit(ptsname(master)), link));
    QTest::mouseClick(&list, Qt::LeftButton);
    list.hidePopup();
    QCOMPARE(list.count(), 1);
    QCOMPARE(list.itemText(0), QStringLiteral("COM5"));
    QVERIFY(!serial.portOpen());

    // Pulled again: gone from the list at the next drop-down.
    ::close(master);
    // Closing the master and removing the link acts as pulling the adapter. The next drop-down
    // empties the list.
    QFile::remove(link);
    QTest::mouseClick(&list, Qt::LeftButton);
    list.hidePopup();
    QCOMPARE(list.count(), 0);
}

void PortsTest::unmappedPortHasNoDeviceName() {
    const PortMap map = PortMap::parse("COM2=/dev/null", nullptr);
    const QtSerialControl real(map);
    // Only mapped numbers have a device name.
    QCOMPARE(real.deviceName(2), QStringLiteral("/dev/null"));
    QVERIFY(real.deviceName(5).isEmpty());
    // The fake alike; a pulled adapter keeps its name, as the map keeps its number.
    ToolHarness tool({2});
    QCOMPARE(tool.serial.deviceName(2), QStringLiteral("/dev/fake2"));
    QVERIFY(tool.serial.deviceName(5).isEmpty());
    tool.openPort();
    tool.serial.unplug();
    QCOMPARE(tool.serial.deviceName(2), QStringLiteral("/dev/fake2"));
    // The fake names a newly present port only after rescanPorts.
    tool.serial.present.insert(7);  // plugged in: named from the next re-scan
    QVERIFY(tool.serial.deviceName(7).isEmpty());
    tool.serial.rescanPorts();
    QCOMPARE(tool.serial.deviceName(7), QStringLiteral("/dev/fake7"));
}

void PortsTest::nodesWithoutUartLeaveRoomForLateAdapter() {
    // A PC's /dev: the kernel made ttyS0..ttyS31, and a UART sits behind ttyS0 only.
    QStringList nodes;
    for (int i = 0; i < 32; ++i) nodes << QStringLiteral("ttyS%1").arg(i);
    // The listing as QSerialPortInfo reports it: a ttyS node only with a UART behind it.
    const auto asQtLists = [&nodes] {
        QStringList ports;
        for (const QString& node : nodes)
            if (!node.startsWith("ttyS") || node == "ttyS0") ports << node;
        return ports;
    };
    QtSerialControl serial(PortMap::scanDevices(asQtLists));
    QCOMPARE(serial.deviceName(1), QStringLiteral("/dev/ttyS0"));
    // ttyS1 to ttyS31 are not in the listing, so they take no numbers. COM2 to COM16 stay free.
    for (int n = 2; n <= 16; ++n) QVERIFY2(serial.deviceName(n).isEmpty(), qPrintable(QString::number(n)));

    nodes << "ttyUSB0";  // the adapter plugged in after start-up
    serial.rescanPorts();
    QCOMPARE(serial.deviceName(1), QStringLiteral("/dev/ttyS0"));
    // The late adapter takes COM2, the first free number, and COM1 keeps ttyS0.
    QCOMPARE(serial.deviceName(2), QStringLiteral("/dev/ttyUSB0"));
}

void PortsTest::systemPortNamesKeepTheirNumbers_data() {
    QTest::addColumn<QStringList>("atStart");
    QTest::addColumn<QStringList>("later");
    QTest::addColumn<QStringList>("expected");  // COM1..COM16's devices, "" for none
    // The helper builds the sixteen expected entries, putting each given device at index n - 1 and
    // leaving the rest empty.
    auto ports = [](std::initializer_list<std::pair<int, const char*>> given) {
        QStringList all(16);
        for (const auto& [n, device] : given) all[n - 1] = QString::fromLatin1(device);
        return all;
    };
    QTest::newRow("own numbers, not the next free ones")
        << QStringList{"COM12", "COM3"} << QStringList{} << ports({{3, "COM3"}, {12, "COM12"}});
    // Only COM1 to COM16 are kept: COM17, COM100 and COM0 get no number.
    QTest::newRow("COM17 and up and COM0 have no number here")
        << QStringList{"COM17", "COM100", "COM0", "COM16"} << QStringList{} << ports({{16, "COM16"}});
    QTest::newRow("an adapter plugged in later takes its own number")
        << QStringList{"COM1"} << QStringList{"COM1", "COM7"} << ports({{1, "COM1"}, {7, "COM7"}});
    QTest::newRow("a pulled adapter keeps its number")
        << QStringList{"COM4", "COM5"} << QStringList{"COM5"} << ports({{4, "COM4"}, {5, "COM5"}});
}

// Windows lists its ports by their own names (QSerialPortInfo gives "COM3"): they are not
// renumbered as Linux devices are.
void PortsTest::systemPortNamesKeepTheirNumbers() {
    QFETCH(QStringList, atStart);
    QFETCH(QStringList, later);
    QFETCH(QStringList, expected);
    QStringList listing = atStart;
    // The listing is captured by reference, so assigning later changes what rescan reads. Rows
    // with no later listing skip the rescan.
    PortMap map = PortMap::scanDevices([&listing] { return listing; });
    listing = later;
    if (!later.isEmpty()) map.rescan();
    for (int n = 1; n <= 16; ++n) QCOMPARE(map.device(n), expected[n - 1]);
}

void PortsTest::openFailureTextsPerSystem_data() {
    using platform::System;
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString dialout = "请把当前用户加入 dialout 组（sudo usermod -aG dialout $USER），然后重新登录";
    const QString closeOther = "请关闭占用该串口的其他程序（如其他串口调试软件），然后重新打开";
    const QString driver =
        "请检查USB转串口适配器是否已插好、驱动程序是否已安装（设备管理器的“端口 (COM 和 LPT)”中可看到它的COM号）";
    // Linux texts name the /dev device, add the dialout remedy for permission and say nothing more
    // for a missing or busy device.
    QTest::newRow("linux: no device") << texts::noSuchDevice("/dev/ttyUSB0", System::Linux)
                                      << "串口不存在：/dev/ttyUSB0";
    QTest::newRow("linux: busy") << texts::deviceBusy("/dev/ttyUSB0", System::Linux)
                                 << "串口 /dev/ttyUSB0 正被其他程序占用";
    QTest::newRow("linux: no permission") << texts::noPermission("/dev/ttyUSB0", System::Linux)
                                          << "没有权限打开 /dev/ttyUSB0：" + dialout;
    QTest::newRow("linux: no port") << texts::noPortFound(System::Linux) << "未找到串口";
    QTest::newRow("linux: ports refused") << texts::portsNotPermitted("COM1 = /dev/ttyS0", System::Linux)
                                          << "没有权限打开以下串口：\nCOM1 = /dev/ttyS0\n" + dialout;
    // Windows texts name the COM port and add driver advice when a device or port is missing. They
    // advise closing other programs when the port is busy or refused.
    QTest::newRow("windows: no device") << texts::noSuchDevice("COM5", System::Windows)
                                        << "串口不存在：COM5。" + driver;
    QTest::newRow("windows: busy") << texts::deviceBusy("COM3", System::Windows)
                                   << "串口 COM3 正被其他程序占用，" + closeOther;
    QTest::newRow("windows: refused") << texts::noPermission("COM3", System::Windows)
                                      << "没有权限打开 COM3：" + closeOther;
    QTest::newRow("windows: no port") << texts::noPortFound(System::Windows) << "未找到串口。" + driver;
    QTest::newRow("windows: ports refused") << texts::portsNotPermitted("COM3", System::Windows)
                                            << "没有权限打开以下串口：\nCOM3\n" + closeOther;
}

// Each system's texts name a remedy that exists there; Windows' never point at Linux's.
void PortsTest::openFailureTextsPerSystem() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
    // Only the rows tagged "windows" are also checked for Linux-only words.
    if (QString(QTest::currentDataTag()).startsWith("windows")) {
        for (const char* linuxOnly : {"dialout", "sudo", "/dev/"}) QVERIFY(!text.contains(linuxOnly));
    }
}

void PortsTest::portShownWithItsDevice_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("expected");
    QTest::newRow("linux device") << 3 << "/dev/ttyUSB0" << "COM3 = /dev/ttyUSB0";
    // A device equal to the port's own name, in any case, is shown as the name alone. Otherwise
    // the form is "COMn = device".
    QTest::newRow("windows' own COM3") << 3 << "COM3" << "COM3";
    QTest::newRow("windows' own, other case") << 3 << "com3" << "COM3";
    QTest::newRow("windows COM21 given COM3") << 3 << "COM21" << "COM3 = COM21";
    // Matching is on the whole name, so COM12 is not taken for COM1's own name.
    QTest::newRow("COM1 is not COM12") << 1 << "COM12" << "COM1 = COM12";
}

void PortsTest::portShownWithItsDevice() {
    QFETCH(int, port);
    QFETCH(QString, device);
    QFETCH(QString, expected);
    QCOMPARE(texts::portAndDevice(port, device), expected);
}

QTEST_MAIN(PortsTest)
#include "tst_ports.moc"
