// The module search: probes in port and baud order, the answer, and a fruitless end.
#include "fake_module.h"
#include "tool_harness.h"
#include "common/colours.h"

#include <QtTest>

namespace {
const QString kProbe = QStringLiteral("00 03 00 04 00 02 84 1B");
const QByteArray kSearchAnswer = hexBytes("01 03 04 00 01 25 80 B0 C3");

// Turns each recorded send into "COMn baud", the baud being the first comma field of its settings,
// so "19200,n,8,1" sent on port 3 reads "COM3 19200"; the search tests compare these lists to pin
// the probe order.
QStringList probesOf(const FakeSerial& serial) {
    QStringList list;
    for (const auto& s : serial.sent)
        list << QStringLiteral("COM%1 %2").arg(s.port).arg(s.settings.section(',', 0, 0));
    return list;
}
}  // namespace

// Each slot builds its own ToolHarness on fake time, so nothing carries over between slots; a
// search is started with Command6 and driven by advance() calls, whose sums follow the probe
// timing: the first probe about 200 ms in, then one every 2200 ms.
class SearchTest : public QObject {
    Q_OBJECT
private slots:
    void findsModuleOnSecondPortAt19200();
    void otherBaudsTriedAfterTheUsualTwo();
    void exceptionAnswerIsFoundModule();
    void wrongBaudAnswerReportedThenSearchMovesOn();
    void fruitlessSearchEndsCleanly_data();
    void fruitlessSearchEndsCleanly();
    void furtherBaudsWaitOnlyForAnAnswer_data();
    void furtherBaudsWaitOnlyForAnAnswer();
    void vanishedPortIsSkipped();
    void readDuringSearchEndsIt();
    void tickingAutoReadEndsSearch();
    void searchDuringAutoReadPollsModuleFound();
};

void SearchTest::findsModuleOnSecondPortAt19200() {
    ToolHarness tool({1, 3});
    // The responder answers only port 3 at 19200; an empty QByteArray stands for silence, so the
    // other three probes run into the watchdog.
    tool.serial.responder = [](const FakeSerial::Sent& s) {
        return s.port == 3 && s.settings.startsWith("19200,") ? kSearchAnswer : QByteArray();
    };
    auto& ui = tool.ui();
    QStringList labels;
    QStringList timeouts;
    tool.click(ui.Command6);
    // While the search runs, the port and baud lists and the open button are locked.
    QVERIFY(!ui.Combo1->isEnabled() && !ui.Combo2->isEnabled() && !ui.Command3->isEnabled());
    for (int i = 0; i < 4; ++i) {
        // The first advance reaches the first probe; each later 2200 ms one reaches the next, so
        // the label and time-out box are sampled once per probe.
        tool.advance(i == 0 ? 200 : 2200);
        labels << ui.Label8->text();
        timeouts << ui.Text10->text();
    }
    tool.advance(100);
    QCOMPARE(probesOf(tool.serial), (QStringList{"COM1 9600", "COM1 19200", "COM3 9600", "COM3 19200"}));
    QCOMPARE(labels, (QStringList{"COM1 9600", "COM1 19200", "COM3 9600", "COM3 19200"}));
    // The time-out box is still empty at the first probe and reads "1" at each of the three later
    // ones.
    QCOMPARE(timeouts, (QStringList{"", "1", "1", "1"}));
    for (const QString& frame : tool.serial.sentHex()) QCOMPARE(frame, kProbe);
    for (int i = 1; i < 4; ++i) QVERIFY(tool.serial.sent[i].at - tool.serial.sent[i - 1].at >= 2000);

    QCOMPARE(tool.messages.texts(), QStringList{"模块连接成功！"});
    QCOMPARE(ui.Combo1->currentText(), QStringLiteral("COM3"));
    // The baud lists show 9600 while the port stays at 19200 (checked below): what the window
    // fills in and what the line runs at are checked apart.
    QCOMPARE(ui.Combo2->currentText(), QStringLiteral("9600"));
    QCOMPARE(ui.Combo3->currentText(), QStringLiteral("9600"));
    QCOMPARE(ui.Text11->text(), QStringLiteral("1"));
    QCOMPARE(ui.Text7->text(), QStringLiteral("1"));
    QCOMPARE(ui.Shape1->fill(), colours::kPortOpen);
    QCOMPARE(ui.Label8->text(), QStringLiteral("COM3 19200"));
    QVERIFY(ui.Combo1->isEnabled() && ui.Combo2->isEnabled() && ui.Check1->isEnabled());
    QVERIFY(ui.Command1->isEnabled() && ui.Command2->isEnabled() && ui.Command4->isEnabled());
    QVERIFY(!ui.Command3->isEnabled());
    // The port stays where the module answered.
    QVERIFY(tool.serial.portOpen());
    QCOMPARE(tool.serial.commPort(), 3);
    QCOMPARE(tool.serial.settings(), QStringLiteral("19200,n,8,1"));
    QCOMPARE(tool.state().QueuedCmd, Queued::None);
    QCOMPARE(tool.state().PendingReq, Pending::None);
    // Ten more seconds send nothing: a found module ends the search without starting any reads.
    tool.advance(10000);
    QCOMPARE(tool.serial.sent.size(), 4);
}

