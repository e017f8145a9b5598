// Frame end by silence, the check code, and what a frame leaves behind.
#include "fake_module.h"
#include "tool_harness.h"
#include "common/colours.h"
#include "monitor/poll_ledger.h"

#include <QtTest>

namespace {
const QByteArray kReadAnswer = hexBytes("01 03 08 00 FA FF 9C 00 00 27 10 11 F7");
const QByteArray kReadRequest = hexBytes("01 03 00 00 00 04 44 09");  // the form's read

// Station 1, registers 0..13 holding 1..14 tenths: 33 bytes, as a USB adapter at 9600
// baud hands them over in three pieces.
QByteArray fourteenRegisterAnswer() {
    QByteArray body = hexBytes("01 03 1C");
    for (int i = 0; i < 14; ++i) body += hexBytes(QString("00 %1").arg(i + 1, 2, 16, QChar('0')));
    return withCrc(body);
}
}

class ReceiveTest : public QObject {
    Q_OBJECT
private slots:
    void frameCompletesOnEleventhQuietTick();
    void answerInPiecesIsOneFrame_data();
    void answerInPiecesIsOneFrame();
    void wholeAnswersEndAtOnce_data();
    void wholeAnswersEndAtOnce();
    void otherBytesEndBySilence_data();
    void otherBytesEndBySilence();
    void trailingBytesDoNotSpoilNextAnswer();
    void twoAnswersCloserThanElevenTicksAreOneFrame();
    void badFramesReportedOnceAndDropped_data();
    void badFramesReportedOnceAndDropped();
    void badFrameReportedOnceWhileBoxIsOpen();
    void goodFramesToggleActivityLamp();
    void unexpectedFrameStillShown();
    void emptyReceiveEventAddsNothing();
    void idleLineStopsFrameTimer();
    void echoIsNotTheAnswer_data();
    void echoIsNotTheAnswer();
    void singleWriteEchoIsNoConfirmation_data();
    void singleWriteEchoIsNoConfirmation();
    void strayBytesBeforeTheAnswerAreSetAside();
    void leftoversAreTakenOffBeforeTheNextRequest();
    void pollingBehindTrailingNoiseLosesNoAnswer();
    void lateAnswerIsNotTakenForTheNextRequest();
};

namespace {
// The kinds of the events heard, in order.
struct KindLog final : LineObserver {
    QList<LineEvent::Kind> kinds;
    QList<QByteArray> bytes;
    void lineEvent(const LineEvent& e) override {
        kinds << e.kind;
        bytes << e.bytes;
    }
    int count(LineEvent::Kind kind) const { return int(kinds.count(kind)); }
};
}  // namespace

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

void ReceiveTest::answerInPiecesIsOneFrame_data() {
    QTest::addColumn<int>("gapMs");
    QTest::newRow("pieces 10 ms apart") << 10;
    QTest::newRow("USB adapter, 16 ms latency") << 16;
    QTest::newRow("USB adapter, 32 ms latency") << 32;
}

void ReceiveTest::answerInPiecesIsOneFrame() {
    QFETCH(int, gapMs);
    ToolHarness tool;
    tool.openPort();
    tool.ui().Text4->setText("14");
    tool.click(tool.ui().Command2);
    const QByteArray answer = fourteenRegisterAnswer();
    tool.advance(1);
    for (int at = 0; at < answer.size(); at += 12) {
        QVERIFY(tool.ui().Text6->text().isEmpty());
        tool.serial.receive(answer.mid(at, 12));
        tool.advance(at + 12 < answer.size() ? gapMs : 0);
    }
    // Whole as soon as its last byte is in: no wait for silence.
    QCOMPARE(tool.channel(13)->text(), QStringLiteral("1.4"));
    QCOMPARE(tool.state().PendingReq, Pending::None);
    QVERIFY(tool.messages.shown.isEmpty());
}

void ReceiveTest::wholeAnswersEndAtOnce_data() {
    QTest::addColumn<QString>("function");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("read") << "3" << kReadAnswer;
    QTest::newRow("exception") << "3" << hexBytes("01 83 02 C0 F1");
    QTest::newRow("single-register write") << "6" << hexBytes("00 06 00 00 FF FF 89 AB");
}

