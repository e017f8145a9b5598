// Read, Write data and the communication-parameter write; the queue, the dispatcher and the
// watchdog.
#include "fake_module.h"
#include "tool_harness.h"
#include "common/colours.h"

#include <QtTest>

namespace {
const QByteArray kReadAnswer = hexBytes("01 03 08 00 FA FF 9C 00 00 27 10 11 F7");
}

class CommandsTest : public QObject {
    Q_OBJECT
private slots:
    void readShowsChannelsAndReturnsToIdle();
    void readOpensClosedPortItself();
    void writeSendsFrames_data();
    void writeSendsFrames();
    void refusedEntriesSendNothing_data();
    void engineRefusalIsSaidAndStopsPolling_data();
    void engineRefusalIsSaidAndStopsPolling();
    void refusedEntriesSendNothing();
    void failedOpenAwaitsNothing();
    void failedOutputAwaitsNothing();
    void readWhilePollAwaitedIsQueued();
    void laterCommandReplacesQueuedOne();
    void readWhileReadInFlightGoesAtOnce();
    void timeoutsCountToMessageOnce();
    void watchdogArmedWithoutTransmissionDone_data();
    void watchdogArmedWithoutTransmissionDone();
    void goodFrameRestartsTimeoutCount();
    void secondRequestRestartsWatchdog();
    void answeredWriteCountsNoTimeout();
    void parameterWriteFollowsModule();
    void parameterWriteRefusesBadModuleEntries_data();
    void parameterWriteRefusesBadModuleEntries();
    void writeRefusedByExceptionIsNotFollowed_data();
    void writeRefusedByExceptionIsNotFollowed();
};

void CommandsTest::readShowsChannelsAndReturnsToIdle() {
    ToolHarness tool;
    tool.serial.responder = [](const FakeSerial::Sent&) { return kReadAnswer; };
    tool.openPort();
    for (int i = 4; i < 14; ++i) tool.channel(i)->setText("keep");
    tool.click(tool.ui().Command2);
    QCOMPARE(tool.serial.sentHex(), QStringList{"01 03 00 00 00 04 44 09"});
    QCOMPARE(tool.ui().Text5->text(), QStringLiteral("01 03 00 00 00 04 44 09 "));
    QCOMPARE(tool.state().PendingReq, Pending::ManualRead);
    tool.advance(30);
    const QStringList expected{"25.0", "-10.0", "0.0", "1000.0"};
    for (int i = 0; i < 4; ++i) QCOMPARE(tool.channel(i)->text(), expected[i]);
    for (int i = 4; i < 14; ++i) QCOMPARE(tool.channel(i)->text(), QStringLiteral("keep"));
    QCOMPARE(tool.ui().Text6->text(), QStringLiteral("01 03 08 00 FA FF 9C 00 00 27 10 11 F7 "));
    QCOMPARE(tool.state().PendingReq, Pending::None);
    QVERIFY(!tool.window->timers().Timer4->isActive());
    tool.advance(3000);
    QCOMPARE(tool.ui().Text10->text(), QStringLiteral("0"));  // the watchdog never counted
    QVERIFY(tool.messages.shown.isEmpty());
}

void CommandsTest::readOpensClosedPortItself() {
    ToolHarness tool;
    tool.openPort();
    tool.click(tool.ui().Command4);
    tool.click(tool.ui().Command2);  // Close leaves Read usable
    QVERIFY(tool.serial.portOpen());
    QCOMPARE(tool.ui().Shape1->fill(), colours::kPortOpenedBySend);
    QCOMPARE(tool.ui().Label8->text(), QStringLiteral("已打开"));
    QCOMPARE(tool.serial.sent.size(), 1);
}

void CommandsTest::writeSendsFrames_data() {
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("awaited");
    QTest::newRow("00 06 00 00 FF FF 89 AB") << "01" << "3" << "00" << "4" << "FFFF\\"
                                             << "00 06 00 00 FF FF 89 AB" << int(Pending::SingleWrite);
    QTest::newRow("01 10 00 0A 00 02 04 00 01 25 80 39 20")
        << "1" << "16" << "10" << "2" << "0001\\2580" << "01 10 00 0A 00 02 04 00 01 25 80 39 20"
        << int(Pending::DataWrite);
}

