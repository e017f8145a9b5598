// What happened on the line, as the counters and the traffic record hear it: one event per
// frame sent, frame completed and request given up, from the places where the tool does those.
#include "fake_module.h"
#include "tool_harness.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

namespace {

using Steps = std::function<void(ToolHarness&)>;

// Turns each line event into one text row, in arrival order, so a case can compare the whole
// sequence with one QCOMPARE.
struct EventLog final : LineObserver {
    QStringList rows;
    void lineEvent(const LineEvent& e) override {
        // The map is built once and shared by every EventLog; a kind missing from it reads as an
        // empty label, because operator[] on a const QMap returns a default value.
        static const QMap<LineEvent::Kind, QString> names{
            {LineEvent::Kind::Sent, "发送"},        {LineEvent::Kind::Answer, "应答"},
            {LineEvent::Kind::Exception, "异常"},   {LineEvent::Kind::CheckFailed, "校验错误"},
            {LineEvent::Kind::Timeout, "超时"},     {LineEvent::Kind::Unexpected, "多余字节"},
            {LineEvent::Kind::Echo, "回显"},        {LineEvent::Kind::LineLost, "线路断开"},
            {LineEvent::Kind::Abandoned, "放弃"}};
        QString row = names[e.kind];
        // Only exception rows carry the code, appended with no space, so code 2 gives the
        // exception label followed directly by 2, as the exception row expects.
        if (e.kind == LineEvent::Kind::Exception) row += QString::number(e.exceptionCode);
        // Events with no bytes, such as a time-out or a lost line, get no byte part, so their row
        // is just the label, " | " and the request.
        if (!e.bytes.isEmpty()) row += ' ' + QString::fromLatin1(e.bytes.toHex(' ').toUpper());
        // Bytes nobody asked for come with an empty request, so their rows end in "| ".
        rows << row + " | " + e.request;
    }
};

// The search row answers with this only at the right baud, and the stray-bytes row feeds it in
// with nothing awaited.
const QByteArray kSearchAnswer = hexBytes("01 03 04 00 01 25 80 B0 C3");

}  // namespace

// Needed so that addColumn<Steps> and QFETCH can store and return the std::function in the test
// data.
Q_DECLARE_METATYPE(Steps)

class LineEventsTest : public QObject {
    Q_OBJECT
private slots:
    void sequence_data();
    void sequence();
    // Each slot makes its own ToolHarness, so no port, counter or message state carries from one
    // case to the next.
    void stripShowsThePort();
    void countersStartWithTheOpenPort();
    void chartHearsEveryGoodReadAnswer();
    void recordingThatCannotStartSaysWhy();
    void recordingFollowsAnswersUntilClose();
};

