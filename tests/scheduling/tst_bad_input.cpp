// Awkward values in every entry and list, driven through every command against the module:
// nothing malformed goes out, and a command that sends nothing says why, once, in Chinese.
#include <QComboBox>
#include <QtTest>
#include <span>

#include "fake_module.h"
#include "frames/crc.h"
#include "scheduling/poll_interval.h"
#include "tool_harness.h"

namespace {

// Each value selects one branch of the switch in everyCommandCopes. It is stored in the data table
// as an int, since a QTest column needs a registered meta type.
enum class Action { Read, WriteData, WriteParameters, AutoRead, Search, Open, Lists };

// A line edit takes the text directly; any other named control is treated as a combo box, and its
// editable text is set.
void setControlText(ToolHarness& tool, const QString& name, const QString& text) {
    QWidget* control = tool.window->findChild<QWidget*>(name);
    if (auto* entry = qobject_cast<QLineEdit*>(control))
        entry->setText(text);
    else
        qobject_cast<QComboBox*>(control)->setEditText(text);
}

// Read (function 1..4), single-register write (6): 8 bytes; multiple-register write: 9 + 2N.
bool isKnownLayout(const QByteArray& f) {
    // The span views the frame as unsigned octets for checkCRC.
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(f.data()), std::size_t(f.size()));
    // A frame with a bad CRC is rejected before any field is read.
    if (!frames::checkCRC(bytes)) return false;
    const int function = quint8(f[1]);
    if (f.size() == 8) return (function >= 1 && function <= 4) || function == 6;
    // Byte 5 is the low byte of the register count. Frames shorter than 9 bytes get -1 here, and
    // since a quint8 is never -2, the byte-count test below fails for them.
    const int words = f.size() >= 9 ? quint8(f[5]) : -1;
    // For example, "01 10 00 0A 00 02 04 00 01 25 80 39 20" has count 2, byte count 4, and length
    // 9 + 4 = 13, so it passes.
    return function >= 5 && function != 6 && words <= 8 && quint8(f[4]) == 0 &&
           quint8(f[6]) == 2 * words && f.size() == 9 + 2 * words;
}

// The function returns true at the first character in the CJK Unified Ideographs block, U+4E00 to
// U+9FFF; a single such character is enough.
bool isChinese(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
    return false;
}

// A command either sends at once or shows exactly one message, never both.
void clickCommand(ToolHarness& tool, QAbstractButton* button) {
    const qsizetype sentBefore = tool.serial.sent.size();
    const qsizetype shownBefore = tool.messages.shown.size();
    tool.click(button);
    const bool sent = tool.serial.sent.size() > sentBefore;
    // Any new frame counts as sent. The message count is compared against the counts taken before
    // the click, not against totals.
    QCOMPARE(tool.messages.shown.size() - shownBefore, sent ? 0 : 1);
}

// A list click changes the line as asked or leaves it as it was with one message.
void clickList(ToolHarness& tool, QComboBox* list) {
    // The port and settings are saved first, so a refused list click can be shown to have left
    // them unchanged.
    const int port = tool.serial.commPort();
    const QString settings = tool.serial.settings();
    const qsizetype shownBefore = tool.messages.shown.size();
    emit list->activated(list->currentIndex());
    const qsizetype shown = tool.messages.shown.size() - shownBefore;
    QVERIFY(shown <= 1);
    if (shown == 1) {
        QCOMPARE(tool.serial.commPort(), port);
        QCOMPARE(tool.serial.settings(), settings);
    } else if (list == tool.ui().Combo2) {
        // An accepted rate list becomes the line's settings with ",n,8,1" added, for example
        // "19200,n,8,1".
        QCOMPARE(tool.serial.settings(), list->currentText() + QStringLiteral(",n,8,1"));
    }
}

}  // namespace

class BadInputTest : public QObject {
    Q_OBJECT
private slots:
    void everyCommandCopes_data();
    void everyCommandCopes();
};

