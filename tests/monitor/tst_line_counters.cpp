// The line's counters: what a sequence of events adds up to, the round trip's figures, reset.
#include "monitor/line_counters.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// "S A20 E30 T C U": sent, answer after 20 ms, exception after 30 ms, time-out, check failed,
// unexpected frame.
void feed(LineCounters& counters, const QString& script) {
    for (const QString& word : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        LineEvent event;
        switch (word.at(0).toLatin1()) {
            case 'S': event.kind = LineEvent::Kind::Sent; break;
            case 'A': event.kind = LineEvent::Kind::Answer; break;
            case 'E': event.kind = LineEvent::Kind::Exception; event.exceptionCode = 2; break;
            case 'C': event.kind = LineEvent::Kind::CheckFailed; break;
            case 'T': event.kind = LineEvent::Kind::Timeout; break;
            case 'U': event.kind = LineEvent::Kind::Unexpected; break;
        }
        if (word.size() > 1) event.sinceRequestMs = word.mid(1).toLongLong();
        counters.lineEvent(event);
    }
}

}  // namespace

class LineCountersTest : public QObject {
    Q_OBJECT
private slots:
    void countsAndRoundTrip_data();
    void countsAndRoundTrip();
    void resetStartsAgain();
};

void LineCountersTest::countsAndRoundTrip_data() {
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("roundTrip");
    QTest::addColumn<QString>("toolTip");

    QTest::newRow("nothing yet") << "" << "发送 0  应答 0  超时 0  校验错 0  异常 0"
                                 << "往返 -" << "尚无应答";
    QTest::newRow("sent, no answer yet") << "S" << "发送 1  应答 0  超时 0  校验错 0  异常 0"
                                         << "往返 -" << "尚无应答";
    QTest::newRow("answers: last, min, avg, max")
        << "S A20 S A30 S A25" << "发送 3  应答 3  超时 0  校验错 0  异常 0"
        << "往返 25 ms" << "最短 20 ms  平均 25.0 ms  最长 30 ms";
    QTest::newRow("exception answer counts as answer and round trip")
        << "S A10 S E13" << "发送 2  应答 2  超时 0  校验错 0  异常 1"
        << "往返 13 ms" << "最短 10 ms  平均 11.5 ms  最长 13 ms";
    QTest::newRow("time-out and check failure are no round trip")
        << "S A9 S T2000 S C40" << "发送 3  应答 1  超时 1  校验错 1  异常 0"
        << "往返 9 ms" << "最短 9 ms  平均 9.0 ms  最长 9 ms";
    QTest::newRow("unexpected frame counts nowhere")
        << "U S A5 U" << "发送 1  应答 1  超时 0  校验错 0  异常 0"
        << "往返 5 ms" << "最短 5 ms  平均 5.0 ms  最长 5 ms";
    QTest::newRow("answer without a request time: counted, no round trip")
        << "S A" << "发送 1  应答 1  超时 0  校验错 0  异常 0" << "往返 -" << "尚无应答";
    QTest::newRow("twelve polls, one lost")
        << "S A23 S A23 S A23 S A23 S A23 S A23 S A23 S A23 S A23 S A23 S A23 S T2000"
        << "发送 12  应答 11  超时 1  校验错 0  异常 0"
        << "往返 23 ms" << "最短 23 ms  平均 23.0 ms  最长 23 ms";
}

void LineCountersTest::countsAndRoundTrip() {
    QFETCH(QString, events);
    LineCounters counters;
    feed(counters, events);
    QTEST(counters.text(), "text");
    QTEST(counters.roundTripText(), "roundTrip");
    QTEST(counters.roundTripToolTip(), "toolTip");
}

void LineCountersTest::resetStartsAgain() {
    LineCounters counters;
    feed(counters, QStringLiteral("S A50 S T S C S E7"));
    QSignalSpy changed(&counters, &LineCounters::changed);
    counters.reset();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(counters.text(), QStringLiteral("发送 0  应答 0  超时 0  校验错 0  异常 0"));
    QCOMPARE(counters.roundTripText(), QStringLiteral("往返 -"));
    QCOMPARE(counters.minRoundTripMs(), -1);
    feed(counters, QStringLiteral("S A12"));
    QCOMPARE(changed.count(), 3);
    QCOMPARE(counters.roundTripToolTip(), QStringLiteral("最短 12 ms  平均 12.0 ms  最长 12 ms"));
}

QTEST_GUILESS_MAIN(LineCountersTest)
#include "tst_line_counters.moc"
