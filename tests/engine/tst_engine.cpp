// The line engine alone: requests in, replies out, on the virtual clock and a scripted line.
// No window, no entries: every case is requests, what the line does, and the one outcome each
// request ends in.
#include "engine/modbus_master.h"
#include "fake_module.h"
#include "fake_serial.h"
#include "virtual_clock.h"

#include <QtTest>

Q_DECLARE_METATYPE(ModbusRequest)

namespace {

struct Outcomes : public LineObserver {
    QStringList log;  // the line's events, in order
    void lineEvent(const LineEvent& e) override {
        static const QMap<LineEvent::Kind, QString> names{
            {LineEvent::Kind::Sent, "sent"},         {LineEvent::Kind::Answer, "answer"},
            {LineEvent::Kind::Exception, "exception"}, {LineEvent::Kind::CheckFailed, "check failed"},
            {LineEvent::Kind::Timeout, "timeout"},   {LineEvent::Kind::Unexpected, "unexpected"},
            {LineEvent::Kind::Echo, "echo"},         {LineEvent::Kind::LineLost, "line lost"},
            {LineEvent::Kind::Abandoned, "abandoned"}};
        log << names.value(e.kind);
    }
};

struct MasterHarness {
    MasterHarness() {
        serial.present = {3};
        serial.setCommPort(3);
        serial.setPortOpen(true);
        events.addObserver(&line);
    }
    ~MasterHarness() { events.removeObserver(&line); }

    // Submits and keeps every reply the request gets (exactly one is expected).
    int submit(const ModbusRequest& request) {
        const int index = static_cast<int>(replies.size());
        replies.push_back({});
        master.submit(request, [this, index](const ModbusReply& r) {
            replies[static_cast<std::size_t>(index)].push_back(r);
            at.push_back(clock.now());
        });
        return index;
    }
    const ModbusReply& reply(int index) {
        const auto& got = replies[static_cast<std::size_t>(index)];
        if (got.size() != 1) qFatal("request %d ended %d times", index, int(got.size()));
        return got.front();
    }

    VirtualClock clock;
    FakeSerial serial{clock};
    LineEvents events;
    Outcomes line;
    std::unique_ptr<Timer> tick = clock.create(1);
    std::unique_ptr<Timer> watchdog = clock.create(2000);
    ModbusMaster master{serial, *tick, *watchdog, events};
    std::vector<std::vector<ModbusReply>> replies;
    std::vector<qint64> at;
};

// A module that answers every request, but `lateMs` after it went out.
void answerLate(MasterHarness& h, FakeModule& module, qint64 lateMs) {
    h.serial.responder = [&h, &module, lateMs](const FakeSerial::Sent& s) {
        const QByteArray answer = module.answer(s);
        if (!answer.isEmpty()) h.serial.receiveLater(lateMs, answer);
        return QByteArray();
    };
}

}  // namespace

class EngineTest : public QObject {
    Q_OBJECT
private slots:
    void requestFrames_data();
    void requestFrames();
    void refusedRequestSendsNothing_data();
    void refusedRequestSendsNothing();
    void answerIsItsRequestsOwn_data();
    void answerIsItsRequestsOwn();
    void lateAnswerIsNeverTheNextRequests();
    void checkFailureSettlesAtOnceAndRetries();
    void timeoutRetriesAfterQuietLine();
    void onlyDamageBackIsACheckFailure_data();
    void onlyDamageBackIsACheckFailure();
    void writeEchoIsNotItsConfirmation_data();
    void writeEchoIsNotItsConfirmation();
    void stationZeroTellsWhoAnswered();
    void queueKeepsOrderAndEveryRequestEndsOnce();
    void lineGoneEndsEveryRequest();
};

void EngineTest::requestFrames_data() {
    QTest::addColumn<ModbusRequest>("request");
    QTest::addColumn<QString>("frame");
    QTest::newRow("read 01 03 00 00 00 0A") << ModbusRequest::read(1, 0, 10) << "01 03 00 00 00 0A C5 CD";
    QTest::newRow("probe 00 03 00 04 00 02") << ModbusRequest::read(0, 4, 2) << "00 03 00 04 00 02 84 1B";
    QTest::newRow("write one") << ModbusRequest::write(5, 20, {1234}) << "05 06 00 14 04 D2 4A D7";
    QTest::newRow("write two") << ModbusRequest::write(0, 4, {7, 19200})
                               << "00 10 00 04 00 02 04 00 07 4B 00 71 91";
}

