// The window on a line shared by several modules, and with a module later than the wait: the
// writes it sends to station 0 go only where one module alone answers there, a late answer is
// never shown as the next request's, and the entries say what the line is.
#include "fake_module.h"
#include "tool_harness.h"
#include "common/texts.h"
#include "monitor/status_strip.h"

#include <QtTest>

namespace {

// Three modules answering station 0 at once: what arrives is both answers laid over each other,
// the probe's length and function but a check code that fits neither.
QByteArray overlapped() { return hexBytes("03 03 04 00 07 25 80 00 00"); }

// Modules at stations 1, 2 and 5 on one line: each answers its own station; station 0 garbles.
struct SharedLine {
    std::map<int, FakeModule> modules;
    explicit SharedLine(FakeSerial& serial) {
        for (int station : {1, 2, 5}) {
            modules[station].station = station;
            modules[station].registers[4] = quint16(station);
        }
        serial.responder = [this](const FakeSerial::Sent& sent) -> QByteArray {
            const int to = quint8(sent.frame[0]);
            if (to == 0) {
                // Every module takes a station-0 write: that is the fault being kept away.
                for (auto& [station, module] : modules) module.answer(sent);
                return overlapped();
            }
            const auto it = modules.find(to);
            return it == modules.end() ? QByteArray() : it->second.answer(sent);
        };
    }
};

}  // namespace

class SharedLineTest : public QObject {
    Q_OBJECT
private slots:
    void stationZeroWritesGoOnlyToOneModule_data();
    void stationZeroWritesGoOnlyToOneModule();
    void theWayNamedWritesOneModule();
    void lateModuleIsNeverShownAsFresh_data();
    void lateModuleIsNeverShownAsFresh();
    void openingSetsTheModuleBaud();
    void countAboveFourteenIsSaidOnce();
    void severalAtSearchLeavesTheLineOpen();
    void strayFrameIsMarkedAsNoAnswer();
};

// The parameter write and the single-register write ask station 0 first; with several modules
// there they send nothing and say the way, with one they go as ever.
void SharedLineTest::stationZeroWritesGoOnlyToOneModule_data() {
    QTest::addColumn<bool>("parameters");
    QTest::addColumn<bool>("several");
    QTest::addColumn<QString>("write");
    QTest::newRow("parameters, three modules") << true << true << QString();
    QTest::newRow("single, three modules") << false << true << QString();
    QTest::newRow("parameters, one module") << true << false << "00 10 00 04 00 02 04 00 09 25 80 3D 92";
    QTest::newRow("single, one module") << false << false << "00 06 00 00 01 23 C8 52";
}

void SharedLineTest::stationZeroWritesGoOnlyToOneModule() {
    QFETCH(bool, parameters);
    QFETCH(bool, several);
    QFETCH(QString, write);
    ToolHarness tool;
    std::unique_ptr<SharedLine> line;
    FakeModule alone;
    if (several)
        line = std::make_unique<SharedLine>(tool.serial);
    else
        alone.attach(tool.serial);
    tool.openPort();
    auto& ui = tool.ui();
    ui.Text7->setText("2");  // the module chosen in the bus window
    if (parameters) {
        ui.Text11->setText("9");
        tool.click(ui.Command5);
    } else {
        ui.Text9->setText("6");
        ui.Text8->setText("0");
        ui.Text2->setText("0123");
        tool.click(ui.Command1);
    }
    const QString check = "00 03 00 04 00 02 84 1B";
    QCOMPARE(tool.serial.sentHex(), QStringList{check});
    QVERIFY(ui.Text5->text().isEmpty());  // 发送数据 shows the write only once it goes
    QCOMPARE(tool.state().PendingReq, Pending::StationCheck);
    tool.advance(10000);
    const QStringList sent = tool.serial.sentHex();
    QCOMPARE(sent.first(), check);
    if (several) {
        // Garbled twice: several modules. Nothing else went out, nothing was changed.
        QCOMPARE(sent, (QStringList{check, check}));
        for (const auto& [station, module] : line->modules) {
            QCOMPARE(module.registers[4], quint16(station));
            QCOMPARE(module.registers[0], quint16(0));
        }
        QCOMPARE(tool.messages.texts(), QStringList{parameters ? texts::kSeveralModulesParametersNotWritten
                                                              : texts::kSeveralModulesSingleNotWritten});
        QCOMPARE(tool.state().TimeoutCount, 0);  // the check counts no time-out
        QVERIFY(ui.Text5->text().isEmpty());
    } else {
        QVERIFY2(sent.contains(write), qPrintable(sent.join('\n')));
        QCOMPARE(ui.Text5->text(), write + ' ');
        QCOMPARE(sent.count(check), 1);
        QCOMPARE(parameters ? alone.registers[4] : alone.registers[0], quint16(parameters ? 9 : 0x0123));
        if (parameters) QCOMPARE(tool.messages.texts(), QStringList{"模块参数写入成功！"});
    }
    QCOMPARE(tool.state().PendingReq, Pending::None);
    QCOMPARE(tool.state().QueuedCmd, Queued::None);
}

