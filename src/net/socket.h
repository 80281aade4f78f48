// The datagram socket: resolving a race server's address, one non-blocking
// UDP socket, sending and receiving, and the last error as its errno name
// for messages ("sendto error (%.100s)").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// An IPv4 address: the address in network byte order, the port as a number.
struct NetAddress {
    uint32_t ip = 0;
    uint16_t port = 0;
};
inline bool operator==(const NetAddress& a, const NetAddress& b) {
    return a.ip == b.ip && a.port == b.port;
}

constexpr int kDefaultServerPort = 19800;

// "host[:port]": when the text after the last ":" is a decimal number it is
// the port (1..65535, else the address does not resolve) and the text
// before it the host; otherwise the whole text is the host, on the default
// port. The first IPv4 address of the host. False when it does not resolve.
bool net_resolve(const std::string& text, int default_port, NetAddress& out);
// Splits "host[:port]" as net_resolve does, without the look-up. The port
// is -1 when out of range.
void net_split_host_port(const std::string& text, int default_port, std::string& host, int& port);

// A non-blocking UDP socket, or -1. With a port above 0 it is bound to it on
// every interface (the server).
int net_open(int bind_port = 0);
// Bytes sent, or -1.
int net_send(int socket, const void* bytes, size_t len, const NetAddress& to);
// Bytes received, or -1 (also when nothing is waiting, with no error text).
int net_receive(int socket, void* buffer, size_t capacity, NetAddress& from);
void net_close(int socket);

// The name of the last failed operation's error ("ECONNREFUSED"; the number
// when it has no name; empty when nothing failed or it would have blocked).
const std::string& net_last_error();
// The errno name for a code, as net_last_error stores it.
std::string net_error_name(int code);

// "a.b.c.d:port".
std::string net_address_text(const NetAddress& a);
