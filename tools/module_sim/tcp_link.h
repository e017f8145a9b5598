#pragma once
// The simulator's TCP listener, one master at a time: as a serial device server in "TCP server"
// mode (raw RTU frames over the stream), or as a MODBUS TCP gateway (MBAP; the simulator frames).
#include <string>

#include "link.h"

namespace sim {

class TcpLink : public Link {
public:
    // `scheme` names it in the "device:" line: "tcp://" or "modbus-tcp://".
    explicit TcpLink(std::string scheme = "tcp://") : m_scheme(std::move(scheme)) {}
    TcpLink(const TcpLink&) = delete;
    TcpLink& operator=(const TcpLink&) = delete;
    ~TcpLink() override;

    // Listens on host:port; port 0 takes a free port, which name() then shows.
    bool listen(const std::string& host, int port, std::string& error);

    int fd() const override { return m_master; }
    int listenFd() const override { return m_listener; }
    // A second master is accepted and closed at once: see the README for why not queued.
    void acceptMaster() override;
    void masterGone() override;

    // "tcp://HOST:PORT" or "modbus-tcp://HOST:PORT", as the tool names a network port.
    std::string name() const override;
    // The device server sets the real line speed; the master's is not seen here.
    std::optional<int> peerBaud() const override { return std::nullopt; }
    void setBaud(int) override {}
    bool send(std::span<const std::uint8_t> bytes, int baud, bool paced) override {
        return writePaced(m_master, bytes, baud, paced);
    }

    long connections() const { return m_connections; }
    long refused() const { return m_refused; }

private:
    int m_listener = -1;
    int m_master = -1;
    std::string m_scheme;
    std::string m_host;
    int m_port = 0;
    long m_connections = 0;
    long m_refused = 0;
};

}  // namespace sim
