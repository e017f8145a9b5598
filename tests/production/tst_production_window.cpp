// The production window as the technician uses it: a start key, the run by itself, a large
// verdict, today's count, Esc to cancel, a refused plan value named before anything is sent.
#include "fake_module.h"
#include "postgres_server.h"
#include "fake_serial.h"
#include "production_window/plan_editor.h"
#include "production_window/production_window.h"
#include "production_window/questions.h"
#include "virtual_clock.h"

#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QLabel>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>
#include <sys/stat.h>

using namespace production;

namespace {

// Records the window's questions instead of showing them; the test answers as the technician.
class QuestionRecorder final : public Questions {
public:
    void ask(const QString&, const QString& text, const QStringList& answers, std::function<void(int)> answered) override {
        asked << text;
        offered = answers;
        m_answered = std::move(answered);
    }
    void withdraw() override {
        if (m_answered) ++withdrawn;
        m_answered = nullptr;
    }
    bool open() const { return bool(m_answered); }
    // The technician presses the button at `index`.
    void answer(int index) { std::exchange(m_answered, nullptr)(index); }

    QStringList asked;
    QStringList offered;
    int withdrawn = 0;

private:
    std::function<void(int)> m_answered;
};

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
            // The record thread works in real time: the line's clock stands while it keeps a module.
            // So does a station being taken there.
            const auto recordBusy = [&] {
                const QString last = window.stepTexts().value(window.stepTexts().size() - 1);
                return window.keeping() || last == QStringLiteral("取站号…") || last == QStringLiteral("正在打开记录…");
            };
            if (!QTest::qWaitFor([&] { return !recordBusy() || done(); }, 20000)) return false;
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
    QuestionRecorder questions;
    ProductionWindow window{serial, clock, questions, [this] { ++releases; }};
    QList<Ending> endings;
};

// Another program's connection to the record, holding its write lock until released.
class OtherProgramLock {
public:
    explicit OtherProgramLock(const QString& path)
        : m_db(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kName)) {
        m_db.setDatabaseName(path);
        m_held = m_db.open() && QSqlQuery(m_db).exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    ~OtherProgramLock() {
        release();
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(kName);
    }
    bool held() const { return m_held; }
    bool release() {
        if (m_held) m_held = !QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        return !m_held;
    }

private:
    static constexpr const char* kName = "other-program";
    QSqlDatabase m_db;
    bool m_held = false;
};

}  // namespace

class ProductionWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void enterRunsAModuleToItsVerdict();
    void escapeCancelsAndSaysWhereTheModuleIs();
    void refusedPlanValueSendsNothing();
    void refusedStartClearsTheLastVerdict();
    void scannedSerialNumberStartsAndIsKept();
    void planRequiringASerialNumberWaitsForOne();
    void planStaysExactThroughTheEditor();
    void noOtherPlanWhileAModuleRuns();
    void busyRecordLeavesTheWindowAlive();
    void recordBusyAtStartLeavesTheWindowAliveAndTheModuleUntouched();
    void enterInAnEntryStartsNothing_data();
    void enterInAnEntryStartsNothing();
    void planFromAFifoIsRefusedAtOnce();
    void serialNumberIsChecked();
    void exportNeverMakesARecord();
    void recordServerStoppedBetweenModules();
    void commissionedModuleIsAskedAbout_data();
    void commissionedModuleIsAskedAbout();
    void scanDuringAModuleIsKeptForTheNext();
    void earlierTestsComeFromTheRecordNamedInTheEntry();
    void questionBoxAnswersOnce_data();
    void questionBoxAnswersOnce();
};