// Each row gives the steps that drive the tool, the rows EventLog should hear in order, and the
// counters text expected afterwards.
void LineEventsTest::sequence_data() {
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("counters");

    // Shared by every row whose request comes from the read button with the default entries.
    const QString read = "读 站1 地址0 个数4";
    QTest::newRow("a good read")
        << Steps([](ToolHarness& t) {
               t.serial.responder = [](const FakeSerial::Sent&) { return hexBytes("01 03 08 00 FA FF 9C 00 00 27 10 11 F7"); };
               t.openPort();
               t.click(t.ui().Command2);
               t.advance(30);
           })
        << QStringList{"发送 01 03 00 00 00 04 44 09 | " + read,
                       "应答 01 03 08 00 FA FF 9C 00 00 27 10 11 F7 | " + read}
        << "发送 1  应答 1  超时 0  校验错 0  异常 0";

    QTest::newRow("a damaged answer, then the watchdog")
        << Steps([](ToolHarness& t) {
               // Differs from the good answer only in its last byte; advancing 2100 ms carries the
               // clock past the watchdog, which must add nothing.
               t.serial.responder = [](const FakeSerial::Sent&) { return hexBytes("01 03 08 00 FA FF 9C 00 00 27 10 11 F8"); };
               t.openPort();
               t.click(t.ui().Command2);
               t.advance(2100);
           })
        // The damaged answer is the request's one outcome: the watchdog adds no time-out.
        << QStringList{"发送 01 03 00 00 00 04 44 09 | " + read,
                       "校验错误 01 03 08 00 FA FF 9C 00 00 27 10 11 F8 | " + read}
        << "发送 1  应答 0  超时 0  校验错 1  异常 0";

    QTest::newRow("an exception answer")
        << Steps([](ToolHarness& t) {
               t.serial.responder = [](const FakeSerial::Sent&) { return hexBytes("01 83 02 C0 F1"); };
               t.openPort();
               t.click(t.ui().Command2);
               t.advance(30);
           })
        << QStringList{"发送 01 03 00 00 00 04 44 09 | " + read, "异常2 01 83 02 C0 F1 | " + read}
        << "发送 1  应答 1  超时 0  校验错 0  异常 1";

    // With no responder set, the line stays silent. In 4450 ms the first poll times out and the
    // second repeats it, still waiting, so sent is 2 and time-out is 1.
    QTest::newRow("automatic reading with no module")
        << Steps([](ToolHarness& t) {
               t.openPort();
               t.ui().Check1->setChecked(true);
               // The second poll asks what the first asked: it waits one more time-out for its
               // late answer before it goes.
               t.advance(4450);
           })
        << QStringList{"发送 01 03 00 00 00 04 44 09 | 自动读取 站1 地址0 个数4", "超时 | 自动读取 站1 地址0 个数4",
                       "发送 01 03 00 00 00 04 44 09 | 自动读取 站1 地址0 个数4"}
        << "发送 2  应答 0  超时 1  校验错 0  异常 0";

    QTest::newRow("a search past a wrong-baud answer")
        << Steps([](ToolHarness& t) {
               t.serial.responder = [](const FakeSerial::Sent& s) {
                   // The answer depends on the baud in the settings string, so 9600 gets bytes
                   // that fail the check and the search goes on to 19200.
                   return s.settings.startsWith("19200,") ? kSearchAnswer : hexBytes("FF 13 77 00");
               };
               // No openPort call: the search opens the port itself, at each baud in turn.
               t.click(t.ui().Command6);
               t.advance(2500);
           })
        << QStringList{"发送 00 03 00 04 00 02 84 1B | 搜索 COM3 9600",
                       "校验错误 FF 13 77 00 | 搜索 COM3 9600",
                       "发送 00 03 00 04 00 02 84 1B | 搜索 COM3 19200",
                       "应答 01 03 04 00 01 25 80 B0 C3 | 搜索 COM3 19200"}
        << "发送 2  应答 1  超时 0  校验错 1  异常 0";

    QTest::newRow("a parameter write and a read at the new address")
        << Steps([](ToolHarness& t) {
               // Static so the attached module outlives this lambda, which returns before the
               // harness is checked; reassigned so each run starts from a fresh module.
               static FakeModule module;
               module = FakeModule();
               module.attach(t.serial);
               t.openPort();
               t.ui().Text11->setText("7");
               t.click(t.ui().Command5);
               t.advance(30);
               // The read that follows asks for one register at the station just written, 7.
               t.ui().Text4->setText("1");
               t.click(t.ui().Command2);
               t.advance(30);
           })
        // Station 0 is asked first whether one module alone answers there.
        << QStringList{"发送 00 03 00 04 00 02 84 1B | 检查站号0 是否只有一个模块",
                       "应答 01 03 04 00 01 25 80 B0 C3 | 检查站号0 是否只有一个模块",
                       "发送 00 10 00 04 00 02 04 00 07 25 80 5C 51 | 写 站0 地址4 个数2",
                       "应答 01 10 00 04 00 02 00 09 | 写 站0 地址4 个数2",
                       "发送 07 03 00 00 00 01 84 6C | 读 站7 地址0 个数1",
                       "应答 07 03 02 00 00 30 44 | 读 站7 地址0 个数1"}
        << "发送 3  应答 3  超时 0  校验错 0  异常 0";

    QTest::newRow("bytes nobody awaited")
        << Steps([](ToolHarness& t) {
               t.openPort();
               // Injected with no request outstanding, so it counts as unexpected, and the
               // counters text gains a field that the other rows leave out.
               t.serial.receive(kSearchAnswer);
               t.advance(20);
           })
        << QStringList{"多余字节 01 03 04 00 01 25 80 B0 C3 | "}
        << "发送 0  应答 0  超时 0  校验错 0  异常 0  多余 1";

    QTest::newRow("noise while nothing is awaited")
        << Steps([](ToolHarness& t) {
               t.openPort();
               t.serial.receive(hexBytes("7F 00 13 55"));
               t.advance(20);
           })
        << QStringList{"多余字节 7F 00 13 55 | "} << "发送 0  应答 0  超时 0  校验错 0  异常 0  多余 1";

    QTest::newRow("a read out when the line is pulled")
        << Steps([](ToolHarness& t) {
               t.openPort();
               t.click(t.ui().Command2);
               t.advance(30);
               // The read is still pending when the line goes; the loss, not a time-out, ends it,
               // so time-out stays 0 and the lost count becomes 1.
               t.serial.unplug();
               t.advance(3000);
           })
        << QStringList{"发送 01 03 00 00 00 04 44 09 | " + read, "线路断开 | " + read}
        << "发送 1  应答 0  超时 0  校验错 0  异常 0  断开 1";

    QTest::newRow("a read out when the port is closed")
        << Steps([](ToolHarness& t) {
               t.openPort();
               t.click(t.ui().Command2);
               t.advance(30);
               // Closing the port with a read pending ends the read the same way pulling the line
               // does.
               t.click(t.ui().Command4);
               t.advance(3000);
           })
        << QStringList{"发送 01 03 00 00 00 04 44 09 | " + read, "线路断开 | " + read}
        << "发送 1  应答 0  超时 0  校验错 0  异常 0  断开 1";

    QTest::newRow("a second read before the first is answered")
        << Steps([](ToolHarness& t) {
               t.openPort();
               t.click(t.ui().Command2);
               t.advance(100);
               // Pressed 100 ms after the first read, before any answer; the answer comes 5 ms
               // later and is credited to the first request, and only then is the second sent.
               t.click(t.ui().Command2);
               t.advance(5);
               t.serial.receive(hexBytes("01 03 08 00 FA FF 9C 00 00 27 10 11 F7"));
               t.advance(30);
           })
        // The second waits for the first's answer, which is the first's; nothing is abandoned.
        << QStringList{"发送 01 03 00 00 00 04 44 09 | " + read,
                       "应答 01 03 08 00 FA FF 9C 00 00 27 10 11 F7 | " + read,
                       "发送 01 03 00 00 00 04 44 09 | " + read}
        << "发送 2  应答 1  超时 0  校验错 0  异常 0";
}