void CommandsTest::writeSendsFrames() {
    QFETCH(QString, station);
    QFETCH(QString, function);
    QFETCH(QString, address);
    QFETCH(QString, count);
    QFETCH(QString, data);
    QFETCH(QString, frame);
    QFETCH(int, awaited);
    ToolHarness tool;
    tool.openPort();
    auto& ui = tool.ui();
    ui.Text7->setText(station);
    ui.Text9->setText(function);
    ui.Text8->setText(address);
    ui.Text4->setText(count);
    ui.Text2->setText(data);
    tool.click(ui.Command1);
    QStringList sent{frame};
    if (awaited == int(Pending::SingleWrite)) {
        // A write to station 0 reaches every module on the line: station 0 is asked first
        // whether one module alone answers there (here nobody does, so the write goes as ever).
        QCOMPARE(tool.serial.sentHex(), QStringList{"00 03 00 04 00 02 84 1B"});
        tool.advance(ModbusRequest::kDefaultTimeoutMs + ModbusMaster::kQuietTicksForLateAnswer + 10);
        // On a line whose echo is not known yet, a one-register read of the same register
        // goes next: a single write's echo would look like its confirmation.
        QCOMPARE(tool.serial.sentHex(), (QStringList{"00 03 00 04 00 02 84 1B", "00 03 00 00 00 01 85 DB"}));
        tool.advance(ModbusMaster::kEchoProbeTimeoutMs + ModbusMaster::kQuietTicksForLateAnswer + 10);
        sent = QStringList{"00 03 00 04 00 02 84 1B", "00 03 00 00 00 01 85 DB", frame};
    }
    QCOMPARE(tool.serial.sentHex(), sent);
    QCOMPARE(ui.Text5->text(), frame + ' ');
    QCOMPARE(int(tool.state().PendingReq), awaited);
}

void CommandsTest::refusedEntriesSendNothing_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("message");
    QTest::newRow("read station 300") << "Text7" << "300" << false << "站号超出范围，数据未发送！";
    QTest::newRow("read address 70000") << "Text8" << "70000" << false << "读写地址超出范围，数据未发送！";
    QTest::newRow("write count -1") << "Text4" << "-1" << true << "读写个数不能是负数，数据未发送！";
    QTest::newRow("write count 9") << "Text4" << "9" << true
                                   << "读写个数超过8个（最大能写入8个），数据未发送！";
    QTest::newRow("write function 300") << "Text9" << "300" << true << "命令代码超出范围，数据未发送！";
    // A blank data entry would write 0000 to a register nobody chose to clear.
    QTest::newRow("write data blank") << "Text2" << "" << true << "数据为空（格式：0000\\1111\\2222），数据未发送！";
    QTest::newRow("write data spaces") << "Text2" << "    " << true << "数据为空（格式：0000\\1111\\2222），数据未发送！";
}

void CommandsTest::refusedEntriesSendNothing() {
    QFETCH(QString, entry);
    QFETCH(QString, text);
    QFETCH(bool, write);
    QFETCH(QString, message);
    ToolHarness tool;
    tool.openPort();
    tool.window->findChild<QLineEdit*>(entry)->setText(text);
    tool.click(write ? tool.ui().Command1 : tool.ui().Command2);
    QVERIFY(tool.serial.sent.isEmpty());
    QCOMPARE(tool.messages.texts(), QStringList{message});
    QCOMPARE(tool.state().PendingReq, Pending::None);
    QVERIFY(tool.ui().Text5->text().isEmpty());
    tool.advance(1000);  // not retried by the dispatcher
    QCOMPARE(tool.messages.shown.size(), 1);
}

// Entries the form takes but the engine does not serve (stations above 247, function 15): the
// engine's reason is said once, nothing goes out, and automatic reading stops. The port did
// nothing wrong and is not blamed.
void CommandsTest::engineRefusalIsSaidAndStopsPolling_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("message");
    const QString station = QStringLiteral("站号必须是0～247之间的整数，数据未发送！");
    QTest::newRow("read station 248") << "Text7" << "248" << "read" << station;
    QTest::newRow("poll station 255") << "Text7" << "255" << "poll" << station;
    QTest::newRow("write function 15") << "Text9" << "15" << "write"
                                       << QStringLiteral("功能码必须是1、2、3、4、6或16，数据未发送！");
}

