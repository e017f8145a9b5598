// The traffic window and the status strip offscreen: following the newest row, the buttons,
// saving through the injected dialog and warning, the strip's reset, throttle and width.
#include "monitor/status_strip.h"
#include "monitor/traffic_window.h"

#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// sinceRequestMs stays -1 when no time is given. The bytes and request text are the same for every
// event, so rows differ only in kind and time.
LineEvent makeEvent(LineEvent::Kind kind, qint64 sinceRequestMs = -1) {
    LineEvent e;
    e.kind = kind;
    e.time = QDateTime::currentDateTime();
    e.sinceRequestMs = sinceRequestMs;
    e.bytes = QByteArray::fromHex("0103000000044409");
    e.request = QStringLiteral("自动读取 站1 地址0 个数4");
    return e;
}

// Each poll is two events, a Sent and an Answer 20 ms later, so `count` polls make 2 × count rows
// or counted events.
void polls(LineObserver& observer, int count) {
    for (int i = 0; i < count; ++i) {
        observer.lineEvent(makeEvent(LineEvent::Kind::Sent));
        observer.lineEvent(makeEvent(LineEvent::Kind::Answer, 20));
    }
}

// Looks the child up by object name. The type defaults to QPushButton, so the strip's tool buttons
// and the count label need their type spelled out.
template <typename Button = QPushButton>
Button* child(QWidget& parent, const char* name) {
    auto* found = parent.findChild<Button*>(QLatin1String(name));
    Q_ASSERT(found);
    return found;
}

}  // namespace

class MonitorWidgetsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void followsNewestUnlessScrolledUp();
    void buttonsPauseFilterAndClear();
    void saveButtonWritesOrWarns_data();
    void saveButtonWritesOrWarns();
    void countLabelTellsDropped();
    void stripClickResetsCounters_data();
    void stripClickResetsCounters();
    void stripRefreshIsThrottled();
    void stripButtonsAsk_data();
    void stripButtonsAsk();
    void stripFitsUnderTheForm();
    void stripNeverHidesACounter();

private:
    // init() rebuilds these for every test, and cleanup() deletes them through m_parent.
    QWidget* m_parent = nullptr;
    TrafficWindow* m_window = nullptr;
    LineCounters* m_counters = nullptr;
    StatusStrip* m_strip = nullptr;
};

