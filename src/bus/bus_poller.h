#pragma once
// Looks along the open line station by station (registers 4 and 5, each with the short time a
// present module needs to answer), then reads the channels of each module found, one request
// after another, through the same master as the main window: its own polls and these share the
// one queue, each waiting its turn.
#include "bus/bus_model.h"
#include "common/timers.h"
#include "engine/modbus_master.h"
#include "serial/serial_control.h"

#include <QObject>
#include <memory>

class BusPoller final : public QObject {
    Q_OBJECT
public:
    // A pause after each round of reads, so the line is not kept busy by the view alone.
    static constexpr int kRoundPauseMs = 200;

    BusPoller(ModbusMaster& master, SerialControl& serial, TimerFactory& timers, BusModel& model,
              QObject* parent = nullptr);
    ~BusPoller() override;

    // Scans stations `from`..`to` at the open line's baud, then polls what it found. False (and
    // nothing sent) when no port is open.
    bool start(int from, int to);
    // Ends the scan or the polling; the request out is cancelled.
    void stop();
    bool scanning() const { return m_phase == Phase::Scanning; }
    bool polling() const { return m_phase == Phase::Polling; }
    // The baud the scan runs at, from the open port's settings.
    int lineBaud() const;

signals:
    // What the view is doing, in the technician's words.
    void progress(const QString& text);
    void finished();  // the scan ended (polling may follow)
    void stopped(const QString& why);  // polling or the scan ended by itself: the line went away

private:
    enum class Phase { Idle, Scanning, Polling };

    void scanNext();
    void scanned(const ModbusReply& reply);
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
    int m_next = 0;      // the next station to scan, or the next row to read
    int m_to = 0;
    int m_from = 0;
    int m_baud = 0;
};
