// The message boxes on screen: opened after the handler that asked for them has returned, never
// inside it, and one box per text at a time.
#include "common/messages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

class MessagesTest : public QObject {
    Q_OBJECT
private slots:
    void boxOpensAfterTimerSlotReturns();
    void sameTextOpensOnceUntilClosed();

private:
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
    QVERIFY(returned);
    QCOMPARE(openBoxes().size(), 1);
    QCOMPARE(openBoxes().first()->text(), QStringLiteral("CRC校验错误！"));
    QCOMPARE(openBoxes().first()->windowTitle(), QStringLiteral("TARVENO"));
    openBoxes().first()->accept();
}

void MessagesTest::sameTextOpensOnceUntilClosed() {
    QWidget window;
    window.show();
    QtMessages messages(&window);
    messages.show("CRC校验错误！", "TARVENO", Messages::Icon::None);
    messages.show("CRC校验错误！", "TARVENO", Messages::Icon::None);
    messages.show("通信超时！", "TARVENO", Messages::Icon::None);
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

QTEST_MAIN(MessagesTest)
#include "tst_messages.moc"
