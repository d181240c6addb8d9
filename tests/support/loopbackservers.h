// Scripted TCP servers on loopback addresses for the scanner's tests: one
// listening socket per address, all on one common free port (the scanner
// takes one port for every host), served by a child process that runs the
// script for each accepted connection in a process of its own. Stopping
// ends every process of the group, scripts that still wait included.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class LoopbackServers {
public:
    // `fd` is the accepted connection, `index` the position of the address
    // it came in on, `sequence` its number in the order of acceptance.
    using Script = std::function<void(int fd, size_t index, unsigned sequence)>;

    LoopbackServers(std::vector<std::string> addresses, Script script);
    ~LoopbackServers();
    LoopbackServers(const LoopbackServers&) = delete;
    LoopbackServers& operator=(const LoopbackServers&) = delete;

    int port() const { return port_; }
    const std::vector<std::string>& addresses() const { return addresses_; }

private:
    std::vector<std::string> addresses_;
    int port_ = 0;
    pid_t group_ = -1;
};

// A port that is free on every one of the addresses just now, for servers
// that bind it themselves.
int common_free_port(const std::vector<std::string>& addresses);

// `count` distinct loopback addresses 127.0.B.C (C from 2 to 251), starting
// at 127.0.`block`.2.
std::vector<std::string> loopback_addresses(size_t count, int block = 0);

// The names of a name list as the scanner writes them for a server on a
// port other than 22: each comma-separated name as "[name]:port".
std::string names_at_port(const std::string& names, int port);

// Helpers for scripts: reading the peer's line (up to its line feed) and
// writing all of a text.
std::string read_peer_line(int fd);
void write_all(int fd, const std::string& bytes);
// A blocking TCP connection to address:port (IPv4); -1 when it fails.
int connect_to(const std::string& address, int port);
// Whether a connection to address:port (IPv4) is accepted now.
bool accepts_connections(const std::string& address, int port);
// Connects to address:port (IPv4) and copies bytes both ways between that
// connection and `fd` until either side closes.
void relay_to(int fd, const std::string& address, int port);