void EngineTest::requestFrames() {
    QFETCH(ModbusRequest, request);
    QFETCH(QString, frame);
    QCOMPARE(QString::fromLatin1(request.frame().toHex(' ').toUpper()), frame);
    // And back: the frame names the same request.
    const auto again = ModbusRequest::fromFrame(request.frame());
    QVERIFY(again);
    QCOMPARE(again->frame(), request.frame());
}

void EngineTest::refusedRequestSendsNothing_data() {
    QTest::addColumn<ModbusRequest>("request");
    ModbusRequest bad = ModbusRequest::read(248, 0, 1);
    QTest::newRow("station 248") << bad;
    QTest::newRow("station -1") << ModbusRequest::read(-1, 0, 1);
    QTest::newRow("address 65536") << ModbusRequest::read(1, 65536, 1);
    QTest::newRow("count 0") << ModbusRequest::read(1, 0, 0);
    QTest::newRow("count 126") << ModbusRequest::read(1, 0, 126);
    QTest::newRow("no words") << ModbusRequest::write(1, 0, {});
    bad = ModbusRequest::read(1, 0, 1);
    bad.function = 5;
    QTest::newRow("function 5") << bad;
}

void EngineTest::refusedRequestSendsNothing() {
    QFETCH(ModbusRequest, request);
    MasterHarness h;
    const int r = h.submit(request);
    QCOMPARE(h.reply(r).outcome, ReplyOutcome::Refused);
    QVERIFY(!h.reply(r).message.isEmpty());
    h.clock.advance(3000);
    QVERIFY(h.serial.sent.isEmpty());
    QVERIFY(!h.master.busy());
}

// What checks good but is not the request's own answer is bytes nobody awaited; the request
// goes on waiting for its own.
void EngineTest::answerIsItsRequestsOwn_data() {
    QTest::addColumn<QByteArray>("arrives");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("its own") << withCrc(hexBytes("01 03 04 00 01 25 80")) << "answer";
    QTest::newRow("its exception") << withCrc(hexBytes("01 83 02")) << "exception";
    QTest::newRow("station 7's answer") << withCrc(hexBytes("07 03 04 00 07 25 80")) << "unexpected timeout";
    QTest::newRow("a write confirmation") << withCrc(hexBytes("01 10 00 04 00 02")) << "unexpected timeout";
    QTest::newRow("one register short") << withCrc(hexBytes("01 03 02 00 01")) << "unexpected timeout";
    QTest::newRow("another function's exception") << withCrc(hexBytes("01 84 02")) << "unexpected timeout";
}

void EngineTest::answerIsItsRequestsOwn() {
    QFETCH(QByteArray, arrives);
    QFETCH(QString, outcome);
    MasterHarness h;
    const int r = h.submit(ModbusRequest::read(1, 4, 2));
    h.serial.receiveLater(20, arrives);
    h.clock.advance(2500);
    QCOMPARE(h.line.log.mid(1).join(' '), outcome);
    if (outcome == "answer") {
        QCOMPARE(h.reply(r).outcome, ReplyOutcome::Answered);
        QCOMPARE(h.reply(r).registers, (std::vector<int>{1, 9600}));
    } else if (outcome == "exception") {
        QCOMPARE(h.reply(r).exceptionCode, 2);
    } else {
        QCOMPARE(h.reply(r).outcome, ReplyOutcome::Timeout);
        QVERIFY(h.reply(r).registers.empty());
    }
}

// A module that always answers 2.1 s late: every request times out, and no late answer is
// ever taken for the request after it, whoever sends it and however soon.
void EngineTest::lateAnswerIsNeverTheNextRequests() {
    MasterHarness h;
    FakeModule module;
    answerLate(h, module, 2100);
    for (int i = 0; i < 4; ++i) {
        const int r = h.submit(ModbusRequest::read(1, 4, 2));
        h.clock.advance(2000);
        // The next goes the moment the last one timed out; the master holds it back.
        if (i < 3) h.clock.advance(1);
        QVERIFY(h.replies[static_cast<std::size_t>(r)].size() <= 1);
    }
    h.clock.advance(5000);
    for (std::size_t i = 0; i < h.replies.size(); ++i)
        QCOMPARE(h.reply(static_cast<int>(i)).outcome, ReplyOutcome::Timeout);
    QCOMPARE(h.line.log.count("answer"), 0);
    QCOMPARE(h.line.log.count("unexpected"), 4);
    // Each request went out only after the line had been quiet behind the late answer.
    for (int i = 1; i < h.serial.sent.size(); ++i)
        QVERIFY2(h.serial.sent[i].at - h.serial.sent[i - 1].at >= 2100 + ModbusMaster::kQuietTicksForLateAnswer,
                 qPrintable(QString::number(h.serial.sent[i].at - h.serial.sent[i - 1].at)));
}

