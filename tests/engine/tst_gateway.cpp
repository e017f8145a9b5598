// The line engine behind a MODBUS TCP gateway: the gateway framing laid over a scripted byte
// stream, on the virtual clock. Every case is requests, what the gateway sends back, and the one
// outcome each request ends in; no window, no socket.
#include "engine/modbus_master.h"
#include "fake_module.h"
#include "fake_serial.h"
#include "serial/gateway_line.h"
#include "serial/network_texts.h"
#include "virtual_clock.h"

#include <QtTest>

namespace {

QByteArray hex(const QString& text) { return QByteArray::fromHex(text.toLatin1()); }

// What the stream carried, an ADU's transaction id.
int transactionOf(const QByteArray& adu) { return quint8(adu[0]) * 256 + quint8(adu[1]); }

// An ADU from a gateway: transaction id, unit and PDU given as hex; the length worked out.
QByteArray adu(int transaction, int unit, const QString& pdu) {
    const QByteArray body = hex(pdu);
    QByteArray out;
    out.append(char(transaction >> 8)).append(char(transaction & 0xFF)).append(2, '\0');
    out.append(char((body.size() + 1) >> 8)).append(char((body.size() + 1) & 0xFF)).append(char(unit));
    return out + body;
}

struct Events : LineObserver {
    QStringList log;    // the kinds, in order
    QStringList notes;  // the notes of bytes nobody awaited
    void lineEvent(const LineEvent& e) override {
        static const QMap<LineEvent::Kind, QString> names{
            {LineEvent::Kind::Sent, "sent"},           {LineEvent::Kind::Answer, "answer"},
            {LineEvent::Kind::Exception, "exception"}, {LineEvent::Kind::Gateway, "gateway"},
            {LineEvent::Kind::CheckFailed, "check failed"}, {LineEvent::Kind::Timeout, "timeout"},
            {LineEvent::Kind::Unexpected, "unexpected"}, {LineEvent::Kind::LineLost, "line lost"},
            {LineEvent::Kind::Abandoned, "abandoned"}};
        log << names.value(e.kind, "other");
        if (e.kind == LineEvent::Kind::Unexpected) notes << e.note;
    }
};

// The engine on a gateway's port: the stream to the gateway is a scripted fake, and the module
// behind the gateway answers the RTU frame each ADU stands for.
struct GatewayHarness {
    GatewayHarness() {
        stream.present = {3};
        stream.setCommPort(3);
        stream.setPortOpen(true);
        gateway.setClock([this] { return clock.now(); });
        events.addObserver(&seen);
        for (int i = 0; i < 14; ++i) module.registers[i] = quint16(10 * (i + 1));
        stream.answerDelayMs = 20;
    }
    ~GatewayHarness() { events.removeObserver(&seen); }

    // The module's answer as the gateway sends it: under the request's transaction id, or 0B
    // when the module says nothing.
    QByteArray gatewayAnswer(const FakeSerial::Sent& s) {
        if (s.frame.size() < 8) return {};
        const int unit = quint8(s.frame[6]);
        QByteArray rtu = s.frame.mid(6);
        rtu = withCrc(rtu);
        const QByteArray answer = module.answer({s.at, s.port, s.settings, rtu});
        if (answer.isEmpty()) return adu(transactionOf(s.frame), unit, QStringLiteral("%1 0B").arg(quint8(s.frame[7]) | 0x80, 2, 16, QLatin1Char('0')));
        return adu(transactionOf(s.frame), unit, QString::fromLatin1(answer.mid(1, answer.size() - 3).toHex()));
    }
    void serveModule() {
        stream.responder = [this](const FakeSerial::Sent& s) { return gatewayAnswer(s); };
    }

    int submit(const ModbusRequest& request) {
        const int index = static_cast<int>(replies.size());
        replies.push_back({});
        master.submit(request, [this, index](const ModbusReply& r) {
            replies[static_cast<std::size_t>(index)].push_back(r);
            endedAt.push_back(clock.now());
        });
        return index;
    }
    const ModbusReply& reply(int index) {
        const auto& got = replies[static_cast<std::size_t>(index)];
        if (got.size() != 1) qFatal("request %d ended %d times", index, int(got.size()));
        return got.front();
    }

