// The window as a technician types into it: entries that hold no number or a negative one are
// refused with one message and nothing goes on the wire; Enter presses the focused button; Tab
// runs through the entries in the order they are filled.
#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include "tool_harness.h"

namespace {

// The control a refusal row presses, kept in the data column as an int.
enum class Press { Read, WriteData, WriteParameters, AutoRead };

// Finds an entry of the form by its object name, such as "Text7" in the data rows.
QLineEdit* entry(ToolHarness& tool, const QString& name) {
    return tool.window->findChild<QLineEdit*>(name);
}

}  // namespace

// Every test builds its own ToolHarness, with a fake serial line that records each frame sent and
// a fake message sink that records each text shown.
class WindowEntriesTest : public QObject {
    Q_OBJECT
private slots:
    void refusedEntrySendsNothing_data();
    void refusedEntrySendsNothing();
    void leniencyKept_data();
    void leniencyKept();
    void enterPressesFocusedButton_data();
    void enterPressesFocusedButton();
    void enterOnAnEntryPressesNothing();
    void tabRunsThroughTheEntries();
};

// Each row gives the entry to change, the text typed into it, the control pressed and the single
// message expected. The texts for "no number" are shared by several rows of the same entry, and
// the auto-read rows add the sentence about auto reading stopping.
void WindowEntriesTest::refusedEntrySendsNothing_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("press");
    QTest::addColumn<QString>("message");
    const QString stationNone = QStringLiteral("站号不是有效的数字，数据未发送！");
    const QString countNone = QStringLiteral("读写个数不是有效的数字，数据未发送！");
    const QString moduleStation = QStringLiteral("模块站号必须是1～247之间的整数，数据未发送！");
    // A blank entry, one of spaces only and one of Chinese text all fall under the same "not a
    // valid number" message for Text7.
    QTest::newRow("read: 站号 blank") << "Text7" << "" << int(Press::Read) << stationNone;
    QTest::newRow("read: 站号 spaces") << "Text7" << "   " << int(Press::Read) << stationNone;
    QTest::newRow("read: 站号 中文") << "Text7" << "中文" << int(Press::Read) << stationNone;
    QTest::newRow("read: 站号 -1") << "Text7" << "-1" << int(Press::Read)
                                   << QStringLiteral("站号不能是负数，数据未发送！");
    QTest::newRow("read: 读写地址 -1") << "Text8" << "-1" << int(Press::Read)
                                       << QStringLiteral("读写地址不能是负数，数据未发送！");
    QTest::newRow("read: 读写个数 blank") << "Text4" << "" << int(Press::Read) << countNone;
    QTest::newRow("read: 读写个数 中文") << "Text4" << "中文" << int(Press::Read) << countNone;
    QTest::newRow("read: 读写个数 -1") << "Text4" << "-1" << int(Press::Read)
                                       << QStringLiteral("读写个数不能是负数，数据未发送！");
    QTest::newRow("read: 命令代码 abc") << "Text9" << "abc" << int(Press::Read)
                                        << QStringLiteral("命令代码不是有效的数字，数据未发送！");
    QTest::newRow("write: 站号 中文") << "Text7" << "中文" << int(Press::WriteData) << stationNone;
    QTest::newRow("write: 读写地址 blank") << "Text8" << "" << int(Press::WriteData)
                                           << QStringLiteral("读写地址不是有效的数字，数据未发送！");
    QTest::newRow("write: 读写个数 -2") << "Text4" << "-2" << int(Press::WriteData)
                                        << QStringLiteral("读写个数不能是负数，数据未发送！");
    // Text11 accepts only 1 to 247 and refuses 0, -1 and 248 with the same message. The read path
    // is laxer: it accepts 0 and sends it as station 1, as the leniency rows show.
    QTest::newRow("parameters: 模块站号 0") << "Text11" << "0" << int(Press::WriteParameters) << moduleStation;
    QTest::newRow("parameters: 模块站号 -1") << "Text11" << "-1" << int(Press::WriteParameters) << moduleStation;
    QTest::newRow("parameters: 模块站号 248") << "Text11" << "248" << int(Press::WriteParameters) << moduleStation;
    QTest::newRow("auto read: 站号 中文") << "Text7" << "中文" << int(Press::AutoRead)
                                          << stationNone + QStringLiteral("自动读取已停止。");
    QTest::newRow("auto read: 读写个数 blank") << "Text4" << "" << int(Press::AutoRead)
                                               << countNone + QStringLiteral("自动读取已停止。");
}

// Opens the port, types the value, presses the control, then lets 2500 ms of the harness clock
// pass before looking at what went on the wire.
void WindowEntriesTest::refusedEntrySendsNothing() {
    QFETCH(QString, control);
    QFETCH(QString, value);
    QFETCH(int, press);
    QFETCH(QString, message);
    ToolHarness tool;
    auto& ui = tool.ui();
    tool.openPort();
    tool.type(entry(tool, control), value);
    switch (Press(press)) {
        case Press::Read: tool.click(ui.Command2); break;
        case Press::WriteData: tool.click(ui.Command1); break;
        case Press::WriteParameters: tool.click(ui.Command5); break;
        // Auto reading is started by ticking Check1 rather than by a click, so the refusal comes
        // from the first poll it would have made.
        case Press::AutoRead: ui.Check1->setChecked(true); break;
    }
    tool.advance(2500);  // a queued command or the next poll would have gone by now
    QVERIFY(tool.serial.sent.isEmpty());
    // Exactly one message, so a refused entry is complained about once and raises nothing else.
    QCOMPARE(tool.messages.texts(), QStringList{message});
    // Text5, one of the views the program fills, stays empty because nothing was sent and nothing
    // came back.
    QVERIFY(ui.Text5->text().isEmpty());
    QCOMPARE(entry(tool, control)->text(), value);  // left as typed, to be corrected
}

