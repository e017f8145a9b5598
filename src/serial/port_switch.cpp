#include "serial/port_switch.h"

PortSwitch::PortSwitch(const PortMap& ports, QObject* parent)
    : SerialControl(parent), m_serial(ports), m_network(ports) {
    for (SerialControl* line : {static_cast<SerialControl*>(&m_serial), static_cast<SerialControl*>(&m_network)}) {
        connect(line, &SerialControl::onComm, this, [this, line] {
            if (line == &active()) emit onComm();
        });
        connect(line, &SerialControl::lineLost, this, [this, line] {
            if (line == &active()) emit lineLost();
        });
    }
}

bool PortSwitch::isNetwork(int port) const { return NetworkEndpoint::isNetworkName(m_serial.deviceName(port)); }

bool PortSwitch::setCommPort(int port) {
    // The open line is not swapped under the engine; the other line follows the number too.
    if (!active().setCommPort(port)) return false;
    if (active().portOpen()) return true;
    (&active() == &m_serial ? static_cast<SerialControl&>(m_network) : m_serial).setCommPort(port);
    m_port = port;
    return true;
}

bool PortSwitch::setSettings(const QString& settings) {
    // Both keep the settings, so either line opens with them.
    SerialControl& other = &active() == &m_serial ? static_cast<SerialControl&>(m_network) : m_serial;
    if (!active().setSettings(settings)) return false;
    other.setSettings(settings);
    return true;
}

bool PortSwitch::setPortOpen(bool open) {
    const bool done = active().setPortOpen(open);
    // A serial port opened instead: the dropped network connection is not held for later.
    if (open && done && &active() == &m_serial) m_network.forgetLostLine();
    return done;
}

void PortSwitch::setRThreshold(int threshold) {
    m_serial.setRThreshold(threshold);
    m_network.setRThreshold(threshold);
}

void PortSwitch::mapPort(int port, const QString& device) {
    m_serial.mapPort(port, device);
    m_network.mapPort(port, device);
}

int PortSwitch::addNetworkPort(const QString& device, int preferred) {
    PortMap ports = m_serial.ports();
    const int port = ports.addNetworkPort(device, preferred);
    if (port != 0) mapPort(port, device);
    return port;
}