// The traffic window is shown and waited for because following and scrolling need a laid-out view.
// The strip is built hidden, since these tests read its texts and counters.
void MonitorWidgetsTest::init() {
    m_parent = new QWidget;
    m_window = new TrafficWindow(m_parent);
    m_window->resize(800, 400);
    m_window->show();
    m_counters = new LineCounters(m_parent);
    m_strip = new StatusStrip(*m_counters, m_parent);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void MonitorWidgetsTest::cleanup() {
    delete m_parent;  // owns both windows and the counters
    m_parent = nullptr;
}

// Rows reach the view only on flush(), and 100 polls make 200 rows, enough for a scroll bar. The
// last check rounds both row numbers down to tens, so a partly shown last row still counts as the
// newest.
void MonitorWidgetsTest::followsNewestUnlessScrolledUp() {
    QCOMPARE(m_window->windowTitle(), QStringLiteral("通信记录"));
    QCOMPARE(m_window->view()->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    QScrollBar* bar = m_window->view()->verticalScrollBar();
    polls(m_window->observer(), 100);
    m_window->model().flush();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    bar->setValue(10);  // the user scrolls up
    polls(m_window->observer(), 100);
    m_window->model().flush();
    QCOMPARE(bar->value(), 10);
    QVERIFY(!m_window->isFollowing());

    m_window->view()->scrollToBottom();  // and back down: following again
    polls(m_window->observer(), 100);
    m_window->model().flush();
    QVERIFY(m_window->isFollowing());
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(m_window->view()->rowAt(m_window->view()->viewport()->height() - 2) / 10 * 10,
             (m_window->model().rowCount() - 1) / 10 * 10);
}

// Two polls give four rows. The time-out that arrives while paused is held back and counted in the
// label, and resuming adds it without a flush, making five. Errors-only then keeps the one
// time-out row, and clearing empties both counts.
void MonitorWidgetsTest::buttonsPauseFilterAndClear() {
    auto* pause = child(*m_window, "pauseButton");
    auto* errorsOnly = child(*m_window, "errorsOnlyButton");
    TrafficModel& model = m_window->model();
    polls(m_window->observer(), 2);
    model.flush();
    pause->click();
    QCOMPARE(pause->text(), QStringLiteral("继续"));
    m_window->observer().lineEvent(makeEvent(LineEvent::Kind::Timeout, 2000));
    model.flush();
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(m_window->countText(), QStringLiteral("共 4 条，暂停中另有 1 条"));
    pause->click();
    QCOMPARE(pause->text(), QStringLiteral("暂停"));
    QCOMPARE(model.rowCount(), 5);
    errorsOnly->click();
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(m_window->countText(), QStringLiteral("错误 1 条 / 共 5 条"));
    child(*m_window, "clearButton")->click();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(m_window->countText(), QStringLiteral("错误 0 条 / 共 0 条"));
}

void MonitorWidgetsTest::saveButtonWritesOrWarns_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("saved");
    QTest::newRow("into the folder") << "traffic.txt" << true;
    QTest::newRow("into a missing folder") << "missing/traffic.txt" << false;
}

// The dialog and the warning are injected as lambdas, so nothing modal opens. Three polls are six
// events, and the text file has one line for each, hence six newlines. "保存失败：" is five characters,
// so a warning longer than five carries a reason.
void MonitorWidgetsTest::saveButtonWritesOrWarns() {
    QFETCH(QString, name);
    QFETCH(bool, saved);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QStringList warnings;
    m_window->setAskSavePath([&](QWidget*, TrafficModel::Format* format) {
        *format = TrafficModel::Format::Text;
        return path;
    });
    m_window->setShowWarning([&](QWidget*, const QString& text) { warnings << text; });
    polls(m_window->observer(), 3);
    child(*m_window, "saveButton")->click();
    QCOMPARE(QFileInfo::exists(path), saved);
    QCOMPARE(warnings.size(), saved ? 0 : 1);
    if (saved) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().count('\n'), 6);
    } else {
        QVERIFY(warnings.at(0).startsWith(QStringLiteral("保存失败：")));
        QVERIFY(warnings.at(0).size() > 5);  // with the reason
    }
}

// 50,001 polls make 100,002 rows, and the time-out adds one more for 100,003. The model keeps
// 100,000 and drops the 3 oldest, and the view still follows the newest.
void MonitorWidgetsTest::countLabelTellsDropped() {
    polls(m_window->observer(), 50'001);
    m_window->model().flush();
    m_window->observer().lineEvent(makeEvent(LineEvent::Kind::Timeout, 2000));
    m_window->model().flush();
    QCOMPARE(child<QLabel>(*m_window, "countLabel")->text(),
             QStringLiteral("共 100000 条，已丢弃最早的 3 条"));
    QScrollBar* bar = m_window->view()->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
}

void MonitorWidgetsTest::stripClickResetsCounters_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("the counters themselves") << "countersButton";
}

// Events go straight to the counters, and refreshNow() is needed because the strip redraws on a
// throttle. Clicking the counters button resets them, and the strip shows the reset at once.
void MonitorWidgetsTest::stripClickResetsCounters() {
    QFETCH(QString, button);
    polls(*m_counters, 3);
    m_strip->refreshNow();
    QCOMPARE(m_strip->countersText(), QStringLiteral("发送 3  应答 3  超时 0  校验错 0  异常 0"));
    QCOMPARE(m_strip->roundTripText(), QStringLiteral("往返 20 ms"));
    child<QToolButton>(*m_strip, qPrintable(button))->click();
    QCOMPARE(m_counters->sent(), 0);
    QCOMPARE(m_strip->countersText(), QStringLiteral("发送 0  应答 0  超时 0  校验错 0  异常 0"));
    QCOMPARE(m_strip->roundTripText(), QStringLiteral("往返 -"));
}

