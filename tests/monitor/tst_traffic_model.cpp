// The traffic record as a table: cell texts per kind of event, batching, the ring's bound,
// pause, errors only, clear, and saving as CSV and text. Batches are flushed directly.
#include "monitor/traffic_model.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <ctime>

using Kind = LineEvent::Kind;

namespace {

// Every event's time is this instant plus its offset in milliseconds. Each cell therefore reads
// 10:15:02.123, and the saved rows step by one millisecond: …123, …124, …125.
const QDateTime kTime(QDate(2026, 12, 13), QTime(10, 15, 2, 123));

// The hex text is decoded with fromHex, so "0103" becomes two bytes. A sinceRequestMs of -1 leaves
// the elapsed cell empty, as the sent and unexpected rows show.
LineEvent makeEvent(Kind kind, const QByteArray& hex = {}, qint64 sinceRequestMs = -1,
                int exceptionCode = 0, int offsetMs = 0) {
    LineEvent e;
    e.kind = kind;
    e.time = kTime.addMSecs(offsetMs);
    e.sinceRequestMs = sinceRequestMs;
    e.bytes = QByteArray::fromHex(hex);
    e.request = QStringLiteral("读 站1 地址0 个数4");
    e.exceptionCode = exceptionCode;
    return e;
}

// Reads the display text of one cell through the model's own data() and index(). This is the same
// path a view uses.
QString cell(const TrafficModel& model, int row, int column) {
    return model.data(model.index(row, column)).toString();
}

QStringList rowTexts(const TrafficModel& model, int row) {
    QStringList cells;
    for (int column = 0; column < model.columnCount(); ++column) cells << cell(model, row, column);
    return cells;
}

// S: sent, A: answer, E: exception, C: check failed, T: time-out, U: unexpected.
void feed(TrafficModel& model, const QString& kinds) {
    static const QHash<QChar, Kind> byLetter = {
        {QLatin1Char('S'), Kind::Sent},        {QLatin1Char('A'), Kind::Answer},
        {QLatin1Char('E'), Kind::Exception},   {QLatin1Char('C'), Kind::CheckFailed},
        {QLatin1Char('T'), Kind::Timeout},     {QLatin1Char('U'), Kind::Unexpected}};
    int offset = 0;
    // Every fed event gets the byte 01, an elapsed time of 5 ms, exception code 2 and its own
    // millisecond offset counted from 0 within the call. Code 2 is why every exception row reads
    // "异常 02".
    for (QChar letter : kinds) model.lineEvent(makeEvent(byLetter.value(letter), "01", 5, 2, offset++));
}

QString verdicts(const TrafficModel& model) {
    QStringList texts;
    // Only visible rows are read. With the errors-only filter on, hidden kinds simply vanish from
    // the joined string, and an empty model gives "".
    for (int row = 0; row < model.rowCount(); ++row) texts << cell(model, row, TrafficRecord::Verdict);
    return texts.join(QLatin1Char('|'));
}

}  // namespace

class TrafficModelTest : public QObject {
    Q_OBJECT
private slots:
    // Times in saved files carry the zone's offset; a fixed zone makes them known.
    void initTestCase() {
        // In POSIX notation "CST-8" means UTC+8, so saved times end in +08:00. tzset makes the C
        // library reread TZ after it has been set.
        qputenv("TZ", "CST-8");
        tzset();
    }
    void cellTexts_data();
    void cellTexts();
    void longNoiseIsCut();
    void eventsArriveInOneBatch();
    void timerFlushesQueuedEvents();
    void ringKeepsNewestAndCountsDropped();
    void pauseKeepsEventsUntilResumed();
    void errorsOnlyShowsCheckFailuresTimeoutsExceptions_data();
    void errorsOnlyShowsCheckFailuresTimeoutsExceptions();
    void errorsOnlyFollowsTheRing();
    void clearEmptiesEverything();
    void savesAllKeptEvents_data();
    void savesAllKeptEvents();
    void failedSaveLeavesNoFile();
};

