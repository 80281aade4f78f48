/*
 * Wraps the POSIX datagram calls for IPv4: splitting and resolving "host[:port]" text, opening a
 * non-blocking UDP socket, and sending and receiving with addresses kept as NetAddress. Each call
 * that can fail first clears one shared error text, and on failure stores the errno's name there,
 * so net_last_error describes only the most recent call. A would-block failure stores an empty
 * name, so a polling receive loop can tell "nothing waiting" from a real error.
 */
#include "net/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The only process-wide state here: the error name of the latest failed call, created on first use
// through socket_layer.
struct SocketLayer {
    std::string last_error;
};
SocketLayer& socket_layer() {
    static SocketLayer s;
    return s;
}

void store_error(int code) {
    socket_layer().last_error = net_error_name(code);
}

// The address is already in network byte order and goes in unchanged; only the port is converted
// with htons.
sockaddr_in to_sockaddr(const NetAddress& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(a.port);
    sa.sin_addr.s_addr = a.ip;
    return sa;
}

}  // namespace

std::string net_error_name(int code) {
    // Tested before the switch because EAGAIN and EWOULDBLOCK may be the same value, and two case
    // labels with one value would not compile.
    if (code == EAGAIN || code == EWOULDBLOCK) return "";
    switch (code) {
#define NAME(e) \
    case e: return #e;
        NAME(EACCES) NAME(EADDRINUSE) NAME(EADDRNOTAVAIL) NAME(EAFNOSUPPORT) NAME(EALREADY)
        NAME(EBADF) NAME(ECONNABORTED) NAME(ECONNREFUSED) NAME(ECONNRESET) NAME(EDESTADDRREQ)
        NAME(EFAULT) NAME(EHOSTDOWN) NAME(EHOSTUNREACH) NAME(EINPROGRESS) NAME(EINTR)
        NAME(EINVAL) NAME(EIO) NAME(EISCONN) NAME(EMFILE) NAME(EMSGSIZE) NAME(ENETDOWN)
        NAME(ENETRESET) NAME(ENETUNREACH) NAME(ENFILE) NAME(ENOBUFS) NAME(ENOMEM)
        NAME(ENOPROTOOPT) NAME(ENOTCONN) NAME(ENOTSOCK) NAME(EOPNOTSUPP) NAME(EPERM)
        NAME(EPIPE) NAME(EPROTONOSUPPORT) NAME(EPROTOTYPE) NAME(ETIMEDOUT)
#undef NAME
        default: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%d", code);
            return buf;
        }
    }
}

const std::string& net_last_error() {
    return socket_layer().last_error;
}

void net_split_host_port(const std::string& text, int default_port, std::string& host, int& port) {
    host = text;
    port = default_port;
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return;
    std::string tail = text.substr(colon + 1);
    // An empty tail, as in "host:", or one over nine digits leaves the whole text as the host;
    // nine digits always fit strtol's long.
    if (tail.empty() || tail.size() > 9) return;
    for (char ch : tail)
        if (ch < '0' || ch > '9') return;
    // For "host:80" the host becomes "host" and the port 80; for "host:0" or "host:70000" the host
    // is still split off but the port is -1.
    long v = std::strtol(tail.c_str(), nullptr, 10);
    host = text.substr(0, colon);
    // A port number the socket cannot carry is not silently wrapped round.
    port = (v >= 1 && v <= 65535) ? static_cast<int>(v) : -1;
}

bool net_resolve(const std::string& text, int default_port, NetAddress& out) {
    socket_layer().last_error.clear();
    std::string host;
    int port = 0;
    net_split_host_port(text, default_port, host, port);
    // Refuses the -1 port from the split and an empty host, as from ":80", before any lookup.
    if (port < 1 || port > 65535 || host.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    bool found = false;
    for (addrinfo* a = res; a; a = a->ai_next) {
        // Takes the first IPv4 entry big enough to be a sockaddr_in; the port comes from the text,
        // never from the lookup.
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
        out.ip = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        out.port = static_cast<uint16_t>(port);
        found = true;
        break;
    }
    freeaddrinfo(res);
    return found;
}

int net_open(int bind_port) {
    socket_layer().last_error.clear();
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        store_error(errno);
        return -1;
    }
    int flags = fcntl(s, F_GETFL, 0);
    // Non-blocking is set separately; on failure the socket is closed so the descriptor does not
    // leak.
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
        store_error(errno);
        ::close(s);
        return -1;
    }
    // With port 0 or below the socket stays unbound, and the system picks a local port on the
    // first send.
    if (bind_port > 0) {
        int on = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(bind_port));
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
            store_error(errno);
            ::close(s);
            return -1;
        }
    }
    return s;
}

int net_send(int socket, const void* bytes, size_t len, const NetAddress& to) {
    socket_layer().last_error.clear();
    sockaddr_in sa = to_sockaddr(to);
    ssize_t n = sendto(socket, bytes, len, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (n < 0) {
        store_error(errno);
        return -1;
    }
    return static_cast<int>(n);
}

int net_receive(int socket, void* buffer, size_t capacity, NetAddress& from) {
    socket_layer().last_error.clear();
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    ssize_t n = recvfrom(socket, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&sa), &sl);
    if (n < 0) {
        store_error(errno);
        return -1;
    }
    from.ip = sa.sin_addr.s_addr;
    from.port = ntohs(sa.sin_port);
    return static_cast<int>(n);
}

void net_close(int socket) {
    if (socket >= 0) ::close(socket);
}

std::string net_address_text(const NetAddress& a) {
    char buf[32];
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&a.ip);
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u:%u", b[0], b[1], b[2], b[3], a.port);
    return buf;
}
