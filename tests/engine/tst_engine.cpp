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
    void echoIsLearnedWhereverItComes_data();
    void echoIsLearnedWhereverItComes();
    void bytesBehindAnAnswerAreNotTheNextRequests();
    void heldFrameGoesOnlyForARequestStillOn();
    void waitsAreMeasuredOnTheClock();
    void readsDecodeWhole_data();
    void readsDecodeWhole();
    void clientsCancelOnlyTheirOwn();
    void lateAnswerIsHeldAgainstTheSameQuestion();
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
    // Each request, asking what the one before asked, went out only once the late answer had
    // come and ended.
    for (int i = 1; i < h.serial.sent.size(); ++i)
        QVERIFY2(h.serial.sent[i].at - h.serial.sent[i - 1].at > 2100 + ReceivePath::kQuietTicksForFrameEnd,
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
    QTest::addColumn<bool>("learned");
    QTest::newRow("echo, no module") << true << false << int(ReplyOutcome::Timeout) << true;
    QTest::newRow("echo, module") << true << true << int(ReplyOutcome::Answered) << true;
    QTest::newRow("no echo, module") << false << true << int(ReplyOutcome::Answered) << true;
    // Silence tells nothing about the line: the next write asks again.
    QTest::newRow("no echo, no module") << false << false << int(ReplyOutcome::Timeout) << false;
}