    VirtualClock clock;
    FakeSerial stream{clock};
    GatewayLine gateway{stream};
    LineEvents events;
    Events seen;
    FakeModule module;
    std::unique_ptr<Timer> tick = clock.create(1);
    std::unique_ptr<Timer> watchdog = clock.create(2000);
    ModbusMaster master{gateway, *tick, *watchdog, events};
    std::vector<std::vector<ModbusReply>> replies;
    std::vector<qint64> endedAt;
};

}  // namespace

Q_DECLARE_METATYPE(ReplyOutcome)

class GatewayTest : public QObject {
    Q_OBJECT
private slots:
    void requestsGoOutAsAdus();
    void frameThatMakesNoAduSendsNothing();
    void answerIsMatchedByTransactionUnitFunctionLength_data();
    void answerIsMatchedByTransactionUnitFunctionLength();
    void lateAnswerIsNeverAnotherRequests_data();
    void lateAnswerIsNeverAnotherRequests();
    void retryGoesOutUnderAFreshTransaction();
    void droppedConnectionTakesHalfAnAduWithIt();
};

void GatewayTest::requestsGoOutAsAdus() {
    GatewayHarness h;
    h.serveModule();
    const int read = h.submit(ModbusRequest::read(1, 0, 14));
    h.clock.advance(100);
    const int write = h.submit(ModbusRequest::write(1, 10, {1, 0x2580}));
    h.clock.advance(100);
    // No check code; the header names a fresh transaction, protocol 0, the length and the unit.
    QCOMPARE(h.stream.sentHex(), (QStringList{"00 01 00 00 00 06 01 03 00 00 00 0E",
                                              "00 02 00 00 00 0B 01 10 00 0A 00 02 04 00 01 25 80"}));
    QCOMPARE(h.reply(read).outcome, ReplyOutcome::Answered);
    QCOMPARE(h.reply(read).registers.size(), std::size_t(14));
    QCOMPARE(h.reply(read).registers[13], 140);
    // The engine sees the RTU frame the answer stands for, check code and all.
    QCOMPARE(h.reply(read).answerFrame.left(3), hex("01031C"));
    QCOMPARE(h.reply(write).outcome, ReplyOutcome::Answered);
    QCOMPARE(h.reply(write).answerFrame, withCrc(hex("0110000A0002")));
    QCOMPARE(h.seen.log, (QStringList{"sent", "answer", "sent", "answer"}));
}

void GatewayTest::frameThatMakesNoAduSendsNothing() {
    GatewayHarness h;
    QVERIFY(!h.gateway.output(hex("01030000000EC40F")));  // its check code is wrong
    QVERIFY(!h.gateway.output(hex("0103")));
    QVERIFY(h.stream.sent.isEmpty());
    h.stream.setPortOpen(false);
    QVERIFY(!h.gateway.output(withCrc(hex("01030000000E"))));
    QVERIFY(h.stream.sent.isEmpty());
}

