/*
 * Builds the form with setupForm into a bare QWidget and checks it against a fixed description:
 * each named control's class, parent, geometry and readable text, then tab order, fonts, lamp
 * colours, the window's title, size and icon, the channel-box lookup, and whether the longest
 * texts the program may show fit inside their controls. init builds a fresh window before every
 * test function and cleanup tears it down, so focus and shown state never carry over between
 * tests. control_data names each row after a widget's objectName, and control looks the widget up
 * by that data tag, so a row name must match an object name exactly.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>
#include <memory>

#include "ui_main_window.h"
#include "window/form.h"
#include "common/lamp.h"

using namespace Qt::StringLiterals;

namespace {

// What the user reads on a control: its caption, title or initial text.
// A caption as a reader sees it, with its line breaks.
QString captionOf(QLabel* label) {
    // Plain-text captions are returned as they are; rich text is turned into plain text so markup
    // drops out and the line breaks it encodes come back as '\n', which listsAndWrappedLabels
    // splits on.
    if (label->textFormat() != Qt::RichText) return label->text();
    return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
}

// QGroupBox and QLabel are tried before QAbstractButton, so a QCheckBox falls through to its
// button text; any other class, such as Lamp, gives an empty string, which is what its rows in
// control_data expect.
QString shownText(QWidget* w) {
    if (auto* box = qobject_cast<QGroupBox*>(w)) return box->title();
    // Newlines are dropped so a caption that wraps onto two lines still compares equal to the
    // single string in its row.
    if (auto* label = qobject_cast<QLabel*>(w)) return captionOf(label).remove(QLatin1Char('\n'));
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
    if (auto* list = qobject_cast<QComboBox*>(w)) return list->currentText();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    return {};
}

// One data row: the name is both the row's tag and the objectName that control looks up, and x, y,
// w, h are the geometry relative to the parent widget.
void row(const char* name, const char* cls, const char* parent, int x, int y, int w, int h,
         const QString& text) {
    QTest::newRow(name) << QString::fromLatin1(cls) << QString::fromLatin1(parent)
                        << QRect(x, y, w, h) << text;
}

}  // namespace

class TestForm : public QObject {
    Q_OBJECT

private slots:
    // A new window and Ui per test function, so a test that shows the window or moves focus leaves
    // nothing behind for the next.
    void init() {
        m_window = std::make_unique<QWidget>();
        m_ui = std::make_unique<Ui::MainWindow>();
        setupForm(*m_ui, m_window.get());
    }
    // The Ui struct is released first, then the window, whose destruction deletes its child
    // widgets.
    void cleanup() {
        m_ui.reset();
        m_window.reset();
    }

    void control_data();
    void control();
    void listsAndWrappedLabels();
    void tabOrder();
    void stationFont();
    void lamps();
    void window();
    void channelBoxes();
    void shownTextsFit_data();
    void shownTextsFit();

private:
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<Ui::MainWindow> m_ui;
};

void TestForm::control_data() {
    QTest::addColumn<QString>("cls");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");

    // The fourteen channel boxes sit in seven columns 120 px apart and two rows at y 8 and 72; for
    // example Frame10 is at x 368 = 8 + 3 × 120, and every box holds its entry at (16, 16).
    row("Frame7", "QGroupBox", "MainWindow", 8, 8, 113, 49, u"第一通道"_s);
    row("Text1_0", "QLineEdit", "Frame7", 16, 16, 57, 25, u""_s);
    row("Frame8", "QGroupBox", "MainWindow", 8, 72, 113, 49, u"第二通道"_s);
    row("Text1_1", "QLineEdit", "Frame8", 16, 16, 57, 25, u""_s);
    row("Frame2", "QGroupBox", "MainWindow", 128, 8, 113, 49, u"第三通道"_s);
    row("Text1_2", "QLineEdit", "Frame2", 16, 16, 57, 25, u""_s);
    row("Frame4", "QGroupBox", "MainWindow", 128, 72, 113, 49, u"第四通道"_s);
    row("Text1_3", "QLineEdit", "Frame4", 16, 16, 57, 25, u""_s);
    row("Frame5", "QGroupBox", "MainWindow", 248, 8, 113, 49, u"第五通道"_s);
    row("Text1_4", "QLineEdit", "Frame5", 16, 16, 57, 25, u""_s);
    row("Frame9", "QGroupBox", "MainWindow", 248, 72, 113, 49, u"第六通道"_s);
    row("Text1_5", "QLineEdit", "Frame9", 16, 16, 57, 25, u""_s);
    row("Frame10", "QGroupBox", "MainWindow", 368, 8, 113, 49, u"第七通道"_s);
    row("Text1_6", "QLineEdit", "Frame10", 16, 16, 57, 25, u""_s);
    row("Frame11", "QGroupBox", "MainWindow", 368, 72, 113, 49, u"第八通道"_s);
    row("Text1_7", "QLineEdit", "Frame11", 16, 16, 57, 25, u""_s);
    row("Frame12", "QGroupBox", "MainWindow", 488, 8, 113, 49, u"第九通道"_s);
    row("Text1_8", "QLineEdit", "Frame12", 16, 16, 57, 25, u""_s);
    row("Frame13", "QGroupBox", "MainWindow", 488, 72, 113, 49, u"第十通道"_s);
    row("Text1_9", "QLineEdit", "Frame13", 16, 16, 57, 25, u""_s);
    row("Frame14", "QGroupBox", "MainWindow", 608, 8, 113, 49, u"第十一通道"_s);
    row("Text1_10", "QLineEdit", "Frame14", 16, 16, 57, 25, u""_s);
    row("Frame15", "QGroupBox", "MainWindow", 608, 72, 113, 49, u"第十二通道"_s);
    row("Text1_11", "QLineEdit", "Frame15", 16, 16, 57, 25, u""_s);
    row("Frame16", "QGroupBox", "MainWindow", 728, 8, 113, 49, u"第十三通道"_s);
    row("Text1_12", "QLineEdit", "Frame16", 16, 16, 57, 25, u""_s);
    row("Frame17", "QGroupBox", "MainWindow", 728, 72, 113, 49, u"第十四通道"_s);
    row("Text1_13", "QLineEdit", "Frame17", 16, 16, 57, 25, u""_s);
    row("Label9", "QLabel", "MainWindow", 8, 136, 65, 17, u"发送数据："_s);
    row("Text5", "QLineEdit", "MainWindow", 72, 128, 769, 25, u""_s);
    row("Label10", "QLabel", "MainWindow", 8, 168, 65, 17, u"接收数据："_s);
    row("Text6", "QLineEdit", "MainWindow", 72, 160, 769, 25, u""_s);
    row("Frame1", "QGroupBox", "MainWindow", 8, 208, 217, 153, u"通信参数"_s);
    row("Label3", "QLabel", "Frame1", 8, 24, 65, 17, u"模块参数："_s);
    row("Label8", "QLabel", "Frame1", 80, 24, 73, 17, u"关闭"_s);
    row("Label5", "QLabel", "Frame1", 8, 56, 49, 17, u"通信口:"_s);
    row("Combo1", "QComboBox", "Frame1", 72, 56, 57, 20, u"COM3"_s);
    row("Label6", "QLabel", "Frame1", 8, 88, 57, 17, u"波特率:"_s);
    row("Combo2", "QComboBox", "Frame1", 72, 88, 57, 20, u"9600"_s);
    row("Label7", "QLabel", "Frame1", 8, 120, 57, 17, u"端口状态:"_s);
    // Lamps show no text, so their rows carry an empty string.
    row("Shape1", "Lamp", "Frame1", 72, 120, 25, 17, u""_s);
    row("Command6", "QPushButton", "Frame1", 152, 24, 57, 33, u"查找"_s);
    row("Command3", "QPushButton", "Frame1", 152, 64, 57, 33, u"打开"_s);
    row("Command4", "QPushButton", "Frame1", 152, 104, 57, 33, u"关闭"_s);
    row("Frame6", "QGroupBox", "MainWindow", 232, 208, 81, 153, u"读取参数"_s);
    row("Check1", "QCheckBox", "Frame6", 8, 24, 73, 17, u"自动读取"_s);
    row("Shape3", "Lamp", "Frame6", 24, 40, 25, 17, u""_s);
    row("Label19", "QLabel", "Frame6", 8, 64, 57, 17, u"间隔时间:"_s);
    row("Text3", "QLineEdit", "Frame6", 16, 88, 49, 18, u"200"_s);
    row("Label1", "QLabel", "Frame6", 16, 112, 57, 17, u"超时次数"_s);
    row("Text10", "QLineEdit", "Frame6", 16, 127, 49, 18, u""_s);
    row("Frame3", "QGroupBox", "MainWindow", 320, 208, 521, 153, u"读写命令"_s);
    row("Label11", "QLabel", "Frame3", 16, 32, 41, 17, u"站号："_s);
    row("Text7", "QLineEdit", "Frame3", 56, 24, 65, 25, u"01"_s);
    // Label21 is only 25 px wide, so its four characters wrap onto two lines; shownText joins them
    // back into the one string given here.
    row("Label21", "QLabel", "Frame3", 128, 24, 25, 25, u"命令代码"_s);
    row("Text9", "QLineEdit", "Frame3", 160, 24, 49, 25, u"16"_s);
    row("Label12", "QLabel", "Frame3", 224, 24, 33, 25, u"读写地址"_s);
    row("Text8", "QLineEdit", "Frame3", 256, 24, 65, 25, u"00"_s);
    row("Label18", "QLabel", "Frame3", 328, 24, 33, 25, u"读写个数"_s);
    row("Text4", "QLineEdit", "Frame3", 360, 24, 65, 25, u"4"_s);
    row("Label4", "QLabel", "Frame3", 448, 24, 65, 17, u"模块波特率"_s);
    row("Combo3", "QComboBox", "Frame3", 448, 48, 65, 20, u"9600"_s);
    // The doubled backslash in the source is a single backslash in the caption.
    row("Label20", "QLabel", "Frame3", 56, 56, 265, 17,
        u"数据格式:0000\\1111\\2222  最大能写入8个"_s);
    row("Label17", "QLabel", "Frame3", 16, 83, 41, 17, u"数据："_s);
    row("Text2", "QLineEdit", "Frame3", 56, 79, 369, 18, u"FFFF\\"_s);
    row("Label2", "QLabel", "Frame3", 456, 88, 49, 17, u"模块站号"_s);
    row("Text11", "QLineEdit", "Frame3", 456, 112, 49, 33, u"1"_s);
    row("Command2", "QPushButton", "Frame3", 56, 112, 89, 33, u"读取"_s);
    row("Command1", "QPushButton", "Frame3", 168, 112, 89, 33, u"写入数据"_s);
    row("Command5", "QPushButton", "Frame3", 288, 112, 137, 33, u"写入通信参数到模块"_s);
}

void TestForm::control() {
    QFETCH(QString, cls);
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    QFETCH(QString, text);

    // The data tag is the row name; findChild searches every descendant, so the parent is checked
    // separately below.
    auto* w = m_window->findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(w);
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), cls);
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->geometry(), place);
    QCOMPARE(shownText(w), text);
}

void TestForm::listsAndWrappedLabels() {
    for (QComboBox* list : {m_ui->Combo1, m_ui->Combo2, m_ui->Combo3}) {
        QVERIFY(list->isEditable());
        QCOMPARE(list->insertPolicy(), QComboBox::NoInsert);
        QCOMPARE(list->count(), 0);  // start-up fills them
    }
    for (QLabel* label : {m_ui->Label21, m_ui->Label12, m_ui->Label18}) {
        QVERIFY(label->wordWrap());
        // Two lines of two characters each.
        const QStringList lines = captionOf(label).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0].size(), 2);
        QCOMPARE(lines[1].size(), 2);
    }
}

void TestForm::tabOrder() {
    // The order a technician fills the form in; the views the program fills take no Tab.
    const QStringList expected = {
        "Combo1", "Combo2",   "Command3", "Command4", "Command6", "Text7",  "Text9",  "Text8",    "Text4",
        "Text2",  "Command2", "Command1", "Text3",    "Check1",   "Text11", "Combo3", "Command5", "Combo1",
    };
    // Focus only moves under Tab once the window is shown and active; before that, focusWidget and
    // the key clicks have nothing to act on.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QStringList visited;
    // 18 stops, with the focus recorded before each Tab; Combo1 is both first and last in the
    // list, so the chain must wrap from Command5 back to the start.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        visited << focus->objectName();
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    QCOMPARE(visited, expected);
    // The entries the program writes into are reached by clicking only, which keeps them out of
    // the Tab chain checked above.
    for (QLineEdit* view : {m_ui->Text5, m_ui->Text6, m_ui->Text10})
        QCOMPARE(view->focusPolicy(), Qt::ClickFocus);
    for (int i = 0; i < 14; ++i) QCOMPARE(channelBox(*m_ui, i)->focusPolicy(), Qt::ClickFocus);
}

void TestForm::stationFont() {
    // The module's station entry writes in the form's font, like the entries beside it.
    QCOMPARE(m_ui->Text11->font(), m_window->font());
    QCOMPARE(m_ui->Text11->font(), m_ui->Text7->font());
    QCOMPARE(m_ui->Text11->geometry(), QRect(456, 112, 49, 33));
    QCOMPARE(m_ui->Text5->font(), m_window->font());  // everything else keeps the default
}

void TestForm::lamps() {
    // Shape1's border follows the palette's WindowText colour, while Shape3 has a fixed white
    // border.
    QCOMPARE(m_ui->Shape1->fill(), QColor(255, 0, 0));
    QCOMPARE(m_ui->Shape1->border(), m_ui->Shape1->palette().color(QPalette::WindowText));
    QCOMPARE(m_ui->Shape3->fill(), QColor(255, 128, 255));
    QCOMPARE(m_ui->Shape3->border(), QColor(255, 255, 255));
    QCOMPARE(m_ui->Shape1->focusPolicy(), Qt::NoFocus);
}

void TestForm::window() {
    QCOMPARE(m_window->windowTitle(), u"TARVENO模块设置测试软件 Dravick"_s);
    QCOMPARE(m_window->size(), QSize(847, 375));
    QVERIFY(m_window->windowIcon().availableSizes().contains(QSize(16, 16)));
    // The starting focus is set by setupForm itself, since the window is never shown in this test.
    QCOMPARE(m_window->focusWidget(), m_ui->Combo1);
}

// channelBox maps indices 0 to 13 onto Text1_0 to Text1_13 and gives nullptr outside that range,
// so both ends are checked.
void TestForm::channelBoxes() {
    for (int i = 0; i < 14; ++i) {
        QLineEdit* box = channelBox(*m_ui, i);
        QVERIFY(box);
        QCOMPARE(box->objectName(), u"Text1_%1"_s.arg(i));
    }
    QCOMPARE(channelBox(*m_ui, -1), nullptr);
    QCOMPARE(channelBox(*m_ui, 14), nullptr);
}


// Room for text inside an entry or a list's edit field, less the entry's own margins.
static int textRoom(QWidget* w) {
    // An editable combo box is measured through its line edit; a widget with no edit, such as a
    // label, offers its whole contents width.
    QLineEdit* edit = qobject_cast<QLineEdit*>(w);
    if (auto* combo = qobject_cast<QComboBox*>(w)) edit = combo->lineEdit();
    if (!edit) return w->contentsRect().width();
    // Example: a contents width of 45 px with zero text margins leaves 45 − 0 − 0 − 4 = 41 px for
    // text.
    const QMargins margins = edit->textMargins();
    // QLineEdit keeps 2 px beside the text inside its frame.
    return edit->contentsRect().width() - margins.left() - margins.right() - 2 * 2;
}

void TestForm::shownTextsFit_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text");
    // Ten rows named like "Combo2 9600", one for each baud rate in each of the two lists.
    for (const char* list : {"Combo2", "Combo3"})
        for (const char* baud : {"4800", "9600", "19200", "38400", "57600"})
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(list, baud))) << list << baud;
    // The remaining rows are the widest strings the program may put into each control: the port
    // name, the status texts, the count, the station number and the interval.
    QTest::newRow("Combo1 COM16") << "Combo1" << "COM16";
    QTest::newRow("Label8 COM16 19200") << "Label8" << "COM16 19200";
    QTest::newRow("Label8 opened") << "Label8" << "已打开";
    QTest::newRow("Label8 reconnected") << "Label8" << "已重新连接";
    QTest::newRow("Text10 largest count") << "Text10" << "5";
    QTest::newRow("Text11 station 247") << "Text11" << "247";
    QTest::newRow("Text11 中文") << "Text11" << "中文";
    QTest::newRow("Text3 interval 65535") << "Text3" << "65535";
}

void TestForm::shownTextsFit() {
    QFETCH(QString, control);
    QFETCH(QString, text);
    // The window is shown first so that the style and font are applied before anything is
    // measured.
    m_window->show();
    auto* w = m_window->findChild<QWidget*>(control);
    QVERIFY(w);
    // The text is measured in the control's own font and must not exceed the room textRoom leaves;
    // the message gives both numbers when it does.
    const int width = w->fontMetrics().horizontalAdvance(text);
    QVERIFY2(width <= textRoom(w), qPrintable(QStringLiteral("%1 px of text in %2 px").arg(width).arg(textRoom(w))));
}

QTEST_MAIN(TestForm)
#include "tst_form.moc"
