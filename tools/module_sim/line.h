#pragma once
// The module's end of the serial line: a pseudo-terminal it creates, or an existing device.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sim {

// Whether termios has a speed for this plain baud number.
bool isLineBaud(int baud);

class Line {
public:
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line();

    // Creates a pty pair, raw 8N1 at `baud`; we keep the master, the tool opens the slave.
    bool openPty(int baud, std::string& error);
    // Opens an existing serial device, raw 8N1 at `baud`.
    bool openDevice(const std::string& path, int baud, std::string& error);

    int fd() const { return m_fd; }
    const std::string& devicePath() const { return m_path; }

    // The speed the master last set on its side. Known only on our own pty, where the master's
    // settings are the slave's termios, which the pty master fd reports on Linux.
    std::optional<int> peerBaud() const;

    // Follows a new module baud once the answer before it has left.
    void setBaud(int baud);

    // Writes bytes; when paced, one character (10 bits at `baud`) at a time, so the master sees
    // the timing of a real line. Returns false when the other side is gone.
    bool send(std::span<const std::uint8_t> bytes, int baud, bool paced);

private:
    int m_fd = -1;
    bool m_ownsPty = false;
    std::string m_path;
};

}  // namespace sim