void CommandsTest::engineRefusalIsSaidAndStopsPolling() {
    QFETCH(QString, entry);
    QFETCH(QString, text);
    QFETCH(QString, how);
    QFETCH(QString, message);
    ToolHarness tool;
    tool.openPort();
    tool.window->findChild<QLineEdit*>(entry)->setText(text);
    if (how == "poll") tool.ui().Check1->setChecked(true);
    if (how == "read") tool.click(tool.ui().Command2);
    if (how == "write") tool.click(tool.ui().Command1);
    tool.advance(1000);
    QVERIFY(tool.serial.sent.isEmpty());
    QCOMPARE(tool.messages.texts(), QStringList{message});
    QVERIFY(!tool.ui().Check1->isChecked());
    QCOMPARE(tool.state().PendingReq, Pending::None);
}

void CommandsTest::failedOpenAwaitsNothing() {
    ToolHarness tool(std::set<int>{});
    tool.ui().Command2->setEnabled(true);
    tool.click(tool.ui().Command2);
    // The line is on the port the list shows, COM3, which has no device.
    QCOMPARE(tool.messages.texts(), QStringList{"无效的端口号！"});
    QCOMPARE(tool.state().PendingReq, Pending::None);
    QCOMPARE(tool.ui().Shape1->fill(), colours::kPortClosed);
    tool.advance(5000);
    QCOMPARE(tool.messages.shown.size(), 1);
}

void CommandsTest::failedOutputAwaitsNothing() {
    ToolHarness tool;
    tool.openPort();
    tool.serial.failOutput = true;
    tool.click(tool.ui().Command2);
    QCOMPARE(tool.messages.texts(), QStringList{"串口发送失败，数据未发出！"});
    QCOMPARE(tool.state().PendingReq, Pending::None);
}

void CommandsTest::readWhilePollAwaitedIsQueued() {
    ToolHarness tool;
    tool.openPort();
    tool.ui().Check1->setChecked(true);
    tool.advance(200);
    QCOMPARE(tool.serial.sent.size(), 1);  // the poll, unanswered so far
    tool.ui().Text4->setText("2");
    tool.click(tool.ui().Command2);
    QCOMPARE(tool.state().QueuedCmd, Queued::Read);
    QCOMPARE(tool.serial.sent.size(), 1);
    tool.advance(50);
    const qint64 answeredAt = tool.clock.now();
    tool.serial.receive(withCrc(hexBytes("01 03 08 00 01 00 02 00 03 00 04")));
    tool.advance(120);
    QCOMPARE(tool.serial.sent.size(), 2);
    QCOMPARE(tool.serial.sentHex()[1], QStringLiteral("01 03 00 00 00 02 C4 0B"));
    QVERIFY(tool.serial.sent[1].at - answeredAt <= 11 + 100);
    QCOMPARE(tool.state().PendingReq, Pending::ManualRead);
    tool.advance(1500);  // the next poll waits for the read's answer or time-out
    QCOMPARE(tool.serial.sent.size(), 2);
    // After a time-out the poll asks what the read asked, so it waits one more time-out for
    // the read's late answer: taken then, it would show the read's values as the poll's.
    tool.advance(900);
    QCOMPARE(tool.ui().Text10->text(), QStringLiteral("1"));
    QCOMPARE(tool.serial.sent.size(), 2);
    tool.advance(ModbusRequest::kDefaultTimeoutMs);
    QCOMPARE(tool.serial.sent.size(), 3);
    QCOMPARE(tool.serial.sentHex()[2], QStringLiteral("01 03 00 00 00 02 C4 0B"));  // a poll
}

void CommandsTest::laterCommandReplacesQueuedOne() {
    ToolHarness tool;
    FakeModule module;
    tool.openPort();
    tool.ui().Check1->setChecked(true);
    tool.advance(200);
    tool.click(tool.ui().Command1);
    tool.click(tool.ui().Command2);
    module.attach(tool.serial);
    tool.serial.receive(withCrc(hexBytes("01 03 08 00 01 00 02 00 03 00 04")));
    tool.advance(150);
    QCOMPARE(tool.serial.sent.size(), 2);
    QCOMPARE(tool.serial.sentHex()[1], QStringLiteral("01 03 00 00 00 04 44 09"));
    QVERIFY(tool.messages.shown.isEmpty());
}

