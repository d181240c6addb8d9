#include "loopbackservers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "utilities.h"

namespace {

// A listening socket on address:port (IPv4 dotted or IPv6 text); -1 with
// errno set when it cannot be bound.
int listen_on(const std::string& address, int port) {
    sockaddr_storage ss{};
    socklen_t len;
    int family;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        family = v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        family = v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v6;
    } else {
        throw std::runtime_error("not an address: " + address);
    }
    const int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    if (::bind(s, reinterpret_cast<sockaddr*>(&ss), len) < 0 || ::listen(s, 512) < 0) {
        const int saved = errno;
        ::close(s);
        errno = saved;
        return -1;
    }
    return s;
}

int bound_port(int s) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

void close_all(std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
    fds.clear();
}

// The first address takes any free port; the others must get the same one,
// so a port that some other test holds on one of them means another try.
std::vector<int> listen_on_common_port(const std::vector<std::string>& addresses, int& port) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::vector<int> fds;
        const int first = listen_on(addresses.at(0), 0);
        if (first < 0) throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
        fds.push_back(first);
        port = bound_port(first);
        bool complete = true;
        for (size_t i = 1; i < addresses.size() && complete; ++i) {
            const int s = listen_on(addresses[i], port);
            if (s < 0) {
                if (errno != EADDRINUSE)
                    throw std::runtime_error("bind " + addresses[i] + ": " + std::strerror(errno));
                complete = false;
            } else {
                fds.push_back(s);
            }
        }
        if (complete) return fds;
        close_all(fds);
    }
    throw std::runtime_error("no common free port");
}

[[noreturn]] void serve(std::vector<int> listeners, const LoopbackServers::Script& script) {
    ::signal(SIGCHLD, SIG_IGN);  // the connection processes reap themselves
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<pollfd> polls;
    for (int fd : listeners) polls.push_back({fd, POLLIN, 0});
    unsigned sequence = 0;
    for (;;) {
        if (::poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR) continue;
            ::_exit(1);
        }
        for (size_t i = 0; i < polls.size(); ++i) {
            if (!(polls[i].revents & POLLIN)) continue;
            const int conn = ::accept(polls[i].fd, nullptr, nullptr);
            if (conn < 0) continue;
            const unsigned number = sequence++;
            const pid_t pid = ::fork();
            if (pid == 0) {
                for (int fd : listeners) ::close(fd);
                script(conn, i, number);
                ::shutdown(conn, SHUT_RDWR);
                ::close(conn);
                ::_exit(0);
            }
            ::close(conn);
        }
    }
}

}  // namespace

int common_free_port(const std::vector<std::string>& addresses) {
    int port = 0;
    std::vector<int> fds = listen_on_common_port(addresses, port);
    close_all(fds);
    return port;
}

LoopbackServers::LoopbackServers(std::vector<std::string> addresses, Script script)
    : addresses_(std::move(addresses)) {
    std::vector<int> listeners = listen_on_common_port(addresses_, port_);
    group_ = ::fork();
    if (group_ < 0) {
        close_all(listeners);
        throw std::runtime_error("fork failed");
    }
    if (group_ == 0) {
        ::setpgid(0, 0);
        serve(std::move(listeners), script);
    }
    ::setpgid(group_, group_);
    close_all(listeners);
}

LoopbackServers::~LoopbackServers() {
    if (group_ > 0) {
        ::kill(-group_, SIGKILL);
        ::waitpid(group_, nullptr, 0);
    }
}

std::vector<std::string> loopback_addresses(size_t count, int block) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back("127.0." + std::to_string(block + i / 250) + "." + std::to_string(2 + i % 250));
    return out;
}

std::string read_peer_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1) {
        line.push_back(c);
        if (c == '\n') break;
    }
    return line;
}

int connect_to(const std::string& address, int port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1) return -1;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    if (::connect(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin) < 0) {
        ::close(s);
        return -1;
    }
    return s;
}

bool accepts_connections(const std::string& address, int port) {
    const int s = connect_to(address, port);
    if (s < 0) return false;
    ::close(s);
    return true;
}

void relay_to(int fd, const std::string& address, int port) {
    const int peer = connect_to(address, port);
    if (peer < 0) return;
    pollfd polls[2] = {{fd, POLLIN, 0}, {peer, POLLIN, 0}};
    char buf[8192];
    for (bool open = true; open && ::poll(polls, 2, -1) > 0;) {
        for (int i = 0; i < 2 && open; ++i) {
            if (!polls[i].revents) continue;
            const ssize_t n = ::read(polls[i].fd, buf, sizeof buf);
            if (n <= 0) open = false;
            else write_all(polls[1 - i].fd, std::string(buf, static_cast<size_t>(n)));
        }
    }
    ::close(peer);
}

void write_all(int fd, const std::string& bytes) {
    (void)full_write(fd, bytes.data(), bytes.size());
}

std::string names_at_port(const std::string& names, int port) {
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t comma = names.find(',', start);
        out += (out.empty() ? "[" : ",[") + names.substr(start, comma - start) + "]:" + std::to_string(port);
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}
