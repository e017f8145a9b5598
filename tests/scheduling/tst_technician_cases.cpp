// Sessions a technician runs into: re-addressing while polling, typing while answers arrive,
// entries that must not be written, a fruitless search, a port a send opened, and what the
// messages and entries say afterwards. One row per case: what is done, what went out on the
// wire, what the window shows and which messages came.
#include "fake_module.h"
#include "tool_harness.h"

#include <QtTest>
#include <functional>

namespace {

using Steps = std::function<void(ToolHarness&, FakeModule&)>;
using Check = std::function<void(ToolHarness&, FakeModule&)>;

const QString kFormat = QStringLiteral("（格式：0000\\1111\\2222）");

QString lastSentHex(const FakeSerial& serial) { return serial.sentHex().value(serial.sentHex().size() - 1); }

}  // namespace

Q_DECLARE_METATYPE(Steps)

class TechnicianCasesTest : public QObject {
    Q_OBJECT
private slots:
    void session_data();
    void session();
    void typingIsNotOverwritten();
    void typingANewPollAddressKeepsPolling();
    void stationAndBaudAreTypedAsAPair();
};

void TechnicianCasesTest::session_data() {
    QTest::addColumn<std::set<int>>("ports");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QString>("lastSent");  // empty: nothing at all went out
    QTest::addColumn<Steps>("check");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("re-address while a 14-register poll is in flight: the tool follows the frame")
        << std::set<int>{3}
        << Steps([](ToolHarness& t, FakeModule&) {
               t.openPort();
               t.ui().Text4->setText("14");
               t.ui().Check1->setChecked(true);
               t.advance(201);  // a poll is awaited
               t.ui().Text11->setText("7");
               t.ui().Combo3->setEditText("19200");
               t.click(t.ui().Command5);
               t.advance(3000);
           })
        << "07 03 00 00 00 02 C4 6D"  // the write set the count to 2
        << Steps([](ToolHarness& t, FakeModule& m) {
               QCOMPARE(m.station, 7);
               QCOMPARE(t.ui().Text7->text(), QStringLiteral("7"));
               QCOMPARE(t.ui().Combo2->currentText(), QStringLiteral("19200"));
               QCOMPARE(t.serial.settings(), QStringLiteral("19200,n,8,1"));
               QCOMPARE(t.ui().Text10->text(), QStringLiteral("0"));
               QVERIFY(t.ui().Check1->isChecked());
           })
        << QStringList{"模块参数写入成功！"};

    QTest::newRow("the port cannot take the new baud: no success reported")
        << std::set<int>{3}
        << Steps([](ToolHarness& t, FakeModule&) {
               t.serial.refusedSettings = {"19200,n,8,1"};
               t.openPort();
               t.ui().Combo3->setEditText("19200");
               t.click(t.ui().Command5);
               t.advance(30);
           })
        << "00 10 00 04 00 02 04 00 01 4B 00 91 90"
        << Steps([](ToolHarness& t, FakeModule&) { QCOMPARE(t.serial.settings(), QStringLiteral("9600,n,8,1")); })
        << QStringList{"模块参数已写入，但串口无法切换到19200波特率！"};

    QTest::newRow("a module at 38400 reads as 38400")
        << std::set<int>{3}
        << Steps([](ToolHarness& t, FakeModule& m) {
               m.registers[5] = 38400;
               t.openPort();
               t.ui().Text4->setText("6");
               t.click(t.ui().Command2);
               t.advance(30);
           })
        << "01 03 00 00 00 06 C5 C8"
        << Steps([](ToolHarness& t, FakeModule&) {
               QCOMPARE(t.ui().Combo3->currentText(), QStringLiteral("38400"));
               QCOMPARE(t.channel(5)->text(), QStringLiteral("-2713.6"));  // channels stay signed
           })
        << QStringList{};

    QTest::newRow("a search finds a module at 38400")
        << std::set<int>{3}
        << Steps([](ToolHarness& t, FakeModule& m) {
               m.registers[5] = 38400;
               t.click(t.ui().Command6);
               t.advance(300);
           })
        << "00 03 00 04 00 02 84 1B"
        << Steps([](ToolHarness& t, FakeModule&) {
               QCOMPARE(t.ui().Combo3->currentText(), QStringLiteral("38400"));
               QCOMPARE(t.ui().Combo2->currentText(), QStringLiteral("38400"));
           })
        << QStringList{"模块连接成功！"};

    QTest::newRow("data words that are not hex are refused")
        << std::set<int>{3}
        << Steps([](ToolHarness& t, FakeModule&) {
               t.openPort();
               t.ui().Text4->setText("2");
               t.ui().Text2->setText("100,200");
               t.click(t.ui().Command1);
           })
        << ""
        << Steps([](ToolHarness& t, FakeModule&) { QCOMPARE(t.state().PendingReq, Pending::None); })
        << QStringList{"数据第1个字“100,”不是4位十六进制数" + kFormat + "，数据未发送！"};

    QTest::newRow("after a fruitless search, Read goes where the lists say")
        << std::set<int>{1, 2}
        << Steps([](ToolHarness& t, FakeModule&) {
               t.ui().Combo1->setEditText("COM1");
               t.click(t.ui().Command6);
               t.advance(200 + 10 * 2200 + 1000);  // two ports at five bauds
               t.ui().Command2->setEnabled(true);  // as after an earlier Open
               t.click(t.ui().Command2);
           })
        << "01 03 00 00 00 04 44 09"
        << Steps([](ToolHarness& t, FakeModule&) {
               QCOMPARE(t.serial.sent.last().port, 1);
               QCOMPARE(t.serial.sent.last().settings, QStringLiteral("9600,n,8,1"));
               QVERIFY(!t.ui().Check1->isChecked());
               QVERIFY(!t.window->timers().Timer3->isActive());
           })
        << QStringList{"未找到模块！"};

    QTest::newRow("a port that Read opened can be closed")
        << std::set<int>{3}
        << Steps([](ToolHarness& t, FakeModule&) {
               t.openPort();
               t.click(t.ui().Command4);
               t.click(t.ui().Command2);
               t.advance(30);
               QVERIFY(t.ui().Command4->isEnabled());
               t.click(t.ui().Command4);
           })
        << "01 03 00 00 00 04 44 09"
        << Steps([](ToolHarness& t, FakeModule&) {
               QVERIFY(!t.serial.portOpen());
               QCOMPARE(t.ui().Label8->text(), QStringLiteral("已关闭"));
               QVERIFY(t.ui().Command3->isEnabled());
           })
        << QStringList{};

    QTest::newRow("a lost line while idle says nothing of automatic reading")
        << std::set<int>{3}
        << Steps([](ToolHarness& t, FakeModule&) {
               t.openPort();
               t.serial.unplug();
           })
        << "" << Steps([](ToolHarness&, FakeModule&) {}) << QStringList{"串口连接已断开！"};

    QTest::newRow("a lost line while polling says automatic reading stopped")
        << std::set<int>{3}
        << Steps([](ToolHarness& t, FakeModule&) {
               t.openPort();
               t.ui().Check1->setChecked(true);
               t.advance(100);
               t.serial.unplug();
           })
        << "" << Steps([](ToolHarness& t, FakeModule&) { QVERIFY(!t.ui().Check1->isChecked()); })
        << QStringList{"串口连接已断开，自动读取已停止！"};

    QTest::newRow("an interval of 1e9 shows the 65535 ms used")
        << std::set<int>{3}
        << Steps([](ToolHarness& t, FakeModule&) {
               t.openPort();
               t.ui().Text3->setText("1e9");
               t.ui().Check1->setChecked(true);
               t.advance(65535);
           })
        << "01 03 00 00 00 04 44 09"
        << Steps([](ToolHarness& t, FakeModule&) {
               QCOMPARE(t.ui().Text3->text(), QStringLiteral("65535"));
               QCOMPARE(t.serial.sent.size(), 1);
           })
        << QStringList{};

    QTest::newRow("a changed interval takes effect at the next poll")
        << std::set<int>{3}
        << Steps([](ToolHarness& t, FakeModule&) {
               t.openPort();
               t.ui().Check1->setChecked(true);
               t.advance(450);  // polls at 200 and 400
               t.ui().Text3->setText("1000");
               t.advance(2000);
           })
        << "01 03 00 00 00 04 44 09"
        << Steps([](ToolHarness& t, FakeModule&) {
               QCOMPARE(t.serial.sent.size(), 4);  // 200, 400, 600, then a second later
               QVERIFY(t.serial.sent[3].at - t.serial.sent[2].at >= 1000);
           })
        << QStringList{};
}

