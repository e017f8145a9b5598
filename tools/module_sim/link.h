#pragma once
// What the simulated modules hear the master through: a serial line (pty or device) or a TCP
// connection from a master that takes the simulator for a serial device server.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sim {

class Link {
public:
    virtual ~Link() = default;

    // The master's bytes come from here; -1 while no master is connected.
    virtual int fd() const = 0;
    // Readable when a master asks to connect; -1 where masters do not connect (a serial line).
    virtual int listenFd() const { return -1; }
    // Takes the master that asked to connect, or turns it away while another is served.
    virtual void acceptMaster() {}
    // The master's side ended (end of file or hang-up on fd()).
    virtual void masterGone() {}

    // What the master opens, printed as "device: ...".
    virtual std::string name() const = 0;
    // The speed the master set, where the simulator can see it.
    virtual std::optional<int> peerBaud() const = 0;
    // Follows a module's new baud once the answer before it has left.
    virtual void setBaud(int baud) = 0;
    // Writes bytes; when paced, one character (10 bits at `baud`) at a time, so the master sees
    // the timing of a real line. Returns false when the other side is gone.
    virtual bool send(std::span<const std::uint8_t> bytes, int baud, bool paced) = 0;
};

// The write behind every link: non-blocking fd, paced or at once.
bool writePaced(int fd, std::span<const std::uint8_t> bytes, int baud, bool paced);

}  // namespace sim
