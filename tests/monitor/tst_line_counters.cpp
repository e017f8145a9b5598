// The line's counters: what a sequence of events adds up to, the round trip's figures, reset.
#include "monitor/line_counters.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// "S A20 E30 T C U": sent, answer after 20 ms, exception after 30 ms, time-out, check failed,
// unexpected frame; G a MODBUS TCP gateway's 0B for a module it could not reach; L line lost,
// B abandoned for the next request, H echo; C+ a further damaged
// frame for the same request, A+ a good answer after a damaged one.
void feed(LineCounters& counters, const QString& script) {
    // Each space-separated word is one event. Its first letter picks the kind: E and G carry
    // exception codes 2 and 0x0B, and H marks the line as echoing. A bare letter leaves
    // sinceRequestMs at LineEvent's default, which the "answer without a request time" row shows
    // gives no round trip.
    for (const QString& word : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        LineEvent event;
        switch (word.at(0).toLatin1()) {
            case 'S': event.kind = LineEvent::Kind::Sent; break;
            case 'A': event.kind = LineEvent::Kind::Answer; break;
            case 'E': event.kind = LineEvent::Kind::Exception; event.exceptionCode = 2; break;
            case 'C': event.kind = LineEvent::Kind::CheckFailed; break;
            case 'T': event.kind = LineEvent::Kind::Timeout; break;
            case 'U': event.kind = LineEvent::Kind::Unexpected; break;
            case 'G': event.kind = LineEvent::Kind::Gateway; event.exceptionCode = 0x0B; break;
            case 'L': event.kind = LineEvent::Kind::LineLost; break;
            case 'B': event.kind = LineEvent::Kind::Abandoned; break;
            case 'H': event.kind = LineEvent::Kind::Echo; event.lineEchoes = true; break;
        }
        if (word.endsWith(QLatin1Char('+'))) {
            // A trailing '+' means a further frame for the same request and carries no time. Only
            // C+ repeats the outcome, and only A+ replaces the earlier check failure; any other
            // letter with '+' sets neither.
            event.repeatsOutcome = event.kind == LineEvent::Kind::CheckFailed;
            event.replacesCheckFailure = event.kind == LineEvent::Kind::Answer;
        } else if (word.size() > 1) {
            event.sinceRequestMs = word.mid(1).toLongLong();
        }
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
    void outcomesAddUpToSent();
    void shortTextKeepsEveryCount();
    void echoFollowsTheLastFinding();
};

// Round trips come only from A and E words with a time. For example, A8 G30 E4 gives 8 and 4,
// average 6.0, last 4, and the gateway's 30 ms is left out. The counts 多余, 网关, 断开 and 放弃 appear
// only in rows with such events, while the five base counts always appear.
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
    QTest::newRow("bytes nobody awaited count apart")
        << "U S A5 U" << "发送 1  应答 1  超时 0  校验错 0  异常 0  多余 2"
        << "往返 5 ms" << "最短 5 ms  平均 5.0 ms  最长 5 ms";
    QTest::newRow("a gateway's 0B: neither answer, exception nor time-out")
        << "S A8 S G30 S E4" << "发送 3  应答 2  超时 0  校验错 0  异常 1  网关 1"
        << "往返 4 ms" << "最短 4 ms  平均 6.0 ms  最长 8 ms";
    QTest::newRow("line lost and abandoned requests")
        << "S L S B S A7" << "发送 3  应答 1  超时 0  校验错 0  异常 0  断开 1  放弃 1"
        << "往返 7 ms" << "最短 7 ms  平均 7.0 ms  最长 7 ms";
    QTest::newRow("one outcome for two damaged frames")
        << "S C C+" << "发送 1  应答 0  超时 0  校验错 1  异常 0" << "往返 -" << "尚无应答";
    // C then A+ counts one answer and no check failure, but A+ has no time, so there is still no
    // round trip.
    QTest::newRow("a good answer after a damaged one takes its place")
        << "S C A+" << "发送 1  应答 1  超时 0  校验错 0  异常 0" << "往返 -" << "尚无应答";
    QTest::newRow("an echo is no answer")
        << "S H A4" << "发送 1  应答 1  超时 0  校验错 0  异常 0"
        << "往返 4 ms" << "最短 4 ms  平均 4.0 ms  最长 4 ms";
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

// reset() emits changed once, and each event fed afterwards emits it again, hence 1 + 2 = 3 after
// "S A12". The minimum round trip reads -1 while none has been seen.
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

// There are nine S words. "C C+" is one outcome and "C A+" is one outcome, so the eight finished
// requests give eight outcomes and the last S stays open.
void LineCountersTest::outcomesAddUpToSent() {
    LineCounters counters;
    feed(counters, QStringLiteral("S A3 S T S C C+ S E2 S G5 S L S B S C A+ S"));
    QCOMPARE(counters.sent(), 9);
    // The last request is still out.
    QCOMPARE(counters.outcomes(), counters.sent() - 1);
}

// Seven S words; A3 and E2 together give 答2, and the unawaited U gives 余1.
void LineCountersTest::shortTextKeepsEveryCount() {
    LineCounters counters;
    feed(counters, QStringLiteral("S A3 S T S C S E2 S G S L S B U"));
    QCOMPARE(counters.shortText(), QStringLiteral("发7 答2 超1 校1 异1 网1 断1 弃1 余1"));
}

// Each event emits changed once, so "S H" gives two. lineEchoes takes the flag of the latest
// event: A5 carries false, and reset() clears it as well.
void LineCountersTest::echoFollowsTheLastFinding() {
    LineCounters counters;
    QVERIFY(!counters.lineEchoes());
    QSignalSpy changed(&counters, &LineCounters::changed);
    feed(counters, QStringLiteral("S H"));
    QVERIFY(counters.lineEchoes());
    QCOMPARE(changed.count(), 2);
    feed(counters, QStringLiteral("S A5"));  // events now say the line does not echo
    QVERIFY(!counters.lineEchoes());
    counters.reset();
    QVERIFY(!counters.lineEchoes());
}

QTEST_GUILESS_MAIN(LineCountersTest)
#include "tst_line_counters.moc"