// A second read while the first is out waits for it: the first's answer, coming at once, is
// the first's and not the second's.
void CommandsTest::readWhileReadInFlightGoesAtOnce() {
    ToolHarness tool;
    tool.openPort();
    tool.click(tool.ui().Command2);
    tool.advance(1500);
    tool.click(tool.ui().Command2);
    QCOMPARE(tool.serial.sent.size(), 1);
    tool.serial.receive(kReadAnswer);
    QCOMPARE(tool.serial.sent.size(), 2);
    QCOMPARE(tool.channel(0)->text(), QStringLiteral("25.0"));
    QCOMPARE(tool.state().PendingReq, Pending::ManualRead);
}

void CommandsTest::timeoutsCountToMessageOnce() {
    ToolHarness tool;
    tool.openPort();
    tool.ui().Check1->setChecked(true);
    QStringList shown;
    // Each poll after a time-out asks what the last one asked: it waits one more time-out for
    // a late answer before it goes.
    QString last = tool.ui().Text10->text();
    for (int ms = 0; ms < 60000 && shown.size() < 6; ms += 50) {
        tool.advance(50);
        if (const QString now = tool.ui().Text10->text(); now != last) shown << (last = now);
    }
    QCOMPARE(shown, (QStringList{"1", "2", "3", "4", "5", "0"}));
    QCOMPARE(tool.messages.texts(), QStringList{"通信超时！"});
    QVERIFY(!tool.ui().Check1->isChecked());
    QCOMPARE(tool.state().PendingReq, Pending::None);
    const int sent = tool.serial.sent.size();
    tool.advance(10000);
    QCOMPARE(tool.serial.sent.size(), sent);
    QCOMPARE(tool.messages.shown.size(), 1);
}

void CommandsTest::watchdogArmedWithoutTransmissionDone_data() {
    QTest::addColumn<QString>("request");
    QTest::newRow("manual read") << "read";
    QTest::newRow("auto-read poll") << "poll";
    QTest::newRow("search probe") << "search";
}

void CommandsTest::watchdogArmedWithoutTransmissionDone() {
    QFETCH(QString, request);
    ToolHarness tool;
    tool.serial.reportsTxDone = false;
    tool.openPort();
    if (request == "read") tool.click(tool.ui().Command2);
    if (request == "poll") tool.ui().Check1->setChecked(true);
    if (request == "search") tool.click(tool.ui().Command6);
    tool.advance(request == "read" ? 0 : 200);
    QCOMPARE(tool.serial.sent.size(), 1);
    const qint64 handedOver = tool.serial.sent[0].at;
    tool.advance(handedOver + 1999 - tool.clock.now());
    QVERIFY(tool.state().PendingReq != Pending::None);
    // Abandoned two seconds after the hand-over, with nothing reported by the adapter.
    tool.advance(1);
    QCOMPARE(tool.state().PendingReq, Pending::None);
    QCOMPARE(tool.ui().Text10->text(), QStringLiteral("1"));
}

void CommandsTest::goodFrameRestartsTimeoutCount() {
    ToolHarness tool;
    tool.openPort();
    tool.click(tool.ui().Command2);
    tool.advance(2100);
    tool.click(tool.ui().Command2);  // held one more time-out for the first's late answer
    tool.advance(2100 + ModbusRequest::kDefaultTimeoutMs);
    QCOMPARE(tool.ui().Text10->text(), QStringLiteral("2"));
    // A frame nobody awaited (a late answer) counts for nothing; an answer does.
    tool.serial.receive(kReadAnswer);
    tool.advance(20);
    QCOMPARE(tool.ui().Text10->text(), QStringLiteral("2"));
    tool.click(tool.ui().Command2);
    tool.advance(200);
    tool.serial.receive(kReadAnswer);
    tool.advance(20);
    QCOMPARE(tool.ui().Text10->text(), QStringLiteral("0"));
    tool.click(tool.ui().Command2);
    tool.advance(2100);
    QCOMPARE(tool.ui().Text10->text(), QStringLiteral("1"));  // counts from the start again
}

