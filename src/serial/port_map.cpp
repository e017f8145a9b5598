/*
 * Builds and keeps the COM1..COM16 mapping, either from an explicit text (TARVENO_PORTS or
 * --ports) or from the machine's serial port names. parse() reads "COMn=device" entries and stores
 * network entries in their canonical text. An automatic map fills its slots through
 * addNewDevices(), which rescan() calls again with the listing scanDevices() stored. Slots are
 * indexed by the COM number itself, so set() never writes index 0. Adapters fill from COM1 upward,
 * and addNetworkPort() fills from COM16 downward.
 */
#include "serial/port_map.h"

#include "serial/network_endpoint.h"

#include <QRegularExpression>
#include <QSerialPortInfo>
#include <algorithm>
#include <cstdio>

PortMap PortMap::fromEnvironment(QStringList* problems) {
    // A variable that is set but empty still counts here: it gives a map with no ports and no
    // rescanning, not the automatic one.
    if (qEnvironmentVariableIsSet("TARVENO_PORTS"))
        return parse(qEnvironmentVariable("TARVENO_PORTS"), problems);
    return scanDevices();
}

namespace {
void reportOnStandardError(const QStringList& problems) {
    for (const QString& problem : problems) std::fprintf(stderr, "%s\n", qPrintable(problem));
}
}  // namespace

PortMap PortMap::fromEnvironmentReportingProblems() {
    QStringList problems;
    PortMap map = fromEnvironment(&problems);
    reportOnStandardError(problems);
    return map;
}

PortMap PortMap::fromOptionReportingProblems(const std::optional<QString>& option) {
    if (!option) return fromEnvironmentReportingProblems();
    QStringList problems;
    PortMap map = parse(*option, &problems, QStringLiteral("--ports"));
    reportOnStandardError(problems);
    return map;
}

PortMap PortMap::parse(const QString& text, QStringList* problems, const QString& source) {
    static const QRegularExpression entryPattern(
        QStringLiteral("^\\s*[Cc][Oo][Mm]([0-9]{1,2})\\s*=\\s*(\\S.*?)\\s*$"));
    PortMap map;
    // Entries are split on commas first, so a device text cannot contain one, and empty pieces as
    // in "COM1=a,,COM2=b" are skipped silently. " COM3 = /dev/pts/7 " maps COM3 to "/dev/pts/7",
    // and "COM17" or "COM0" reach the range check.
    for (const QString& entry : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const auto match = entryPattern.match(entry);
        const int port = match.hasMatch() ? match.captured(1).toInt() : 0;
        QString problem;
        if (!match.hasMatch())
            problem = QStringLiteral("expected COMn=/path/to/device");
        else if (port < kLowestPort || port > kHighestPort)
            problem = QStringLiteral("port number must be 1..16");
        else if (!map.device(port).isEmpty())
            problem = QStringLiteral("COM%1 is already mapped").arg(port);
        // When a number appears twice, the first entry wins and the second is reported and
        // skipped.
        if (!problem.isEmpty()) {
            if (problems)
                problems->append(
                    QStringLiteral("%1: ignoring '%2': %3").arg(source, entry.trimmed(), problem));
            continue;
        }
        QString device = match.captured(2);
        if (NetworkEndpoint::isNetworkName(device)) {
            // A malformed server address is never opened, nor taken for a device path.
            QString why;
            const auto endpoint = NetworkEndpoint::parse(device, &why);
            if (!endpoint) {
                if (problems) problems->append(QStringLiteral("%1：%2，COM%3 未映射").arg(source, why).arg(port));
                continue;
            }
            device = endpoint->text();
        }
        map.set(port, device);
    }
    return map;
}

