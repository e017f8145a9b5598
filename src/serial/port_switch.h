#pragma once
#include "serial/qt_serial_control.h"
#include "serial/tcp_serial_control.h"

// The serial control the engine is given: each COMn goes to the line its mapping names, a
// serial device (QtSerialControl) or a serial device server's "tcp://HOST:PORT"
// (TcpSerialControl). The engine sees one control either way.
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

    // Maps COMn to `device` from now on (a network port added in the window).
    void mapPort(int port, const QString& device);
    // Maps a network port under `preferred` or the highest free number (PortMap::addNetworkPort);
    // the number it has, 0 when none is free.
    int addNetworkPort(const QString& device, int preferred = 0);
    TcpSerialControl& network() { return m_network; }

private:
    bool isNetwork(int port) const;
    SerialControl& active() { return isNetwork(m_port) ? static_cast<SerialControl&>(m_network) : m_serial; }
    const SerialControl& active() const {
        return isNetwork(m_port) ? static_cast<const SerialControl&>(m_network) : m_serial;
    }

    QtSerialControl m_serial;
    TcpSerialControl m_network;
    int m_port = 1;
};
