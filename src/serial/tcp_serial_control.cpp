#include "serial/tcp_serial_control.h"

#include "serial/network_texts.h"

TcpSerialControl::TcpSerialControl(PortMap ports, QObject* parent)
    : SerialControl(parent), m_ports(std::move(ports)) {
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(kConnectTimeoutMs);
    m_retryTimer.setInterval(kRetryMs);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        if (m_socket.state() == QAbstractSocket::ConnectedState) return;
        m_socket.abort();
        const QString why = network_texts::timedOut(m_target ? m_target->hostAndPort() : QString(),
                                                    m_connectTimer.interval());
        if (m_open) return failConnecting(why);
        m_failureDetail = why;  // a background retry: said when the port is asked for
    });
    connect(&m_retryTimer, &QTimer::timeout, this, &TcpSerialControl::retryLostLine);
    connect(&m_socket, &QTcpSocket::connected, this, &TcpSerialControl::onConnected);
    connect(&m_socket, &QTcpSocket::disconnected, this, &TcpSerialControl::onDisconnected);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &TcpSerialControl::onSocketError);
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
        m_heardSinceConnected = true;
        // Bytes from a connection not yet taken back are no answer to anything.
        if (!m_open) return void(m_socket.readAll());
        if (m_rThreshold >= 1) raise(DataReceived);
    });
    connect(&m_socket, &QTcpSocket::bytesWritten, this, [this](qint64) {
        if (m_open && m_socket.bytesToWrite() == 0) raise(TransmissionDone);
    });
}

TcpSerialControl::~TcpSerialControl() {
    // A connection that stands is closed by the socket's own destructor: that is no lost line.
    m_socket.disconnect(this);
    m_socket.abort();
}

bool TcpSerialControl::setCommPort(int port) {
    if (port < PortMap::kLowestPort || port > PortMap::kHighestPort) return false;
    if (m_open) return port == m_port;
    m_port = port;
    return true;
}

bool TcpSerialControl::setSettings(const QString& settings) {
    const auto parsed = LineSettings::parse(settings);
    if (!parsed) return false;
    m_settings = *parsed;
    m_settingsText = settings;
    return true;
}

bool TcpSerialControl::setPortOpen(bool open) {
    if (!open) {
        if (!m_open) return true;
        m_open = false;
        m_connectTimer.stop();
        m_socket.abort();
        m_target.reset();
        m_unsent.clear();
        return true;
    }
    if (m_open) return true;
    m_openFailure = OpenFailure::None;
    const QString device = m_ports.device(m_port);
    if (device.isEmpty()) {
        m_openFailure = OpenFailure::NoDevice;
        m_failureDetail.clear();
        return false;
    }
    QString problem;
    const auto endpoint = NetworkEndpoint::parse(device, &problem);
    if (!endpoint) {
        m_openFailure = OpenFailure::Other;
        m_failureDetail = problem;
        return false;
    }
    if (m_lost && *m_lost == *endpoint) {
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            // Not back yet: the background retry goes on; the last reason it failed is said.
            m_openFailure = OpenFailure::NoDevice;
            if (m_failureDetail.isEmpty()) m_failureDetail = network_texts::notBackYet(endpoint->hostAndPort());
            return false;
        }
        m_lost.reset();
        m_retryTimer.stop();
        m_socket.readAll();  // nothing received before this open is an answer
        m_failureDetail.clear();
        m_connecting = true;
        m_open = true;
        return true;
    }
    // Another endpoint is wanted now: a dropped one is no longer waited for.
    m_lost.reset();
    m_retryTimer.stop();
    m_connectTimer.stop();
    m_socket.abort();
    m_failureDetail.clear();
    m_target = endpoint;
    m_established = false;
    m_connecting = false;
    m_unsent.clear();
    m_open = true;
    // Connecting starts from the event loop, or with the first frame: an open and close within
    // one step (the start-up probe, the module search's port list) sends nothing to the server.
    QMetaObject::invokeMethod(this, &TcpSerialControl::startConnecting, Qt::QueuedConnection);
    return true;
}

