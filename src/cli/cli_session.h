#pragma once
// One run of tarveno-cli: the engine on the real serial control, a client that turns what the
// engine tells into lines on standard output and standard error, and the command's steps.
#include "cli/cli_options.h"
#include "cli/poll_tally.h"
#include "cli/read_output.h"
#include "common/timers.h"
#include "engine/modbus_reply.h"
#include "engine/module_finder.h"
#include "engine/station_zero_check.h"
#include "serial/serial_control.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTextStream>
#include <QTimer>
#include <memory>

class ModuleLine;

namespace cli {

// The exit code of one request's outcome.
int exitCodeOf(ReplyOutcome outcome);

class CliSession final : public QObject {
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
    void searchFinished(const SearchResult& result);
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
    void readdressAlone(const StationZeroAnswer& answer);
    void writeAddress();
    void readBack(const ModbusReply& written);
    void readBackDone(const ModbusReply& reply);
    void error(const QString& text);

    Options m_options;
    SerialControl& m_serial;
    QTextStream& m_out;
    QTextStream& m_err;
    std::unique_ptr<ModuleLine> m_line;
    ModuleFinder* m_finder = nullptr;
    StationZeroCheck* m_zeroCheck = nullptr;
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
};

}  // namespace cli
