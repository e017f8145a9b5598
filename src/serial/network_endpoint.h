#pragma once
// A serial device server's address as the technician names a port on it: "tcp://HOST:PORT".
// The server carries the MODBUS RTU bytes unchanged between its TCP port and its serial line.
#include <QString>
#include <optional>

struct NetworkEndpoint {
    QString host;
    quint16 port = 0;

    // "tcp://10.0.0.20:4001"; an IPv6 host goes in brackets.
    QString text() const;
    // "10.0.0.20:4001", for messages.
    QString hostAndPort() const;
    bool operator==(const NetworkEndpoint&) const = default;

    // The text names a network port at all (starts with "tcp://", in any case); such a text
    // is never taken as a device path, even when malformed.
    static bool isNetworkName(const QString& text);
    // The endpoint, or nothing with `problem` saying in Chinese what is wrong with it.
    static std::optional<NetworkEndpoint> parse(const QString& text, QString* problem = nullptr);
};
