#pragma once
#include "serial/line_settings.h"
#include "serial/network_endpoint.h"
#include "serial/port_map.h"
#include "serial/serial_control.h"

#include <QTcpSocket>
#include <QElapsedTimer>
#include <QTimer>
#include <optional>

// The serial control for a COM port mapped to a serial device server ("tcp://HOST:PORT"): the
// MODBUS RTU frames go unchanged over one TCP connection. Open starts connecting and never
// waits for it, so the window never stalls on a silent network: frames written meanwhile are
// sent once connected, and a connection that fails (refused, no such host, unreachable, no
// answer within the connect time-out) closes the port again with lineLost, its reason named in
// openFailureDetail(). A connection that drops after it stood is a lost line, as a pulled
// adapter: it is tried again in the background until it stands, and the next open takes it.
// The baud setting is kept for the frame timing only; the device server sets its own.
class TcpSerialControl final : public SerialControl {
    Q_OBJECT
public:
    static constexpr int kConnectTimeoutMs = 3000;
    static constexpr int kRetryMs = 1000;

    explicit TcpSerialControl(PortMap ports, QObject* parent = nullptr);
    ~TcpSerialControl() override;

    bool setCommPort(int port) override;
    int commPort() const override { return m_port; }
    bool setSettings(const QString& settings) override;
    QString settings() const override { return m_settingsText; }
    bool portOpen() const override { return m_open; }
    bool setPortOpen(bool open) override;
    void setRThreshold(int threshold) override { m_rThreshold = threshold; }
    bool output(const QByteArray& frame) override;
    QByteArray input() override;
    bool frameHeld() const override { return !m_unsent.isEmpty(); }
    void dropHeldFrame() override { m_unsent.clear(); }
    int commEvent() const override { return m_commEvent; }
    QString deviceName(int port) const override { return m_ports.device(port); }
    OpenFailure lastOpenFailure() const override { return m_openFailure; }
    QString openFailureDetail() const override { return m_failureDetail; }
    // The device servers' entries are given, not found: nothing to look for.
    void rescanPorts() override {}

    void mapPort(int port, const QString& device) { m_ports.set(port, device); }
    // Another line is in use now: a dropped connection is no longer tried again.
    void forgetLostLine();
    void setConnectTimeout(int ms) { m_connectTimer.setInterval(ms); }
    void setRetryInterval(int ms) { m_retryTimer.setInterval(ms); }
    // A connection the server closes within this long, nothing received, was refused by it.
    static constexpr int kClosedAtOnceMs = 1000;
    // Connected now (not only connecting); for the tests and the status strip.
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

private:
    void startConnecting();
    void onConnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void failConnecting(const QString& why);
    void dropLine();
    void retryLostLine();
    void raise(CommEvent event);
    QString failureText(QAbstractSocket::SocketError error) const;

    PortMap m_ports;
    QTimer m_connectTimer;
    QTimer m_retryTimer;
    QTcpSocket m_socket;
    int m_port = 1;
    LineSettings m_settings;
    QString m_settingsText = QStringLiteral("9600,n,8,1");
    int m_rThreshold = 1;
    int m_commEvent = NoEvent;
    bool m_open = false;
    // This open has started connecting; a connection stood since then.
    bool m_connecting = false;
    bool m_established = false;
    // Since the connection stood, and whether anything came over it: a server that closes it
    // at once, before a byte came back, is busy with another master.
    QElapsedTimer m_sinceConnected;
    bool m_heardSinceConnected = false;
    // The endpoint the socket is connecting or connected to.
    std::optional<NetworkEndpoint> m_target;
    // The endpoint whose established connection dropped, tried again until it stands.
    std::optional<NetworkEndpoint> m_lost;
    OpenFailure m_openFailure = OpenFailure::None;
    QString m_failureDetail;
    // Frames given while connecting.
    QByteArray m_unsent;
};
