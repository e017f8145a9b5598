#pragma once
// One run of tarveno-cli: the engine on the real serial control, a client that turns what the
// engine tells into lines on standard output and standard error, and the command's steps.
#include "cli/cli_options.h"
#include "cli/poll_tally.h"
#include "cli/read_output.h"
#include "engine/modbus_reply.h"
#include "scheduling/line_client.h"
#include "common/timers.h"
#include "serial/serial_control.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTextStream>
#include <QTimer>
#include <memory>

class LineProcedures;

namespace cli {

// The exit code of one request's outcome.
int exitCodeOf(ReplyOutcome outcome);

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
    // The port named is a MODBUS TCP gateway's: the baud is the gateway's own, station 0 a
    // broadcast nobody answers.
    bool onGateway() const;

    // LineClient: only the search and the port handling run on the designed procedures; they
    // read the port and baud from here. Reads and writes go to the master as requests.
    frames::Entries entries() override { return {}; }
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
    void setStationEntry(const QString&) override {}
    void setFunctionEntry(const QString&) override {}
    void setAddressEntry(const QString&) override {}
    void setCountEntry(const QString&) override {}
    void setDataEntry(const QString&) override {}
    void setModuleStation(const QString& text) override { m_moduleStation = text; }
    void setModuleBaud(const QString& text) override { m_moduleBaud = text; }
    void setPortText(const QString&) override {}
    void moduleFound(const FoundModule& found) override;
    void setBaudText(const QString& text) override { m_baudText = text; }
    void clearPortList() override { m_listed.clear(); }
    void addPort(const QString& name, const QString&) override { m_listed << name; }
    bool portListed(const QString& name) override { return m_listed.contains(name); }
    int portCount() override { return static_cast<int>(m_listed.size()); }
    void showChannel(int, const QString&, bool) override {}
    // The search says where it looks: a script's user sees it is not stuck.
    void showPortStatus(const QString& text) override;
    void notice(Notice kind, const QString& text, bool information) override;

signals:
    void done(int exitCode);

private:
    bool openPort();
    void finish(int exitCode);
    ModbusRequest withLineOptions(ModbusRequest request) const;
    void submit(const ModbusRequest& request, void (CliSession::*then)(const ModbusReply&));
    void showFrames(const ModbusReply& reply);

    void runPorts();
    void runSearch();
    void nextPoll();
    void pollFinished(const ModbusReply& result);
    void runWrite();
    void nextWrite();
    void written(const ModbusReply& reply);
    void runScan();
    void nextScan();
    void scanned(const ModbusReply& reply);
    void runReaddress();
    // At station 0 one module alone must answer before anything is written there: every module
    // on the line would take the write and end at the same station.
    void readdressAlone(const ModbusReply& probe);
    void writeAddress();
    void readBack(const ModbusReply& written);
    void readBackDone(const ModbusReply& reply);
    void error(const QString& text);

    Options m_options;
    SerialControl& m_serial;
    QTextStream& m_out;
    QTextStream& m_err;
    std::unique_ptr<LineProcedures> m_engine;
    quint64 m_pending = 0;
    int m_port = 0;
    bool m_finished = false;
    bool m_interrupted = false;

    // read
    PollTally m_tally;
    int m_pollsDone = 0;
    int m_stationIndex = 0;  // the station of the list asked next
    int m_worstWrite = 0;

    // scan
    std::vector<int> m_scanBauds;
    std::size_t m_scanBaudIndex = 0;
    int m_scanStation = 0;
    int m_scanFound = 0;
    QTimer m_nextPoll;
    QTimer m_searchWatch;
    QElapsedTimer m_sinceLastPoll;

    QString m_baudText;
    QString m_moduleStation, m_moduleBaud;

    // search
    QStringList m_listed;
    int m_searchFound = 0;
    bool m_restartSearch = false;  // --all: the search starts again on the ports left
    bool m_searchOver = false;
};

}  // namespace cli
