#include "serial/qt_serial_control.h"

#include "common/platform.h"

namespace {
// QSerialPort reports both a refused permission and a device held by another program (its lock
// file, or Windows' exclusive open) as PermissionError; the system tells the two apart.
SerialControl::OpenFailure failureOf(QSerialPort::SerialPortError error, const QString& device) {
    switch (error) {
        case QSerialPort::DeviceNotFoundError: return SerialControl::OpenFailure::NoDevice;
        case QSerialPort::PermissionError:
            return platform::permissionRefused(device) ? SerialControl::OpenFailure::NoPermission
                                                       : SerialControl::OpenFailure::Busy;
        default: return SerialControl::OpenFailure::Other;
    }
}
}  // namespace

QtSerialControl::QtSerialControl(PortMap ports, QObject* parent)
    : SerialControl(parent), m_ports(std::move(ports)) {
    connect(&m_serial, &QSerialPort::readyRead, this, [this] {
        if (m_rThreshold >= 1) raise(DataReceived);
    });
    connect(&m_serial, &QSerialPort::bytesWritten, this, [this](qint64) {
        if (m_serial.bytesToWrite() == 0) raise(TransmissionDone);
    });
    connect(&m_serial, &QSerialPort::errorOccurred, this, &QtSerialControl::onError);
}

bool QtSerialControl::setCommPort(int port) {
    if (port < PortMap::kLowestPort || port > PortMap::kHighestPort) return false;
    if (m_serial.isOpen()) return port == m_port;  // the open line is not swapped under it
    m_port = port;
    return true;
}

bool QtSerialControl::setSettings(const QString& settings) {
    const auto parsed = LineSettings::parse(settings);
    if (!parsed) return false;
    if (m_serial.isOpen() && !applySettings(*parsed)) {
        applySettings(m_settings);  // never leave the line half set
        return false;
    }
    m_settings = *parsed;
    m_settingsText = settings;
    return true;
}

bool QtSerialControl::applySettings(const LineSettings& s) {
    return m_serial.setBaudRate(s.baud) && m_serial.setParity(s.parity) &&
           m_serial.setDataBits(s.dataBits) && m_serial.setStopBits(s.stopBits) &&
           m_serial.setFlowControl(QSerialPort::NoFlowControl);
}

bool QtSerialControl::setPortOpen(bool open) {
    if (!open) {
        if (m_serial.isOpen()) m_serial.close();
        return true;
    }
    if (m_serial.isOpen()) return true;
    m_openFailure = OpenFailure::None;
    const QString device = m_ports.device(m_port);
    if (device.isEmpty()) {
        m_openFailure = OpenFailure::NoDevice;
        return false;
    }
    m_serial.setPortName(device);
    if (!m_serial.open(QIODevice::ReadWrite)) {
        m_openFailure = failureOf(m_serial.error(), device);
        m_serial.clearError();
        return false;
    }
    if (!applySettings(m_settings)) {
        m_serial.close();
        m_openFailure = OpenFailure::Other;
        return false;
    }
    m_serial.clear();  // stale bytes from before the open are not an answer
    return true;
}

bool QtSerialControl::output(const QByteArray& frame) {
    if (!m_serial.isOpen()) return false;
    if (m_serial.write(frame) != frame.size()) return false;
    // Handed to the driver now, not on a later turn of the event loop, where repainting the
    // window after the last answer would hold the request back.
    m_serial.flush();
    return true;
}

QByteArray QtSerialControl::input() { return m_serial.isOpen() ? m_serial.readAll() : QByteArray(); }

void QtSerialControl::raise(CommEvent event) {
    m_commEvent = event;
    emit onComm();
}

void QtSerialControl::onError(QSerialPort::SerialPortError error) {
    // A vanished device shows as a resource error, or as a read error when the tty was hung up
    // (adapter pulled, pty master closed): read() then returns 0 and QSerialPort reports
    // whatever errno was left over, with its read notifier still armed. Either way the port is
    // useless from then on, and left open it would keep the event loop spinning.
    const bool lost = error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
    if (!lost || !m_serial.isOpen() || m_closingLostLine) return;
    m_closingLostLine = true;
    // Closed from the event loop, not from inside QSerialPort's own notification.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_closingLostLine = false;
            if (!m_serial.isOpen()) return;
            m_serial.clearError();
            m_serial.close();
            emit lineLost();
        },
        Qt::QueuedConnection);
}
