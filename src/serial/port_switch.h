#pragma once
#include "serial/gateway_line.h"
#include "serial/qt_serial_control.h"
#include "serial/tcp_serial_control.h"

#include <array>

// The serial control the engine is given: each COMn goes to the line its mapping names, a
// serial device (QtSerialControl), a serial device server's "tcp://HOST:PORT"
// (TcpSerialControl) or a MODBUS TCP gateway's "modbus-tcp://HOST[:PORT]" (GatewayLine over a
// connection of its own). The engine sees one control either way.
class PortSwitch final : public SerialControl {
    Q_OBJECT
public:
    explicit PortSwitch(const PortMap& ports, QObject* parent = nullptr);

    bool setCommPort(int port) override;
    int commPort() const override { return active().commPort(); }
    bool setSettings(const QString& settings) override;
    QString settings() const override { return active().settings(); }
    bool portOpen() const override { return active().portOpen(); }
    bool setPortOpen(bool open) override;
    void setRThreshold(int threshold) override;
    bool output(const QByteArray& frame) override { return active().output(frame); }
    QByteArray input() override { return active().input(); }
    bool frameHeld() const override { return active().frameHeld(); }
    void dropHeldFrame() override { active().dropHeldFrame(); }
    int commEvent() const override { return active().commEvent(); }
    QString deviceName(int port) const override { return m_serial.deviceName(port); }
    OpenFailure lastOpenFailure() const override { return active().lastOpenFailure(); }
    QString openFailureDetail() const override { return active().openFailureDetail(); }
    void rescanPorts() override { m_serial.rescanPorts(); }
    void requestEnded() override { active().requestEnded(); }

    // Maps COMn to `device` from now on (a network port added in the window).
    void mapPort(int port, const QString& device);
    // Maps a network port under `preferred` or the highest free number (PortMap::addNetworkPort);
    // the number it has, 0 when none is free.
    int addNetworkPort(const QString& device, int preferred = 0);
    TcpSerialControl& network() { return m_network; }
    // The connection under the gateway ports, and the gateway framing over it.
    TcpSerialControl& gatewayConnection() { return m_gatewayStream; }
    GatewayLine& gateway() { return m_gateway; }

private:
    SerialControl& lineFor(int port);
    const SerialControl& lineFor(int port) const;
    SerialControl& active() { return lineFor(m_port); }
    const SerialControl& active() const { return lineFor(m_port); }
    // Every line the switch can hand the engine.
    std::array<SerialControl*, 3> lines() { return {&m_serial, &m_network, &m_gateway}; }

    QtSerialControl m_serial;
    TcpSerialControl m_network;
    TcpSerialControl m_gatewayStream;
    GatewayLine m_gateway{m_gatewayStream};
    int m_port = 1;
};
