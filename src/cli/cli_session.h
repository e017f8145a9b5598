#pragma once
// One run of tarveno-cli: the engine on the real serial control, a client that turns what the
// engine tells into lines on standard output and standard error, and the command's steps.
#include "cli/cli_options.h"
#include "cli/poll_tally.h"
#include "cli/request_run.h"
#include "common/timers.h"
#include "engine/line_client.h"
#include "serial/serial_control.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTextStream>
#include <QTimer>
#include <memory>

class LineEngine;

namespace cli {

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

    // LineClient
    frames::PollRequest pollRequest() override;
    QString pollIntervalText() override;
    int chosenPort() override { return m_port; }
    int chosenBaud() override { return m_options.baud; }
    void readAnswer(const ::ReadAnswer& answer) override;
    void parametersFollowed(int station, int baud) override;
    void moduleFound(int port, int station, int baud) override;
    void searchEnded(bool found) override;
    void portsListed(const QList<PortListing>& ports) override;
    void notice(Notice notice, const QString& text) override;

signals:
    void done(int exitCode);

private:
    bool openPort();
    void finish(int exitCode);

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
    QElapsedTimer m_sinceLastPoll;

    // search
    QList<PortListing> m_listed;
    QSet<int> m_foundPorts;
    int m_searchFound = 0;
};

}  // namespace cli
