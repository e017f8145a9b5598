// A message box left open never stops the line: frames keep being completed and handled,
// polls, the watchdog and the search go on, and a repeated message opens no second box.
#include "fake_module.h"
#include "tool_harness.h"

#include <QtTest>

namespace {
constexpr qint64 kBoxOpenMs = 15000;
// Six time-outs of automatic reading: each poll after a time-out (the first too, when polling
// starts again right after the last) waits one more time-out for a late answer before it goes.
constexpr qint64 kSixTimeoutsMs = 2000 + 2201 + 5 * 4100;
const QString kCrcError = QStringLiteral("CRC校验错误！");

QByteArray damaged(QByteArray frame) {
    frame[frame.size() - 1] = char(frame[frame.size() - 1] ^ 0x5A);
    return frame;
}
}  // namespace

class OpenBoxesTest : public QObject {
    Q_OBJECT
private slots:
    void pollingGoesOnUnderCrcBox();
    void pollingFollowsParameterWriteUnderSuccessBox();
    void searchFindsModuleOnNextPortUnderCrcBox();
    void readAnsweredUnderCrcBoxShowsChannels();
    void repeatedTimeoutMessageOpensOneBox();
};

void OpenBoxesTest::pollingGoesOnUnderCrcBox() {
    ToolHarness tool;
    FakeModule module;
    int answers = 0;
    tool.serial.responder = [&](const FakeSerial::Sent& s) {
        const QByteArray answer = module.answer(s);
        return ++answers == 3 ? damaged(answer) : answer;
    };
    tool.openPort();
    tool.ui().Check1->setChecked(true);
    tool.advance(kBoxOpenMs / 2);
    QCOMPARE(tool.messages.openTexts(), QStringList{kCrcError});
    module.registers[0] = 777;
    tool.advance(kBoxOpenMs / 2);
    QCOMPARE(tool.channel(0)->text(), QStringLiteral("77.7"));
    // One poll was lost to the damaged answer; every other one was answered.
    QVERIFY(tool.serial.sent.size() >= kBoxOpenMs / 200 - 12);
    QCOMPARE(tool.messages.texts(), QStringList{kCrcError});
    QVERIFY(tool.ui().Check1->isChecked());
    QCOMPARE(tool.ui().Text10->text(), QStringLiteral("0"));
}

void OpenBoxesTest::pollingFollowsParameterWriteUnderSuccessBox() {
    ToolHarness tool;
    FakeModule module;
    module.attach(tool.serial);
    auto& ui = tool.ui();
    tool.openPort();
    ui.Check1->setChecked(true);
    tool.advance(1000);
    ui.Text11->setText("7");
    ui.Combo3->setEditText("19200");
    tool.click(ui.Command5);
    tool.advance(kBoxOpenMs);
    QCOMPARE(tool.messages.openTexts(), QStringList{"模块参数写入成功！"});
    QCOMPARE(tool.messages.texts(), QStringList{"模块参数写入成功！"});
    const auto& last = tool.serial.sent.last();
    QCOMPARE(quint8(last.frame[0]), quint8(7));
    QCOMPARE(last.settings, QStringLiteral("19200,n,8,1"));
    QVERIFY(last.at > kBoxOpenMs);
    QCOMPARE(ui.Text10->text(), QStringLiteral("0"));
    QVERIFY(ui.Check1->isChecked());
}

void OpenBoxesTest::searchFindsModuleOnNextPortUnderCrcBox() {
    ToolHarness tool({1, 3});
    tool.serial.responder = [](const FakeSerial::Sent& s) {
        if (s.port == 1) return hexBytes("7F 00 13 55 AA 01 02");  // another device's garbage
        return s.settings.startsWith("9600,") ? hexBytes("01 03 04 00 01 25 80 B0 C3") : QByteArray();
    };
    tool.click(tool.ui().Command6);
    tool.advance(kBoxOpenMs);
    QCOMPARE(tool.messages.texts(), (QStringList{kCrcError, "模块连接成功！"}));
    QCOMPARE(tool.ui().Combo1->currentText(), QStringLiteral("COM3"));
    QCOMPARE(tool.serial.commPort(), 3);
    QCOMPARE(tool.state().QueuedCmd, Queued::None);
}

void OpenBoxesTest::readAnsweredUnderCrcBoxShowsChannels() {
    ToolHarness tool;
    const QByteArray answer = hexBytes("01 03 08 00 FA FF 9C 00 00 27 10 11 F7");
    tool.openPort();
    tool.click(tool.ui().Command2);
    tool.serial.receiveLater(5, damaged(answer));
    tool.advance(100);
    QCOMPARE(tool.messages.openTexts(), QStringList{kCrcError});
    tool.serial.receiveLater(100, answer);
    tool.advance(kBoxOpenMs);
    QCOMPARE(tool.channel(0)->text(), QStringLiteral("25.0"));
    QCOMPARE(tool.ui().Text6->text(), QStringLiteral("01 03 08 00 FA FF 9C 00 00 27 10 11 F7 "));
    QCOMPARE(tool.ui().Text10->text(), QStringLiteral("0"));
    QCOMPARE(tool.messages.texts(), QStringList{kCrcError});
}

void OpenBoxesTest::repeatedTimeoutMessageOpensOneBox() {
    ToolHarness tool;
    tool.openPort();
    for (int round = 0; round < 2; ++round) {
        tool.ui().Check1->setChecked(true);
        tool.advance(kSixTimeoutsMs);
        QVERIFY(!tool.ui().Check1->isChecked());
    }
    // The second six time-outs came while the first box was still open.
    QCOMPARE(tool.messages.texts(), QStringList{"通信超时！"});
    tool.messages.closeAll();
    tool.ui().Check1->setChecked(true);
    tool.advance(kSixTimeoutsMs);
    QCOMPARE(tool.messages.texts(), (QStringList{"通信超时！", "通信超时！"}));
}

QTEST_MAIN(OpenBoxesTest)
#include "tst_open_boxes.moc"