void ReceiveTest::wholeAnswersEndAtOnce() {
    QFETCH(QString, function);
    QFETCH(QByteArray, answer);
    ToolHarness tool;
    tool.openPort();
    for (int i = 0; i < 14; ++i) tool.channel(i)->setText("keep");
    tool.ui().Text9->setText(function);
    tool.click(function == "3" ? tool.ui().Command2 : tool.ui().Command1);
    if (function == "6") {
        // The module answers the check at station 0 first, alone and with nothing before its
        // answer: the line does not echo, and the write goes.
        tool.serial.receive(withCrc(hexBytes("01 03 04 00 01 25 80")));
        QCOMPARE(tool.serial.sent.size(), 2);
    }
    tool.serial.receive(answer);
    QCOMPARE(tool.ui().Text6->text(), QString::fromLatin1(answer.toHex(' ').toUpper() + ' '));
    QCOMPARE(tool.state().PendingReq, Pending::None);
    QCOMPARE(tool.channel(0)->text(), answer.size() == 13 ? QStringLiteral("25.0") : QStringLiteral("keep"));
    tool.advance(100);
    QVERIFY(tool.messages.shown.isEmpty());
}

void ReceiveTest::otherBytesEndBySilence_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("endsAfterMs");
    QTest::addColumn<bool>("passesCheck");
    QTest::newRow("garbage") << hexBytes("7F 00 13 55") << 11 << false;
    QTest::newRow("damaged whole answer") << hexBytes("01 03 08 00 FA FF 9C 00 00 27 10 11 F8") << 11 << false;
    QTest::newRow("beginning that never ends") << hexBytes("01 03 08 00 FA") << 51 << false;
    // Shown as received once the line is quiet, but another station's frame is not the
    // answer to a read of station 1: the read keeps waiting for its own.
    QTest::newRow("good frame from another station") << hexBytes("02 03 08 00 FA FF 9C 00 00 27 10 1E B3") << 11 << true;
}

void ReceiveTest::otherBytesEndBySilence() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, endsAfterMs);
    QFETCH(bool, passesCheck);
    ToolHarness tool;
    tool.openPort();
    tool.click(tool.ui().Command2);
    tool.serial.receive(bytes);
    tool.advance(endsAfterMs - 1);
    QCOMPARE(tool.window->receivePath().count(), bytes.size());
    tool.advance(1);
    QCOMPARE(tool.window->receivePath().count(), 0);
    QCOMPARE(tool.messages.texts(), passesCheck ? QStringList() : QStringList{"CRC校验错误！"});
    QCOMPARE(tool.ui().Text6->text().isEmpty(), !passesCheck);
    // Neither a damaged answer nor another station's ends the request: the watchdog does.
    QCOMPARE(tool.state().PendingReq, Pending::ManualRead);
    QVERIFY(tool.channel(0)->text().isEmpty());
}

void ReceiveTest::trailingBytesDoNotSpoilNextAnswer() {
    ToolHarness tool;
    tool.openPort();
    tool.click(tool.ui().Command2);
    // A whole answer with noise behind it, in one receive event.
    tool.serial.receive(kReadAnswer + hexBytes("55 AA 13"));
    QCOMPARE(tool.channel(0)->text(), QStringLiteral("25.0"));
    QCOMPARE(tool.window->receivePath().count(), 3);
    tool.advance(11);
    QCOMPARE(tool.messages.texts(), QStringList{"CRC校验错误！"});
    // The noise is gone: the next answer stands alone.
    tool.ui().Text4->setText("14");
    tool.click(tool.ui().Command2);
    tool.serial.receive(fourteenRegisterAnswer());
    QCOMPARE(tool.channel(13)->text(), QStringLiteral("1.4"));
    QCOMPARE(tool.messages.shown.size(), 1);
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
    QTest::newRow("over the buffer") << QByteArray(ReceivePath::kBufferSize + 172, '\x55');
    QTest::newRow("good frame after a full buffer") << QByteArray(ReceivePath::kBufferSize, '\x55') + kReadAnswer;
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
    tool.click(tool.ui().Command2);
    tool.serial.receive(damaged);
    tool.advance(50);
    // The box stays open; a second bad frame opens no second box.
    tool.serial.receive(damaged);
    tool.advance(50);
    QCOMPARE(tool.messages.openTexts(), QStringList{"CRC校验错误！"});
    QCOMPARE(tool.messages.texts(), QStringList{"CRC校验错误！"});
    // Once it is closed, the next bad frame is reported again.
    tool.messages.closeAll();
    tool.serial.receive(damaged);
    tool.advance(50);
    QCOMPARE(tool.messages.texts(), (QStringList{"CRC校验错误！", "CRC校验错误！"}));
    QCOMPARE(tool.state().PendingReq, Pending::ManualRead);
}