// After 500 polls and an exception at 31 ms, the exception counts as an answer (501) and as a
// round trip: (500 × 20 + 31) / 501 is 20.02, shown as 20.0. QTRY_COMPARE waits for the throttled
// redraw.
void MonitorWidgetsTest::stripRefreshIsThrottled() {
    const QString before = m_strip->countersText();
    polls(*m_counters, 500);
    m_counters->lineEvent(makeEvent(LineEvent::Kind::Exception, 31));
    QCOMPARE(m_strip->countersText(), before);  // nothing redrawn per event
    QTRY_COMPARE(m_strip->countersText(),
                 QStringLiteral("发送 500  应答 501  超时 0  校验错 0  异常 1"));
    QCOMPARE(m_strip->roundTripText(), QStringLiteral("往返 31 ms"));
    QCOMPARE(m_strip->roundTripToolTip(), QStringLiteral("最短 20 ms  平均 20.0 ms  最长 31 ms"));
}

void MonitorWidgetsTest::stripButtonsAsk_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("signal");
    // SIGNAL() gives the signal's signature string, which QSignalSpy takes as a const char*.
    QTest::newRow("通信记录") << "trafficButton" << SIGNAL(trafficRequested());
    QTest::newRow("通道曲线") << "chartButton" << SIGNAL(chartRequested());
    QTest::newRow("生产测试") << "productionButton" << SIGNAL(productionRequested());
    QTest::newRow("记录数据…") << "recordButton" << SIGNAL(recordRequested());
}

void MonitorWidgetsTest::stripButtonsAsk() {
    QFETCH(QString, button);
    QFETCH(QString, signal);
    QSignalSpy asked(m_strip, qPrintable(signal));
    child<QToolButton>(*m_strip, qPrintable(button))->click();
    QCOMPARE(asked.count(), 1);
}

void MonitorWidgetsTest::stripFitsUnderTheForm() {
    // A long session's counts, a long device path and a running recording.
    LineCounters counters;
    const LineEvent sent = makeEvent(LineEvent::Kind::Sent);
    for (int i = 0; i < 1'234'567; ++i) counters.lineEvent(sent);
    counters.lineEvent(makeEvent(LineEvent::Kind::Answer, 1234));
    StatusStrip strip(counters);
    const QString port = QStringLiteral(
        "COM16 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0  115200,n,8,1");
    const QString portShort = QStringLiteral("COM16  115200,n,8,1");
    strip.setPortText(port, portShort);
    const QString recording = QStringLiteral("记录：tarveno-20261213-101502.csv  128 行");
    const QString recordingShort = QStringLiteral("记录 128 行");
    strip.setRecordingText(recording, recordingShort);
    strip.setRecordButtonText(QStringLiteral("停止记录"));
    // The size hint must fit the form's width even with a seven-digit count, a long device path
    // and a recording under way.
    QVERIFY2(strip.sizeHint().width() <= StatusStrip::kFormWidth,
             qPrintable(QString::number(strip.sizeHint().width())));
    QVERIFY(strip.minimumSizeHint().width() <= StatusStrip::kFormWidth);

    // At the form's size the counters button is never narrower than its hint, and the height is
    // fixed. portText() keeps the long text, while portShown() may hold the short one.
    strip.resize(StatusStrip::kFormWidth, StatusStrip::kHeight);
    strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    auto* countersButton = child<QToolButton>(strip, "countersButton");
    QVERIFY(countersButton->width() >= countersButton->sizeHint().width());  // never cut
    QCOMPARE(countersButton->text(),
             QStringLiteral("发送 1234567  应答 1  超时 0  校验错 0  异常 0"));
    QCOMPARE(strip.height(), StatusStrip::kHeight);
    QCOMPARE(strip.portText(), port);
    // Too narrow for both whole: each falls back to its short form, never to a stub.
    QVERIFY2(strip.portShown() == port || strip.portShown() == portShort, qPrintable(strip.portShown()));
    QVERIFY2(strip.recordingShown() == recording || strip.recordingShown() == recordingShort,
             qPrintable(strip.recordingShown()));
    // A line lost while recording: the short Chinese text is shown whole.
    strip.setPortText(QStringLiteral("未打开"));
    // activate() lays the strip out at once, so portShown() reflects the new text without waiting
    // for the event loop.
    strip.layout()->activate();
    QCOMPARE(strip.portShown(), QStringLiteral("未打开"));
}

