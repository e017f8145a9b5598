#pragma once
// The production test window ("生产测试"): one start key per module, then the run goes by
// itself and ends in a large PASS or FAIL, a report and a row in the record. It has a line of
// its own to the bench's port; the main window lets the port go before a module starts.
#include "common/timers.h"
#include "production/module_keeper.h"
#include "production/production_run.h"
#include "production/test_plan.h"
#include "production/test_record.h"
#include "serial/serial_control.h"

#include <QWidget>
#include <functional>
#include <memory>

class ModuleLine;
namespace production {
class RecordWorker;
}
class LineObserver;
class PlanEditor;
class Questions;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class ProductionWindow final : public QWidget {
    Q_OBJECT
public:
    // `releaseLine` closes the main window's port and stops its polling before a module starts.
    // `questions` asks what to do with a module commissioned before.
    ProductionWindow(SerialControl& serial, TimerFactory& timers, Questions& questions, std::function<void()> releaseLine,
                     QWidget* parent = nullptr);
    ~ProductionWindow() override;

    // The line's events also go to `observer` (the main window's traffic record and counters).
    void addLineObserver(LineObserver* observer);

    // Starts one module, as the start key does; false (with the reason shown) when it cannot.
    bool startModule();
    void cancelModule();
    bool running() const;
    // The record or the reports are being written for the module that just ended.
    bool keeping() const { return m_keeping; }

    void setReportDir(const QString& dir);
    QString reportDir() const { return m_reportDir; }
    bool loadPlanFile(const QString& path);
    PlanEditor& planEditor() { return *m_editor; }
    QComboBox& portList() { return *m_port; }
    QLineEdit& operatorEntry() { return *m_operator; }
    // A barcode scanner types the serial number here and ends it with Enter, which starts the
    // module. The entry is emptied as its module starts and stays open: a number scanned while a
    // module runs is kept there for the next one.
    QLineEdit& serialEntry() { return *m_serial; }

    // What the window shows, for those who test it.
    QString verdictText() const;
    QString detailText() const;
    QString summaryText() const;
    QString problemText() const;
    QStringList stepTexts() const;
    // The earlier tests of the module whose serial number was entered.
    QString earlierTestsText() const;
    QString lastPdf() const { return m_lastPdf; }

signals:
    void moduleFinished(const production::ModuleResult& result, production::Ending ending);

protected:
    // Enter or Space starts the next module only from outside the entries: Enter in an entry
    // ends what was typed there (a scanner's Enter in 序列号 starts the module by itself).
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fillPorts();
    void choosePlan();
    void savePlan();
    void exportRecord();
    // The record the plan or the report folder names, opened once and kept.
    // What the record said before a module starts: read on the record thread.
    struct RecordCheck {
        QString error;
        bool usedUp = false;
        std::optional<int> next;
    };
    // The record a plan's "record" names (the 记录 entry), or the one in the report folder.
    QString recordPlace(const QString& record) const;
    void beginModule(const QString& where, const production::TestPlan& plan, int port,
                     const production::ModuleResult& header, const RecordCheck& check);
    void finished(const production::ModuleResult& result, production::Ending ending);
    // The verdict, once the record thread has kept the module.
    void showVerdict(const production::ModuleResult& result, production::Ending ending, const production::Kept& kept);
    void showSummary();
    void showProblem(const QString& text);
    void setRunning(bool running);
    // The verdict and its lines cleared: nothing of the last module stays once another start is asked.
    void clearVerdict();
    // The earlier tests of the serial number in the entry, from the record the 记录 entry names.
    void showEarlierTests();
    // A module commissioned before: the technician chooses to keep its station, renew it, or leave it.
    void askRetest(int station, int baud);
    // Enter in the serial entry while a module runs: the number waits for the next module, said.
    void keepScanForNext();
    // A start that touched no module gives its serial number back to the entry, unless another
    // was scanned meanwhile.
    void giveBackSerial();
    // The number whose earlier tests are shown: the entry's, else the running module's.
    QString shownSerial() const;
    // The lines under the serial entry: the last module's report, a number kept for the next
    // module, the earlier tests.
    void showUnderSerial(const QString& earlierTests);

    SerialControl& m_serialControl;
    Questions& m_questions;
    std::function<void()> m_releaseLine;
    std::unique_ptr<ModuleLine> m_line;
    std::unique_ptr<production::ProductionRun> m_run;
    std::unique_ptr<production::RecordWorker> m_worker;  // everything the record does, off the window's thread
    bool m_keeping = false;
    bool m_opening = false;         // the record is being opened for a start
    bool m_openCancelled = false;   // Esc while it was
    QString m_recordWhere;
    QString m_reportDir;
    QString m_planPath;
    QString m_lastPdf;
    QString m_reportLine;   // the last module's report, above the earlier tests
    QString m_startSerial;  // the serial number of the module being started or run
    QString m_keptSerial;   // scanned while a module ran, waiting for the next
    int m_modulesStarted = 0;  // an answer to an earlier module's question is not this one's
    std::vector<LineObserver*> m_observers;
    int m_firstStation = 1;
    QString m_saidDifference;  // the plan's start and the record's counter, once said

    PlanEditor* m_editor;
    QComboBox* m_port;
    QLineEdit* m_operator;
    QLineEdit* m_serial;
    QLabel* m_earlier;
    QLabel* m_planLabel;
    QPushButton* m_openPlan;
    QPushButton* m_start;
    QPushButton* m_cancel;
    QListWidget* m_steps;
    QLabel* m_verdict;
    QLabel* m_detail;
    QLabel* m_summary;
    QLabel* m_problem;
};
