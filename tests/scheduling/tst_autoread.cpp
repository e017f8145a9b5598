// Automatic reading: the poll, its pace, and how it stops.
#include "fake_module.h"
#include "tool_harness.h"
#include "common/colours.h"

#include <QtTest>

class AutoReadTest : public QObject {
    Q_OBJECT
private slots:
    void pollsAtIntervalWhileAnswered();
    void slowAnswerDelaysNextPoll();
    void stationZeroPollsStationZero();
    void tickingAbandonsAwaitedAnswer();
    void intervalIsKeptSafe_data();
    void intervalIsKeptSafe();
    void badPollEntriesStopWithOneMessage_data();
    void badPollEntriesStopWithOneMessage();
    void pollOpensClosedPortItself();
    void pollThatCannotOpenStops();
    void untickingStopsPolling();
};

void AutoReadTest::pollsAtIntervalWhileAnswered() {
    ToolHarness tool;
    FakeModule module;
    module.attach(tool.serial);
    tool.openPort();
    tool.ui().Check1->setChecked(true);
    // Starting 100 ms in makes each 200 ms step end halfway between polls, at 300, 500 and so on
    // up to 1100, so the answer to the poll at 200(i+1) is already shown when the step's check
    // runs.
    tool.advance(100);
    for (int step = 0; step < 5; ++step) {
        // The channel shows the register divided by ten with one decimal: for example, step 3
        // writes 103, which shows as "10.3".
        module.registers[0] = quint16(100 + step);
        tool.advance(200);
        QCOMPARE(tool.channel(0)->text(), QString::number(10 + step / 10.0, 'f', 1));
    }
    // Polls left at 200, 400, 600, 800 and 1000; the next one would be due at 1200, after the last
    // step ends at 1100.
    QCOMPARE(tool.serial.sent.size(), 5);
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(tool.serial.sentHex()[i], QStringLiteral("01 03 00 00 00 04 44 09"));
        QCOMPARE(tool.serial.sent[i].at, 200 * (i + 1));
    }
    // Text5 shows the last frame sent in spaced hex, with a trailing space.
    QCOMPARE(tool.ui().Text5->text(), QStringLiteral("01 03 00 00 00 04 44 09 "));
}

void AutoReadTest::slowAnswerDelaysNextPoll() {
    ToolHarness tool;
    FakeModule module;
    module.attach(tool.serial);
    tool.serial.answerDelayMs = 300;
    tool.openPort();
    tool.ui().Check1->setChecked(true);
    tool.advance(1000);
    // Poll at 200, answered whole at 501: the tick at 400 found it awaited, so its interval has
    // passed and the next poll goes with the answer, not a tick later; and so on.
    QCOMPARE(tool.serial.sent.size(), 3);
    // Each answer lands 301 ms after its poll, so the polls are 301 ms apart: 200, 501, 802. The
    // next one, near 1103, falls past the 1000 ms advanced.
    QCOMPARE(tool.serial.sent[1].at, 501);
    QCOMPARE(tool.serial.sent[2].at, 802);
}

void AutoReadTest::stationZeroPollsStationZero() {
    ToolHarness tool;
    tool.openPort();
    tool.ui().Text7->setText("0");
    tool.ui().Check1->setChecked(true);
    // No module is attached, so the poll sent to station 0 at 200 ms stays awaited when ticking
    // stops, and the read has to queue behind it.
    tool.advance(200);
    tool.ui().Check1->setChecked(false);
    tool.click(tool.ui().Command2);  // queued behind the awaited poll
    // Any module answers station 0: the poll's late answer would look like the read's, so the
    // read waits one more time-out for it before it goes.
    tool.advance(2200);
    // At this point only the poll has gone, because the read is still waiting out the extra
    // time-out.
    QCOMPARE(tool.serial.sent.size(), 1);
    tool.advance(ModbusRequest::kDefaultTimeoutMs);
    QCOMPARE(tool.serial.sentHex(),
             (QStringList{"00 03 00 00 00 04 45 D8", "01 03 00 00 00 04 44 09"}));
}

void AutoReadTest::tickingAbandonsAwaitedAnswer() {
    ToolHarness tool;
    tool.openPort();
    tool.click(tool.ui().Command2);
    tool.advance(2100);
    QCOMPARE(tool.ui().Text10->text(), QStringLiteral("1"));
    tool.click(tool.ui().Command2);
    // Only two bytes of an answer arrive, so this frame stays incomplete.
    tool.serial.receive(hexBytes("01 03"));
    // Ticking the box starts automatic reading afresh. The following checks show that it clears
    // the time-out count and the awaited request, and the empty message list at the end shows that
    // the partial bytes were dropped without complaint.
    tool.ui().Check1->setChecked(true);
    QCOMPARE(tool.ui().Text10->text(), QStringLiteral("0"));
    QCOMPARE(tool.state().PendingReq, Pending::None);
    QCOMPARE(tool.state().TimeoutCount, 0);
    tool.advance(200);
    // The second read waited for the first's late answer and was dropped when automatic
    // reading started afresh; the poll asks the same, so it waits one more time-out for it too.
    QCOMPARE(tool.serial.sent.size(), 1);
    tool.advance(ModbusRequest::kDefaultTimeoutMs);
    QCOMPARE(tool.serial.sent.size(), 2);
    QCOMPARE(tool.serial.sentHex().last(), QStringLiteral("01 03 00 00 00 04 44 09"));
    QVERIFY(tool.messages.shown.isEmpty());  // the partial answer was forgotten
}