// The refusal leaves the entries filled for the write to the module's own station: 写入数据
// then changes module 2 alone.
void SharedLineTest::theWayNamedWritesOneModule() {
    ToolHarness tool;
    SharedLine line(tool.serial);
    tool.openPort();
    auto& ui = tool.ui();
    ui.Text7->setText("2");
    ui.Text11->setText("9");
    tool.click(ui.Command5);
    tool.advance(10000);
    QCOMPARE(tool.messages.texts(), QStringList{texts::kSeveralModulesParametersNotWritten});
    tool.messages.clear();
    tool.serial.sent.clear();
    tool.click(ui.Command1);
    tool.advance(100);
    QCOMPARE(tool.serial.sentHex(), QStringList{"02 10 00 04 00 02 04 00 09 25 80 36 2A"});
    QCOMPARE(line.modules[2].station, 9);
    QCOMPARE(line.modules[1].station, 1);
    QCOMPARE(line.modules[5].station, 5);
    QVERIFY(tool.messages.texts().isEmpty());
}

// A module that answers 2.5 s after each request (the watchdog gives up at 2 s), putting the
// request's number in register 0: no value from one request is ever shown as another's, the
// strip says the module is late, and the sixth time-out in a row says "通信超时！".
void SharedLineTest::lateModuleIsNeverShownAsFresh_data() {
    QTest::addColumn<bool>("polling");
    QTest::newRow("polled every 500 ms") << true;
    QTest::newRow("读取 clicked every 2.2 s") << false;
}

void SharedLineTest::lateModuleIsNeverShownAsFresh() {
    QFETCH(bool, polling);
    ToolHarness tool;
    int number = 0;
    tool.serial.answerDelayMs = 2500;
    tool.serial.responder = [&](const FakeSerial::Sent& sent) {
        FakeModule module;
        module.registers[0] = quint16(++number);
        return module.answer(sent);
    };
    tool.openPort();
    auto& ui = tool.ui();
    ui.Text4->setText("14");
    ui.Text3->setText("500");
    QStringList shown;
    // Only an answer puts a number there (a box marked stale keeps its text).
    QObject::connect(tool.channel(0), &QLineEdit::textChanged, [&](const QString& text) {
        if (!text.isEmpty()) shown << text;
    });
    if (polling) {
        ui.Check1->setChecked(true);
        tool.advance(40000);
    } else {
        for (int i = 0; i < 6; ++i) {
            tool.click(ui.Command2);
            tool.advance(2200);
        }
        tool.advance(5000);
    }
    QVERIFY2(shown.isEmpty(), qPrintable(shown.join(' ')));
    QCOMPARE(tool.messages.texts().count(texts::kTimeout), 1);
    tool.window->lineViews().strip().refreshNow();
    QCOMPARE(tool.window->lineViews().strip().lateShown(), QStringLiteral("迟到 2.5 s"));
}