void SearchTest::otherBaudsTriedAfterTheUsualTwo() {
    ToolHarness tool({1, 3});
    FakeModule module;  // re-addressed to 57600 by the tool earlier
    module.baud = "57600";
    module.registers[5] = 57600;
    module.attach(tool.serial);
    tool.click(tool.ui().Command6);
    // Ten probes: 200 + 9 × 2200 reaches the tenth, COM3 57600, and 100 more lets its answer
    // arrive.
    tool.advance(200 + 9 * 2200 + 100);
    QCOMPARE(probesOf(tool.serial),
             (QStringList{"COM1 9600", "COM1 19200", "COM3 9600", "COM3 19200", "COM1 4800", "COM1 38400",
                          "COM1 57600", "COM3 4800", "COM3 38400", "COM3 57600"}));
    QCOMPARE(tool.messages.texts(), QStringList{"模块连接成功！"});
    QCOMPARE(tool.ui().Combo1->currentText(), QStringLiteral("COM3"));
    QCOMPARE(tool.ui().Combo2->currentText(), QStringLiteral("57600"));
    QCOMPARE(tool.ui().Label8->text(), QStringLiteral("COM3 57600"));
    QCOMPARE(tool.serial.settings(), QStringLiteral("57600,n,8,1"));
    // The window talks to the module found.
    tool.click(tool.ui().Command2);
    tool.advance(100);
    // Ten probes plus the read just clicked.
    QCOMPARE(tool.serial.sent.size(), 11);
    QCOMPARE(tool.ui().Text6->text().left(9), QStringLiteral("01 03 08 "));
}

void SearchTest::exceptionAnswerIsFoundModule() {
    // A module that refuses registers 4 and 5 is still a module that is there.
    ToolHarness tool({3});
    // Station 5 typed beforehand must survive, since the exception answer carries no station.
    tool.ui().Text7->setText("5");
    tool.serial.responder = [](const FakeSerial::Sent& s) {
        // COM3 at 9600 stays silent, so the answer comes at the second probe: 200 + 2200 + 100.
        return s.settings.startsWith("19200,") ? withCrc(hexBytes("00 83 02")) : QByteArray();
    };
    tool.click(tool.ui().Command6);
    tool.advance(200 + 2200 + 100);
    QCOMPARE(tool.messages.texts(), QStringList{"模块连接成功！"});
    auto& ui = tool.ui();
    QCOMPARE(ui.Combo1->currentText(), QStringLiteral("COM3"));
    // It runs at the baud it answered at; its station is not in the answer.
    QCOMPARE(ui.Combo2->currentText(), QStringLiteral("19200"));
    QCOMPARE(ui.Combo3->currentText(), QStringLiteral("19200"));
    QCOMPARE(ui.Text7->text(), QStringLiteral("5"));
    QCOMPARE(tool.serial.settings(), QStringLiteral("19200,n,8,1"));
    QVERIFY(ui.Command2->isEnabled());
}

void SearchTest::wrongBaudAnswerReportedThenSearchMovesOn() {
    ToolHarness tool({3});
    FakeModule module;
    module.baud = "19200";
    module.registers[5] = 19200;
    tool.serial.responder = [&](const FakeSerial::Sent& s) {
        // At the wrong baud the module's answer arrives as garbage.
        return s.settings.startsWith("9600,") ? hexBytes("FF 00 7E 13 80 80 F8 00 01")
                                              : module.answer(s);
    };
    tool.click(tool.ui().Command6);
    // The 9600 probe's garbage is reported as a check-code error at once, and the search still
    // goes on to 19200 one watchdog later.
    tool.advance(200 + 100);
    QCOMPARE(tool.messages.texts(), QStringList{"CRC校验错误！"});
    tool.advance(2200);
    QCOMPARE(probesOf(tool.serial), (QStringList{"COM3 9600", "COM3 19200"}));
    QCOMPARE(tool.messages.texts(), (QStringList{"CRC校验错误！", "模块连接成功！"}));
    QCOMPARE(tool.ui().Combo2->currentText(), QStringLiteral("19200"));
}