void TrafficModelTest::cellTexts_data() {
    QTest::addColumn<LineEvent>("event");
    QTest::addColumn<QStringList>("cells");  // time, elapsed, direction, data, verdict, request
    const QString request = QStringLiteral("读 站1 地址0 个数4");
    // The data cell shows each byte as two uppercase hex digits separated by spaces. The elapsed
    // cell stays empty because sinceRequestMs is -1.
    QTest::newRow("sent 01 03 00 00 00 04 44 09")
        << makeEvent(Kind::Sent, "010300000004" "4409")
        << QStringList{"10:15:02.123", "", "发送", "01 03 00 00 00 04 44 09", "正常", request};
    QTest::newRow("answer after 23 ms")
        << makeEvent(Kind::Answer, "01030400010002" "2a32", 23)
        << QStringList{"10:15:02.123", "23", "接收", "01 03 04 00 01 00 02 2A 32", "正常", request};
    QTest::newRow("exception 02")
        << makeEvent(Kind::Exception, "0183023f" "f1", 12, 2)
        << QStringList{"10:15:02.123", "12", "接收", "01 83 02 3F F1", "异常 02", request};
    // Code 0x0b is printed as "0B", not "11" or "b": two uppercase hex digits.
    QTest::newRow("exception 0B, code as two hex digits")
        << makeEvent(Kind::Exception, "01830bfe" "f6", 12, 0x0b)
        << QStringList{"10:15:02.123", "12", "接收", "01 83 0B FE F6", "异常 0B", request};
    QTest::newRow("check failed")
        << makeEvent(Kind::CheckFailed, "010304ff", 40)
        << QStringList{"10:15:02.123", "40", "接收", "01 03 04 FF", "校验错误", request};
    // A time-out has no bytes, so direction and data are empty while elapsed still shows 2000.
    QTest::newRow("time-out: no direction, no data")
        << makeEvent(Kind::Timeout, {}, 2000)
        << QStringList{"10:15:02.123", "2000", "", "", "超时", request};
    QTest::newRow("unexpected bytes")
        << makeEvent(Kind::Unexpected, "0103")
        << QStringList{"10:15:02.123", "", "接收", "01 03", "多余字节", request};
    // Same bytes and code as the exception row above, but the Gateway kind turns 0B into the
    // gateway's text instead of "异常 0B".
    QTest::newRow("a gateway's 0B: the gateway's words, not the module's exception")
        << makeEvent(Kind::Gateway, "01830bfe" "f6", 30, 0x0b)
        << QStringList{"10:15:02.123", "30", "接收", "01 83 0B FE F6", "网关：目标模块无应答", request};
    QTest::newRow("a gateway's 0A")
        << makeEvent(Kind::Gateway, "01830ac1" "37", 30, 0x0a)
        << QStringList{"10:15:02.123", "30", "接收", "01 83 0A C1 37", "网关：通往模块的路径不可用", request};
    // A note takes the request's place in the last column; the other cells are unchanged.
    LineEvent late = makeEvent(Kind::Unexpected, "0103");
    late.note = QStringLiteral("迟到 2.5 s（事务号 17）");
    QTest::newRow("a late answer says how late, in place of a request")
        << late << QStringList{"10:15:02.123", "", "接收", "01 03", "多余字节", late.note};
}

void TrafficModelTest::cellTexts() {
    QFETCH(LineEvent, event);
    TrafficModel model;
    model.lineEvent(event);
    // Flushing by hand makes the row appear without waiting for the model's timer.
    model.flush();
    QCOMPARE(model.rowCount(), 1);
    QTEST(rowTexts(model, 0), "cells");
    // Every column must have a non-empty horizontal header.
    for (int column = 0; column < model.columnCount(); ++column)
        QVERIFY(!model.headerData(column, Qt::Horizontal).toString().isEmpty());
}

void TrafficModelTest::longNoiseIsCut() {
    TrafficModel model;
    LineEvent noise = makeEvent(Kind::CheckFailed, {}, 40);
    // 1000 bytes of 0xAA go in. The record keeps only kMaxFrameBytes of them, and the data cell
    // ends with an ellipsis after the last kept bytes.
    noise.bytes = QByteArray(1000, '\xAA');
    model.lineEvent(noise);
    model.flush();
    QCOMPARE(model.record().at(0).bytes.size(), TrafficRecord::kMaxFrameBytes);
    QVERIFY(cell(model, 0, TrafficRecord::Data).endsWith(QStringLiteral("AA AA …")));
}

void TrafficModelTest::eventsArriveInOneBatch() {
    TrafficModel model;
    // Each rowsInserted emission carries parent, first and last, so at(1) is the first row and
    // at(2) the last.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    feed(model, QStringLiteral("SASAS"));
    QCOMPARE(model.rowCount(), 0);  // only queued so far
    model.flush();
    QCOMPARE(model.rowCount(), 5);
    // The five queued events arrive as a single insertion covering rows 0 to 4, not five
    // insertions.
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(inserted.at(0).at(2).toInt(), 4);
    feed(model, QStringLiteral("AS"));
    model.flush();
    QCOMPARE(inserted.count(), 2);
    // The second batch is appended after the existing rows: rows 5 and 6.
    QCOMPARE(inserted.at(1).at(1).toInt(), 5);
    QCOMPARE(inserted.at(1).at(2).toInt(), 6);
    model.flush();  // nothing queued: no empty insertion
    QCOMPARE(inserted.count(), 2);
}

