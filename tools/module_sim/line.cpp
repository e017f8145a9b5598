/*
 * Opens a serial line for the module simulator, either a new pseudo-terminal whose slave path a
 * client opens or an existing device, and puts it in raw mode with eight data bits, one stop bit
 * and no parity. Speeds come from a fixed table of nine rates, and an unlisted rate leaves the
 * speed as it was. On its own pty the simulator reads the speed the client chose through peerBaud,
 * while on a device setBaud changes it. writePaced sends answers either at once or one byte per
 * character time.
 */
#include "line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace sim {
namespace {

// A baud outside these nine rates makes isLineBaud false.
constexpr std::pair<int, speed_t> kSpeeds[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},    {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};

std::optional<speed_t> speedFor(int baud) {
    for (const auto& [number, speed] : kSpeeds)
        if (number == baud) return speed;
    return std::nullopt;
}

std::optional<int> baudFor(speed_t speed) {
    for (const auto& [number, s] : kSpeeds)
        if (s == speed) return number;
    return std::nullopt;
}

bool makeRaw(int fd, int baud, std::string& error) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        error = std::string("tcgetattr: ") + std::strerror(errno);
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSTOPB | PARENB);
    if (const auto speed = speedFor(baud)) {
        cfsetispeed(&t, *speed);
        cfsetospeed(&t, *speed);
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        error = std::string("tcsetattr: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// The deadline is absolute, so a sleep cut short by a signal resumes toward the same moment.
void sleepUntil(const timespec& deadline) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// Carries whole seconds out of the nanosecond field: 900,000,000 ns plus 200,000,000 gives one
// more second and 100,000,000 ns.
timespec addNanos(timespec t, long long nanos) {
    nanos += t.tv_nsec;
    t.tv_sec += static_cast<time_t>(nanos / 1'000'000'000);
    t.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
    return t;
}

}  // namespace

bool isLineBaud(int baud) { return speedFor(baud).has_value(); }

Line::~Line() {
    if (m_fd >= 0) close(m_fd);
}

// The master is non-blocking, so a full buffer shows up as EAGAIN in writePaced; m_path keeps the
// slave's name for the client to open.
bool Line::openPty(int baud, std::string& error) {
    m_fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0 || grantpt(m_fd) != 0 || unlockpt(m_fd) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char* name = ptsname(m_fd);
    if (name == nullptr) {
        error = std::string("ptsname: ") + std::strerror(errno);
        return false;
    }
    m_path = name;
    m_ownsPty = true;
    // Termios set on the master is the slave's: without raw mode the slave would echo our own
    // answers back to us and translate bytes.
    return makeRaw(m_fd, baud, error);
}

bool Line::openDevice(const std::string& path, int baud, std::string& error) {
    m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    m_path = path;
    return makeRaw(m_fd, baud, error);
}

std::optional<int> Line::peerBaud() const {
    if (!m_ownsPty) return std::nullopt;
    termios t{};
    if (tcgetattr(m_fd, &t) != 0) return std::nullopt;
    // An unknown speed is reported as 0, which never equals the module's baud.
    return baudFor(cfgetospeed(&t)).value_or(0);
}

void Line::setBaud(int baud) {
    if (m_ownsPty) return;  // on our pty the speed is the master's to choose
    const auto speed = speedFor(baud);
    termios t{};
    if (!speed || tcgetattr(m_fd, &t) != 0) return;
    cfsetispeed(&t, *speed);
    cfsetospeed(&t, *speed);
    tcsetattr(m_fd, TCSADRAIN, &t);
}

bool writePaced(int fd, std::span<const std::uint8_t> bytes, int baud, bool paced) {
    // Ten bit times per byte: at 9600 baud that is 1,041,666 ns. A baud of zero or less counts as
    // 1.
    const long long charNanos = 10'000'000'000LL / (baud > 0 ? baud : 1);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t chunk = paced ? 1 : bytes.size() - done;
        const ssize_t n = write(fd, bytes.data() + done, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            // With the buffer full it waits up to 100 ms for room and gives up if none comes.
            if (errno != EAGAIN) return false;
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 100) <= 0) return false;  // nobody drains the line
            continue;
        }
        done += static_cast<std::size_t>(n);
        if (paced) {
            // Deadlines advance from the start time rather than from each wake-up, so time spent
            // in write does not add up as drift.
            next = addNanos(next, charNanos * n);
            sleepUntil(next);
        }
    }
    return true;
}

}  // namespace sim
