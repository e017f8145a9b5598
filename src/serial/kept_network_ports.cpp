/*
 * Keeps the COM numbers given to network endpoints in the application settings, as a string list
 * of "COMn=endpoint" entries, and puts them back into a port map. keep and forget rewrite the
 * whole list and sync it at once. mapInto only reads the list, and it reports each entry it cannot
 * parse or place instead of failing.
 */
#include "serial/kept_network_ports.h"

#include <QRegularExpression>
#include <QSettings>
#include <algorithm>
#include <vector>

namespace {
QSettings store() { return QSettings(QStringLiteral("tarveno"), QStringLiteral("ports")); }
const QString kKey = QStringLiteral("network/ports");
}  // namespace

QStringList KeptNetworkPorts::entries() const { return store().value(kKey).toStringList(); }

void KeptNetworkPorts::keep(int port, const NetworkEndpoint& endpoint) {
    QStringList kept;
    // One entry per server port: kept again under its new number, it replaces the old one.
    for (const QString& entry : entries())
        if (!entry.endsWith(QLatin1Char('=') + endpoint.text())) kept << entry;
    // The newest entry goes last, so among the entries that move, mapInto places it after the
    // older ones.
    kept << QStringLiteral("COM%1=%2").arg(port).arg(endpoint.text());
    QSettings settings = store();
    settings.setValue(kKey, kept);
    settings.sync();
}

void KeptNetworkPorts::forget(const QString& device) {
    QStringList kept = entries();
    const qsizetype before = kept.size();
    kept.removeIf([&](const QString& entry) { return entry.endsWith(QLatin1Char('=') + device); });
    // When nothing matched, the stored list is left as it was.
    if (kept.size() == before) return;
    QSettings settings = store();
    // When the last entry goes, the key goes with it, so no empty list is left behind.
    if (kept.isEmpty()) settings.remove(kKey);
    else settings.setValue(kKey, kept);
    settings.sync();
}

void KeptNetworkPorts::mapInto(PortMap& map, QStringList* problems) const {
    // The number has one or two digits, and the rest is parsed as an endpoint; the map receives
    // the endpoint's text as parse gives it back.
    static const QRegularExpression pattern(QStringLiteral("^COM([0-9]{1,2})=(.*)$"));
    struct Kept {
        int port;
        QString device;
    };
    std::vector<Kept> kept;
    for (const QString& entry : entries()) {
        const auto match = pattern.match(entry);
        QString why;
        const auto endpoint = match.hasMatch() ? NetworkEndpoint::parse(match.captured(2), &why) : std::nullopt;
        if (endpoint) kept.push_back({match.captured(1).toInt(), endpoint->text()});
        else if (problems)
            problems->append(why.isEmpty() ? QStringLiteral("忽略无法识别的网络串口记录“%1”").arg(entry) : why);
    }
    // Those whose number is still free take it first; only the others move.
    std::stable_partition(kept.begin(), kept.end(), [&](const Kept& k) { return map.device(k.port).isEmpty(); });
    // When addNetworkPort returns 0, the device got no COM number.
    for (const Kept& k : kept)
        if (map.addNetworkPort(k.device, k.port) == 0 && problems)
            problems->append(QStringLiteral("网络串口 %1 未加入：COM1～COM16 已全部占用").arg(k.device));
}
