/*
 * Builds one line from the serial control: a 1 ms tick timer, a watchdog timer set to the default
 * timeout, the line's events, and a master running on all of them. A lost port ends the master's
 * requests before lost() is emitted. The free functions turn the control's open-failure state into
 * the tool's texts.
 */
#include "engine/module_line.h"

#include "common/texts.h"
#include "serial/network_endpoint.h"

// The timers and events are declared before the master, so they already exist when the master is
// built on them.
ModuleLine::ModuleLine(SerialControl& serial, TimerFactory& timers, QObject* parent)
    : QObject(parent),
      m_serial(serial),
      m_timerFactory(timers),
      m_tick(timers.create(1)),
      m_watchdog(timers.create(ModbusRequest::kDefaultTimeoutMs)),
      m_master(serial, *m_tick, *m_watchdog, m_events) {
    connect(&m_serial, &SerialControl::lineLost, this, [this] {
        const QString why = lineGoneText(m_serial);
        // The master is told first, so every request has already ended when lost() reaches
        // listeners.
        m_master.lineGone(why);
        emit lost(why);
    });
}

ModuleLine::~ModuleLine() {
    m_master.reset();
}

bool ModuleLine::open(int port, int baud, QString* why) {
    // Reopening closes the current port first, which ends any pending request with the port-closed
    // text.
    if (m_serial.portOpen()) close();
    if (!m_serial.setCommPort(port) || !m_serial.setSettings(lineSettingsFor(baud))) {
        if (why) *why = portFailureText(m_serial, texts::kNoSuchPort);
        return false;
    }
    if (m_serial.setPortOpen(true)) return true;
    if (why) *why = portFailureText(m_serial, texts::kInvalidPort);
    return false;
}

void ModuleLine::close() {
    m_master.lineGone(texts::kPortClosed);
    if (m_serial.portOpen()) m_serial.setPortOpen(false);
}

bool ModuleLine::followTo(int baud) { return m_serial.setSettings(lineSettingsFor(baud)); }

bool ModuleLine::onGateway() const { return NetworkEndpoint::isGatewayName(m_serial.deviceName(m_serial.commPort())); }

// The baud is the first comma field of the settings: "9600,n,8,1" gives 9600, and text that is not
// a number gives 0.
int ModuleLine::baud() const { return m_serial.settings().section(QLatin1Char(','), 0, 0).toInt(); }

QString portFailureText(const SerialControl& serial, const QString& fallback) {
    // The line's own detail, such as a network port's reason, comes before the device name and the
    // kind of failure.
    if (QString detail = serial.openFailureDetail(); !detail.isEmpty()) return detail;
    const QString device = serial.deviceName(serial.commPort());
    if (device.isEmpty()) return fallback;
    switch (serial.lastOpenFailure()) {
        case SerialControl::OpenFailure::NoDevice: return texts::noSuchDevice(device);
        case SerialControl::OpenFailure::NoPermission: return texts::noPermission(device);
        case SerialControl::OpenFailure::Busy: return texts::deviceBusy(device);
        default: return fallback;
    }
}

QString portWithReason(const SerialControl& serial, int port, SerialControl::OpenFailure why) {
    QString reason;
    switch (why) {
        case SerialControl::OpenFailure::NoDevice: reason = texts::kReasonNoDevice; break;
        case SerialControl::OpenFailure::NoPermission: reason = texts::kReasonNoPermission; break;
        case SerialControl::OpenFailure::Busy: reason = texts::kReasonBusy; break;
        default: reason = texts::kReasonOther; break;
    }
    const QString device = serial.deviceName(port);
    // A port with no device name is shown as just "COM3：" followed by the reason.
    return device.isEmpty() ? QStringLiteral("COM%1：%2").arg(port).arg(reason)
                            : texts::portAndDevice(port, device) + QStringLiteral("：") + reason;
}

QString lineGoneText(const SerialControl& serial) {
    // A network port refused or closed at once: the reason why, not a lost line.
    const bool neverStood = serial.lastOpenFailure() != SerialControl::OpenFailure::None;
    return neverStood ? portFailureText(serial, texts::kLineLostIdle) : texts::kLineLostIdle;
}

QString lineSettingsFor(int baud) { return QStringLiteral("%1,n,8,1").arg(baud); }
