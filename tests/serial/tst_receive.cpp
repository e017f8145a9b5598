// Frame end by silence, the check code, and what a frame leaves behind.
#include "tool_harness.h"
#include "window/colours.h"

#include <QtTest>

namespace {
const QByteArray kReadAnswer = hexBytes("01 03 08 00 FA FF 9C 00 00 27 10 11 F7");
}

class ReceiveTest : public QObject {
    Q_OBJECT
private slots:
    void frameCompletesOnEleventhQuietTick();
    void answerInPiecesIsOneFrame();
    void twoAnswersCloserThanElevenTicksAreOneFrame();
    void badFramesReportedOnceAndDropped_data();
    void badFramesReportedOnceAndDropped();
    void badFrameReportedOnceWhileBoxIsOpen();
    void goodFramesToggleActivityLamp();
    void unexpectedFrameStillShown();
    void emptyReceiveEventAddsNothing();
    void idleLineStopsFrameTimer();
};

void ReceiveTest::frameCompletesOnEleventhQuietTick() {
    ToolHarness tool;
    tool.openPort();
    tool.serial.receive(kReadAnswer);
    tool.advance(10);
    QVERIFY(tool.ui().Text6->text().isEmpty());
    tool.advance(1);
    QCOMPARE(tool.ui().Text6->text(), QStringLiteral("01 03 08 00 FA FF 9C 00 00 27 10 11 F7 "));
    QVERIFY(tool.state().RxHex.isEmpty());
    QVERIFY(tool.state().RxHexSpaced.isEmpty());
}

void ReceiveTest::answerInPiecesIsOneFrame() {
    ToolHarness tool;
    tool.openPort();
    tool.click(tool.ui().Command2);
    tool.advance(1);
    tool.serial.receive(kReadAnswer.left(4));
    tool.advance(10);
    tool.serial.receive(kReadAnswer.mid(4, 5));
    tool.advance(10);
    tool.serial.receive(kReadAnswer.mid(9));
    tool.advance(10);
    QVERIFY(tool.ui().Text6->text().isEmpty());
    QCOMPARE(tool.state().PendingReq, Pending::ManualRead);
    tool.advance(1);
    QCOMPARE(tool.channel(0)->text(), QStringLiteral("25.0"));
    QCOMPARE(tool.state().PendingReq, Pending::None);
    QVERIFY(tool.messages.shown.isEmpty());
}

void ReceiveTest::twoAnswersCloserThanElevenTicksAreOneFrame() {
    ToolHarness tool;
    tool.openPort();
    tool.serial.receive(kReadAnswer);
    tool.advance(10);
    tool.serial.receive(kReadAnswer);
    tool.advance(50);
    // 26 bytes checked as a whole fail: one message, nothing shown.
    QCOMPARE(tool.messages.texts(), QStringList{"CRC校验错误！"});
    QVERIFY(tool.ui().Text6->text().isEmpty());
}

void ReceiveTest::badFramesReportedOnceAndDropped_data() {
    QTest::addColumn<QByteArray>("bytes");
    QByteArray damaged = kReadAnswer;
    damaged[12] = damaged[12] ^ 0x01;
    QTest::newRow("wrong check code") << damaged;
    QTest::newRow("one byte") << hexBytes("01");
    QTest::newRow("two bytes") << hexBytes("01 03");
    QTest::newRow("over 128 bytes") << QByteArray(300, '\x55');
    QTest::newRow("good frame after 128 bytes") << QByteArray(128, '\x55') + kReadAnswer;
}

void ReceiveTest::badFramesReportedOnceAndDropped() {
    QFETCH(QByteArray, bytes);
    ToolHarness tool;
    tool.openPort();
    tool.click(tool.ui().Command2);
    tool.serial.receive(bytes);
    tool.advance(100);
    QCOMPARE(tool.messages.texts(), QStringList{"CRC校验错误！"});
    QVERIFY(tool.ui().Text6->text().isEmpty());
    QCOMPARE(tool.ui().Shape3->fill(), colours::kActivityPink);
    QCOMPARE(tool.state().PendingReq, Pending::ManualRead);  // left for the watchdog
    // The buffer starts afresh: the next good answer is taken.
    tool.serial.receive(kReadAnswer);
    tool.advance(20);
    QCOMPARE(tool.channel(1)->text(), QStringLiteral("-10.0"));
    QCOMPARE(tool.messages.shown.size(), 1);
}

void ReceiveTest::badFrameReportedOnceWhileBoxIsOpen() {
    ToolHarness tool;
    tool.openPort();
    QByteArray damaged = kReadAnswer;
    damaged[4] = damaged[4] ^ 0x01;
    // While the box is open, ticks keep coming and the good answer arrives.
    tool.messages.whileOpen = [&] {
        tool.advance(50);
        tool.serial.receive(kReadAnswer);
        tool.advance(50);
    };
    tool.click(tool.ui().Command2);
    tool.serial.receive(damaged);
    tool.advance(200);
    QCOMPARE(tool.messages.texts(), QStringList{"CRC校验错误！"});
    QCOMPARE(tool.channel(0)->text(), QStringLiteral("25.0"));
    QCOMPARE(tool.state().PendingReq, Pending::None);
}

void ReceiveTest::goodFramesToggleActivityLamp() {
    ToolHarness tool;
    tool.openPort();
    auto* lamp = tool.ui().Shape3;
    QCOMPARE(lamp->fill(), colours::kActivityPink);
    QCOMPARE(lamp->border(), QColor(255, 255, 255));
    tool.serial.receive(kReadAnswer);
    tool.advance(20);
    QCOMPARE(lamp->fill(), colours::kActivityGreen);
    tool.serial.receive(kReadAnswer);
    tool.advance(20);
    QCOMPARE(lamp->fill(), colours::kActivityPink);
}

void ReceiveTest::unexpectedFrameStillShown() {
    ToolHarness tool;
    tool.openPort();
    tool.ui().Text10->setText("3");
    tool.serial.receive(kReadAnswer);
    tool.advance(20);
    QCOMPARE(tool.ui().Text6->text(), QStringLiteral("01 03 08 00 FA FF 9C 00 00 27 10 11 F7 "));
    QVERIFY(tool.channel(0)->text().isEmpty());  // nothing was awaited: no channel written
    QCOMPARE(tool.ui().Text10->text(), QStringLiteral("0"));
}

void ReceiveTest::emptyReceiveEventAddsNothing() {
    ToolHarness tool;
    tool.openPort();
    tool.serial.receive(QByteArray());
    tool.advance(50);
    QVERIFY(tool.messages.shown.isEmpty());
    QVERIFY(!tool.window->timers().Timer1->isActive());
}

void ReceiveTest::idleLineStopsFrameTimer() {
    ToolHarness tool;
    tool.openPort();
    tool.advance(5);
    QVERIFY(!tool.window->timers().Timer1->isActive());
    tool.serial.receive(kReadAnswer.left(3));
    QVERIFY(tool.window->timers().Timer1->isActive());
    tool.serial.receive(kReadAnswer.mid(3));
    tool.advance(30);
    QVERIFY(!tool.window->timers().Timer1->isActive());
}

QTEST_MAIN(ReceiveTest)
#include "tst_receive.moc"