void SearchTest::fruitlessSearchEndsCleanly_data() {
    QTest::addColumn<QList<int>>("ports");
    QTest::addColumn<int>("probes");
    // With no port listed there are no probes, yet the not-found message still comes.
    QTest::newRow("no port listed") << QList<int>{} << 0;
    QTest::newRow("two silent ports") << QList<int>{2, 16} << 2 * 5;  // each at every baud
}

void SearchTest::fruitlessSearchEndsCleanly() {
    QFETCH(QList<int>, ports);
    QFETCH(int, probes);
    ToolHarness tool(std::set<int>(ports.begin(), ports.end()));
    auto& ui = tool.ui();
    tool.click(ui.Command6);
    // 200 ms to the first probe, 2200 per probe, and a second's margin for the end; for two ports
    // that is 200 + 10 × 2200 + 1000.
    tool.advance(200 + probes * 2200 + 1000);
    QCOMPARE(tool.serial.sent.size(), probes);
    QCOMPARE(tool.messages.texts(), QStringList{"未找到模块！"});
    QCOMPARE(tool.state().PendingReq, Pending::None);
    QCOMPARE(tool.state().QueuedCmd, Queued::None);
    QVERIFY(!tool.window->timers().Timer3->isActive());
    QVERIFY(!tool.serial.portOpen());
    QVERIFY(ui.Combo1->isEnabled() && ui.Combo2->isEnabled() && ui.Command3->isEnabled());
    QCOMPARE(ui.Label8->text(), QStringLiteral("已关闭"));
    QCOMPARE(ui.Shape1->fill(), colours::kPortClosed);
    // Twenty further seconds add no second message: the end is reported once.
    tool.advance(20000);
    QCOMPARE(tool.messages.shown.size(), 1);
    // Open works again afterwards.
    if (!ports.isEmpty()) {
        tool.openPort();
        QVERIFY(tool.serial.portOpen());
    }
}

void SearchTest::furtherBaudsWaitOnlyForAnAnswer_data() {
    QTest::addColumn<QString>("moduleBaud");  // empty: both ports silent
    QTest::addColumn<QStringList>("probes");
    QTest::addColumn<QString>("message");
    const QStringList usual{"COM1 9600", "COM1 19200", "COM3 9600", "COM3 19200"};
    QTest::newRow("two silent ports") << QString() << usual + QStringList{"COM1 4800", "COM1 38400", "COM1 57600",
                                                                          "COM3 4800", "COM3 38400", "COM3 57600"}
                                      << QStringLiteral("未找到模块！");
    // The module sits on COM3 alone, so at 4800 it answers the eighth probe, after COM1's three
    // further bauds; at 57600 it answers the last.
    QTest::newRow("module at 4800") << QStringLiteral("4800")
                                    << usual + QStringList{"COM1 4800", "COM1 38400", "COM1 57600", "COM3 4800"}
                                    << QStringLiteral("模块连接成功！");
    QTest::newRow("module at 57600") << QStringLiteral("57600")
                                     << usual + QStringList{"COM1 4800", "COM1 38400", "COM1 57600", "COM3 4800",
                                                            "COM3 38400", "COM3 57600"}
                                     << QStringLiteral("模块连接成功！");
}

void SearchTest::furtherBaudsWaitOnlyForAnAnswer() {
    QFETCH(QString, moduleBaud);
    QFETCH(QStringList, probes);
    QFETCH(QString, message);
    ToolHarness tool({1, 3});
    FakeModule module;
    if (!moduleBaud.isEmpty()) {
        module.baud = moduleBaud;
        module.registers[5] = static_cast<quint16>(moduleBaud.toInt());
        tool.serial.responder = [&](const FakeSerial::Sent& s) {
            return s.port == 3 ? module.answer(s) : QByteArray();
        };
    }
    tool.click(tool.ui().Command6);
    // Two ports searched through at every baud within ten seconds.
    tool.advance(10000);
    QCOMPARE(probesOf(tool.serial), probes);
    QCOMPARE(tool.messages.texts(), QStringList{message});
    QCOMPARE(tool.state().QueuedCmd, Queued::None);
    QCOMPARE(tool.state().PendingReq, Pending::None);
    const auto& sent = tool.serial.sent;
    // The usual two bauds keep their full watchdog; the others wait for an answer's time only.
    for (int i = 1; i < 4; ++i) QVERIFY(sent[i].at - sent[i - 1].at >= 2000);
    // From index 5 on each gap is under 2000 ms; index 4, COM1 4800, follows COM3 19200's full
    // watchdog, so its gap is left unchecked.
    for (int i = 5; i < sent.size(); ++i) QVERIFY2(sent[i].at - sent[i - 1].at < 2000, qPrintable(probes[i]));
    if (!moduleBaud.isEmpty()) QCOMPARE(tool.serial.settings(), moduleBaud + QStringLiteral(",n,8,1"));
}