void TcpSerialControl::startConnecting() {
    if (!m_open || m_connecting || !m_target) return;
    m_connecting = true;
    m_established = false;
    m_socket.connectToHost(m_target->host, m_target->port);
    m_connectTimer.start();
}

bool TcpSerialControl::output(const QByteArray& frame) {
    if (!m_open) return false;
    if (!connected()) {
        // Kept until the connection stands, and sent then. One request is out at a time: a
        // frame given now replaces one whose request has ended meanwhile.
        startConnecting();
        m_unsent = frame;
        return true;
    }
    if (m_socket.write(frame) != frame.size()) return false;
    // Handed to the system now, not on a later turn of the event loop.
    m_socket.flush();
    return true;
}

QByteArray TcpSerialControl::input() { return m_open && connected() ? m_socket.readAll() : QByteArray(); }

void TcpSerialControl::raise(CommEvent event) {
    m_commEvent = event;
    emit onComm();
}

void TcpSerialControl::onConnected() {
    m_connectTimer.stop();
    m_established = true;
    m_sinceConnected.start();
    m_heardSinceConnected = false;
    // A request is one small write and its answer is awaited: never hold it back for more.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (m_lost) m_failureDetail.clear();  // back: the next open takes it
    // Whatever the server sent before the frame went out answers nothing.
    m_socket.readAll();
    if (m_open && !m_unsent.isEmpty()) {
        m_socket.write(m_unsent);
        m_socket.flush();
    }
    m_unsent.clear();
}

QString TcpSerialControl::failureText(QAbstractSocket::SocketError error) const {
    const QString where = m_target ? m_target->hostAndPort() : QString();
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError: return network_texts::refused(where);
        case QAbstractSocket::HostNotFoundError: return network_texts::hostNotFound(where);
        case QAbstractSocket::NetworkError: return network_texts::unreachable(where);
        case QAbstractSocket::SocketTimeoutError:
            return network_texts::timedOut(where, m_connectTimer.interval());
        default: return network_texts::otherFailure(where, m_socket.errorString());
    }
}

void TcpSerialControl::onSocketError(QAbstractSocket::SocketError error) {
    // A connection that stood and ends is reported by disconnected().
    if (m_established) return;
    m_connectTimer.stop();
    const QString why = failureText(error);
    if (m_open) return failConnecting(why);
    if (m_lost) m_failureDetail = why;  // the background retry goes on
}

void TcpSerialControl::failConnecting(const QString& why) {
    m_open = false;
    m_connecting = false;
    m_openFailure = OpenFailure::Other;
    m_failureDetail = why;
    // What was written while connecting goes nowhere; the port is closed as after a failed open.
    m_unsent.clear();
    emit lineLost();
}

void TcpSerialControl::onDisconnected() {
    if (!m_established) return;
    m_established = false;
    // Closed by the server before anything came back: the line never stood. Said as a port
    // that would not open, with the likely reason, not as a line lost.
    if (m_open && !m_heardSinceConnected && m_sinceConnected.isValid() && m_sinceConnected.elapsed() < kClosedAtOnceMs)
        return failConnecting(network_texts::closedAtOnce(m_target ? m_target->hostAndPort() : QString()));
    if (m_open) return dropLine();
    if (m_lost) m_connecting = false;  // lost again before it was taken back: retried
}

void TcpSerialControl::dropLine() {
    m_open = false;
    m_connecting = false;
    m_lost = m_target;
    m_openFailure = OpenFailure::None;
    m_failureDetail.clear();
    emit lineLost();
    m_retryTimer.start();
}

void TcpSerialControl::forgetLostLine() {
    if (!m_lost) return;
    m_lost.reset();
    m_retryTimer.stop();
    m_connectTimer.stop();
    if (!m_open) m_socket.abort();
}

void TcpSerialControl::retryLostLine() {
    if (m_open || !m_lost) return m_retryTimer.stop();
    if (m_socket.state() != QAbstractSocket::UnconnectedState) return;  // trying, or back
    m_target = m_lost;
    m_established = false;
    m_socket.connectToHost(m_target->host, m_target->port);
    m_connectTimer.start();
}