void BadInputTest::everyCommandCopes_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("action");
    const QList<std::pair<const char*, QString>> values{
        {"empty", QString()},
        {"blanks", QStringLiteral("   ")},
        {"letters", QStringLiteral("abc")},
        {"huge", QStringLiteral("99999999999999999999")},
        {"negative", QStringLiteral("-5")},
        {"fractional", QStringLiteral("2.5")},
        {"&hFFFF", QStringLiteral("&hFFFF")},
        {"&h", QStringLiteral("&h")},
        {"&h123456789", QStringLiteral("&h123456789")},
        {"10000 characters", QString(10000, QLatin1Char('7'))},
        {"control characters", QStringLiteral("\x01\x7f\t\n")},
        {"non-ASCII", QStringLiteral("１２三")},
    };
    const QList<std::pair<const char*, Action>> actions{
        {"read", Action::Read},
        {"write data", Action::WriteData},
        {"write parameters", Action::WriteParameters},
        {"auto read", Action::AutoRead},
        {"search", Action::Search},
        {"open", Action::Open},
        {"list clicks", Action::Lists},
    };
    // The loops build 10 controls × 12 values × 7 actions = 840 rows, named like "Text7 letters,
    // read".
    for (const char* control : {"Text7", "Text9", "Text8", "Text4", "Text2", "Text3", "Text11",
                                "Combo3", "Combo1", "Combo2"})
        for (const auto& [valueName, value] : values)
            for (const auto& [actionName, action] : actions)
                QTest::addRow("%s %s, %s", control, valueName, actionName)
                    << control << value << int(action);
}

void BadInputTest::everyCommandCopes() {
    QFETCH(QString, control);
    QFETCH(QString, value);
    QFETCH(int, action);
    ToolHarness tool;
    FakeModule module;
    module.attach(tool.serial);
    tool.openPort();
    auto& ui = tool.ui();
    setControlText(tool, control, value);
    // Long enough for the first poll or probe at any interval, and its answer or time-out.
    const int settle = pollIntervalMs(ui.Text3->text()) + 2500;

    switch (Action(action)) {
        case Action::Read:
            clickCommand(tool, ui.Command2);
            break;
        case Action::WriteData:
            clickCommand(tool, ui.Command1);
            break;
        case Action::WriteParameters:
            clickCommand(tool, ui.Command5);
            break;
        case Action::AutoRead:
            ui.Check1->setChecked(true);
            tool.advance(settle);
            // Polls went out, or the first one was refused and reading stopped with a message.
            if (tool.serial.sent.isEmpty()) {
                QCOMPARE(tool.messages.shown.size(), 1);
                QVERIFY(!ui.Check1->isChecked());
            }
            ui.Check1->setChecked(false);
            break;
        case Action::Search:
            tool.click(ui.Command6);
            tool.advance(settle);
            // With the module attached, Search must end in the success message alone, whichever
            // entry was spoiled.
            QCOMPARE(tool.messages.texts(), QStringList{QStringLiteral("模块连接成功！")});
            break;
        case Action::Open:
            tool.click(ui.Command4);
            // Close and then Open: either the port reopens with no message, or exactly one message
            // says why it did not.
            tool.click(ui.Command3);
            QCOMPARE(tool.messages.shown.size(), tool.serial.portOpen() ? 0 : 1);
            break;
        case Action::Lists:
            clickList(tool, ui.Combo1);
            clickList(tool, ui.Combo2);
            break;
    }
    // A failed QCOMPARE inside a helper returns only from that helper, so the row is ended here to
    // avoid a second failure report.
    if (QTest::currentTestFailed()) return;
    // A second settle lets queued or delayed traffic finish before the sent frames are inspected.
    tool.advance(settle);

    for (const FakeSerial::Sent& s : tool.serial.sent)
        QVERIFY2(isKnownLayout(s.frame), qPrintable(QString::fromLatin1(s.frame.toHex(' '))));
    const QStringList texts = tool.messages.texts();
    // No message text may repeat: the set of texts must be as large as the list.
    QCOMPARE(QSet<QString>(texts.begin(), texts.end()).size(), texts.size());
    for (const auto& m : tool.messages.shown) {
        QVERIFY2(isChinese(m.text), qPrintable(m.text));
        QVERIFY(m.title == QStringLiteral("TARVENO") || m.title == QStringLiteral("提示信息"));
    }
    // After settling, no received bytes may be left in RxHex or RxHexSpaced.
    QVERIFY(tool.state().RxHex.isEmpty() && tool.state().RxHexSpaced.isEmpty());
}

QTEST_MAIN(BadInputTest)
#include "tst_bad_input.moc"