namespace {
// Adapter names in the order they take COM numbers: USB serial adapters, USB modems, UARTs,
// each in numeric order.
QStringList inComOrder(const QStringList& deviceNames) {
    static const QRegularExpression namePattern(QStringLiteral("^tty(USB|ACM|S)([0-9]+)$"));
    struct Candidate {
        int group;
        int number;
        QString name;
    };
    std::vector<Candidate> candidates;
    for (const QString& name : deviceNames) {
        const auto match = namePattern.match(name);
        if (!match.hasMatch()) continue;
        const QString kind = match.captured(1);
        // Sorted by group (USB 0, ACM 1, S 2), then by number, so ttyUSB10 follows ttyUSB2 and
        // ttyS0 comes after every ttyACM. Names such as "COM3" or "pts/7" are left out.
        const int group = kind == QLatin1String("USB") ? 0 : kind == QLatin1String("ACM") ? 1 : 2;
        candidates.push_back({group, match.captured(2).toInt(), name});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.group != b.group ? a.group < b.group : a.number < b.number;
    });
    QStringList ordered;
    for (const Candidate& c : candidates) ordered << c.name;
    return ordered;
}
}  // namespace

QStringList PortMap::serialPortsOnMachine() {
    QStringList names;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) names << port.portName();
    return names;
}

PortMap PortMap::automatic(const QStringList& deviceNames) {
    PortMap map;
    map.m_automatic = true;
    map.addNewDevices(deviceNames);
    return map;
}

void PortMap::addNewDevices(const QStringList& deviceNames) {
    if (!m_automatic) return;  // a mapping given by hand stays as given
    // Windows names its ports itself: COMn keeps its number, and one above 16 has none here.
    static const QRegularExpression systemName(QStringLiteral("^COM([0-9]{1,3})$"));
    for (const QString& name : deviceNames) {
        const auto match = systemName.match(name);
        // Only the system names COM1..COM16 take their own number here: "COM21" gives 21 and is
        // skipped, and a name that is not COMn gives 0. A matching name replaces whatever sits in
        // its slot unless that slot holds a network port.
        const int port = match.hasMatch() ? match.captured(1).toInt() : 0;
        // A network port added meanwhile keeps the number it was given while it was free.
        if (port >= kLowestPort && port <= kHighestPort && !NetworkEndpoint::isNetworkName(m_devices[port]))
            m_devices[port] = name;
    }
    for (const QString& name : inComOrder(deviceNames)) {
        const QString path = QStringLiteral("/dev/") + name;
        // Devices already mapped are skipped, which keeps rescan() from adding an adapter twice.
        if (std::find(m_devices.begin(), m_devices.end(), path) != m_devices.end()) continue;
        // The next free number: ports already mapped keep theirs for the whole run, even while
        // their adapter is unplugged.
        int port = kLowestPort;
        while (port <= kHighestPort && !m_devices[port].isEmpty()) ++port;
        // Once all sixteen numbers are taken, the remaining adapters stay unmapped.
        if (port > kHighestPort) return;
        m_devices[port] = path;
    }
}

void PortMap::rescan() {
    // Only scanDevices() stores a listing, so a map from parse() or automatic() ignores rescan().
    if (m_listing) addNewDevices(m_listing());
}

PortMap PortMap::scanDevices(Listing listing) {
    PortMap map = automatic(listing());
    map.m_listing = std::move(listing);
    return map;
}

QString PortMap::device(int port) const {
    if (port < kLowestPort || port > kHighestPort) return {};
    return m_devices[port];
}

void PortMap::set(int port, const QString& device) {
    if (port >= kLowestPort && port <= kHighestPort) m_devices[port] = device;
}

int PortMap::portOf(const QString& device) const {
    for (int port = kLowestPort; port <= kHighestPort; ++port)
        if (m_devices[port] == device) return port;
    return 0;
}

int PortMap::addNetworkPort(const QString& device, int preferred) {
    if (const int mapped = portOf(device)) return mapped;
    int port = preferred;
    // Example: with adapters on COM1..COM3, COM16 taken and no preference, the downward search
    // settles on COM15. The default preference of 0 is out of range and always comes here.
    if (port < kLowestPort || port > kHighestPort || !m_devices[port].isEmpty()) {
        port = kHighestPort;
        while (port >= kLowestPort && !m_devices[port].isEmpty()) --port;
        if (port < kLowestPort) return 0;
    }
    m_devices[port] = device;
    return port;
}
