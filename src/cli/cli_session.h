#pragma once
// One run of tarveno-cli: the engine on the real serial control, a client that turns what the
// engine tells into lines on standard output and standard error, and the command's steps.
#include "cli/cli_options.h"
#include "cli/poll_tally.h"
#include "cli/read_output.h"
#include "engine/line_event.h"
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

class CliSession final : public QObject, public LineObserver {
    Q_OBJECT
public:
    CliSession(Options options, SerialControl& serial, TimerFactory& timers, QTextStream& out,
               QTextStream& err, QObject* parent = nullptr);
    ~CliSession() override;

    // Starts the command; done() comes once with the exit code.
    void start();
    // SIGINT or SIGTERM: the command ends now with its closing line (a run of polls its
    // summary, a scan what it found); the exit code is 128 + the signal, as a shell reports it.
    void interrupt(int signal);

    // The COM number the command's port stands for: --port COMn, or a device path mapped by
    // the caller.
    void setPortNumber(int port) { m_port = port; }
    // The port named is a MODBUS TCP gateway's: the baud is the gateway's own, station 0 a
    // broadcast nobody answers.
    bool onGateway() const;

    // --raw on a write: every frame on the line, the engine's own one-register read that tells
    // whether the line echoes included.
    void lineEvent(const LineEvent& event) override;

signals:
    void done(int exitCode);

private:
    bool openPort();
    void finish(int exitCode);
    ModbusRequest withLineOptions(ModbusRequest request) const;
    void submit(const ModbusRequest& request, void (CliSession::*then)(const ModbusReply&));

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
    // The station it is to take must be free: a module answering there is refused, nothing written.
    void checkTarget(int ownStation);
    void targetChecked(const ModbusReply& reply);
    void writeAddress();
    void readBack(const ModbusReply& written);
    void readBackDone(const ModbusReply& reply);
    void error(const QString& text);
    // Standard output flushed; false (and the command ended with 9) when it could not be written.
    bool outputWritten();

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
    QString m_lastError;  // the engine and the request's outcome may say the same thing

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
    bool m_lineLostSaid = false;  // the lost line was said when it went, between two requests
};

}  // namespace cli
