#pragma once
// The module's end of the serial line: a pseudo-terminal it creates, or an existing device.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "link.h"

namespace sim {

// Whether termios has a speed for this plain baud number.
bool isLineBaud(int baud);

class Line : public Link {
public:
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line() override;

    // Creates a pty pair, raw 8N1 at `baud`; we keep the master, the tool opens the slave.
    bool openPty(int baud, std::string& error);
    // Opens an existing serial device, raw 8N1 at `baud`.
    bool openDevice(const std::string& path, int baud, std::string& error);

    int fd() const override { return m_fd; }
    const std::string& devicePath() const { return m_path; }
    std::string name() const override { return m_path; }

    // The speed the master last set on its side. Known only on our own pty, where the master's
    // settings are the slave's termios, which the pty master fd reports on Linux.
    std::optional<int> peerBaud() const override;

    // Follows a new module baud once the answer before it has left.
    void setBaud(int baud) override;

    bool send(std::span<const std::uint8_t> bytes, int baud, bool paced) override {
        return writePaced(m_fd, bytes, baud, paced);
    }

private:
    int m_fd = -1;
    bool m_ownsPty = false;
    std::string m_path;
};

}  // namespace sim
