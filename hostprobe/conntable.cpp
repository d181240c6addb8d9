#include "conntable.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "clienttransport.h"
#include "logging.h"
#include "startup.h"
#include "utilities.h"

ScanConn::ScanConn() = default;
ScanConn::~ScanConn() = default;
ScanConn::ScanConn(ScanConn&&) noexcept = default;
ScanConn& ScanConn::operator=(ScanConn&&) noexcept = default;

ScanTable::ScanTable(const ScanSettings& s, int size) : settings(s), maxfd(size), fdcon(size) {
    FD_ZERO(&read_wait);
}

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* ai) const noexcept { ::freeaddrinfo(ai); }
};

void tq_append(ScanTable& table, int fd) {
    ScanConn& c = table.fdcon[fd];
    c.tq_prev = table.tq_tail;
    c.tq_next = -1;
    if (table.tq_tail >= 0)
        table.fdcon[table.tq_tail].tq_next = fd;
    else
        table.tq_head = fd;
    table.tq_tail = fd;
}

void tq_unlink(ScanTable& table, int fd) {
    ScanConn& c = table.fdcon[fd];
    if (c.tq_prev >= 0)
        table.fdcon[c.tq_prev].tq_next = c.tq_next;
    else
        table.tq_head = c.tq_next;
    if (c.tq_next >= 0)
        table.fdcon[c.tq_next].tq_prev = c.tq_prev;
    else
        table.tq_tail = c.tq_prev;
    c.tq_prev = c.tq_next = -1;
}

void set_deadline(const ScanTable& table, ScanConn& c) {
    c.deadline = time_now();
    c.deadline.tv_sec += table.settings.scan_timeout;
}

}  // namespace

timeval time_now() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    return now;
}

int tcpconnect(const ScanSettings& settings, const std::string& address) {
    const std::string port = std::to_string(settings.scan_port);
    addrinfo hints{};
    hints.ai_family = settings.scan_family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int gaierr = ::getaddrinfo(address.c_str(), port.c_str(), &hints, &found);
    if (gaierr != 0) {
        // One unresolvable name costs only its own address.
        error("getaddrinfo %s: %s", address.c_str(), resolver_error_text(gaierr));
        return -1;
    }
    const std::unique_ptr<addrinfo, AddrInfoFree> results(found);
    for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        UniqueFd s(::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol));
        if (!s) {
            error("socket: %s", std::strerror(errno));
            continue;
        }
        if (set_nonblock(s.get()) == -1) fatal("%s: set_nonblock(%d)", "tcpconnect", s.get());
        if (::connect(s.get(), ai->ai_addr, ai->ai_addrlen) == 0 || errno == EINPROGRESS)
            return s.release();
        error("connect (`%s'): %s", address.c_str(), std::strerror(errno));
    }
    return -1;
}

int conalloc(ScanTable& table, const std::string& addresses, const std::string& output_name,
             unsigned key_type) {
    std::string rest = addresses;
    std::string address;
    int s = -1;
    while (s < 0) {
        if (rest.empty()) return -1;
        const auto comma = rest.find(',');
        address = rest.substr(0, comma);
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        s = tcpconnect(table.settings, address);
    }
    UniqueFd sock(s);
    if (s >= table.maxfd) fatal("conalloc: fdno %d too high", s);
    ScanConn& c = table.fdcon[s];
    if (c.state != CONN_FREE) fatal("conalloc: attempt to reuse fdno %d", s);
    c.fd = std::move(sock);
    c.state = CONN_GREETING;
    c.address = address;
    c.more_addresses = rest;
    c.output_name = output_name;
    c.key_type = key_type;
    set_deadline(table, c);
    tq_append(table, s);
    FD_SET(s, &table.read_wait);
    ++table.ncon;
    return s;
}

void confree(ScanTable& table, int fd) {
    if (fd < 0 || fd >= table.maxfd || table.fdcon[fd].state == CONN_FREE)
        fatal("confree: attempt to free bad fdno %d", fd);
    tq_unlink(table, fd);
    FD_CLR(fd, &table.read_wait);
    table.fdcon[fd] = ScanConn();  // ends the exchange, then closes the socket
    --table.ncon;
}

void conn_touch(ScanTable& table, int fd) {
    tq_unlink(table, fd);
    set_deadline(table, table.fdcon[fd]);
    tq_append(table, fd);
}

int conn_recycle(ScanTable& table, int fd) {
    const ScanConn& c = table.fdcon[fd];
    const int next = conalloc(table, c.more_addresses, c.output_name, c.key_type);
    confree(table, fd);
    return next;
}

void conn_expire(ScanTable& table, const timeval& now) {
    int fd = table.tq_head;
    while (fd >= 0 && timercmp(&table.fdcon[fd].deadline, &now, <)) {
        const int next = table.fdcon[fd].tq_next;
        conn_recycle(table, fd);
        fd = next;
    }
}
