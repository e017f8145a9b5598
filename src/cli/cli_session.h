#pragma once
// One run of tarveno-cli: the engine on the real serial control, a client that turns what the
// engine tells into lines on standard output and standard error, and the command's steps.
#include "cli/cli_options.h"
#include "cli/poll_tally.h"
#include "cli/read_output.h"
#include "engine/request_run.h"
#include "engine/line_client.h"
#include "common/timers.h"
#include "serial/serial_control.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTextStream>
#include <QTimer>
#include <memory>

class LineEngine;

namespace cli {

// The exit code of one request's outcome.
int exitCodeOf(RequestOutcome outcome);

class CliSession final : public QObject, public LineClient {
    Q_OBJECT
public:
    CliSession(Options options, SerialControl& serial, TimerFactory& timers, QTextStream& out,
               QTextStream& err, QObject* parent = nullptr);
    ~CliSession() override;

    // Starts the command; done() comes once with the exit code.
    void start();
    // Ctrl+C: a run of polls ends with its summary; anything else ends now.
    void interrupt();

    // The COM number the command's port stands for: --port COMn, or a device path mapped by
    // the caller.
    void setPortNumber(int port) { m_port = port; }

    // LineClient: the command's options stand in for the window's entries.
    frames::Entries entries() override { return m_entries; }
    QString pollIntervalText() override { return QString::number(m_options.intervalMs); }
    QString portText() override { return QStringLiteral("COM%1").arg(m_port); }
    QString baudText() override { return m_baudText; }
    QStringList baudList() override;
    QString moduleStationText() override { return m_moduleStation; }
    QString moduleBaudText() override { return m_moduleBaud; }
    bool moduleEntriesBeingEdited() override { return false; }
    bool typingInPollEntries() override { return false; }
    // The command polls by itself, one read after another: the engine's own polling stays off.
    bool pollingWanted() override { return false; }
    // Scripts name the station: on a shared line only that module must take the value.
    bool singleWriteToStation() override { return true; }
    void setPolling(bool) override {}
    void setPollIntervalText(const QString&) override {}
    // The parameter write fills the entries it sends from, as in the window.
    void setStationEntry(const QString& text) override { m_entries.station = text.toStdString(); }
    void setFunctionEntry(const QString& text) override { m_entries.function = text.toStdString(); }
    void setAddressEntry(const QString& text) override { m_entries.address = text.toStdString(); }
    void setCountEntry(const QString& text) override { m_entries.count = text.toStdString(); }
    void setDataEntry(const QString& text) override { m_entries.data = text.toStdString(); }
    void setModuleStation(const QString& text) override { m_moduleStation = text; }
    void setModuleBaud(const QString& text) override { m_moduleBaud = text; }
    void setPortText(const QString& text) override;
    void setBaudText(const QString& text) override { m_baudText = text; }
    void clearPortList() override { m_listed.clear(); }
    void addPort(const QString& name, const QString&) override { m_listed << name; }
    bool portListed(const QString& name) override { return m_listed.contains(name); }
    int portCount() override { return static_cast<int>(m_listed.size()); }
    void showChannel(int, const QString&, bool) override {}
    void notice(Notice kind, const QString& text, bool information) override;

signals:
    void done(int exitCode);

private:
    bool openPort();
    void finish(int exitCode);
    // The entries of a read or a write, as the window's would hold them.
    void setEntries(int station, int function, int address, int count, const QString& data = {});
    void searchFound();

    void runPorts();
    void runSearch();
    void nextPoll();
    void pollFinished(const RequestResult& result);
    void runWrite();
    void runReaddress();
    void readBack(const RequestResult& written);
    void error(const QString& text);

    Options m_options;
    SerialControl& m_serial;
    QTextStream& m_out;
    QTextStream& m_err;
    std::unique_ptr<LineEngine> m_engine;
    std::unique_ptr<RequestRun> m_run;
    int m_port = 0;
    bool m_finished = false;
    bool m_interrupted = false;

    // read
    PollTally m_tally;
    int m_pollsDone = 0;
    QTimer m_nextPoll;
    QTimer m_searchWatch;
    QElapsedTimer m_sinceLastPoll;

    // what the engine reads as the window's entries
    frames::Entries m_entries;
    QString m_baudText;
    QString m_moduleStation, m_moduleBaud;

    // search
    QStringList m_listed;
    QSet<int> m_foundPorts;
    int m_searchFound = 0;
};

}  // namespace cli