// The second request gets its own two seconds, from its own hand-over once the line fell
// quiet behind the first.
void CommandsTest::secondRequestRestartsWatchdog() {
    ToolHarness tool;
    tool.openPort();
    tool.click(tool.ui().Command2);
    tool.advance(1500);
    tool.click(tool.ui().Command2);
    tool.advance(510);  // the first is given up 2 s after its frame left
    QCOMPARE(tool.ui().Text10->text(), QStringLiteral("1"));
    // It asks what the first asked: it waits one more time-out for the first's late answer.
    tool.advance(ModbusRequest::kDefaultTimeoutMs - 20);
    QCOMPARE(tool.serial.sent.size(), 1);
    tool.advance(22);
    QCOMPARE(tool.serial.sent.size(), 2);
    const qint64 second = tool.serial.sent[1].at;
    // Two seconds from the frame having left (the adapter reports it 1 ms after the hand-over).
    tool.advance(second + 2000 - tool.clock.now());
    QCOMPARE(tool.ui().Text10->text(), QStringLiteral("1"));
    tool.advance(1);
    QCOMPARE(tool.ui().Text10->text(), QStringLiteral("2"));
}

void CommandsTest::answeredWriteCountsNoTimeout() {
    ToolHarness tool;
    FakeModule module;
    module.attach(tool.serial);
    tool.openPort();
    tool.ui().Text9->setText("16");
    tool.ui().Text8->setText("20");
    tool.ui().Text4->setText("2");
    tool.ui().Text2->setText("1234\\ABCD");
    tool.click(tool.ui().Command1);
    tool.advance(3000);
    QCOMPARE(module.registers[20], quint16(0x1234));
    QCOMPARE(module.registers[21], quint16(0xABCD));
    QCOMPARE(tool.ui().Text6->text(), QStringLiteral("01 10 00 14 00 02 01 CC "));
    QCOMPARE(tool.ui().Text10->text(), QStringLiteral("0"));
    QCOMPARE(tool.state().PendingReq, Pending::None);
}

void CommandsTest::parameterWriteFollowsModule() {
    ToolHarness tool;
    FakeModule module;
    module.attach(tool.serial);
    tool.openPort();
    auto& ui = tool.ui();
    ui.Text11->setText("7");
    ui.Combo3->setEditText("19200");
    tool.click(ui.Command5);
    QCOMPARE(ui.Text9->text(), QStringLiteral("16"));
    QCOMPARE(ui.Text8->text(), QStringLiteral("4"));
    QCOMPARE(ui.Text4->text(), QStringLiteral("2"));
    QCOMPARE(ui.Text2->text(), QStringLiteral("0007\\4B00"));
    // One module alone answers station 0 first; then the write goes there.
    QCOMPARE(tool.serial.sentHex(), QStringList{"00 03 00 04 00 02 84 1B"});
    tool.advance(30);
    QCOMPARE(tool.serial.sentHex(),
             (QStringList{"00 03 00 04 00 02 84 1B", "00 10 00 04 00 02 04 00 07 4B 00 71 91"}));
    QCOMPARE(tool.messages.texts(), QStringList{"模块参数写入成功！"});
    QCOMPARE(ui.Text7->text(), QStringLiteral("7"));
    QCOMPARE(ui.Text8->text(), QStringLiteral("0"));
    QCOMPARE(ui.Combo2->currentText(), QStringLiteral("19200"));
    QCOMPARE(tool.serial.settings(), QStringLiteral("19200,n,8,1"));
    // The module now answers at station 7 and 19200 only; a read there succeeds.
    module.registers[0] = 123;
    ui.Text4->setText("1");
    tool.click(ui.Command2);
    QCOMPARE(tool.serial.sentHex().last().left(2), QStringLiteral("07"));
    tool.advance(30);
    QCOMPARE(tool.channel(0)->text(), QStringLiteral("12.3"));
}

void CommandsTest::parameterWriteRefusesBadModuleEntries_data() {
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("message");
    const QString station = "模块站号必须是1～247之间的整数，数据未发送！";
    const QString baud = "模块波特率必须是4800、9600、19200、38400或57600，数据未发送！";
    QTest::newRow("station text") << "1x" << "9600" << station;
    QTest::newRow("station 248") << "248" << "9600" << station;
    QTest::newRow("station 300") << "300" << "9600" << station;
    QTest::newRow("station 2.5") << "2.5" << "9600" << station;
    // Not a number at all: a module silently moved to station 1 would clash on a shared bus.
    QTest::newRow("station blank") << "" << "9600" << station;
    QTest::newRow("station spaces") << "   " << "9600" << station;
    QTest::newRow("station 中文") << "中文" << "9600" << station;
    // 0 and negatives too: the module would be re-addressed to station 1 unasked.
    QTest::newRow("station 0") << "0" << "9600" << station;
    QTest::newRow("station -1") << "-1" << "9600" << station;
    QTest::newRow("station 0.4") << "0.4" << "9600" << station;
    QTest::newRow("station &hFFFF") << "&hFFFF" << "9600" << station;
    QTest::newRow("baud text") << "1" << "96OO" << baud;
    QTest::newRow("baud 1234") << "1" << "1234" << baud;
    QTest::newRow("baud 19200.0") << "1" << "19200.0" << baud;
    QTest::newRow("baud +19200") << "1" << "+19200" << baud;
    QTest::newRow("baud &h4B00") << "1" << "&h4B00" << baud;
    QTest::newRow("baud 115200") << "1" << "115200" << baud;
}