void TechnicianCasesTest::session() {
    QFETCH(std::set<int>, ports);
    QFETCH(Steps, steps);
    QFETCH(QString, lastSent);
    QFETCH(Steps, check);
    QFETCH(QStringList, messages);
    ToolHarness tool(ports);
    FakeModule module;
    module.attach(tool.serial);
    steps(tool, module);
    QCOMPARE(lastSentHex(tool.serial), lastSent);
    check(tool, module);
    QCOMPARE(tool.messages.texts(), messages);
}

namespace {
// The window shown, with the focus to give, and automatic reading of 14 registers (station and
// baud among them) half a second in.
bool pollFourteenRegisters(ToolHarness& tool, FakeModule& module) {
    module.attach(tool.serial);
    tool.window->show();
    if (!QTest::qWaitForWindowActive(tool.window.get())) return false;
    tool.openPort();
    tool.ui().Text4->setText("14");
    tool.ui().Check1->setChecked(true);
    tool.advance(500);
    return true;
}
}  // namespace

void TechnicianCasesTest::typingIsNotOverwritten() {
    ToolHarness tool;
    FakeModule module;
    QVERIFY(pollFourteenRegisters(tool, module));
    QCOMPARE(tool.ui().Text11->text(), QStringLiteral("1"));
    tool.ui().Text11->setFocus();
    tool.ui().Text11->selectAll();
    QTest::keyClicks(tool.ui().Text11, "7");
    module.registers[5] = 19200;
    tool.advance(1000);
    // The technician's "7" stays, and so does the baud beside it, which is written with it.
    QCOMPARE(tool.ui().Text11->text(), QStringLiteral("7"));
    QCOMPARE(tool.ui().Combo3->currentText(), QStringLiteral("9600"));
    // On to the baud box: the station typed is still the technician's.
    tool.ui().Combo3->setFocus();
    tool.advance(300);
    QCOMPARE(tool.ui().Text11->text(), QStringLiteral("7"));
    // Once the focus leaves the pair, answers fill both again.
    tool.ui().Text7->setFocus();
    tool.advance(300);
    QCOMPARE(tool.ui().Text11->text(), QStringLiteral("1"));
    QCOMPARE(tool.ui().Combo3->currentText(), QStringLiteral("19200"));
}

