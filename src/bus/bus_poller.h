#pragma once
// Looks along the open line station by station (registers 4 and 5, each with the short time a
// present module needs to answer), then reads the channels of each module found, one request
// after another, through the same master as the main window: its own polls and these share the
// one queue, each waiting its turn.
//
// A module that stops answering is asked less and less often (AskingPace), so the others' rounds
// do not wait on it. When the line goes away (closed, pulled, taken by the search) the reads
// pause, and go on by themselves once the main window has the line open again.
#include "bus/asking_pace.h"
#include "bus/bus_model.h"
#include "common/timers.h"
#include "engine/modbus_master.h"
#include "serial/serial_control.h"

#include <QObject>
#include <map>
#include <memory>
#include <vector>

class BusPoller final : public QObject {
    Q_OBJECT
public:
    // A pause after each round of reads, so the line is not kept busy by the view alone.
    static constexpr int kRoundPauseMs = 200;
    // A station whose answer to the scan comes garbled is asked up to this many times; garbled
    // twice with no good answer, it is listed as several modules answering there. One damaged
    // frame is noise, not a diagnosis.
    static constexpr int kScanAsks = 3;
    static constexpr int kGarbledForSeveral = 2;

    BusPoller(ModbusMaster& master, SerialControl& serial, TimerFactory& timers, BusModel& model,
              QObject* parent = nullptr);
    ~BusPoller() override;

    // Scans stations `from`..`to` at the open line's baud, then polls what it found. False (and
    // nothing sent) when no port is open; the scan then starts when the main window opens one.
    bool start(int from, int to);
    // Ends the scan or the polling; the request out is cancelled.
    void stop();
    // The main window has its line open again (opened, reconnected, a module found): reads
    // that paused when the line went away go on; on another port or baud the line is scanned
    // again.
    void lineOpened();
    bool scanning() const { return m_phase == Phase::Scanning; }
    bool polling() const { return m_phase == Phase::Polling; }
    bool waitingForLine() const { return m_phase == Phase::WaitingForLine; }
    // The baud the scan runs at, from the open port's settings.
    int lineBaud() const;
    // Damaged frames that came while this view's own requests held the line, since start().
    int damagedFrames() const { return m_damagedFrames; }
    // How often the module at `station` is asked now (every N rounds).
    int askedEvery(int station) const;

signals:
    // What the view is doing, in the technician's words.
    void progress(const QString& text);
    void finished();  // the scan ended (polling may follow)
    void stopped(const QString& why);  // the reads ended for good (a refused request)
    void damagedFramesChanged(int count);

private:
    enum class Phase { Idle, Scanning, Polling, WaitingForLine };

    void scanNext();
    void askStation();
    void scanned(const ModbusReply& reply);
    void stationDone();
    void beginRound();
    void pollNext();
    void polled(const ModbusReply& reply);
    void submit(const ModbusRequest& request, void (BusPoller::*handler)(const ModbusReply&));
    bool lineGone(const ModbusReply& reply);
    // The open port is a MODBUS TCP gateway's: the scan waits a gateway's round trip, and the
    // baud is the gateway's.
    bool onGateway() const;
    QString baudText() const;

    ModbusMaster& m_master;
    SerialControl& m_serial;
    BusModel& m_model;
    std::unique_ptr<Timer> m_pause;
    Phase m_phase = Phase::Idle;
    quint64 m_out = 0;  // the request out, 0 when none
    quint64 m_settled = 0;  // the last request answered
    int m_next = 0;      // the next station to scan, or the next of this round's stations to read
    int m_to = 0;
    int m_from = 0;
    int m_baud = 0;
    // The station being scanned: how often it was asked and how often it answered garbled.
    int m_asked = 0;
    int m_garbled = 0;
    std::map<int, AskingPace> m_paces;  // by station
    std::vector<int> m_round;           // the stations asked in this round
    // Where the line went away: the port and settings, and whether the scan was running.
    int m_lostPort = 0;
    QString m_lostSettings;
    bool m_lostWhileScanning = false;
    int m_damagedFrames = 0;
};