void ProductionWindowTest::enterRunsAModuleToItsVerdict() {
    Bench b;
    QCOMPARE(b.window.portList().currentText(), QStringLiteral("COM3"));
    QTest::keyClick(&b.window, Qt::Key_Return);
    QVERIFY(b.window.running());
    // The main window lets the port go once the record is open (on the record thread).
    QTRY_COMPARE(b.releases, 1);
    QVERIFY(b.runUntil([&] { return !b.endings.isEmpty(); }));
    QCOMPARE(b.endings, QList<Ending>{Ending::Measured});
    QCOMPARE(b.window.verdictText(), QStringLiteral("PASS"));
    QVERIFY2(b.window.detailText().contains(QStringLiteral("站号 20，波特率 19200")), qPrintable(b.window.detailText()));
    QTRY_VERIFY2(b.window.summaryText().contains(QStringLiteral("今日：共 1，合格 1，不合格 0")), qPrintable(b.window.summaryText()));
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
    QTRY_VERIFY(b.window.summaryText().contains(QStringLiteral("今日：共 2，合格 2，不合格 0")));
}

void ProductionWindowTest::escapeCancelsAndSaysWhereTheModuleIs() {
    Bench b;
    TestPlan plan = *b.window.planEditor().plan().plan;
    plan.samples = 200;
    b.window.planEditor().setPlan(plan);
    QVERIFY(b.window.startModule());
    QVERIFY(b.runUntil([&] { return b.window.stepTexts().join(' ').contains(QStringLiteral("采样 3/")); }));
    QTest::keyClick(&b.window, Qt::Key_Escape);
    QTRY_COMPARE(b.endings, QList<Ending>{Ending::Cancelled});
    QCOMPARE(b.window.verdictText(), QStringLiteral("已取消"));
    QVERIFY(!b.serial.portOpen());
    QVERIFY(QDir(b.dir.path()).entryList({"*.pdf", "*.html"}).isEmpty());
    QTRY_VERIFY2(b.window.summaryText().contains(QStringLiteral("今日：共 0")), qPrintable(b.window.summaryText()));
    // The module was already given station 20: the screen says where it answers now, and the
    // record keeps it as cancelled.
    QCOMPARE(b.module.station, 20);
    QVERIFY2(b.window.detailText().contains(QStringLiteral("模块现在在站号 20、波特率 19200")), qPrintable(b.window.detailText()));
    QString error;
    const auto record = TestRecord::open(QDir(b.dir.path()).filePath("record.sqlite"), &error);
    QVERIFY2(record, qPrintable(error));
    const auto history = record->history({}, &error);
    QVERIFY2(history && history->size() == 1, qPrintable(error));
    QVERIFY(history->front().cancelled);
    QCOMPARE(history->front().newStation, 20);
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

// After a PASS, a start refused for a plan value leaves nothing of that PASS on the screen.
void ProductionWindowTest::refusedStartClearsTheLastVerdict() {
    Bench b;
    QVERIFY(b.window.startModule());
    QVERIFY(b.runUntil([&] { return !b.endings.isEmpty(); }));
    QCOMPARE(b.window.verdictText(), QStringLiteral("PASS"));
    b.window.planEditor().channelTable()->item(0, 2)->setText(QStringLiteral("-1"));  // the tolerance
    QVERIFY(!b.window.startModule());
    QVERIFY2(b.window.problemText().contains(QStringLiteral("tolerance")), qPrintable(b.window.problemText()));
    QCOMPARE(b.window.verdictText(), QString());
    QCOMPARE(b.window.detailText(), QString());
    QVERIFY(b.window.stepTexts().isEmpty());
}

void ProductionWindowTest::scannedSerialNumberStartsAndIsKept() {
    Bench b;
    // A scanner types the number and ends it with Enter.
    b.window.serialEntry().setFocus();
    QTest::keyClicks(&b.window.serialEntry(), QStringLiteral("TV-0042"));
    QTest::keyClick(&b.window.serialEntry(), Qt::Key_Return);
    QVERIFY(b.window.running());
    QVERIFY(b.runUntil([&] { return !b.endings.isEmpty(); }));
    QCOMPARE(b.window.verdictText(), QStringLiteral("PASS"));
    QString error;
    const auto record = TestRecord::open(QDir(b.dir.path()).filePath("record.sqlite"), &error);
    QVERIFY2(record, qPrintable(error));
    TestRecord::HistoryFilter filter;
    filter.serialNumber = QStringLiteral("TV-0042");
    const auto history = record->history(filter, &error);
    QVERIFY2(history && history->size() == 1, qPrintable(error));
    QCOMPARE(history->front().newStation, 20);
    QFile html(QString(b.window.lastPdf()).replace(QStringLiteral(".pdf"), QStringLiteral(".html")));
    QVERIFY(html.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(html.readAll()).contains(QStringLiteral("TV-0042")));
    // The serial entry is empty for the next module; the same number again shows its tests.
    QCOMPARE(b.window.serialEntry().text(), QString());
    b.window.serialEntry().setText(QStringLiteral("TV-0042"));
    emit b.window.serialEntry().editingFinished();
    QTRY_VERIFY2(b.window.earlierTestsText().contains(QStringLiteral("已测试 1 次")), qPrintable(b.window.earlierTestsText()));
}

void ProductionWindowTest::planRequiringASerialNumberWaitsForOne() {
    Bench b;
    TestPlan plan = *b.window.planEditor().plan().plan;
    plan.serialRequired = true;
    b.window.planEditor().setPlan(plan);
    QVERIFY(!b.window.startModule());
    QVERIFY2(b.window.problemText().contains(QStringLiteral("序列号")), qPrintable(b.window.problemText()));
    b.runUntil([] { return false; }, 200);
    QVERIFY(b.serial.sent.isEmpty());
    QCOMPARE(b.releases, 0);
}

// What is loaded is what runs and what is saved: no value rounded by an entry.
void ProductionWindowTest::planStaysExactThroughTheEditor() {
    PlanEditor editor;
    const PlanLoad loaded = parsePlan(R"({"version": 1, "noise_limit": 0.25, "baud": 57600,
        "channels": [{"register": 0, "reference": 1000.125, "tolerance": 0.125},
                     {"register": 6, "tolerance": 0.5}]})");
    QVERIFY2(loaded.plan, qPrintable(loaded.error));
    editor.setPlan(*loaded.plan);
    const PlanLoad edited = editor.plan();
    QVERIFY2(edited.plan, qPrintable(edited.error));
    QCOMPARE(edited.plan->noiseLimit, 0.25);
    QCOMPARE(*edited.plan->channels[0].reference, 1000.125);
    QCOMPARE(edited.plan->channels[0].tolerance, 0.125);
    QCOMPARE(edited.plan->baud, 57600);
    QVERIFY(*edited.plan == *loaded.plan);
    // Only bauds the module takes are offered.
    const auto* bauds = editor.findChild<QComboBox*>();
    QStringList offered;
    for (int i = 0; i < bauds->count(); ++i) offered << bauds->itemText(i);
    QCOMPARE(offered, (QStringList{"4800", "9600", "19200", "38400", "57600"}));
}

