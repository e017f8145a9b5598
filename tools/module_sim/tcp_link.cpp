#include "tcp_link.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

// The master closed or reset its end, even if it left bytes unread behind it.
bool peerHasLeft(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

TcpLink::~TcpLink() {
    if (m_master >= 0) close(m_master);
    if (m_listener >= 0) close(m_listener);
}

bool TcpLink::listen(const std::string& host, int port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "cannot listen on " + host + ": " + gai_strerror(rc);
        return false;
    }
    error = "cannot listen on " + host + ":" + service;
    for (addrinfo* a = found; a != nullptr && m_listener < 0; a = a->ai_next) {
        const int s =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) continue;
        // A restarted simulator takes its port back while old connections linger in TIME_WAIT.
        const int on = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(s, a->ai_addr, a->ai_addrlen) == 0 && ::listen(s, 4) == 0) {
            m_listener = s;
            break;
        }
        error = "cannot listen on " + host + ":" + service + ": " + std::strerror(errno);
        close(s);
    }
    freeaddrinfo(found);
    if (m_listener < 0) return false;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&bound), &length);
    m_port =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    m_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return true;
}

void TcpLink::acceptMaster() {
    const int s = accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0) return;
    // A master that reconnects straight after closing may come before its old end is read.
    if (m_master >= 0 && peerHasLeft(m_master)) masterGone();
    if (m_master >= 0) {
        close(s);
        ++m_refused;
        return;
    }
    // Every write is its own segment, so --burst pieces and paced bytes keep their timing.
    const int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    m_master = s;
    ++m_connections;
}

void TcpLink::masterGone() {
    if (m_master < 0) return;
    close(m_master);
    m_master = -1;
}

std::string TcpLink::name() const { return m_scheme + m_host + ":" + std::to_string(m_port); }

}  // namespace sim
