#pragma once
// tarveno-cli test: one module through the production test, headless, with the same run as
// the production window and the same record and reports. Prints the verdict and the station
// given, once the module is kept; the exit code says PASS (0), FAIL (7), measured but not kept
// (8), a module commissioned before left untouched without --retest (11), or how far it got.
// tarveno-cli history: the record's tests, newest first.
#include "cli/cli_options.h"
#include "common/timers.h"
#include "production/module_keeper.h"
#include "production/production_run.h"
#include "production/record_worker.h"
#include "serial/serial_control.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTextStream>
#include <QTimer>
#include <memory>

class ModuleLine;

namespace cli {

class ProductionCommand final : public QObject {
    Q_OBJECT
public:
    // After a signal, the record is given this long to finish what it has in hand (keeping a
    // module the signal cancelled); a record that waits longer for a lock or a server is left
    // unconfirmed, and the tool says so.
    static constexpr int kRecordGraceMs = 120;

    ProductionCommand(Options options, SerialControl& serial, TimerFactory& timers, QTextStream& out,
                      QTextStream& err, QObject* parent = nullptr);
    ~ProductionCommand() override;

    void setPortNumber(int port) { m_port = port; }
    // What the report and the record call the port when it is not a COM number.
    void setPortName(const QString& name) { m_portName = name; }
    void start();
    // SIGINT or SIGTERM: the module ends now; kept only when its new settings may have reached
    // it. The exit code is 128 + the signal, as a shell reports it.
    void interrupt(int signal);

    // The record's thread still works on a job (a lock or a server it waits for): the process
    // must end without waiting for it. Nothing half-written is left by that: the record's
    // transaction is not committed, and a report is renamed into place whole or not at all.
    bool recordStillBusy() const { return m_worker->busy(); }

signals:
    void done(int exitCode);

private:
    // What the record said before the module is touched.
    struct RecordCheck {
        QString error;
        bool usedUp = false;
        std::optional<int> next;
    };
    void begin(const RecordCheck& check);
    void finished(const production::ModuleResult& result, production::Ending ending);
    // The verdict, once the module is kept (or nothing was to be kept).
    void show(const production::ModuleResult& result, production::Ending ending, const production::Kept& kept);
    // A signal came while the record kept the module, and the record did not answer in time.
    void recordUnconfirmed();
    QString verdictLine(const QString& verdict, const production::ModuleResult& result) const;
    void error(const QString& text);
    void finish(int code);

    Options m_options;
    QTextStream& m_out;
    QTextStream& m_err;
    std::unique_ptr<ModuleLine> m_line;
    std::unique_ptr<production::ProductionRun> m_run;
    std::unique_ptr<production::RecordWorker> m_worker;
    production::TestPlan m_plan;
    production::ModuleResult m_header;
    QString m_where;      // the record
    QString m_reportDir;  // where the reports go
    QElapsedTimer m_sinceStart;
    QTimer m_grace;       // the record's time after a signal
    int m_port = 0;
    QString m_portName;
    bool m_finished = false;
    bool m_keeping = false;
    production::ModuleResult m_keptResult;  // the module the record keeps now
    int m_signal = 0;
};

// Prints the tests in `options.record` that match its filters; returns the exit code.
int printHistory(const Options& options, QTextStream& out, QTextStream& err);

}  // namespace cli
