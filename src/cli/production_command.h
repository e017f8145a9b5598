#pragma once
// tarveno-cli test: one module through the production test, headless, with the same run as
// the production window. Prints the verdict and the station given, once the module is kept; the
// exit code says PASS (0), FAIL (7), measured but not kept (8), or how far it got.
// tarveno-cli history: the record's tests, newest first.
#include "cli/cli_options.h"
#include "common/timers.h"
#include "production/production_run.h"
#include "production/test_record.h"
#include "serial/serial_control.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTextStream>
#include <memory>

class ModuleLine;

namespace cli {

class ProductionCommand final : public QObject {
    Q_OBJECT
public:
    ProductionCommand(Options options, SerialControl& serial, TimerFactory& timers, QTextStream& out,
                      QTextStream& err, QObject* parent = nullptr);
    ~ProductionCommand() override;

    void setPortNumber(int port) { m_port = port; }
    // What the report and the record call the port when it is not a COM number.
    void setPortName(const QString& name) { m_portName = name; }
    void start();
    // SIGINT or SIGTERM: the module ends now; kept only when its new settings were written. The
    // exit code is 128 + the signal, as a shell reports it.
    void interrupt(int signal);

signals:
    void done(int exitCode);

private:
    void finished(const production::ModuleResult& result, production::Ending ending);
    void error(const QString& text);
    void finish(int code);

    Options m_options;
    QTextStream& m_out;
    QTextStream& m_err;
    std::unique_ptr<ModuleLine> m_line;
    std::unique_ptr<production::ProductionRun> m_run;
    std::unique_ptr<production::TestRecord> m_record;
    QElapsedTimer m_sinceStart;
    int m_port = 0;
    QString m_portName;
    bool m_finished = false;
    bool m_stationNotTaken = false;  // the record could not give a station
    int m_signal = 0;
};

// Prints the tests in `options.record` that match its filters; returns the exit code.
int printHistory(const Options& options, QTextStream& out, QTextStream& err);

}  // namespace cli
