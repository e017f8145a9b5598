#pragma once
// One line and its master, for a client that is not the designed window (the command line, the
// production test): open a port at a baud, hand requests to the master, follow a module to
// another baud, close. A lost line ends every request with the port's reason.
#include "common/timers.h"
#include "engine/line_events.h"
#include "engine/modbus_master.h"
#include "serial/serial_control.h"

#include <QObject>
#include <memory>

class ModuleLine final : public QObject {
    Q_OBJECT
public:
    ModuleLine(SerialControl& serial, TimerFactory& timers, QObject* parent = nullptr);
    ~ModuleLine() override;

    // Opens COMn at `baud` ("9600,n,8,1"); false with the port's reason in `why`.
    bool open(int port, int baud, QString* why);
    void close();
    bool portOpen() const { return m_serial.portOpen(); }
    // The line goes to another baud (a re-addressed module answers there from now on).
    bool followTo(int baud);
    int baud() const;
    // The open port is a MODBUS TCP gateway's: station 0 is a broadcast there, nobody answers.
    bool onGateway() const;

    ModbusMaster& master() { return m_master; }
    LineEvents& events() { return m_events; }
    SerialControl& serial() { return m_serial; }
    TimerFactory& timers() { return m_timerFactory; }

signals:
    // The port went away (or a connection never stood), with why; every request has ended.
    void lost(const QString& why);

private:
    SerialControl& m_serial;
    TimerFactory& m_timerFactory;
    std::unique_ptr<Timer> m_tick;
    std::unique_ptr<Timer> m_watchdog;
    LineEvents m_events;
    ModbusMaster m_master;
};

// Why a port would not open, in the tool's words: the line's own detail (a network port's
// reason), else the device and the kind of failure, else `fallback`.
QString portFailureText(const SerialControl& serial, const QString& fallback);
// A port the search could not open, with why: "COM3 = /dev/ttyUSB0：被占用".
QString portWithReason(const SerialControl& serial, int port, SerialControl::OpenFailure why);
// Why the line went away: a connection that never stood says the port's reason.
QString lineGoneText(const SerialControl& serial);
// "9600,n,8,1": the module's framing at a baud.
QString lineSettingsFor(int baud);