// What comes back for a read of 14 registers at station 1, "TID" standing for the request's
// transaction id: only its own answer, whole, is the answer; anything else is bytes nobody
// awaited and the request goes on to its time-out, except the gateway's own exceptions, which
// are outcomes of their own.
void GatewayTest::answerIsMatchedByTransactionUnitFunctionLength_data() {
    QTest::addColumn<QString>("sent");  // "TID unit pdu" ADUs, ";" between them, or raw hex after "raw "
    QTest::addColumn<ReplyOutcome>("outcome");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("notes");
    const QString registers = "1C" + QString("000A").repeated(14);
    QTest::newRow("its own") << "TID 1 03" + registers << ReplyOutcome::Answered << QStringList{"sent", "answer"}
                             << QStringList{};
    QTest::newRow("another transaction id")
        << "TID+1 1 03" + registers << ReplyOutcome::Timeout << QStringList{"sent", "unexpected", "timeout"}
        << QStringList{network_texts::unknownTransaction(2)};
    QTest::newRow("another unit") << "TID 2 03" + registers << ReplyOutcome::Timeout
                                  << QStringList{"sent", "unexpected", "timeout"}
                                  << QStringList{network_texts::otherUnit(2, 1)};
    QTest::newRow("another function") << "TID 1 04" + registers << ReplyOutcome::Timeout
                                      << QStringList{"sent", "unexpected", "timeout"} << QStringList{QString()};
    QTest::newRow("a register short") << "TID 1 031A" + QString("000A").repeated(13) << ReplyOutcome::Timeout
                                      << QStringList{"sent", "unexpected", "timeout"} << QStringList{QString()};
    QTest::newRow("its own, twice") << "TID 1 03" + registers + ";TID 1 03" + registers << ReplyOutcome::Answered
                                    << QStringList{"sent", "answer", "unexpected"}
                                    << QStringList{network_texts::repeatedAnswer(1)};
    QTest::newRow("the module's exception 02") << "TID 1 8302" << ReplyOutcome::Exception
                                               << QStringList{"sent", "exception"} << QStringList{};
    QTest::newRow("gateway 0A: no path") << "TID 1 830A" << ReplyOutcome::GatewayPathUnavailable
                                         << QStringList{"sent", "gateway"} << QStringList{};
    QTest::newRow("gateway 0B: module silent") << "TID 1 830B" << ReplyOutcome::GatewayNoResponse
                                               << QStringList{"sent", "gateway"} << QStringList{};
    QTest::newRow("protocol id 1: not MODBUS TCP") << "raw 0001 0001 0005 01 0302000A" << ReplyOutcome::Timeout
                                                   << QStringList{"sent", "unexpected", "timeout"}
                                                   << QStringList{network_texts::badProtocol(1)};
    QTest::newRow("length 300: not MODBUS TCP") << "raw 0001 0000 012C 01 03" << ReplyOutcome::Timeout
                                                << QStringList{"sent", "unexpected", "timeout"}
                                                << QStringList{network_texts::badLength(300)};
    QTest::newRow("garbage, then its own: the stream finds its place again")
        << "raw 5A5A5A5A5A5A;TID 1 03" + registers << ReplyOutcome::Answered
        << QStringList{"sent", "unexpected", "answer"} << QStringList{network_texts::badProtocol(0x5A5A)};
}

void GatewayTest::answerIsMatchedByTransactionUnitFunctionLength() {
    QFETCH(QString, sent);
    QFETCH(ReplyOutcome, outcome);
    QFETCH(QStringList, log);
    QFETCH(QStringList, notes);
    GatewayHarness h;
    int frameNobodyAwaited = 0;
    QObject::connect(&h.master, &ModbusMaster::frameNobodyAwaited, [&] { ++frameNobodyAwaited; });
    ModbusRequest read = ModbusRequest::read(1, 0, 14);
    read.timeoutMs = 300;
    const int r = h.submit(read);
    QCOMPARE(h.stream.sent.size(), 1);
    const int tid = transactionOf(h.stream.sent.front().frame);
    QCOMPARE(tid, 1);
    // Each piece a read of its own, 10 ms apart.
    qint64 at = 20;
    for (const QString& piece : sent.split(';')) {
        QByteArray bytes;
        if (piece.startsWith("raw ")) {
            bytes = hex(piece.mid(4).remove(' '));
        } else {
            const QStringList f = piece.split(' ');
            bytes = adu(f[0] == "TID" ? tid : tid + 1, f[1].toInt(), f[2]);
        }
        h.stream.receiveLater(at, bytes);
        at += 10;
    }
    h.clock.advance(1000);
    QCOMPARE(h.reply(r).outcome, outcome);
    if (outcome == ReplyOutcome::Answered) QCOMPARE(h.reply(r).registers.size(), std::size_t(14));
    if (outcome != ReplyOutcome::Answered && outcome != ReplyOutcome::Timeout)
        QCOMPARE(h.reply(r).exceptionCode, int(quint8(hex(sent.right(2))[0])));
    QCOMPARE(h.seen.log, log);
    QCOMPARE(h.seen.notes, notes);
    QCOMPARE(frameNobodyAwaited, int(notes.size()));
    QVERIFY(!h.master.busy());
}

// A read is given up after 100 ms; the gateway's answer to it comes later still, by `lateMs`,
// while the same read, asked again, waits for its own. The late one, the same station, function
// and length, is never taken for the second's, and the record says how late it came.
void GatewayTest::lateAnswerIsNeverAnotherRequests_data() {
    QTest::addColumn<int>("lateMs");
    QTest::newRow("1 ms late, before the next goes out") << 1;
    QTest::newRow("60 ms late, while the next is awaited") << 60;
    QTest::newRow("2.5 s late, nothing awaited") << 2500;
}