// Each row gives the whole request frame expected, check bytes included. "12abc" reads as station
// 12 (0C), "&h10" as station 16 (10), a station of 0 goes out as 01, and a count of 0 asks for one
// register (00 01).
void WindowEntriesTest::leniencyKept_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("frame");
    // A leading number and the "&h" form are read as before.
    QTest::newRow("站号 12abc") << "Text7" << "12abc" << "0C 03 00 00 00 04 45 14";
    QTest::newRow("站号 &h10") << "Text7" << "&h10" << "10 03 00 00 00 04 47 48";
    QTest::newRow("站号 0 reads station 1") << "Text7" << "0" << "01 03 00 00 00 04 44 09";
    QTest::newRow("读写地址 &hFFFF") << "Text8" << "&hFFFF" << "01 03 FF FF 00 04 44 2D";
    QTest::newRow("读写个数 0 reads one") << "Text4" << "0" << "01 03 00 00 00 01 84 0A";
}

// Only the read button is pressed: exactly one frame must go out and no message may be shown.
void WindowEntriesTest::leniencyKept() {
    QFETCH(QString, control);
    QFETCH(QString, value);
    QFETCH(QString, frame);
    ToolHarness tool;
    tool.openPort();
    tool.type(entry(tool, control), value);
    tool.click(tool.ui().Command2);
    QCOMPARE(tool.serial.sentHex(), QStringList{frame});
    QVERIFY(tool.messages.shown.isEmpty());
}

// Runs once with Return and once with keypad Enter.
void WindowEntriesTest::enterPressesFocusedButton_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
}

// Keypad Enter is sent with KeypadModifier because that is how a keyboard delivers it. Command3
// opens the port, Command2 then sends the read, and Command4 closes the port, each pressed through
// the key alone.
void WindowEntriesTest::enterPressesFocusedButton() {
    QFETCH(int, key);
    ToolHarness tool;
    tool.window->show();
    QVERIFY(QTest::qWaitForWindowActive(tool.window.get()));
    auto& ui = tool.ui();
    // 打开 opens the port; 读取 then sends the read.
    ui.Command3->setFocus();
    QTest::keyClick(ui.Command3, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QVERIFY(tool.serial.portOpen());
    ui.Command2->setFocus();
    QTest::keyClick(ui.Command2, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(tool.serial.sentHex(), QStringList{"01 03 00 00 00 04 44 09"});
    // Held down, it presses once.
    tool.advance(2500);
    // The last argument marks the key press as an auto-repeat. The clock is advanced first, so any
    // second send the repeat caused would already be counted, and the count stays at one.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(ui.Command2, &repeat);
    QCOMPARE(tool.serial.sent.size(), 1);
    // 关闭 closes the port.
    ui.Command4->setFocus();
    QTest::keyClick(ui.Command4, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QVERIFY(!tool.serial.portOpen());
}

// Return in the Text7 entry with the port open sends nothing and shows nothing, even after the
// clock has run.
void WindowEntriesTest::enterOnAnEntryPressesNothing() {
    ToolHarness tool;
    tool.window->show();
    QVERIFY(QTest::qWaitForWindowActive(tool.window.get()));
    tool.openPort();
    tool.ui().Text7->setFocus();
    QTest::keyClick(tool.ui().Text7, Qt::Key_Return);
    tool.advance(2500);
    QVERIFY(tool.serial.sent.isEmpty());
    QVERIFY(tool.messages.shown.isEmpty());
}

// The expected chain has 17 stops and ends on Combo1 again, which proves Tab wraps round to the
// first list.
void WindowEntriesTest::tabRunsThroughTheEntries() {
    // With the port open every command but 打开 can be pressed; a disabled button takes no Tab.
    ToolHarness tool;
    tool.window->show();
    QVERIFY(QTest::qWaitForWindowActive(tool.window.get()));
    tool.openPort();
    const QStringList expected = {
        "Combo1", "Combo2", "Command4", "Command6", "Text7",  "Text9",    "Text8", "Text4",
        "Text2",  "Command2", "Command1", "Text3", "Check1",   "Text11", "Combo3", "Command5", "Combo1",
    };
    tool.ui().Combo1->setFocus();
    QStringList visited;
    // Each step records what has focus, then presses Tab on it, so the recorded list is the order
    // in which focus actually moved.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        // A list's line edit stands for its list.
        if (qobject_cast<QComboBox*>(focus->parentWidget())) focus = focus->parentWidget();
        visited << focus->objectName();
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    QCOMPARE(visited, expected);
    // The views the program fills take a click but no Tab.
    for (QLineEdit* view : {tool.ui().Text5, tool.ui().Text6, tool.ui().Text10, tool.channel(0), tool.channel(13)})
        QCOMPARE(view->focusPolicy(), Qt::ClickFocus);
}

// QTEST_MAIN supplies the QApplication that the harness's window needs.
QTEST_MAIN(WindowEntriesTest)
#include "tst_window_entries.moc"