void ProductionWindowTest::noOtherPlanWhileAModuleRuns() {
    Bench b;
    const QString other = QDir(b.dir.path()).filePath("other.json");
    TestPlan otherPlan;
    otherPlan.name = QStringLiteral("别的计划");
    QString error;
    QVERIFY2(savePlan(otherPlan, other, &error), qPrintable(error));
    QVERIFY(b.window.startModule());
    QVERIFY(!b.window.loadPlanFile(other));
    QCOMPARE(b.window.planEditor().plan().plan->name, QStringLiteral("出厂测试"));
    QVERIFY(b.runUntil([&] { return !b.endings.isEmpty(); }));
    QVERIFY(b.window.loadPlanFile(other));
}

// Another program holds the record's lock as the module ends: the window says it is recording,
// goes on handling events and painting, and shows the verdict once the record has the module.
void ProductionWindowTest::busyRecordLeavesTheWindowAlive() {
    Bench b;
    QVERIFY(b.window.startModule());
    QVERIFY(b.runUntil([&] { return b.window.stepTexts().join(' ').contains(QStringLiteral("采样 5/")); }));
    {
        OtherProgramLock lock(QDir(b.dir.path()).filePath("record.sqlite"));
        QVERIFY(lock.held());
        QVERIFY(b.runUntil([&] { return b.window.keeping(); }));
        QCOMPARE(b.window.verdictText(), QStringLiteral("正在记录…"));
        // The window's own thread is free: a timer fires and the verdict repaints meanwhile.
        bool ticked = false;
        QTimer::singleShot(0, &b.window, [&] { ticked = true; });
        QTRY_VERIFY(ticked);
        QVERIFY(b.window.keeping());
        QCOMPARE(b.window.findChild<QLabel*>(QStringLiteral("verdict"))->grab().isNull(), false);
        QVERIFY(!b.window.startModule());  // the next module waits for this one's record
        QVERIFY(lock.release());
    }
    QTRY_COMPARE_WITH_TIMEOUT(b.window.verdictText(), QStringLiteral("PASS"), 15000);
    QVERIFY(QFile::exists(b.window.lastPdf()));
}

