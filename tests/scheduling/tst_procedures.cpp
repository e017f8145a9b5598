// The designed procedures on the engine, on the virtual clock, with a client that writes down what it is told:
// no window, no widget. Each case is a request, an answer shape and its timing, and the events
// and notices the engine gives, in order.
#include "scheduling/line_procedures.h"
#include "fake_module.h"
#include "fake_serial.h"
#include "scripted_client.h"
#include "virtual_clock.h"

#include <QtTest>

namespace {

// Writes down, in order, the line's events and the notices the engine gives.
class RecordingClient final : public ScriptedClient, public LineObserver {
public:
    QStringList log;

    void notice(Notice, const QString& text, bool) override { log << "notice " + text; }
    void lineEvent(const LineEvent& e) override {
        static const QMap<LineEvent::Kind, QString> names{
            {LineEvent::Kind::Sent, "sent"},           {LineEvent::Kind::Answer, "answer"},
            {LineEvent::Kind::Exception, "exception"}, {LineEvent::Kind::CheckFailed, "check failed"},
            {LineEvent::Kind::Timeout, "timeout"},     {LineEvent::Kind::Unexpected, "unexpected"}};
        log << names.value(e.kind, QStringLiteral("other"));
    }
};

struct EngineHarness {
    EngineHarness() {
        serial.present = {3};
        client.engine = &engine;
        engine.events().addObserver(&client);
        engine.probePorts();
        engine.serve();
    }
    VirtualClock clock;
    FakeSerial serial{clock};
    RecordingClient client;
    LineProcedures engine{serial, clock, client};
};

const QByteArray kFourRegisters = hexBytes("01 03 08 00 FA FF 9C 00 00 27 10");

}  // namespace

class ProceduresTest : public QObject {
    Q_OBJECT
private slots:
    void answerShapes_data();
    void answerShapes();
    void sixTimeoutsStopPolling();
    void refusedEntrySendsNothing_data();
    void refusedEntrySendsNothing();
    void everyRequestCarriesItsStation();
};

void ProceduresTest::answerShapes_data() {
    QTest::addColumn<QList<QByteArray>>("chunks");  // delivered 5 ms after the request, then 16 ms apart
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("channel1");
    const QByteArray whole = withCrc(kFourRegisters);
    QTest::newRow("whole") << QList<QByteArray>{whole} << QStringList{"sent", "answer"} << "25.0";
    QTest::newRow("beginning, then the rest 16 ms later (USB burst)")
        << QList<QByteArray>{whole.left(5), whole.mid(5)} << QStringList{"sent", "answer"} << "25.0";
    QTest::newRow("garbage")
        << QList<QByteArray>{hexBytes("12 34 56")}
        << QStringList{"sent", "check failed", "notice CRC校验错误！"} << "";
    // Nothing is awaited any more: the stray bytes are counted apart, and the designed box
    // still says the check failed.
    QTest::newRow("trailing bytes start the next frame")
        << QList<QByteArray>{whole + hexBytes("FF FF")} << QStringList{"sent", "answer", "unexpected", "notice CRC校验错误！"}
        << "25.0";
    QTest::newRow("exception") << QList<QByteArray>{withCrc(hexBytes("01 83 02"))}
                               << QStringList{"sent", "exception"} << "";
    QTest::newRow("silence") << QList<QByteArray>{} << QStringList{"sent", "timeout"} << "";
}

void ProceduresTest::answerShapes() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, expected);
    QFETCH(QString, channel1);
    EngineHarness h;
    h.engine.open();
    QVERIFY(h.engine.portOpen());
    h.engine.read();
    QCOMPARE(h.serial.sentHex(), QStringList{"01 03 00 00 00 04 44 09"});
    for (int i = 0; i < chunks.size(); ++i) h.serial.receiveLater(5 + 16 * i, chunks[i]);
    h.clock.advance(2500);
    QCOMPARE(h.client.log.join(" | "), expected.join(" | "));
    QCOMPARE(h.client.channels.value(0), channel1);
    QVERIFY(h.engine.idle());
}

void ProceduresTest::sixTimeoutsStopPolling() {
    EngineHarness h;
    h.engine.open();
    h.client.polling = true;
    h.engine.pollingChanged();
    // Each poll after a time-out asks what the last asked, so it waits one more time-out for a
    // late answer: a time-out about every four seconds.
    h.clock.advance(2100 + 5 * 4100 + 500);
    // Five time-outs are counted; the sixth stops polling with one notice.
    QCOMPARE(h.client.log.count("sent"), 6);
    QCOMPARE(h.client.log.count("timeout"), 6);
    QCOMPARE(h.client.log.last(), QStringLiteral("notice 通信超时！"));
    QVERIFY(!h.client.polling);
    const int sent = h.serial.sent.size();
    h.clock.advance(5000);
    QCOMPARE(h.serial.sent.size(), sent);
}

void ProceduresTest::refusedEntrySendsNothing_data() {
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("notice");
    QTest::newRow("station 300") << "300" << "4" << "notice 站号超出范围，数据未发送！";
    QTest::newRow("address 70000") << "1" << "70000" << "notice 读写地址超出范围，数据未发送！";
}

void ProceduresTest::refusedEntrySendsNothing() {
    QFETCH(QString, station);
    QFETCH(QString, address);
    QFETCH(QString, notice);
    EngineHarness h;
    h.engine.open();
    h.client.now.station = station.toStdString();
    h.client.now.address = address.toStdString();
    h.engine.read();
    h.clock.advance(3000);
    QVERIFY(h.serial.sent.isEmpty());
    QCOMPARE(h.client.log, QStringList{notice});
}

// The engine keeps no module of its own: two stations on one line, each request to its own.
void ProceduresTest::everyRequestCarriesItsStation() {
    EngineHarness h;
    FakeModule first, second;
    second.station = 2;
    first.registers[0] = 11;
    second.registers[0] = 22;
    h.serial.responder = [&](const FakeSerial::Sent& s) {
        const QByteArray a = first.answer(s);
        return a.isEmpty() ? second.answer(s) : a;
    };
    h.engine.open();
    for (const char* station : {"1", "2", "1"}) {
        h.client.now.station = station;
        h.engine.read();
        h.clock.advance(50);
        QCOMPARE(h.client.channels.value(0), QString(station == QByteArray("2") ? "2.2" : "1.1"));
    }
    QCOMPARE(h.client.log.count("answer"), 3);
}

QTEST_GUILESS_MAIN(ProceduresTest)
#include "tst_procedures.moc"