void EngineTest::checkFailureSettlesAtOnceAndRetries() {
    MasterHarness h;
    FakeModule module;
    int answers = 0;
    h.serial.responder = [&](const FakeSerial::Sent& s) {
        QByteArray a = module.answer(s);
        if (answers++ == 0) a[4] = char(a[4] ^ 0x10);  // the first answer is damaged
        return a;
    };
    const int once = h.submit(ModbusRequest::read(1, 4, 2));
    h.clock.advance(100);
    QCOMPARE(h.reply(once).outcome, ReplyOutcome::CheckFailed);
    QVERIFY(h.at.back() < 50);  // at the frame's end, not at the watchdog
    answers = 0;
    ModbusRequest retried = ModbusRequest::read(1, 4, 2);
    retried.retries = 1;
    const int twice = h.submit(retried);
    h.clock.advance(100);
    QCOMPARE(h.reply(twice).outcome, ReplyOutcome::Answered);
    QCOMPARE(h.reply(twice).attempts, 2);
    QCOMPARE(h.line.log.count("check failed"), 2);
}

void EngineTest::timeoutRetriesAfterQuietLine() {
    MasterHarness h;
    FakeModule module;
    int asked = 0;
    h.serial.responder = [&](const FakeSerial::Sent& s) { return asked++ == 0 ? QByteArray() : module.answer(s); };
    ModbusRequest request = ModbusRequest::read(1, 4, 2);
    request.timeoutMs = 300;
    request.retries = 2;
    const int r = h.submit(request);
    h.clock.advance(1000);
    QCOMPARE(h.reply(r).outcome, ReplyOutcome::Answered);
    QCOMPARE(h.reply(r).attempts, 2);
    QCOMPARE(h.serial.sent.size(), 2);
    QVERIFY(h.serial.sent[1].at - h.serial.sent[0].at >= 300 + ModbusMaster::kQuietTicksForLateAnswer);
}

void EngineTest::onlyDamageBackIsACheckFailure_data() {
    QTest::addColumn<bool>("waitPastDamage");
    QTest::addColumn<int>("outcome");
    // A module at another baud: what comes back is no answer's shape. A script hears that
    // something is there, and what it sent.
    QTest::newRow("a script's request") << false << int(ReplyOutcome::CheckFailed);
    // The designed window leaves it to its watchdog and counts a time-out.
    QTest::newRow("the window's request") << true << int(ReplyOutcome::Timeout);
}

void EngineTest::onlyDamageBackIsACheckFailure() {
    QFETCH(bool, waitPastDamage);
    QFETCH(int, outcome);
    MasterHarness h;
    const QByteArray garbage = QByteArray::fromHex("AD BD 45 A5 D6 A5 92 AD 6F AD B3");
    h.serial.responder = [&](const FakeSerial::Sent&) { return garbage; };
    ModbusRequest request = ModbusRequest::read(1, 0, 14);
    request.timeoutMs = 300;
    request.waitPastDamage = waitPastDamage;
    const int r = h.submit(request);
    h.clock.advance(100);
    QCOMPARE(h.replies[0].size(), std::size_t(0));  // noise is no answer: the request waits
    h.clock.advance(400);
    QCOMPARE(int(h.reply(r).outcome), outcome);
    QCOMPARE(h.reply(r).answerFrame, outcome == int(ReplyOutcome::CheckFailed) ? garbage : QByteArray());
    QCOMPARE(h.serial.sent.size(), 1);
}