// Another program writes a new record as the module is started: the record is opened on the
// record thread, the window stays alive, and Esc meanwhile drops the start with nothing sent.
void ProductionWindowTest::recordBusyAtStartLeavesTheWindowAliveAndTheModuleUntouched() {
    Bench b;
    {
        OtherProgramLock lock(QDir(b.dir.path()).filePath("record.sqlite"));
        QVERIFY(lock.held());
        QVERIFY(b.window.startModule());
        QVERIFY(b.window.running());
        QCOMPARE(b.window.stepTexts(), QStringList{QStringLiteral("正在打开记录…")});
        bool ticked = false;
        QTimer::singleShot(50, &b.window, [&] { ticked = true; });
        QTRY_VERIFY(ticked);
        QVERIFY(b.window.running());
        QVERIFY(!b.window.startModule());  // one start at a time
        QTest::keyClick(&b.window, Qt::Key_Escape);
        QVERIFY(lock.release());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!b.window.running(), 15000);
    QCOMPARE(b.window.verdictText(), QStringLiteral("已取消"));
    QCOMPARE(b.releases, 0);
    QVERIFY(b.serial.sent.isEmpty());
    QVERIFY(b.endings.isEmpty());
    // The next start runs as usual.
    QVERIFY(b.window.startModule());
    QVERIFY2(b.runUntil([&] { return !b.endings.isEmpty(); }),
             qPrintable(b.window.problemText() + b.window.stepTexts().join('|')));
    QCOMPARE(b.window.verdictText(), QStringLiteral("PASS"));
}

void ProductionWindowTest::enterInAnEntryStartsNothing_data() {
    QTest::addColumn<QString>("entry");  // the object's kind and, for several of a kind, its index
    QTest::newRow("波动上限") << "noise";
    QTest::newRow("采样次数") << "spin";
    QTest::newRow("记录") << "record";
    QTest::newRow("操作员") << "operator";
    QTest::newRow("模块波特率") << "combo";
    QTest::newRow("a channel cell") << "table";
}

// Enter ends what was typed in an entry; only the start key, the scanner's Enter in 序列号, or
// Enter away from the entries starts a module.
void ProductionWindowTest::enterInAnEntryStartsNothing() {
    QFETCH(QString, entry);
    Bench b;
    QWidget* widget = nullptr;
    PlanEditor& editor = b.window.planEditor();
    if (entry == "noise") widget = editor.noiseEntry();
    if (entry == "spin") widget = editor.findChild<QSpinBox*>();
    if (entry == "record") widget = editor.findChildren<QLineEdit*>().last();
    if (entry == "operator") widget = &b.window.operatorEntry();
    if (entry == "combo") widget = editor.findChild<QComboBox*>();
    if (entry == "table") widget = editor.channelTable();
    QVERIFY(widget);
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key_Return);
    QTest::keyClick(widget, Qt::Key_Enter);
    QVERIFY(!b.window.running());
    b.runUntil([] { return false; }, 300);
    QVERIFY(b.serial.sent.isEmpty());
    QCOMPARE(b.releases, 0);
    // Away from the entries, Enter starts it.
    b.window.findChild<QListWidget*>()->setFocus();
    QTest::keyClick(b.window.findChild<QListWidget*>(), Qt::Key_Return);
    QVERIFY(b.window.running());
    QVERIFY(b.runUntil([&] { return !b.endings.isEmpty(); }));
}

