#include "serial/network_endpoint.h"

#include "serial/network_texts.h"

#include <QRegularExpression>

namespace {
const QString kScheme = QStringLiteral("tcp://");
const QString kGatewayScheme = QStringLiteral("modbus-tcp://");
}  // namespace

QString NetworkEndpoint::text() const { return (isGateway() ? kGatewayScheme : kScheme) + hostAndPort(); }

QString NetworkEndpoint::hostAndPort() const {
    // An IPv6 host is bracketed so the port's colon stays apart: host "fe80::1" with port 502
    // gives "[fe80::1]:502", which parse() splits back the same way.
    const QString shownHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shownHost + QLatin1Char(':') + QString::number(port);
}

bool NetworkEndpoint::isNetworkName(const QString& text) {
    return text.trimmed().startsWith(kScheme, Qt::CaseInsensitive) || isGatewayName(text);
}

bool NetworkEndpoint::isGatewayName(const QString& text) {
    return text.trimmed().startsWith(kGatewayScheme, Qt::CaseInsensitive);
}

std::optional<NetworkEndpoint> NetworkEndpoint::parse(const QString& text, QString* problem) {
    const bool gateway = isGatewayName(text);
    const auto refuse = [&](const QString& why) -> std::optional<NetworkEndpoint> {
        if (problem) *problem = gateway ? network_texts::badGatewayEntry(text, why) : network_texts::badEntry(text, why);
        return std::nullopt;
    };
    if (!isNetworkName(text)) return refuse(network_texts::kNotTcp);
    const QString rest = text.trimmed().mid(gateway ? kGatewayScheme.size() : kScheme.size());
    if (rest.isEmpty()) return refuse(network_texts::kNoHostNoPort);
    static const QRegularExpression space(QStringLiteral("\\s"));
    if (rest.contains(space)) return refuse(network_texts::kHasSpace);

    QString host;
    QString portText;
    bool hasPort = false;
    if (rest.startsWith(QLatin1Char('['))) {  // [IPv6]:port
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0) return refuse(network_texts::kBadHost);
        host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        hasPort = after.startsWith(QLatin1Char(':'));
        if (!after.isEmpty() && !hasPort) return refuse(network_texts::kBadHost);
        portText = after.mid(1);
        static const QRegularExpression ipv6(QStringLiteral("^[0-9A-Fa-f:.]+$"));
        if (!host.isEmpty() && !ipv6.match(host).hasMatch()) return refuse(network_texts::kBadHost);
    } else {
        // The last colon splits host from port, so an unbracketed IPv6 address such as "fe80::1"
        // leaves the host "fe80:", which the name pattern refuses.
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        hasPort = colon >= 0;
        host = hasPort ? rest.left(colon) : rest;
        portText = hasPort ? rest.mid(colon + 1) : QString();
        // Names and IPv4 addresses: letters, digits, dots, hyphens, underscores.
        static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9._-]+$"));
        if (!host.isEmpty() && !name.match(host).hasMatch()) return refuse(network_texts::kBadHost);
    }
    if (host.isEmpty()) return refuse(network_texts::kNoHost);
    // A gateway listens on MODBUS TCP's own port unless told otherwise; a device server's port
    // is its own choice and must be given.
    if (gateway && !hasPort) return NetworkEndpoint{host, kGatewayPort, Kind::Gateway};
    if (!hasPort || portText.isEmpty()) return refuse(network_texts::kNoPort);
    // At most nine digits always fit an int, so toInt() below cannot fail. "70000" passes here and
    // is then refused by the range check.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(portText).hasMatch()) return refuse(network_texts::kPortNotNumber);
    const int port = portText.toInt();
    if (port < 1 || port > 65535) return refuse(network_texts::kPortOutOfRange);
    return NetworkEndpoint{host, static_cast<quint16>(port), gateway ? Kind::Gateway : Kind::DeviceServer};
}