void GatewayTest::lateAnswerIsNeverAnotherRequests() {
    QFETCH(int, lateMs);
    GatewayHarness h;
    h.stream.answerDelayMs = 80;
    QList<QByteArray> late;
    // The first read goes unanswered; the second is answered, slowly, with other values.
    h.stream.responder = [&](const FakeSerial::Sent& s) {
        if (transactionOf(s.frame) == 1) {
            late << adu(1, 1, "0304" "0001" "0002");
            return QByteArray();
        }
        return adu(transactionOf(s.frame), 1, "0304" "0063" "0064");
    };
    ModbusRequest read = ModbusRequest::read(1, 0, 2);
    read.timeoutMs = 100;
    const int first = h.submit(read);
    const int second = h.submit(read);
    while (h.replies.front().empty() && h.clock.now() < 1000) h.clock.advance(1);
    QCOMPARE(h.reply(first).outcome, ReplyOutcome::Timeout);
    h.clock.post(lateMs, [&] { h.stream.receive(late.front()); });
    h.clock.advance(3000);
    QCOMPARE(h.reply(second).outcome, ReplyOutcome::Answered);
    QCOMPARE(h.reply(second).registers, (std::vector<int>{99, 100}));
    QCOMPARE(h.seen.notes, QStringList{network_texts::lateAnswer(lateMs, 1)});
    QCOMPARE(h.seen.log.count("unexpected"), 1);
    QCOMPARE(h.seen.log.count("answer"), 1);
    QCOMPARE(network_texts::lateAnswer(2500, 17), QStringLiteral("迟到 2.5 s（事务号 17）"));
    QCOMPARE(network_texts::lateAnswer(60, 3), QStringLiteral("迟到 60 ms（事务号 3）"));
}

void GatewayTest::retryGoesOutUnderAFreshTransaction() {
    GatewayHarness h;
    h.stream.responder = [&](const FakeSerial::Sent& s) {
        return transactionOf(s.frame) == 1 ? QByteArray() : h.gatewayAnswer(s);
    };
    ModbusRequest read = ModbusRequest::read(1, 0, 14);
    read.timeoutMs = 200;
    read.retries = 1;
    const int r = h.submit(read);
    h.clock.advance(1000);
    QCOMPARE(h.reply(r).outcome, ReplyOutcome::Answered);
    QCOMPARE(h.reply(r).attempts, 2);
    QCOMPARE(h.stream.sent.size(), 2);
    QCOMPARE(transactionOf(h.stream.sent[0].frame), 1);
    QCOMPARE(transactionOf(h.stream.sent[1].frame), 2);
    QCOMPARE(h.stream.sent[0].frame.mid(2), h.stream.sent[1].frame.mid(2));
}

void GatewayTest::droppedConnectionTakesHalfAnAduWithIt() {
    GatewayHarness h;
    int lost = 0;
    QObject::connect(&h.gateway, &SerialControl::lineLost, [&] { ++lost; });
    ModbusRequest read = ModbusRequest::read(1, 0, 1);
    read.timeoutMs = 300;
    const int r = h.submit(read);
    h.stream.receiveLater(10, adu(1, 1, "0302000A").left(5));  // half an answer, then the line goes
    h.clock.advance(20);
    h.stream.unplug();
    QCOMPARE(lost, 1);
    h.master.lineGone(QStringLiteral("lost"));
    QCOMPARE(h.reply(r).outcome, ReplyOutcome::LineLost);
    // Back: the first bytes of the new connection start a new ADU.
    h.stream.present.insert(3);
    QVERIFY(h.gateway.setPortOpen(true));
    h.serveModule();
    const int again = h.submit(read);
    h.clock.advance(300);
    QCOMPARE(h.reply(again).outcome, ReplyOutcome::Answered);
    QCOMPARE(h.reply(again).registers, std::vector<int>{10});
    QVERIFY(h.seen.notes.isEmpty());
}

QTEST_GUILESS_MAIN(GatewayTest)
#include "tst_gateway.moc"