void MonitorWidgetsTest::stripNeverHidesACounter() {
    // A week of polling on a bad line: every counter in the millions or thousands, an echoing
    // adapter and a running recording.
    LineCounters counters;
    using Kind = LineEvent::Kind;
    // Every event carries lineEchoes and a 20 ms time, so the echo label must show.
    const auto add = [&](Kind kind, int times) {
        LineEvent e = makeEvent(kind, 20);
        e.lineEchoes = true;
        for (int i = 0; i < times; ++i) counters.lineEvent(e);
    };
    add(Kind::Sent, 9'876'543);
    add(Kind::Answer, 9'765'432);
    add(Kind::Exception, 4'321);
    add(Kind::Timeout, 98'765);
    add(Kind::CheckFailed, 7'654);
    add(Kind::LineLost, 321);
    add(Kind::Unexpected, 65'432);
    StatusStrip strip(counters);
    strip.setPortText(QStringLiteral("COM16 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0  57600,n,8,1"),
                      QStringLiteral("COM16  57600,n,8,1"));
    strip.setRecordingText(QStringLiteral("记录：tarveno-20261213-101502.csv  1234567 行"),
                           QStringLiteral("记录 1234567 行"));
    strip.setRecordButtonText(QStringLiteral("停止记录"));
    strip.resize(StatusStrip::kFormWidth, StatusStrip::kHeight);
    strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    strip.refreshNow();
    strip.layout()->activate();

    QVERIFY2(strip.minimumSizeHint().width() <= StatusStrip::kFormWidth, qPrintable(QString::number(strip.minimumSizeHint().width())));
    auto* countersButton = child<QToolButton>(strip, "countersButton");
    const QString shown = strip.countersShown();
    // The answers count 9769753 is 9,765,432 answers plus 4,321 exceptions, since exceptions count
    // as answers. Either the full or the short text may be shown, as long as every count appears
    // whole.
    QVERIFY2(shown == counters.text() || shown == counters.shortText(), qPrintable(shown));
    // Every count whole, with room for all of it.
    for (const char* count : {"9876543", "9769753", "98765", "7654", "4321", "321", "65432"})
        QVERIFY2(shown.contains(QLatin1String(count)), qPrintable(shown + " lacks " + count));
    // The button must be at least as wide as the shown text's advance, and both it and the echo
    // label must end inside the strip.
    QVERIFY2(countersButton->width() >= countersButton->fontMetrics().horizontalAdvance(shown),
             qPrintable(QString("%1 px for %2 px").arg(countersButton->width())
                            .arg(countersButton->fontMetrics().horizontalAdvance(shown))));
    QVERIFY(countersButton->geometry().right() < strip.width());
    QVERIFY(strip.echoShown());
    QVERIFY(strip.findChild<QLabel*>("echoLabel")->geometry().right() < strip.width());
    QCOMPARE(strip.findChild<QLabel*>("echoLabel")->text(), QStringLiteral("回显"));
}

QTEST_MAIN(MonitorWidgetsTest)
#include "tst_monitor_widgets.moc"
