#pragma once
#include "serial/line_settings.h"
#include "serial/port_map.h"
#include "serial/serial_control.h"

#include <QSerialPort>

// The serial control on QSerialPort. Binary, no handshaking; the transmission-done event is
// raised once the whole frame has been handed to the driver.
class QtSerialControl final : public SerialControl {
    Q_OBJECT
public:
    explicit QtSerialControl(PortMap ports, QObject* parent = nullptr);

    bool setCommPort(int port) override;
    int commPort() const override { return m_port; }
    bool setSettings(const QString& settings) override;
    QString settings() const override { return m_settingsText; }
    bool portOpen() const override { return m_serial.isOpen(); }
    bool setPortOpen(bool open) override;
    void setRThreshold(int threshold) override { m_rThreshold = threshold; }
    bool output(const QByteArray& frame) override;
    QByteArray input() override;
    int commEvent() const override { return m_commEvent; }
    QString deviceName(int port) const override { return m_ports.device(port); }
    OpenFailure lastOpenFailure() const override { return m_openFailure; }
    void rescanPorts() override { m_ports.rescan(); }
    // COMn stands for `device` from now on.
    void mapPort(int port, const QString& device) { m_ports.set(port, device); }
    const PortMap& ports() const { return m_ports; }

private:
    bool applySettings(const LineSettings& s);
    void raise(CommEvent event);
    void onError(QSerialPort::SerialPortError error);

    PortMap m_ports;
    QSerialPort m_serial;
    int m_port = 1;
    LineSettings m_settings;
    QString m_settingsText = QStringLiteral("9600,n,8,1");
    // Starts at 1 so that the answer to a write sent before any read is still received.
    int m_rThreshold = 1;
    int m_commEvent = NoEvent;
    bool m_closingLostLine = false;
    OpenFailure m_openFailure = OpenFailure::None;
};