void SearchTest::vanishedPortIsSkipped() {
    ToolHarness tool({1, 3});
    // Port 1 is listed but no longer present: it gets no probe at any baud, and COM3 alone gets
    // all five.
    tool.serial.present.erase(1);
    tool.click(tool.ui().Command6);
    tool.advance(200 + 5 * 2200 + 1000);
    QCOMPARE(probesOf(tool.serial),
             (QStringList{"COM3 9600", "COM3 19200", "COM3 4800", "COM3 38400", "COM3 57600"}));
}

void SearchTest::readDuringSearchEndsIt() {
    ToolHarness tool({3});
    FakeModule module;
    auto& ui = tool.ui();
    tool.openPort();
    tool.click(ui.Command6);
    // After 200 ms the probe has gone out to a silent line; only then does the module attach, so
    // the read is what gets answered.
    tool.advance(200);
    module.attach(tool.serial);
    // A read clicked mid-search cancels it: nothing queued, the search timer stopped, and the
    // lists unlocked at once.
    tool.click(ui.Command2);
    QCOMPARE(tool.state().QueuedCmd, Queued::None);
    QVERIFY(!tool.window->timers().Timer3->isActive());
    QVERIFY(ui.Combo1->isEnabled() && ui.Combo2->isEnabled());
    tool.advance(10000);
    QCOMPARE(tool.serial.sent.size(), 2);  // the probe and the read; no polls follow
    QVERIFY(!ui.Check1->isChecked());
}

void SearchTest::tickingAutoReadEndsSearch() {
    ToolHarness tool({3});
    FakeModule module;
    module.attach(tool.serial);
    tool.openPort();
    tool.click(tool.ui().Command6);
    // Ticking automatic reading before the first probe cancels the search, so every frame in the
    // next second is a poll and no probe goes out.
    tool.ui().Check1->setChecked(true);
    QCOMPARE(tool.state().QueuedCmd, Queued::None);
    QVERIFY(tool.ui().Combo1->isEnabled());
    tool.advance(1000);
    for (const QString& frame : tool.serial.sentHex())
        QCOMPARE(frame, QStringLiteral("01 03 00 00 00 04 44 09"));
    // Five polls in 1000 ms, one every 200 ms.
    QCOMPARE(tool.serial.sent.size(), 5);
}

void SearchTest::searchDuringAutoReadPollsModuleFound() {
    ToolHarness tool({1, 3});
    FakeModule module;
    module.attach(tool.serial);
    auto& ui = tool.ui();
    tool.openPort();  // COM3, where the module is
    ui.Check1->setChecked(true);
    tool.advance(1000);
    tool.click(ui.Command6);
    // COM1 gets two silent probes at 9600 and 19200 (200 + 2 × 2200), then COM3's 9600 probe is
    // answered within the last 300 ms.
    tool.advance(200 + 2 * 2200 + 300);  // COM1 twice in silence, then COM3 answers
    QCOMPARE(tool.messages.texts(), QStringList{"模块连接成功！"});
    // The box stays ticked, and the line goes on being polled.
    QVERIFY(ui.Check1->isChecked());
    const int sent = tool.serial.sent.size();
    // A raw 250 in register 0 shows as "25.0" in the first channel box, proving the polls after
    // the search read the module found.
    module.registers[0] = 250;
    tool.advance(1000);
    // At least four polls in that second, the last on COM3.
    QVERIFY(tool.serial.sent.size() >= sent + 4);
    QCOMPARE(tool.serial.sent.last().port, 3);
    QCOMPARE(tool.serial.sentHex().last(), QStringLiteral("01 03 00 00 00 04 44 09"));
    QCOMPARE(tool.channel(0)->text(), QStringLiteral("25.0"));
}

QTEST_MAIN(SearchTest)
#include "tst_search.moc"