// On a line whose echo is not known yet, a single-register write's echo must not pass for the
// module's confirmation: a read first tells whether the line echoes.
void EngineTest::writeEchoIsNotItsConfirmation_data() {
    QTest::addColumn<bool>("echoes");
    QTest::addColumn<bool>("moduleThere");
    QTest::addColumn<int>("outcome");
    QTest::newRow("echo, no module") << true << false << int(ReplyOutcome::Timeout);
    QTest::newRow("echo, module") << true << true << int(ReplyOutcome::Answered);
    QTest::newRow("no echo, module") << false << true << int(ReplyOutcome::Answered);
    QTest::newRow("no echo, no module") << false << false << int(ReplyOutcome::Timeout);
}

void EngineTest::writeEchoIsNotItsConfirmation() {
    QFETCH(bool, echoes);
    QFETCH(bool, moduleThere);
    QFETCH(int, outcome);
    MasterHarness h;
    FakeModule module;
    module.station = 5;
    h.serial.echoes = echoes;
    if (moduleThere) h.serial.responder = [&](const FakeSerial::Sent& s) { return module.answer(s); };
    const int r = h.submit(ModbusRequest::write(5, 20, {1234}));
    h.clock.advance(3000);
    QCOMPARE(int(h.reply(r).outcome), outcome);
    QCOMPARE(h.master.lineEchoes(), std::optional<bool>(echoes));
    QCOMPARE(module.registers[20], quint16(moduleThere ? 1234 : 0));
    // The line is known now: the next write goes alone.
    const int sent = h.serial.sent.size();
    h.submit(ModbusRequest::write(5, 21, {1}));
    h.clock.advance(3000);
    QCOMPARE(h.serial.sent.size(), sent + 1);
}

void EngineTest::stationZeroTellsWhoAnswered() {
    MasterHarness h;
    FakeModule module;
    module.station = 9;
    module.registers[4] = 9;
    h.serial.responder = [&](const FakeSerial::Sent& s) { return module.answer(s); };
    const int r = h.submit(ModbusRequest::read(0, 4, 2));
    h.clock.advance(100);
    QCOMPARE(h.serial.sentHex().value(0), QStringLiteral("00 03 00 04 00 02 84 1B"));
    QCOMPARE(h.reply(r).outcome, ReplyOutcome::Answered);
    QCOMPARE(h.reply(r).answeringStation, 9);
    QCOMPARE(h.reply(r).registers.front(), 9);
}

void EngineTest::queueKeepsOrderAndEveryRequestEndsOnce() {
    MasterHarness h;
    FakeModule module;
    h.serial.responder = [&](const FakeSerial::Sent& s) { return module.answer(s); };
    for (int address = 0; address < 5; ++address) h.submit(ModbusRequest::read(1, address, 1));
    h.master.cancel(4);  // the fourth, still queued
    h.clock.advance(500);
    QCOMPARE(h.serial.sent.size(), 4);
    for (int i = 0; i < 4; ++i) QCOMPARE(quint8(h.serial.sent[i].frame[3]), quint8(i < 3 ? i : 4));
    QCOMPARE(h.reply(3).outcome, ReplyOutcome::Cancelled);
    for (int i : {0, 1, 2, 4}) QCOMPARE(h.reply(i).outcome, ReplyOutcome::Answered);
    // One outcome event for every frame sent, and the round trip of each.
    QCOMPARE(h.line.log.count("sent"), h.line.log.count("answer"));
}

void EngineTest::lineGoneEndsEveryRequest() {
    MasterHarness h;
    const int out = h.submit(ModbusRequest::read(1, 0, 2));
    const int queued = h.submit(ModbusRequest::read(1, 2, 2));
    h.clock.advance(10);
    h.serial.unplug();
    h.master.lineGone(QStringLiteral("串口连接已断开！"));
    h.clock.advance(3000);
    QCOMPARE(h.reply(out).outcome, ReplyOutcome::LineLost);
    QCOMPARE(h.reply(queued).outcome, ReplyOutcome::LineLost);
    QCOMPARE(h.reply(queued).attempts, 0);
    QCOMPARE(h.line.log, (QStringList{"sent", "line lost"}));
    // A request on the closed line ends at once, and nothing goes out.
    const int after = h.submit(ModbusRequest::read(1, 0, 2));
    QCOMPARE(h.reply(after).outcome, ReplyOutcome::LineLost);
    QCOMPARE(h.serial.sent.size(), 1);
}

QTEST_GUILESS_MAIN(EngineTest)
#include "tst_engine.moc"
