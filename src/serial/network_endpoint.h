#pragma once
// A network port as the technician names it: a serial device server, "tcp://HOST:PORT", which
// carries the MODBUS RTU bytes unchanged between its TCP port and its serial line; or a MODBUS
// TCP gateway, "modbus-tcp://HOST[:PORT]" (port 502 when left out), which speaks MODBUS TCP
// (MBAP) on the network and MODBUS RTU on its line, the unit id standing for the station.
#include <QString>
#include <optional>

struct NetworkEndpoint {
    enum class Kind { DeviceServer, Gateway };
    // MODBUS TCP's own port, taken when a gateway's entry names none.
    static constexpr quint16 kGatewayPort = 502;

    QString host;
    quint16 port = 0;
    Kind kind = Kind::DeviceServer;

    // "tcp://10.0.0.20:4001", "modbus-tcp://10.0.0.30:502"; an IPv6 host goes in brackets.
    QString text() const;
    // "10.0.0.20:4001", for messages.
    QString hostAndPort() const;
    bool isGateway() const { return kind == Kind::Gateway; }
    bool operator==(const NetworkEndpoint&) const = default;

    // The text names a network port at all (starts with "tcp://" or "modbus-tcp://", in any
    // case); such a text is never taken as a device path, even when malformed.
    static bool isNetworkName(const QString& text);
    // The text names a MODBUS TCP gateway ("modbus-tcp://…"), well formed or not.
    static bool isGatewayName(const QString& text);
    // The endpoint, or nothing with `problem` saying in Chinese what is wrong with it.
    static std::optional<NetworkEndpoint> parse(const QString& text, QString* problem = nullptr);
};
