// The production window as the technician uses it: a start key, the run by itself, a large
// verdict, today's count, Esc to cancel, a refused plan value named before anything is sent.
#include "fake_module.h"
#include "fake_serial.h"
#include "production_window/plan_editor.h"
#include "production_window/production_window.h"
#include "virtual_clock.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace production;

namespace {

struct Bench {
    Bench() {
        serial.present = {3};
        module.registers[0] = 250;
        module.attach(serial);
        window.setReportDir(dir.path());
        TestPlan plan;
        plan.name = QStringLiteral("出厂测试");
        plan.samples = 10;  // more steps than the list shows at once
        plan.intervalMs = 10;
        plan.nextStation = 20;
        PlanChannel first;
        first.reference = 25.0;
        first.tolerance = 0.5;
        plan.channels = {first};
        window.planEditor().setPlan(plan);
        window.operatorEntry().setText(QStringLiteral("王工"));
        window.resize(800, 480);  // a small screen: the step list cannot show every step
        window.show();  // the port list is filled as the window opens
        QObject::connect(&window, &ProductionWindow::moduleFinished, [this](const ModuleResult&, Ending e) {
            endings << e;
        });
    }

    bool runUntil(const std::function<bool()>& done, qint64 limitMs = 30000) {
        for (qint64 t = 0; t < limitMs && !done(); ++t) {
            clock.advance(1);
            QCoreApplication::processEvents();
        }
        return done();
    }

    QTemporaryDir dir;
    VirtualClock clock;
    FakeSerial serial{clock};
    FakeModule module;
    int releases = 0;
    ProductionWindow window{serial, clock, [this] { ++releases; }};
    QList<Ending> endings;
};

}  // namespace

class ProductionWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void enterRunsAModuleToItsVerdict();
    void escapeCancelsWithoutARecord();
    void refusedPlanValueSendsNothing();
};

void ProductionWindowTest::enterRunsAModuleToItsVerdict() {
    Bench b;
    QCOMPARE(b.window.portList().currentText(), QStringLiteral("COM3"));
    QTest::keyClick(&b.window, Qt::Key_Return);
    QVERIFY(b.window.running());
    QCOMPARE(b.releases, 1);  // the main window let the port go first
    QVERIFY(b.runUntil([&] { return !b.endings.isEmpty(); }));
    QCOMPARE(b.endings, QList<Ending>{Ending::Measured});
    QCOMPARE(b.window.verdictText(), QStringLiteral("PASS"));
    QVERIFY2(b.window.detailText().contains(QStringLiteral("站号 20，波特率 19200")), qPrintable(b.window.detailText()));
    QVERIFY2(b.window.summaryText().contains(QStringLiteral("今日：共 1，合格 1，不合格 0")), qPrintable(b.window.summaryText()));
    QVERIFY(b.window.summaryText().contains(QStringLiteral("下一站号 21")));
    QVERIFY(QFile::exists(b.window.lastPdf()));
    QVERIFY(b.window.problemText().isEmpty());
    QVERIFY(b.window.stepTexts().size() >= 5);
    // The lines under the verdict take room from the step list: its last step stays in sight.
    QCoreApplication::processEvents();
    const auto* steps = b.window.findChild<QListWidget*>();
    QVERIFY(steps->verticalScrollBar()->maximum() > 0);  // more steps than fit
    const QRect last = steps->visualItemRect(steps->item(steps->count() - 1));
    QVERIFY2(steps->viewport()->rect().contains(last), qPrintable(steps->item(steps->count() - 1)->text()));

    // The next module: Space, and the station counts on.
    b.module.station = 1;
    b.module.baud = QStringLiteral("9600");
    b.module.registers[4] = 1;
    b.module.registers[5] = 9600;
    QTest::keyClick(&b.window, Qt::Key_Space);
    QVERIFY(b.runUntil([&] { return b.endings.size() == 2; }));
    QVERIFY(b.window.detailText().contains(QStringLiteral("站号 21")));
    QVERIFY(b.window.summaryText().contains(QStringLiteral("今日：共 2，合格 2，不合格 0")));
}

void ProductionWindowTest::escapeCancelsWithoutARecord() {
    Bench b;
    TestPlan plan = *b.window.planEditor().plan().plan;
    plan.samples = 200;
    b.window.planEditor().setPlan(plan);
    QVERIFY(b.window.startModule());
    QVERIFY(b.runUntil([&] { return b.window.stepTexts().join(' ').contains(QStringLiteral("采样 3/")); }));
    QTest::keyClick(&b.window, Qt::Key_Escape);
    QCOMPARE(b.endings, QList<Ending>{Ending::Cancelled});
    QCOMPARE(b.window.verdictText(), QStringLiteral("已取消"));
    QVERIFY(!b.serial.portOpen());
    QVERIFY(QDir(b.dir.path()).entryList({"*.pdf", "*.html"}).isEmpty());
    QVERIFY2(b.window.summaryText().contains(QStringLiteral("今日：共 0")), qPrintable(b.window.summaryText()));
}

void ProductionWindowTest::refusedPlanValueSendsNothing() {
    Bench b;
    b.window.planEditor().channelTable()->item(0, 0)->setText(QStringLiteral("4"));  // the station register
    QVERIFY(!b.window.startModule());
    QVERIFY2(b.window.problemText().contains(QStringLiteral("register")), qPrintable(b.window.problemText()));
    QVERIFY(!b.window.running());
    QCOMPARE(b.releases, 0);
    b.runUntil([] { return false; }, 500);
    QVERIFY(b.serial.sent.isEmpty());
}

QTEST_MAIN(ProductionWindowTest)
#include "tst_production_window.moc"