// The line opened at 19200: a parameter write of the station alone keeps the module at 19200.
void SharedLineTest::openingSetsTheModuleBaud() {
    ToolHarness tool;
    FakeModule module;
    module.baud = "19200";
    module.registers[5] = 19200;
    module.attach(tool.serial);
    auto& ui = tool.ui();
    ui.Combo2->setCurrentText("19200");
    QCOMPARE(ui.Combo3->currentText(), QStringLiteral("9600"));
    tool.openPort();
    QCOMPARE(ui.Combo3->currentText(), QStringLiteral("19200"));
    ui.Text11->setText("3");
    tool.click(ui.Command5);
    tool.advance(5000);
    QCOMPARE(tool.serial.sentHex().last(), QStringLiteral("00 10 00 04 00 02 04 00 03 4B 00 30 50"));
    QCOMPARE(module.station, 3);
    QCOMPARE(module.baud, QStringLiteral("19200"));
}

// 读写个数 15 reads 14 registers, as ever, and says so once for that entry.
void SharedLineTest::countAboveFourteenIsSaidOnce() {
    ToolHarness tool;
    FakeModule module;
    module.attach(tool.serial);
    tool.openPort();
    auto& ui = tool.ui();
    ui.Text4->setText("15");
    for (int i = 0; i < 3; ++i) {
        tool.click(ui.Command2);
        tool.advance(100);
    }
    QCOMPARE(tool.serial.sentHex().first(), QStringLiteral("01 03 00 00 00 0E C4 0E"));
    QCOMPARE(tool.messages.texts(), QStringList{texts::kReadCountLimited});
    tool.messages.closeAll();  // an open box is not opened twice
    ui.Text4->setText("14");
    tool.click(ui.Command2);
    tool.advance(100);
    ui.Text4->setText("20");
    ui.Check1->setChecked(true);
    tool.advance(3000);
    QCOMPARE(tool.messages.texts(), (QStringList{texts::kReadCountLimited, texts::kReadCountLimited}));
}

// The search heard several modules at station 0: it says so and leaves the line open where they
// answered, so the bus window its advice names can scan them at once.
void SharedLineTest::severalAtSearchLeavesTheLineOpen() {
    ToolHarness tool;
    tool.serial.responder = [](const FakeSerial::Sent& sent) -> QByteArray {
        if (!sent.settings.startsWith("19200,")) return {};
        return quint8(sent.frame[0]) == 0 ? overlapped() : QByteArray();
    };
    tool.click(tool.ui().Command6);
    tool.advance(60000);
    QVERIFY2(tool.messages.texts().join('\n').contains(texts::severalModulesAnswer()),
             qPrintable(tool.messages.texts().join('\n')));
    QVERIFY(tool.serial.portOpen());
    QCOMPARE(tool.serial.settings(), QStringLiteral("19200,n,8,1"));
    QCOMPARE(tool.ui().Combo2->currentText(), QStringLiteral("19200"));
    QVERIFY(tool.ui().Command4->isEnabled());  // 关闭 releases it
}

// A frame nobody awaited (here a second answer behind the first) is shown in 接收数据 as the
// last frame received, but greyed and said to be no answer: the channel boxes hold another's.
void SharedLineTest::strayFrameIsMarkedAsNoAnswer() {
    ToolHarness tool;
    FakeModule module;
    module.registers[0] = 250;
    tool.serial.responder = [&](const FakeSerial::Sent& sent) {
        const QByteArray answer = module.answer(sent);
        tool.serial.receiveLater(300, hexBytes("01 03 02 01 00 B9 D4"));
        return answer;
    };
    tool.openPort();
    tool.ui().Text4->setText("1");
    tool.click(tool.ui().Command2);
    tool.advance(1000);
    QCOMPARE(tool.channel(0)->text(), QStringLiteral("25.0"));
    QCOMPARE(tool.ui().Text6->text(), QStringLiteral("01 03 02 01 00 B9 D4 "));
    QVERIFY(tool.ui().Text6->property("stale").toBool());
    QCOMPARE(tool.ui().Text6->toolTip(), texts::kUnawaitedFrameShown);
    tool.serial.responder = [&](const FakeSerial::Sent& sent) { return module.answer(sent); };
    tool.click(tool.ui().Command2);
    tool.advance(100);
    QCOMPARE(tool.ui().Text6->text(), QStringLiteral("01 03 02 00 FA 38 07 "));
    QVERIFY(!tool.ui().Text6->property("stale").toBool());
    QVERIFY(tool.ui().Text6->toolTip().isEmpty());
}

QTEST_MAIN(SharedLineTest)
#include "tst_shared_line.moc"