void TechnicianCasesTest::typingANewPollAddressKeepsPolling() {
    ToolHarness tool;
    FakeModule module;
    QVERIFY(pollFourteenRegisters(tool, module));
    auto& address = *tool.ui().Text8;
    address.setFocus();
    address.selectAll();
    QTest::keyClick(&address, Qt::Key_Backspace);  // blank for a moment
    const int before = tool.serial.sent.size();
    tool.advance(400);
    QTest::keyClicks(&address, "2");
    tool.advance(400);
    // Polling went on as last sent, and the digit typed stays in the box.
    QVERIFY(tool.messages.shown.isEmpty());
    QVERIFY(tool.ui().Check1->isChecked());
    QCOMPARE(address.text(), QStringLiteral("2"));
    QVERIFY(tool.serial.sent.size() > before + 3);
    QCOMPARE(tool.serial.sentHex().last().left(11), QStringLiteral("01 03 00 00"));
    // A second after the last key the new address is the technician's: polls go there.
    tool.advance(1200);
    QCOMPARE(tool.serial.sentHex().last().left(11), QStringLiteral("01 03 00 02"));
    // An entry left blank is refused once typing stopped, as before.
    address.selectAll();
    QTest::keyClick(&address, Qt::Key_Backspace);
    tool.advance(500);
    QVERIFY(tool.messages.shown.isEmpty());
    tool.advance(1000);
    QCOMPARE(tool.messages.texts(), QStringList{"读写地址不是有效的数字，数据未发送！自动读取已停止。"});
    QVERIFY(!tool.ui().Check1->isChecked());
}

void TechnicianCasesTest::stationAndBaudAreTypedAsAPair() {
    ToolHarness tool;
    FakeModule module;
    QVERIFY(pollFourteenRegisters(tool, module));
    // The baud first, typed over the list's inline completion, which fills in "19200" after
    // the "1" as if the program had set it.
    tool.ui().Combo3->setFocus();
    tool.ui().Combo3->lineEdit()->selectAll();
    QTest::keyClicks(tool.ui().Combo3->lineEdit(), "19200");
    tool.advance(500);
    QCOMPARE(tool.ui().Combo3->currentText(), QStringLiteral("19200"));
    // Then the station.
    tool.ui().Text11->setFocus();
    tool.ui().Text11->selectAll();
    QTest::keyClicks(tool.ui().Text11, "7");
    tool.advance(500);
    QCOMPARE(tool.ui().Combo3->currentText(), QStringLiteral("19200"));
    // Pressing the write button takes the focus there before the click: still the pair's.
    tool.ui().Command5->setFocus();
    tool.advance(500);
    tool.click(tool.ui().Command5);
    tool.advance(500);
    QCOMPARE(module.station, 7);
    QCOMPARE(module.baud, QStringLiteral("19200"));
    QCOMPARE(tool.messages.openTexts(), QStringList{texts::kParametersWritten});
    QCOMPARE(tool.serial.settings(), QStringLiteral("19200,n,8,1"));
}

QTEST_MAIN(TechnicianCasesTest)
#include "tst_technician_cases.moc"