void EngineTest::writeEchoIsNotItsConfirmation() {
    QFETCH(bool, echoes);
    QFETCH(bool, moduleThere);
    QFETCH(int, outcome);
    QFETCH(bool, learned);
    MasterHarness h;
    FakeModule module;
    module.station = 5;
    h.serial.echoes = echoes;
    if (moduleThere) h.serial.responder = [&](const FakeSerial::Sent& s) { return module.answer(s); };
    const int r = h.submit(ModbusRequest::write(5, 20, {1234}));
    // A probe that hears nothing waits out its time-out before the write goes.
    h.clock.advance(ModbusMaster::kEchoProbeTimeoutMs + ModbusMaster::kQuietTicksForLateAnswer + 2100);
    QCOMPARE(int(h.reply(r).outcome), outcome);
    QCOMPARE(h.master.lineEchoes(), learned ? std::optional<bool>(echoes) : std::nullopt);
    QCOMPARE(module.registers[20], quint16(moduleThere ? 1234 : 0));
    // A line that is known: the next write goes alone.
    const int sent = h.serial.sent.size();
    h.submit(ModbusRequest::write(5, 21, {1}));
    h.clock.advance(5000);
    QCOMPARE(h.serial.sent.size(), sent + (learned ? 1 : 2));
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

// What an echoing line gives back for each request: `noise` before and after the echo, the echo
// `echoMs` after the frame went out, and the module's word (an exception for every address from
// 300 on, as a module does for registers it has not) `answerMs` after it, unless the station is
// absent.
struct EchoingLine {
    QByteArray noiseBefore, noiseAfter;
    qint64 echoMs = 1, answerMs = 20;
    int station = 1;

    void attach(MasterHarness& h) {
        h.serial.responder = [this, &h](const FakeSerial::Sent& s) {
            h.serial.receiveLater(echoMs, noiseBefore + s.frame + noiseAfter);
            if (quint8(s.frame[0]) == station) h.serial.receiveLater(echoMs + answerMs, word(s.frame));
            return QByteArray();
        };
    }
    static QByteArray word(const QByteArray& f) {
        const int function = quint8(f[1]);
        const int address = quint8(f[2]) * 256 + quint8(f[3]);
        if (address >= 300) return withCrc(QByteArray() + f[0] + char(function | 0x80) + char(2));
        if (function == 6) return f;
        return withCrc(QByteArray() + f[0] + char(function) + char(2) + char(0) + char(7));
    }
};

void EngineTest::echoIsLearnedWhereverItComes_data() {
    QTest::addColumn<QByteArray>("noiseBefore");
    QTest::addColumn<QByteArray>("noiseAfter");
    QTest::addColumn<qint64>("echoMs");
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("outcome");
    const QByteArray noise = hexBytes("FF 13 00");
    QTest::newRow("refused, noise before the echo") << noise << QByteArray() << qint64(1) << 1 << 300
                                                    << int(ReplyOutcome::Exception);
    QTest::newRow("refused, noise after the echo") << QByteArray() << noise << qint64(1) << 1 << 300
                                                   << int(ReplyOutcome::Exception);
    QTest::newRow("confirmed behind noise and echo") << noise << noise << qint64(1) << 1 << 10
                                                     << int(ReplyOutcome::Answered);
    QTest::newRow("absent station, echo 400 ms away") << QByteArray() << QByteArray() << qint64(400) << 9 << 10
                                                       << int(ReplyOutcome::Timeout);
}

// On an echoing line the echo is never a write's confirmation, wherever noise puts it and
// however late a device server hands it back.
void EngineTest::echoIsLearnedWhereverItComes() {
    QFETCH(QByteArray, noiseBefore);
    QFETCH(QByteArray, noiseAfter);
    QFETCH(qint64, echoMs);
    QFETCH(int, station);
    QFETCH(int, address);
    QFETCH(int, outcome);
    MasterHarness h;
    EchoingLine line{noiseBefore, noiseAfter, echoMs, 20, 1};
    line.attach(h);
    const int r = h.submit(ModbusRequest::write(station, address, {1234}));
    h.clock.advance(6000);
    QCOMPARE(int(h.reply(r).outcome), outcome);
    QCOMPARE(h.master.lineEchoes(), std::optional<bool>(true));
    if (outcome == int(ReplyOutcome::Exception)) QCOMPARE(h.reply(r).exceptionCode, 2);
}

// Station 1's answer and, in the same read, a frame shaped as station 2's: the request for
// station 2, submitted from the first one's handler, must not take those bytes.
void EngineTest::bytesBehindAnAnswerAreNotTheNextRequests() {
    MasterHarness h;
    const QByteArray one = withCrc(hexBytes("01 03 04 00 01 00 02"));
    const QByteArray two = withCrc(hexBytes("02 03 04 27 0F 27 0F"));
    h.serial.responder = [&](const FakeSerial::Sent& s) { return quint8(s.frame[0]) == 1 ? one + two : QByteArray(); };
    ModbusRequest second = ModbusRequest::read(2, 0, 2);
    second.timeoutMs = 500;
    int secondIndex = -1;
    h.master.submit(ModbusRequest::read(1, 0, 2), [&](const ModbusReply& r) {
        QCOMPARE(r.registers, (std::vector<int>{1, 2}));
        secondIndex = h.submit(second);
    });
    h.clock.advance(1000);
    QVERIFY(secondIndex >= 0);
    QCOMPARE(h.reply(secondIndex).outcome, ReplyOutcome::Timeout);
    QVERIFY(h.line.log.contains("unexpected"));
}

// A network port still connecting holds the frame: the watchdog waits for it to leave, and a
// request that ended meanwhile never goes out.
void EngineTest::heldFrameGoesOnlyForARequestStillOn() {
    MasterHarness h;
    FakeModule module;
    module.attach(h.serial);
    h.serial.connectsAt = 900;
    ModbusRequest poll = ModbusRequest::read(1, 0, 2);
    poll.timeoutMs = 500;
    const int given = h.submit(poll);
    h.clock.advance(300);
    h.master.cancel(1);
    QCOMPARE(h.reply(given).outcome, ReplyOutcome::Cancelled);
    h.clock.advance(100);
    const int kept = h.submit(ModbusRequest::read(1, 2, 2));
    h.clock.advance(800);  // the connection stood at 900 ms
    QCOMPARE(h.serial.sent.size(), 1);
    QCOMPARE(h.serial.sent[0].at, qint64(900));
    QCOMPARE(quint8(h.serial.sent[0].frame[3]), quint8(2));
    QCOMPARE(h.reply(kept).outcome, ReplyOutcome::Answered);
    QVERIFY(h.reply(kept).roundTripMs < 100);

    // A connection that never stands is the port's failure, said by the port, whatever the
    // request's time-out.
    h.serial.connectsAt = 100'000;
    const int waiting = h.submit(poll);
    h.clock.advance(2999);
    QCOMPARE(h.replies[std::size_t(waiting)].size(), std::size_t(0));
    h.master.lineGone(QStringLiteral("无法连接 10.0.0.20:4001：连接被拒绝"));
    QCOMPARE(h.reply(waiting).outcome, ReplyOutcome::LineLost);
    QCOMPARE(h.reply(waiting).message, QStringLiteral("无法连接 10.0.0.20:4001：连接被拒绝"));
    QCOMPARE(h.serial.sent.size(), 1);
}

// A peer that floods the line starves a 1 ms tick (here it comes every 25 ms); the waits are on
// the clock, so three polls of 500 ms still end within 6 s.
void EngineTest::waitsAreMeasuredOnTheClock() {
    VirtualClock clock;
    FakeSerial serial{clock};
    serial.present = {3};
    serial.setCommPort(3);
    serial.setPortOpen(true);
    LineEvents events;
    auto tick = clock.create(25);
    auto watchdog = clock.create(2000);
    ModbusMaster master{serial, *tick, *watchdog, events};
    bool flooding = true;
    std::function<void()> flood = [&] {
        if (!flooding) return;
        serial.receive(QByteArray(1, char(0x55)));
        clock.post(1, flood);
    };
    flood();
    int ended = 0;
    qint64 lastEnd = 0;
    std::function<void()> poll = [&] {
        ModbusRequest r = ModbusRequest::read(1, 0, 2);
        r.timeoutMs = 500;
        master.submit(r, [&](const ModbusReply& reply) {
            QCOMPARE(reply.outcome, ReplyOutcome::Timeout);
            lastEnd = clock.now();
            if (++ended < 3) poll();
        });
    };
    poll();
    clock.advance(6000);
    flooding = false;
    QCOMPARE(ended, 3);
    QVERIFY2(lastEnd <= 6000, qPrintable(QString::number(lastEnd)));
    QVERIFY(master.receivePath().count() <= ReceivePath::kBufferSize);
}

void EngineTest::readsDecodeWhole_data() {
    QTest::addColumn<int>("count");
    for (int count : {1, 14, 20, 70, 125}) QTest::newRow(qPrintable(QString::number(count))) << count;
}

void EngineTest::readsDecodeWhole() {
    QFETCH(int, count);
    MasterHarness h;
    FakeModule module;
    for (int i = 0; i < 125; ++i) module.registers[std::size_t(i)] = quint16(1000 + i);
    module.attach(h.serial);
    const int r = h.submit(ModbusRequest::read(1, 0, count));
    h.clock.advance(500);
    QCOMPARE(h.reply(r).outcome, ReplyOutcome::Answered);
    QCOMPARE(int(h.reply(r).registers.size()), count);
    QCOMPARE(h.reply(r).registers.back(), 1000 + count - 1);
}

// The bus window and the main window on one line: each cancels only its own requests, and a
// search that takes the line ends the other's with a reason.
void EngineTest::clientsCancelOnlyTheirOwn() {
    MasterHarness h;
    FakeModule module;
    module.attach(h.serial);
    QObject window, bus;
    std::vector<ModbusReply> windowReplies, busReplies;
    h.master.submit(ModbusRequest::read(1, 0, 2), [&](const ModbusReply& r) { busReplies.push_back(r); }, &bus);
    h.master.submit(ModbusRequest::read(1, 2, 2), [&](const ModbusReply& r) { windowReplies.push_back(r); }, &window);
    h.master.cancelAll(&window);
    h.clock.advance(500);
    QCOMPARE(windowReplies.size(), std::size_t(1));
    QCOMPARE(windowReplies[0].outcome, ReplyOutcome::Cancelled);
    QCOMPARE(busReplies.size(), std::size_t(1));
    QCOMPARE(busReplies[0].outcome, ReplyOutcome::Answered);

    h.master.submit(ModbusRequest::read(1, 0, 2), [&](const ModbusReply& r) { busReplies.push_back(r); }, &bus);
    h.master.submit(ModbusRequest::read(2, 0, 2), [&](const ModbusReply& r) { busReplies.push_back(r); }, &bus);
    h.master.takeLine(&window, QStringLiteral("正在查找模块"));
    QCOMPARE(busReplies.size(), std::size_t(3));
    for (std::size_t i : {1u, 2u}) {
        QCOMPARE(busReplies[i].outcome, ReplyOutcome::LineTaken);
        QCOMPARE(busReplies[i].message, QStringLiteral("正在查找模块"));
    }
}

// A module 2.5 s late with a 2 s time-out: the next request that asks the same waits for the
// late answer (recorded with its lateness) and takes only its own.
void EngineTest::lateAnswerIsHeldAgainstTheSameQuestion() {
    MasterHarness h;
    struct Late : LineObserver {
        qint64 lateMs = -1;
        void lineEvent(const LineEvent& e) override {
            if (e.lateMs >= 0) lateMs = e.lateMs;
        }
    } late;
    h.events.addObserver(&late);
    // Register 0 carries the number of the frame answered.
    h.serial.responder = [&](const FakeSerial::Sent&) {
        const int number = int(h.serial.sent.size());
        h.serial.receiveLater(number == 1 ? 2500 : 50, withCrc(QByteArray("\x01\x03\x02\x00", 4) + char(number)));
        return QByteArray();
    };
    const int first = h.submit(ModbusRequest::read(1, 0, 1));
    h.clock.advance(2001);
    QCOMPARE(h.reply(first).outcome, ReplyOutcome::Timeout);
    const int second = h.submit(ModbusRequest::read(1, 0, 1));
    h.clock.advance(3000);
    QCOMPARE(h.reply(second).outcome, ReplyOutcome::Answered);
    QCOMPARE(h.reply(second).registers, (std::vector<int>{2}));
    QVERIFY(h.serial.sent[1].at >= 2500);
    QVERIFY(late.lateMs >= 2490 && late.lateMs <= 2510);
    h.events.removeObserver(&late);
}

QTEST_GUILESS_MAIN(EngineTest)
#include "tst_engine.moc"
