// The message boxes on screen: opened after the handler that asked for them has returned, never
// inside it, and one box per text at a time.
#include "common/messages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

// MessagesTest drives a real QtMessages against real top-level QMessageBox widgets. Each test
// builds and shows its own parent window, so no box or parent is carried over from one test
// function to the next.
class MessagesTest : public QObject {
    Q_OBJECT
private slots:
    void boxOpensAfterTimerSlotReturns();
    void sameTextOpensOnceUntilClosed();
    void longTextBreaksBetweenPhrases_data();
    void longTextBreaksBetweenPhrases();
    void phraseLines_data();
    void phraseLines();

private:
    // Scans every top-level widget and keeps only the visible message boxes, because a box that
    // has been accepted may linger hidden. Each call builds a new list, so a call made after
    // accept() or a click already sees the box gone.
    static QList<QMessageBox*> openBoxes() {
        QList<QMessageBox*> boxes;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) boxes << box;
        return boxes;
    }
};

void MessagesTest::boxOpensAfterTimerSlotReturns() {
    QWidget window;
    window.show();
    QtMessages messages(&window);
    QTimer timer;
    timer.setInterval(1);
    int ticks = 0;
    bool returned = false;
    // Only the first tick calls show, so the later ticks merely count and can never open a second
    // box. A QVERIFY failing inside the lambda returns from the lambda alone; returned then stays
    // false and the check after the wait fails too.
    connect(&timer, &QTimer::timeout, this, [&] {
        if (++ticks == 1) {
            messages.show("CRC校验错误！", "TARVENO", Messages::Icon::None);
            QVERIFY(openBoxes().isEmpty());  // not on screen inside the slot
            returned = true;
        }
    });
    timer.start();
    // The same timer keeps ticking while the box stands open.
    QVERIFY(QTest::qWaitFor([&] { return ticks > 20; }, 2000));
    // returned is set only after the in-slot check has passed, so it proves the slot ran to its
    // end without a box on screen.
    QVERIFY(returned);
    QCOMPARE(openBoxes().size(), 1);
    QCOMPARE(openBoxes().first()->text(), QStringLiteral("CRC校验错误！"));
    QCOMPARE(openBoxes().first()->windowTitle(), QStringLiteral("TARVENO"));
    // Closed here so the box does not count among openBoxes() in the next test function.
    openBoxes().first()->accept();
}

// Two shows of the same text give one box and a third text gives a second box, which makes two in
// all. Once the first box is closed, isOpen drops its text and the same text may open a box again,
// which again makes two with the other box still up.
void MessagesTest::sameTextOpensOnceUntilClosed() {
    QWidget window;
    window.show();
    QtMessages messages(&window);
    messages.show("CRC校验错误！", "TARVENO", Messages::Icon::None);
    messages.show("CRC校验错误！", "TARVENO", Messages::Icon::None);
    messages.show("通信超时！", "TARVENO", Messages::Icon::None);
    // show only queues the box, so the event loop must run before any box can be counted.
    QTest::qWait(20);
    QCOMPARE(openBoxes().size(), 2);
    for (QMessageBox* box : openBoxes())
        if (box->text() == "CRC校验错误！") box->button(QMessageBox::Ok)->click();
    QTest::qWait(20);
    QVERIFY(!messages.isOpen("CRC校验错误！"));
    messages.show("CRC校验错误！", "TARVENO", Messages::Icon::None);
    QTest::qWait(20);
    QCOMPARE(openBoxes().size(), 2);
    for (QMessageBox* box : openBoxes()) box->accept();
}

// Long texts that mix ASCII runs, full-width punctuation and a full-width bracket, so that the
// breaker must choose between punctuation and a bracket.
void MessagesTest::longTextBreaksBetweenPhrases_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("data word &h10")
        << QStringLiteral("数据第1个字“&h10”不是4位十六进制数（格式：0000\\1111\\2222），数据未发送！");
    QTest::newRow("record failed") << QStringLiteral(
        "记录数据失败：磁盘已满（/home/technician/tarveno-20261213-101502.csv），记录已停止，已写入的数据保留在文件中。");
}

void MessagesTest::longTextBreaksBetweenPhrases() {
    QFETCH(QString, text);
    QWidget window;
    window.show();
    QtMessages messages(&window);
    messages.show(text, "TARVENO", Messages::Icon::None);
    QVERIFY(QTest::qWaitFor([&] { return openBoxes().size() == 1; }, 2000));
    QMessageBox* box = openBoxes().first();
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label);
    // The box is wide enough for every line as broken here: Qt wraps none of them anywhere.
    QVERIFY(!label->wordWrap());
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    QVERIFY(lines.size() > 1);
    // Joining the lines with nothing between them gives back the typed text, so breaking only
    // inserts newlines and drops or changes no character.
    QCOMPARE(lines.join(QString()), text);
    for (const QString& line : lines)
        QVERIFY2(label->fontMetrics().horizontalAdvance(line) <= label->contentsRect().width(), qPrintable(line));
    // No phrase is cut: each line ends a phrase or the next opens a bracket.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        QVERIFY2(QStringLiteral("，。；：！？、").contains(lines[i].back()) || lines[i + 1].startsWith(QChar(0xFF08)),
                 qPrintable(lines[i]));
    box->accept();
    // Waiting until isOpen turns false shows that QtMessages forgets a text once its box is
    // closed.
    QVERIFY(QTest::qWaitFor([&] { return !messages.isOpen(text); }, 2000));
}

// Each row gives a text, the room on one line, and the expected result with its breaks written as
// newlines.
void MessagesTest::phraseLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");  // in widths of "中"
    QTest::addColumn<QString>("lines");
    QTest::newRow("short stays whole") << QStringLiteral("通信超时！") << 20 << QStringLiteral("通信超时！");
    QTest::newRow("two phrases, room for one")
        << QStringLiteral("串口连接已断开，自动读取已停止！") << 8 << QStringLiteral("串口连接已断开，\n自动读取已停止！");
    QTest::newRow("before a bracket") << QStringLiteral("无法写入（磁盘已满）") << 6
                                      << QStringLiteral("无法写入\n（磁盘已满）");
    QTest::newRow("own line breaks kept") << QStringLiteral("以下串口无法打开：\nCOM3") << 20
                                          << QStringLiteral("以下串口无法打开：\nCOM3");
    QTest::newRow("a phrase wider than the line stays whole")
        << QStringLiteral("这是一个很长很长很长的短语，好") << 4 << QStringLiteral("这是一个很长很长很长的短语，\n好");
}

void MessagesTest::phraseLines() {
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QString, lines);
    const QFontMetrics metrics(QApplication::font());
    // The room in pixels is the width in the row multiplied by the advance of one "中" in the
    // application font, so the rows hold whatever the font size. For example, 8 of those widths
    // cannot take all of the second row, so it breaks after the first phrase's comma.
    QCOMPARE(::phraseLines(text, metrics, width * metrics.horizontalAdvance(QStringLiteral("中"))), lines);
}

// QTEST_MAIN builds a QApplication here, which the widgets and QMessageBox need.
QTEST_MAIN(MessagesTest)
#include "tst_messages.moc"