void AutoReadTest::intervalIsKeptSafe_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("interval");
    QTest::newRow("200") << "200" << 200;
    // The row name says a tie rounds to even; 250.5 must come out as 250.
    QTest::newRow("ties to even") << "250.5" << 250;
    // Zero, negatives and text that is not a number all give 1, the lowest interval the timer is
    // given.
    QTest::newRow("zero") << "0" << 1;
    QTest::newRow("negative") << "-50" << 1;
    QTest::newRow("not a number") << "fast" << 1;
    // Anything above 65535, including 1e300, is clamped to 65535.
    QTest::newRow("above 65535") << "70000" << 65535;
    QTest::newRow("huge") << "1e300" << 65535;
}

void AutoReadTest::intervalIsKeptSafe() {
    QFETCH(QString, entry);
    QFETCH(int, interval);
    ToolHarness tool;
    tool.openPort();
    tool.ui().Text3->setText(entry);
    tool.ui().Check1->setChecked(true);
    QCOMPARE(tool.window->timers().Timer3->interval(), interval);
    tool.ui().Check1->setChecked(false);
    // Search is clicked after ticking stops and must leave Timer3 at the same clamped value, so
    // both paths derive the interval from Text3 in the same way.
    tool.click(tool.ui().Command6);
    QCOMPARE(tool.window->timers().Timer3->interval(), interval);
}

void AutoReadTest::badPollEntriesStopWithOneMessage_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // Each message ends with a clause saying that automatic reading stopped, which the messages
    // for a plain read lack.
    QTest::newRow("station 300") << "Text7" << "300" << "站号超出范围，数据未发送！自动读取已停止。";
    QTest::newRow("address 12abc") << "Text8" << "12abc" << "读写地址不是有效的数字，数据未发送！自动读取已停止。";
    QTest::newRow("address 256") << "Text8" << "256" << "读写地址超出范围，数据未发送！自动读取已停止。";
    QTest::newRow("count -1") << "Text4" << "-1" << "读写个数不能是负数，数据未发送！自动读取已停止。";
}

void AutoReadTest::badPollEntriesStopWithOneMessage() {
    QFETCH(QString, entry);
    QFETCH(QString, text);
    QFETCH(QString, message);
    ToolHarness tool;
    tool.openPort();
    tool.window->findChild<QLineEdit*>(entry)->setText(text);
    tool.ui().Check1->setChecked(true);
    // Five seconds of ticks still give exactly one message, because the first refused poll unticks
    // Check1 and stops Timer3.
    tool.advance(5000);
    QVERIFY(tool.serial.sent.isEmpty());
    QCOMPARE(tool.messages.texts(), QStringList{message});
    QVERIFY(!tool.ui().Check1->isChecked());
    QVERIFY(!tool.window->timers().Timer3->isActive());
}

void AutoReadTest::pollOpensClosedPortItself() {
    ToolHarness tool;
    tool.ui().Check1->setEnabled(true);
    tool.ui().Combo1->setEditText("COM3");
    // Activating the port list takes the edited COM3 as the port that the poll must open itself.
    emit tool.ui().Combo1->activated(0);
    tool.ui().Check1->setChecked(true);
    tool.advance(200);
    QVERIFY(tool.serial.portOpen());
    // The fill colour marks a port that was opened by a send.
    QCOMPARE(tool.ui().Shape1->fill(), colours::kPortOpenedBySend);
    QCOMPARE(tool.ui().Label8->text(), QStringLiteral("已打开"));
    QCOMPARE(tool.serial.sent.size(), 1);
}

void AutoReadTest::pollThatCannotOpenStops() {
    // An empty set of ports lets no port open, so the first poll fails to open and ticking stops
    // after one message.
    ToolHarness tool(std::set<int>{});
    tool.ui().Check1->setEnabled(true);
    tool.ui().Check1->setChecked(true);
    tool.advance(5000);
    QCOMPARE(tool.messages.texts(), QStringList{"串口无法打开，自动读取已停止！"});
    QVERIFY(!tool.ui().Check1->isChecked());
    QCOMPARE(tool.state().PendingReq, Pending::None);
}

void AutoReadTest::untickingStopsPolling() {
    ToolHarness tool;
    FakeModule module;
    module.attach(tool.serial);
    tool.openPort();
    tool.ui().Check1->setChecked(true);
    tool.advance(600);
    tool.ui().Check1->setChecked(false);
    const int sent = tool.serial.sent.size();
    tool.advance(5000);
    QCOMPARE(tool.serial.sent.size(), sent);
}

QTEST_MAIN(AutoReadTest)
#include "tst_autoread.moc"