void CommandsTest::parameterWriteRefusesBadModuleEntries() {
    QFETCH(QString, station);
    QFETCH(QString, baud);
    QFETCH(QString, message);
    ToolHarness tool;
    tool.openPort();
    tool.ui().Text11->setText(station);
    tool.ui().Combo3->setEditText(baud);
    tool.click(tool.ui().Command5);
    QCOMPARE(tool.messages.texts(), QStringList{message});
    QVERIFY(tool.serial.sent.isEmpty());
    QCOMPARE(tool.ui().Text9->text(), QStringLiteral("16"));
    QCOMPARE(tool.ui().Text8->text(), QStringLiteral("00"));
    QCOMPARE(tool.ui().Text2->text(), QStringLiteral("FFFF\\"));
    QCOMPARE(tool.state().QueuedCmd, Queued::None);
}

void CommandsTest::writeRefusedByExceptionIsNotFollowed_data() {
    QTest::addColumn<QString>("function");  // 命令代码; "parameters" for the parameter write
    QTest::addColumn<QString>("exception");
    QTest::addColumn<QString>("message");
    QTest::newRow("parameter write, 03") << "parameters" << "00 90 03" << "模块返回异常 03（非法数据值），写入未完成！";
    QTest::newRow("parameter write, 02") << "parameters" << "00 90 02" << "模块返回异常 02（非法数据地址），写入未完成！";
    QTest::newRow("function 6, 04") << "6" << "01 86 04" << "模块返回异常 04（从站设备故障），写入未完成！";
    QTest::newRow("function 16, 01") << "16" << "01 90 01" << "模块返回异常 01（非法功能码），写入未完成！";
}

void CommandsTest::writeRefusedByExceptionIsNotFollowed() {
    QFETCH(QString, function);
    QFETCH(QString, exception);
    QFETCH(QString, message);
    ToolHarness tool;
    // One module, which answers the check at station 0 before a write there, and refuses the rest.
    FakeModule module;
    tool.serial.responder = [&](const FakeSerial::Sent& sent) {
        if (sent.frame.startsWith(hexBytes("00 03 00 04 00 02"))) return module.answer(sent);
        return withCrc(hexBytes(exception));
    };
    tool.openPort();
    auto& ui = tool.ui();
    if (function == "parameters") {
        ui.Text11->setText("7");
        ui.Combo3->setEditText("19200");
        tool.click(ui.Command5);
    } else {
        ui.Text9->setText(function);
        ui.Text8->setText("20");
        ui.Text4->setText("1");
        ui.Text2->setText("1234");
        tool.click(ui.Command1);
    }
    const QString stationBefore = ui.Text7->text();
    tool.advance(30);
    // The check at station 0 before the parameter write and function 6 (its answer, with nothing
    // before it, also tells that the line does not echo: no echo probe), then the write.
    QCOMPARE(tool.serial.sent.size(), function == "16" ? 1 : 2);
    QCOMPARE(tool.messages.texts(), QStringList{message});
    // Nothing followed: the line, the station and the module's entries stay as they were.
    QCOMPARE(tool.serial.settings(), QStringLiteral("9600,n,8,1"));
    QCOMPARE(ui.Text7->text(), stationBefore);
    QCOMPARE(ui.Combo2->currentText(), QStringLiteral("9600"));
    if (function == "parameters") {
        QCOMPARE(ui.Text11->text(), QStringLiteral("7"));
        QCOMPARE(ui.Combo3->currentText(), QStringLiteral("19200"));
    }
    QCOMPARE(tool.state().PendingReq, Pending::None);
    tool.advance(3000);
    QCOMPARE(ui.Text10->text(), QStringLiteral("0"));
    QCOMPARE(tool.messages.texts().size(), 1);
}

QTEST_MAIN(CommandsTest)
#include "tst_commands.moc"