void TrafficModelTest::timerFlushesQueuedEvents() {
    TrafficModel model;
    feed(model, QStringLiteral("SA"));
    // No flush here. QTRY_COMPARE spins the event loop up to its default timeout of 5 s, so the
    // model's own timer must deliver the queue within that.
    QTRY_COMPARE(model.rowCount(), 2);
}

void TrafficModelTest::ringKeepsNewestAndCountsDropped() {
    TrafficModel model;
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // Event i carries one byte, i % 256 as two hex digits, and time offset i ms. A single flush
    // follows each range.
    const auto push = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            model.lineEvent(makeEvent(Kind::Sent, QByteArray::number(i % 256, 16).rightJustified(2, '0'),
                                  -1, 0, i));
        model.flush();
    };
    // Exactly 100000 rows fit without dropping anything; the next five each push out the oldest,
    // so this is the default bound.
    push(0, 100'000);
    QCOMPARE(model.rowCount(), 100'000);
    QCOMPARE(model.droppedCount(), 0);
    push(100'000, 100'005);
    QCOMPARE(model.rowCount(), 100'000);
    QCOMPARE(model.droppedCount(), 5);
    QCOMPARE(removed.count(), 1);  // the dropped head leaves in one removal
    QCOMPARE(removed.at(0).at(2).toInt(), 4);
    // Events 0 to 4 are gone, so the head is event 5 at kTime + 5 ms.
    QCOMPARE(model.record().at(0).time, kTime.addMSecs(5));
    QCOMPARE(cell(model, 99'999, TrafficRecord::Data), QStringLiteral("A4"));  // 100004 % 256
}

void TrafficModelTest::pauseKeepsEventsUntilResumed() {
    TrafficModel model;
    feed(model, QStringLiteral("SA"));
    model.flush();
    // While paused, events stay queued and flush() adds nothing.
    model.setPaused(true);
    feed(model, QStringLiteral("STC"));
    model.flush();
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.queuedCount(), 3);
    // Resuming delivers the held events at once; no flush() is needed before the counts below.
    model.setPaused(false);
    QCOMPARE(model.rowCount(), 5);
    QCOMPARE(model.queuedCount(), 0);
    QCOMPARE(verdicts(model), QStringLiteral("正常|正常|正常|超时|校验错误"));
}

void TrafficModelTest::errorsOnlyShowsCheckFailuresTimeoutsExceptions_data() {
    QTest::addColumn<QString>("before");  // flushed before the filter is switched on
    QTest::addColumn<QString>("after");   // flushed while it is on
    QTest::addColumn<QString>("shown");
    // From S, A, S, T, S, C, S, E, U only the time-out, check failure and exception show. Sent,
    // answer and unexpected bytes are not errors.
    QTest::newRow("existing rows") << "SASTSCSEU" << "" << "超时|校验错误|异常 02";
    QTest::newRow("new rows") << "" << "SASTSCSEU" << "超时|校验错误|异常 02";
    // With nothing erroneous, the filtered view is empty both before and after new rows.
    QTest::newRow("no errors") << "SAU" << "SA" << "";
}

void TrafficModelTest::errorsOnlyShowsCheckFailuresTimeoutsExceptions() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    TrafficModel model;
    feed(model, before);
    model.flush();
    model.setErrorsOnly(true);
    feed(model, after);
    model.flush();
    QTEST(verdicts(model), "shown");
    // Turning the filter off shows every kept row again, whether it was flushed before or during
    // filtering.
    model.setErrorsOnly(false);
    QCOMPARE(model.rowCount(), before.size() + after.size());
}

void TrafficModelTest::errorsOnlyFollowsTheRing() {
    // The second constructor argument bounds the ring, here to four rows.
    TrafficModel model(nullptr, 4);
    model.setErrorsOnly(true);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    feed(model, QStringLiteral("TSCA"));
    model.flush();
    QCOMPARE(verdicts(model), QStringLiteral("超时|校验错误"));
    feed(model, QStringLiteral("SSE"));  // pushes out T, S, C
    model.flush();
    QCOMPARE(verdicts(model), QStringLiteral("异常 02"));
    QCOMPARE(removed.count(), 1);
    // Seven events in a ring of four drop T, S and C. Only T and C were visible, as rows 0 and 1,
    // so one removal covers rows 0 to 1; the hidden S leaves without a view signal.
    QCOMPARE(removed.at(0).at(2).toInt(), 1);
    QCOMPARE(model.droppedCount(), 3);
}

void TrafficModelTest::clearEmptiesEverything() {
    // A bound of three with five events fed drops two.
    TrafficModel model(nullptr, 3);
    feed(model, QStringLiteral("SATSC"));
    model.flush();
    QCOMPARE(model.droppedCount(), 2);
    model.setPaused(true);
    feed(model, QStringLiteral("S"));
    // Clearing while paused also discards the queued S, so nothing arrives on resume.
    model.clear();
    model.setPaused(false);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.droppedCount(), 0);
    QCOMPARE(model.queuedCount(), 0);
    feed(model, QStringLiteral("SE"));
    model.flush();
    // After clear the model accepts and shows new events as usual.
    QCOMPARE(verdicts(model), QStringLiteral("正常|异常 02"));
}

void TrafficModelTest::savesAllKeptEvents_data() {
    QTest::addColumn<TrafficModel::Format>("format");
    QTest::addColumn<QByteArray>("expected");
    // The CSV opens with a UTF-8 byte order mark and a header row, and ends lines with CR LF.
    // Times are full ISO with milliseconds and offset. The request holds a comma and quotes, so it
    // is quoted, with each inner quote doubled.
    QTest::newRow("csv") << TrafficModel::Format::Csv
                         << QByteArray("\xEF\xBB\xBF"
                                       "时间,耗时ms,方向,数据,结论,请求\r\n"
                                       "2026-12-13T10:15:02.123+08:00,,发送,01 03 00 00 00 04 44 09,正常,\"读 站1, \"\"全部\"\"\"\r\n"
                                       "2026-12-13T10:15:02.124+08:00,2000,,,超时,\"读 站1, \"\"全部\"\"\"\r\n"
                                       "2026-12-13T10:15:02.125+08:00,12,接收,01 83 02 3F F1,异常 02,\"读 站1, \"\"全部\"\"\"\r\n");
    // Plain text has no mark and no header. Fields are tab-separated and lines end in LF, and the
    // request is written as is, without quoting.
    QTest::newRow("text") << TrafficModel::Format::Text
                          << QByteArray("2026-12-13T10:15:02.123+08:00\t\t发送\t01 03 00 00 00 04 44 09\t正常\t读 站1, \"全部\"\n"
                                        "2026-12-13T10:15:02.124+08:00\t2000\t\t\t超时\t读 站1, \"全部\"\n"
                                        "2026-12-13T10:15:02.125+08:00\t12\t接收\t01 83 02 3F F1\t异常 02\t读 站1, \"全部\"\n");
}

void TrafficModelTest::savesAllKeptEvents() {
    QFETCH(TrafficModel::Format, format);
    TrafficModel model;
    QList<LineEvent> events = {makeEvent(Kind::Sent, "0103000000044409"),
                               makeEvent(Kind::Timeout, {}, 2000, 0, 1),
                               makeEvent(Kind::Exception, "0183023ff1", 12, 2, 2)};
    // A comma and quotes in the request exercise CSV quoting.
    for (LineEvent& e : events) e.request = QStringLiteral("读 站1, \"全部\"");
    model.lineEvent(events[0]);
    model.lineEvent(events[1]);
    model.flush();
    // Filtered and paused: the file still has every kept event, the queued one included.
    model.setErrorsOnly(true);
    model.setPaused(true);
    // This third event is queued behind the pause and never flushed, yet it is expected in the
    // file.
    model.lineEvent(events[2]);
    QTemporaryDir dir;
    // The path has no extension; the format comes only from the argument.
    const QString path = dir.filePath(QStringLiteral("traffic"));
    QString error;
    QVERIFY2(model.save(path, format, &error), qPrintable(error));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QTEST(saved.readAll(), "expected");
}

void TrafficModelTest::failedSaveLeavesNoFile() {
    TrafficModel model;
    feed(model, QStringLiteral("SA"));
    model.flush();
    QTemporaryDir dir;
    // The parent folder does not exist, so saving must fail with a message.
    const QString path = dir.filePath(QStringLiteral("missing/traffic.csv"));
    QString error;
    QVERIFY(!model.save(path, TrafficModel::Format::Csv, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo::exists(path));
    // The folder stays empty: no partial or temporary file remains after the failure.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

QTEST_GUILESS_MAIN(TrafficModelTest)
#include "tst_traffic_model.moc"