void ReceiveTest::goodFramesToggleActivityLamp() {
    ToolHarness tool;
    tool.openPort();
    auto* lamp = tool.ui().Shape3;
    QCOMPARE(lamp->fill(), colours::kActivityPink);
    QCOMPARE(lamp->border(), QColor(255, 255, 255));
    tool.click(tool.ui().Command2);
    tool.serial.receive(kReadAnswer);
    tool.advance(20);
    QCOMPARE(lamp->fill(), colours::kActivityGreen);
    tool.click(tool.ui().Command2);
    tool.serial.receive(kReadAnswer);
    tool.advance(20);
    QCOMPARE(lamp->fill(), colours::kActivityPink);
    // A frame nobody awaited is shown but is no sign of the module answering.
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
    // Bytes nobody awaited say nothing about the time-outs counted.
    QCOMPARE(tool.ui().Text10->text(), QStringLiteral("3"));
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

void ReceiveTest::echoIsNotTheAnswer_data() {
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::newRow("echo and answer in one piece") << QList<QByteArray>{kReadRequest + kReadAnswer};
    QTest::newRow("echo, then the answer") << QList<QByteArray>{kReadRequest, kReadAnswer};
    QTest::newRow("echo in two pieces, answer glued to its end")
        << QList<QByteArray>{kReadRequest.left(3), kReadRequest.mid(3) + kReadAnswer.left(4), kReadAnswer.mid(4)};
}

void ReceiveTest::echoIsNotTheAnswer() {
    QFETCH(QList<QByteArray>, pieces);
    ToolHarness tool;
    KindLog log;
    tool.window->lineEvents().addObserver(&log);
    tool.openPort();
    tool.click(tool.ui().Command2);
    for (const QByteArray& piece : pieces) {
        tool.advance(2);
        tool.serial.receive(piece);
    }
    tool.advance(100);
    QVERIFY(tool.messages.shown.isEmpty());
    QCOMPARE(tool.channel(0)->text(), QStringLiteral("25.0"));
    QCOMPARE(tool.state().PendingReq, Pending::None);
    QCOMPARE(log.kinds, (QList<LineEvent::Kind>{LineEvent::Kind::Sent, LineEvent::Kind::Echo, LineEvent::Kind::Answer}));
    QCOMPARE(log.bytes[1], kReadRequest);
    auto& views = tool.window->lineViews();
    views.strip().refreshNow();
    QVERIFY(views.strip().echoShown());
    QCOMPARE(views.counters().text(), QStringLiteral("发送 1  应答 1  超时 0  校验错 0  异常 0"));
    auto& model = views.trafficWindow().model();
    model.flush();
    QCOMPARE(model.index(1, TrafficRecord::Verdict).data().toString(), QStringLiteral("回显"));

    // The same adapter swapped for one that does not echo: the strip says so at the next read.
    tool.click(tool.ui().Command2);
    tool.advance(2);
    tool.serial.receive(kReadAnswer);
    views.strip().refreshNow();
    QVERIFY(!views.strip().echoShown());
    QCOMPARE(int(views.counters().answers()), 2);
}

void ReceiveTest::singleWriteEchoIsNoConfirmation_data() {
    QTest::addColumn<bool>("moduleConfirms");
    QTest::newRow("confirmed after the echo") << true;
    QTest::newRow("never confirmed") << false;
}

void ReceiveTest::singleWriteEchoIsNoConfirmation() {
    QFETCH(bool, moduleConfirms);
    ToolHarness tool;
    FakeModule module;
    tool.serial.echoes = true;
    tool.serial.responder = [&](const FakeSerial::Sent& s) {
        const QByteArray answer = module.answer(s);
        return moduleConfirms || s.frame[1] != 6 ? answer : QByteArray();
    };
    KindLog log;
    tool.window->lineEvents().addObserver(&log);
    tool.openPort();
    // A read first: its echo cannot be taken for anything else, so the line is known to echo.
    tool.click(tool.ui().Command2);
    tool.advance(20);
    QCOMPARE(tool.state().PendingReq, Pending::None);
    QVERIFY(tool.window->receivePath().lineEchoes());

    tool.ui().Text9->setText("6");
    tool.ui().Text8->setText("10");
    tool.ui().Text2->setText("1234");
    tool.click(tool.ui().Command1);
    // Station 0 is asked first whether one module alone answers there; then the write goes.
    QCOMPARE(tool.serial.sentHex().last(), QStringLiteral("00 03 00 04 00 02 84 1B"));
    for (int ms = 0; ms < 100 && !tool.serial.sentHex().last().startsWith("00 06"); ++ms) tool.advance(1);
    QCOMPARE(tool.serial.sentHex().last().left(17), QStringLiteral("00 06 00 0A 12 34"));
    tool.advance(3);  // the echo is in, the module's confirmation not yet
    QCOMPARE(log.kinds.last(), LineEvent::Kind::Echo);
    QCOMPARE(tool.state().PendingReq, Pending::SingleWrite);
    tool.advance(2100);
    const auto& counters = tool.window->lineViews().counters();
    QVERIFY(tool.messages.shown.isEmpty());
    QCOMPARE(int(counters.answers()), moduleConfirms ? 3 : 2);
    QCOMPARE(int(counters.timeouts()), moduleConfirms ? 0 : 1);
    QCOMPARE(int(counters.strayFrames()), 0);
    QCOMPARE(log.count(LineEvent::Kind::Echo), 3);
    QCOMPARE(module.registers[10], quint16(0x1234));
}

void ReceiveTest::strayBytesBeforeTheAnswerAreSetAside() {
    ToolHarness tool;
    KindLog log;
    tool.window->lineEvents().addObserver(&log);
    tool.openPort();
    tool.click(tool.ui().Command2);
    tool.advance(2);
    // Noise that came after the request went out, then the answer: whole at once.
    tool.serial.receive(hexBytes("55 01") + kReadAnswer);
    QCOMPARE(tool.channel(0)->text(), QStringLiteral("25.0"));
    tool.advance(100);
    QVERIFY(tool.messages.shown.isEmpty());
    QCOMPARE(log.kinds, (QList<LineEvent::Kind>{LineEvent::Kind::Sent, LineEvent::Kind::Unexpected, LineEvent::Kind::Answer}));
    QCOMPARE(log.bytes[1], hexBytes("55 01"));
}

void ReceiveTest::leftoversAreTakenOffBeforeTheNextRequest() {
    ToolHarness tool;
    KindLog log;
    tool.window->lineEvents().addObserver(&log);
    tool.openPort();
    tool.click(tool.ui().Command2);
    tool.advance(2);
    tool.serial.receive(kReadAnswer + hexBytes("55 AA"));
    // The next request goes out before the two bytes end by silence.
    tool.advance(3);
    tool.click(tool.ui().Command2);
    tool.advance(2);
    tool.serial.receive(kReadAnswer);
    tool.advance(100);
    QVERIFY(tool.messages.shown.isEmpty());
    QCOMPARE(tool.state().PendingReq, Pending::None);
    using K = LineEvent::Kind;
    QCOMPARE(log.kinds, (QList<K>{K::Sent, K::Answer, K::Unexpected, K::Sent, K::Answer}));
    QCOMPARE(log.bytes[2], hexBytes("55 AA"));
    QCOMPARE(tool.window->lineViews().counters().text(),
             QStringLiteral("发送 2  应答 2  超时 0  校验错 0  异常 0  多余 1"));
}

void ReceiveTest::pollingBehindTrailingNoiseLosesNoAnswer() {
    ToolHarness tool;
    FakeModule module;
    // Two stray bytes behind every answer, in the same piece.
    tool.serial.responder = [&](const FakeSerial::Sent& s) { return module.answer(s) + hexBytes("A5 5A"); };
    PollLedger ledger;
    tool.window->lineEvents().addObserver(&ledger);
    tool.openPort();
    tool.ui().Text4->setText("14");
    tool.ui().Text3->setText("1");
    tool.ui().Check1->setChecked(true);
    tool.advance(3000);
    // Each answer's noise went off the line as the next poll went out: no check failed.
    QVERIFY(tool.messages.shown.isEmpty());
    tool.ui().Check1->setChecked(false);
    tool.advance(100);
    QVERIFY(ledger.polls > 100);
    QCOMPARE(ledger.answered, ledger.polls);
    QCOMPARE(ledger.timedOut + ledger.checkFailed, 0);
    QCOMPARE(ledger.stray, ledger.polls);
}

void ReceiveTest::lateAnswerIsNotTakenForTheNextRequest() {
    ToolHarness tool;
    FakeModule module;
    module.attach(tool.serial);
    // Every answer comes 50 ms after the watchdog has given its request up.
    tool.serial.answerDelayMs = 2050;
    PollLedger ledger;
    tool.window->lineEvents().addObserver(&ledger);
    tool.openPort();
    tool.ui().Text3->setText("1");
    tool.ui().Check1->setChecked(true);
    tool.advance(9000);
    QVERIFY(ledger.polls >= 3);
    QCOMPARE(ledger.answered, 0);
    QVERIFY(ledger.timedOut >= ledger.polls - 1);
    QVERIFY(ledger.stray >= ledger.timedOut - 1);
    QVERIFY(tool.channel(0)->text().isEmpty());
    // Late: recorded, not taken; each came before the next request went out.
    for (int i = 1; i < tool.serial.sent.size(); ++i)
        QVERIFY(tool.serial.sent[i].at - tool.serial.sent[i - 1].at > 2050 + 10);
}

QTEST_MAIN(ReceiveTest)
#include "tst_receive.moc"
