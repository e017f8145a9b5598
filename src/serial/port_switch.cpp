/*
 * Hands each SerialControl call to one of three lines, chosen by the device text that the current
 * number m_port maps to: a serial device, a device-server connection, or the gateway framing over
 * its own connection. Signals from the lines reach the engine only from the line chosen now.
 * Settings and thresholds go to every line, and mappings go to all three maps, so a new port
 * number finds its line already set up.
 */
#include "serial/port_switch.h"

PortSwitch::PortSwitch(const PortMap& ports, QObject* parent)
    : SerialControl(parent), m_serial(ports), m_network(ports), m_gatewayStream(ports) {
    for (SerialControl* line : lines()) {
        connect(line, &SerialControl::onComm, this, [this, line] {
            if (line == &active()) emit onComm();
        });
        connect(line, &SerialControl::lineLost, this, [this, line] {
            if (line == &active()) emit lineLost();
        });
        connect(line, &SerialControl::unawaitedBytes, this, [this, line](const QByteArray& bytes, const QString& why) {
            if (line == &active()) emit unawaitedBytes(bytes, why);
        });
    }
}

SerialControl& PortSwitch::lineFor(int port) {
    return const_cast<SerialControl&>(static_cast<const PortSwitch*>(this)->lineFor(port));
}

const SerialControl& PortSwitch::lineFor(int port) const {
    const QString device = m_serial.deviceName(port);
    // Gateway names are tested first because isNetworkName() is true for them as well.
    if (NetworkEndpoint::isGatewayName(device)) return m_gateway;
    if (NetworkEndpoint::isNetworkName(device)) return m_network;
    return m_serial;
}

bool PortSwitch::setCommPort(int port) {
    // The open line is not swapped under the engine; the other lines follow the number too.
    if (!active().setCommPort(port)) return false;
    if (active().portOpen()) return true;
    for (SerialControl* line : lines())
        if (line != &active()) line->setCommPort(port);
    m_port = port;
    return true;
}

bool PortSwitch::setSettings(const QString& settings) {
    // Every line keeps the settings, so any of them opens with them.
    if (!active().setSettings(settings)) return false;
    for (SerialControl* line : lines())
        if (line != &active()) line->setSettings(settings);
    return true;
}

bool PortSwitch::setPortOpen(bool open) {
    const bool done = active().setPortOpen(open);
    // Another line opened instead: a dropped network connection is not held for later.
    if (open && done) {
        if (&active() != &m_network) m_network.forgetLostLine();
        if (&active() != &m_gateway) m_gatewayStream.forgetLostLine();
    }
    return done;
}

void PortSwitch::setRThreshold(int threshold) {
    for (SerialControl* line : lines()) line->setRThreshold(threshold);
}

void PortSwitch::mapPort(int port, const QString& device) {
    m_serial.mapPort(port, device);
    m_network.mapPort(port, device);
    m_gatewayStream.mapPort(port, device);
}

int PortSwitch::addNetworkPort(const QString& device, int preferred) {
    // The number is chosen on a copy of the serial line's map, and mapPort() then writes it into
    // all three maps. A device that is already mapped gets its own number back and is set again
    // unchanged.
    PortMap ports = m_serial.ports();
    const int port = ports.addNetworkPort(device, preferred);
    if (port != 0) mapPort(port, device);
    return port;
}