void LineEventsTest::sequence() {
    QFETCH(Steps, steps);
    QFETCH(QStringList, events);
    QFETCH(QString, counters);
    ToolHarness tool;
    EventLog log;
    // Registered with the same source the counters and the traffic record hear.
    tool.window->lineEvents().addObserver(&log);
    // All the steps run before anything is compared, so the rows are the whole history of the
    // case.
    steps(tool);
    QCOMPARE(log.rows, events);
    // The counters hear the same events, so their text must agree with the rows.
    QCOMPARE(tool.window->lineViews().counters().text(), counters);
    auto& model = tool.window->lineViews().trafficWindow().model();
    // Flushed before counting, so the traffic record should hold exactly one row per event.
    model.flush();
    QCOMPARE(model.rowCount(), events.size());
}

void LineEventsTest::stripShowsThePort() {
    ToolHarness tool;
    auto& strip = tool.window->lineViews().strip();
    // With the port closed the strip shows only the closed text.
    QCOMPARE(strip.portText(), QStringLiteral("未打开"));
    tool.openPort();
    // Some time passes after opening before the port text is read.
    tool.advance(300);
    QCOMPARE(strip.portText(), QStringLiteral("COM3 = /dev/fake3  9600,n,8,1"));
    tool.click(tool.ui().Command4);
    QCOMPARE(strip.portText(), QStringLiteral("未打开"));
    // The strip sits under the form, which keeps its size.
    QCOMPARE(strip.geometry(), QRect(0, 375, 847, StatusStrip::kHeight));
    // The window grows by exactly the strip's height.
    QCOMPARE(tool.window->size(), QSize(847, 375 + StatusStrip::kHeight));
}