// 打开计划… on a FIFO: refused by name at once; the window never waits for a writer.
void ProductionWindowTest::planFromAFifoIsRefusedAtOnce() {
    Bench b;
    const QString fifo = QDir(b.dir.path()).filePath("plan.json");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QVERIFY(!b.window.loadPlanFile(fifo));
    QVERIFY2(b.window.problemText().contains(QStringLiteral("不是普通文件")), qPrintable(b.window.problemText()));
    QCOMPARE(b.window.planEditor().plan().plan->name, QStringLiteral("出厂测试"));
}

void ProductionWindowTest::serialNumberIsChecked() {
    Bench b;
    b.window.serialEntry().setText(QStringLiteral("TV\u202E0042"));  // a right-to-left override inside
    QVERIFY(!b.window.startModule());
    QVERIFY2(b.window.problemText().contains(QStringLiteral("U+202E")), qPrintable(b.window.problemText()));
    b.runUntil([] { return false; }, 200);
    QVERIFY(b.serial.sent.isEmpty());
    QCOMPARE(b.releases, 0);
}

// 导出… before any module: the record is named as missing, and none is made.
void ProductionWindowTest::exportNeverMakesARecord() {
    Bench b;
    const QString csv = QDir(b.dir.path()).filePath("record.csv");
    QTimer::singleShot(0, [&] {
        // The file dialog: the CSV's name typed, then accepted.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog) {
            dialog->selectFile(csv);
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
    for (QPushButton* button : b.window.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("导出…")) button->click();
    QTRY_VERIFY2(b.window.problemText().contains(QStringLiteral("不存在")), qPrintable(b.window.problemText()));
    QVERIFY(!QFile::exists(QDir(b.dir.path()).filePath("record.sqlite")));
    QVERIFY(!QFile::exists(csv));
}

// The shared record's server stops between two modules: the second start is refused before
// the module is touched, with the reason; the day's count says unknown, not zero; once the
// server is back, the next module runs.
void ProductionWindowTest::recordServerStoppedBetweenModules() {
    PostgresServer server;
    QString why;
    if (!server.start(&why)) QSKIP(qPrintable(QStringLiteral("no PostgreSQL server for the test: ") + why));
    Bench b;
    TestPlan plan = *b.window.planEditor().plan().plan;
    plan.record = server.newDatabase();
    b.window.planEditor().setPlan(plan);
    QVERIFY(b.window.startModule());
    QVERIFY(b.runUntil([&] { return !b.endings.isEmpty(); }));
    QCOMPARE(b.window.verdictText(), QStringLiteral("PASS"));
    QTRY_VERIFY(b.window.summaryText().contains(QStringLiteral("今日：共 1")));

    server.stop();
    b.module.station = 1;  // the next module, at its factory settings
    b.module.baud = QStringLiteral("9600");
    b.module.registers[4] = 1;
    b.module.registers[5] = 9600;
    const auto sentBefore = b.serial.sent.size();
    QVERIFY(b.window.startModule());
    QTRY_VERIFY_WITH_TIMEOUT(!b.window.running(), 15000);
    QVERIFY2(b.window.problemText().startsWith(QStringLiteral("记录不可用")) &&
                 b.window.problemText().contains(QStringLiteral("模块未改动")),
             qPrintable(b.window.problemText()));
    QCOMPARE(b.window.verdictText(), QString());  // no FAIL for a module never touched
    QCOMPARE(b.serial.sent.size(), sentBefore);
    QCOMPARE(b.releases, 1);
    QCOMPARE(b.endings.size(), 1);
    QTRY_COMPARE(b.window.summaryText(), QStringLiteral("今日：未知（记录不可用）"));
    QCOMPARE(QDir(b.dir.path()).entryList({"*nostation*"}), QStringList{});

    QVERIFY2(server.startAgain(&why), qPrintable(why));
    QVERIFY(b.window.startModule());
    QVERIFY(b.runUntil([&] { return b.endings.size() == 2; }));
    QCOMPARE(b.window.verdictText(), QStringLiteral("PASS"));
    QVERIFY(b.window.detailText().contains(QStringLiteral("站号 21")));
}

void ProductionWindowTest::commissionedModuleIsAskedAbout_data() {
    QTest::addColumn<int>("answer");  // the button pressed (保留站号, 重新分配站号, 取消); -1: the window closed
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("stationAfter");
    QTest::addColumn<QString>("recorded");  // the record's row as "retest,old station,new station"; empty: none
    QTest::newRow("保留站号") << 0 << "PASS" << QStringLiteral("站号 2，波特率 19200\n复测：保留原站号，未写入新地址") << 2
                          << "keep,2,2";
    QTest::newRow("重新分配站号") << 1 << "PASS"
                              << QStringLiteral("站号 20，波特率 19200\n复测：重新分配站号（原为站号 2、波特率 19200）") << 20
                              << "renew,2,20";
    QTest::newRow("取消") << 2 << QStringLiteral("已取消") << QStringLiteral("模块未改动，本模块未记录。") << 2 << "";
    QTest::newRow("window closed while asked") << -1 << QStringLiteral("已取消")
                                               << QStringLiteral("模块未改动，本模块未记录。") << 2 << "";
}

// A module that answers at station 2 / 19200 was commissioned before: the window asks before
// anything is written, and does what the technician chose; the verdict and the record say which.
void ProductionWindowTest::commissionedModuleIsAskedAbout() {
    QFETCH(int, answer);
    QFETCH(QString, verdict);
    QFETCH(QString, detail);
    QFETCH(int, stationAfter);
    QFETCH(QString, recorded);
    Bench b;
    b.module.station = 2;
    b.module.baud = QStringLiteral("19200");
    b.module.registers[4] = 2;
    b.module.registers[5] = 19200;
    b.window.serialEntry().setText(QStringLiteral("TV-0100"));
    QVERIFY(b.window.startModule());
    QVERIFY(b.runUntil([&] { return b.questions.open(); }));
    QCOMPARE(b.questions.asked.size(), 1);
    QVERIFY2(b.questions.asked.front().contains(QStringLiteral("它在站号 2、波特率 19200 应答")), qPrintable(b.questions.asked.front()));
    QCOMPARE(b.questions.offered, (QStringList{QStringLiteral("保留站号"), QStringLiteral("重新分配站号"), QStringLiteral("取消")}));
    const auto writes = [&] {
        int n = 0;
        for (const auto& sent : b.serial.sent) n += sent.frame.size() > 1 && quint8(sent.frame[1]) == 16;
        return n;
    };
    // The line waits for the answer.
    const auto sentWhenAsked = b.serial.sent.size();
    b.runUntil([] { return false; }, 1000);
    QCOMPARE(b.serial.sent.size(), sentWhenAsked);
    QCOMPARE(writes(), 0);
    QVERIFY(b.window.running());
    if (answer < 0) b.window.close();
    else b.questions.answer(answer);
    QVERIFY(b.runUntil([&] { return !b.endings.isEmpty(); }));
    QCOMPARE(b.window.verdictText(), verdict);
    QCOMPARE(b.window.detailText(), detail);
    QCOMPARE(b.module.station, stationAfter);
    QCOMPARE(writes(), answer == 1 ? 1 : 0);
    QCOMPARE(b.questions.withdrawn, answer < 0 ? 1 : 0);
    QVERIFY(!b.questions.open());
    QString error;
    const auto record = TestRecord::open(QDir(b.dir.path()).filePath("record.sqlite"), &error);
    QVERIFY2(record, qPrintable(error));
    const auto history = record->history({}, &error);
    QVERIFY2(history, qPrintable(error));
    QStringList rows;
    for (const auto& e : *history)
        rows << QStringLiteral("%1,%2,%3").arg(retestWord(e.retest)).arg(e.oldStation).arg(e.newStation);
    QCOMPARE(rows, recorded.isEmpty() ? QStringList{} : QStringList{recorded});
    if (!recorded.isEmpty()) QCOMPARE(history->front().serialNumber, QStringLiteral("TV-0100"));
    // Kept at its station, the module takes none from the counter.
    QCOMPARE(record->peekStation(), answer == 1 ? std::optional(21) : std::nullopt);
}

// The next module's number scanned while one runs is kept in the entry and said; the running
// module keeps its own, and the next start takes the kept one.
void ProductionWindowTest::scanDuringAModuleIsKeptForTheNext() {
    Bench b;
    QLineEdit& entry = b.window.serialEntry();
    entry.setFocus();
    QTest::keyClicks(&entry, QStringLiteral("TV-0001"));
    QTest::keyClick(&entry, Qt::Key_Return);
    QVERIFY(b.window.running());
    QCOMPARE(entry.text(), QString());  // the number went with its module
    QVERIFY(b.runUntil([&] { return b.window.stepTexts().join(' ').contains(QStringLiteral("采样 3/")); }));
    QVERIFY(entry.isEnabled());
    QTest::keyClicks(&entry, QStringLiteral("TV-0002"));
    QTest::keyClick(&entry, Qt::Key_Return);
    QVERIFY(b.window.running());
    const QString kept = QStringLiteral("序列号 TV-0002 留给下一个模块：本模块结束后按 Enter 开始");
    QCOMPARE(b.window.stepTexts().count(kept), 1);
    // Said under the entry as well, where it stays while the steps scroll on, with its tests.
    QTRY_VERIFY2(b.window.earlierTestsText().startsWith(kept + QStringLiteral("\n此序列号尚无测试记录")),
                 qPrintable(b.window.earlierTestsText()));
    // Scanned again, the number takes its own place rather than running on after itself.
    QTest::keyClicks(&entry, QStringLiteral("TV-0002"));
    QTest::keyClick(&entry, Qt::Key_Return);
    QCOMPARE(entry.text(), QStringLiteral("TV-0002"));
    QVERIFY(b.runUntil([&] { return !b.endings.isEmpty(); }));
    QCOMPARE(b.window.verdictText(), QStringLiteral("PASS"));
    QCOMPARE(entry.text(), QStringLiteral("TV-0002"));
    QTRY_VERIFY2(b.window.earlierTestsText().contains(QStringLiteral("此序列号尚无测试记录")), qPrintable(b.window.earlierTestsText()));
    QVERIFY(!b.window.earlierTestsText().contains(kept));  // the module it waited for has ended
    QString error;
    auto record = TestRecord::open(QDir(b.dir.path()).filePath("record.sqlite"), &error);
    QVERIFY2(record, qPrintable(error));
    auto history = record->history({}, &error);
    QVERIFY2(history && history->size() == 1, qPrintable(error));
    QCOMPARE(history->front().serialNumber, QStringLiteral("TV-0001"));

    // The next module, at its factory settings: Enter starts it with the kept number.
    b.module.station = 1;
    b.module.baud = QStringLiteral("9600");
    b.module.registers[4] = 1;
    b.module.registers[5] = 9600;
    QTest::keyClick(&b.window, Qt::Key_Return);
    QVERIFY(b.runUntil([&] { return b.endings.size() == 2; }));
    QCOMPARE(entry.text(), QString());
    history = record->history({}, &error);
    QVERIFY2(history && history->size() == 2, qPrintable(error));
    QCOMPARE(history->front().serialNumber, QStringLiteral("TV-0002"));
    QCOMPARE(history->front().newStation, 21);
}

// The earlier tests of a scanned number come from the record the 记录 entry names, not from
// the one the last module was kept in; a record not made yet is said so and not made.
void ProductionWindowTest::earlierTestsComeFromTheRecordNamedInTheEntry() {
    Bench b;
    const QString lineB = QDir(b.dir.path()).filePath("line-b.sqlite");
    {
        QString error;
        const auto other = TestRecord::open(lineB, &error);
        QVERIFY2(other, qPrintable(error));
        ModuleResult m;
        m.started = m.finished = QDateTime::currentDateTime();
        m.serialNumber = QStringLiteral("TV-0077");
        m.measured = m.pass = true;
        m.oldStation = 1;
        m.oldBaud = 9600;
        m.newStation = 12;
        m.newBaud = 19200;
        QVERIFY2(other->saveModule(m, &error), qPrintable(error));
    }
    // A module kept in this bench's own record first.
    QVERIFY(b.window.startModule());
    QVERIFY(b.runUntil([&] { return !b.endings.isEmpty(); }));
    TestPlan plan = *b.window.planEditor().plan().plan;
    plan.record = lineB;
    b.window.planEditor().setPlan(plan);
    b.window.serialEntry().setText(QStringLiteral("TV-0077"));
    emit b.window.serialEntry().editingFinished();
    QTRY_VERIFY2(b.window.earlierTestsText().contains(QStringLiteral("此序列号已测试 1 次")) &&
                     b.window.earlierTestsText().contains(QStringLiteral("合格  站号 12")),
                 qPrintable(b.window.earlierTestsText()));

    const QString typo = QDir(b.dir.path()).filePath("line-c.sqlite");
    plan.record = typo;
    b.window.planEditor().setPlan(plan);
    emit b.window.serialEntry().editingFinished();
    QTRY_VERIFY2(b.window.earlierTestsText().contains(QStringLiteral("此序列号尚无测试记录（记录尚未建立）")),
                 qPrintable(b.window.earlierTestsText()));
    QVERIFY(!QFile::exists(typo));
}

void ProductionWindowTest::questionBoxAnswersOnce_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("answer");  // the index answered; -1: none
    QTest::newRow("保留站号 clicked") << "click 保留站号" << 0;
    QTest::newRow("重新分配站号 clicked") << "click 重新分配站号" << 1;
    QTest::newRow("Esc") << "esc" << 2;
    // A barcode scanner's Enter lands here too: it must not choose for the technician.
    QTest::newRow("Enter") << "enter" << 2;
    QTest::newRow("closed by its frame") << "close" << 2;
    QTest::newRow("withdrawn") << "withdraw" << -1;
}

// The real question box: the answer is the button's place, the last one is the safe one, and
// it comes once, or never for a question withdrawn.
void ProductionWindowTest::questionBoxAnswersOnce() {
    QFETCH(QString, how);
    QFETCH(int, answer);
    QWidget parent;
    parent.show();
    QtQuestions questions(&parent);
    QList<int> answers;
    questions.ask(QStringLiteral("生产测试"), QStringLiteral("此模块已调试过"),
                  {QStringLiteral("保留站号"), QStringLiteral("重新分配站号"), QStringLiteral("取消")},
                  [&](int a) { answers << a; });
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = parent.findChild<QMessageBox*>()) && box->isVisible());
    if (how.startsWith("click ")) {
        for (QAbstractButton* button : box->buttons())
            if (button->text() == how.mid(6)) button->click();
    } else if (how == "esc") {
        QTest::keyClick(box, Qt::Key_Escape);
    } else if (how == "enter") {
        QTest::keyClick(box, Qt::Key_Return);
    } else if (how == "close") {
        box->close();
    } else {
        questions.withdraw();
    }
    QTRY_VERIFY(!parent.findChild<QMessageBox*>());
    QCOMPARE(answers, answer < 0 ? QList<int>{} : QList<int>{answer});
    questions.withdraw();  // nothing open: nothing happens
    QCOMPARE(answers.size(), answer < 0 ? 0 : 1);
}

QTEST_MAIN(ProductionWindowTest)
#include "tst_production_window.moc"