void LineEventsTest::countersStartWithTheOpenPort() {
    ToolHarness tool;
    auto& counters = tool.window->lineViews().counters();
    tool.openPort();
    tool.click(tool.ui().Command2);
    // 2100 ms is past one time-out, so the counters show one send and one time-out.
    tool.advance(2100);
    QCOMPARE(counters.text(), QStringLiteral("发送 1  应答 0  超时 1  校验错 0  异常 0"));
    tool.click(tool.ui().Command4);
    tool.openPort();
    // Reopening after a close sets every counter back to zero.
    QCOMPARE(counters.text(), QStringLiteral("发送 0  应答 0  超时 0  校验错 0  异常 0"));
}

void LineEventsTest::chartHearsEveryGoodReadAnswer() {
    ToolHarness tool;
    FakeModule module;
    module.attach(tool.serial);
    tool.openPort();
    // Fourteen channels are read, one per chart curve checked below.
    tool.ui().Text4->setText("14");
    tool.ui().Check1->setChecked(true);
    tool.advance(1100);  // five polls, each answered
    tool.click(tool.ui().Command6);  // a search answer is no read answer
    tool.advance(300);
    auto& chart = tool.window->lineViews().chartWindow();
    // Only the five poll answers reach the chart history; the search answer adds none.
    QCOMPARE(chart.history().fullRateRows(), std::size_t(5));
    chart.resize(800, 500);
    chart.setAllChannelsShown(true);  // the station and baud curves start hidden
    chart.redrawNow();
    // Each of the fourteen curves gets one point per answered poll.
    for (int channel = 0; channel < 14; ++channel) QCOMPARE(chart.plottedPointCount(channel), 5);
}

void LineEventsTest::recordingThatCannotStartSaysWhy() {
    ToolHarness tool;
    auto& views = tool.window->lineViews();
    // Returns a path in a folder that does not exist, so the record file cannot be created.
    views.setAskRecordPath([](const QString&) { return QStringLiteral("/no/such/folder/x.csv"); });
    views.toggleRecording();
    QVERIFY(!views.recorder().isRecording());
    // Exactly one message is shown, and it starts with the cannot-create text.
    QCOMPARE(tool.messages.texts().size(), 1);
    QVERIFY(tool.messages.texts().first().startsWith("无法创建记录文件："));
    // Since recording never started, the strip shows no recording text.
    QCOMPARE(views.strip().recordingText(), QString());
}

void LineEventsTest::recordingFollowsAnswersUntilClose() {
    ToolHarness tool;
    FakeModule module;
    module.attach(tool.serial);
    auto& views = tool.window->lineViews();
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    QString suggested;
    // Keeps the suggested path so its file name can be checked, and records to a temporary file.
    views.setAskRecordPath([&](const QString& s) {
        suggested = s;
        return path;
    });
    tool.openPort();
    // The strip's record button is found by its object name, then clicked like a user would.
    tool.click(views.strip().findChild<QAbstractButton*>("recordButton"));
    // The suggested name starts with a fixed prefix whatever folder it is in.
    QVERIFY(QFileInfo(suggested).fileName().startsWith("tarveno-"));
    QVERIFY(views.recorder().isRecording());
    tool.ui().Check1->setChecked(true);
    tool.advance(1100);  // polls at 200 .. 1000, each answered 6 ms later
    // One recorded line per answered poll, and the strip shows the file name with the same count.
    QCOMPARE(views.recorder().lines(), 5);
    QCOMPARE(views.strip().recordingText(), QStringLiteral("记录：run.csv  5 行"));
    // Closing the port ends recording and clears the strip's recording text.
    tool.click(tool.ui().Command4);
    QVERIFY(!views.recorder().isRecording());
    QCOMPARE(views.strip().recordingText(), QString());
}

QTEST_MAIN(LineEventsTest)
#include "tst_line_events.moc"
