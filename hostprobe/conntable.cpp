#include "conntable.h"

#include <netdb.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "clienttransport.h"
#include "logging.h"
#include "scantarget.h"
#include "startup.h"
#include "utilities.h"

ScanConn::ScanConn() = default;
ScanConn::~ScanConn() = default;
ScanConn::ScanConn(ScanConn&&) noexcept = default;
ScanConn& ScanConn::operator=(ScanConn&&) noexcept = default;

ScanTable::ScanTable(const ScanSettings& s, int limit)
    : settings(s), maxfd(limit), room(limit - RESERVED_DESCRIPTORS), epoll(::epoll_create1(EPOLL_CLOEXEC)) {
    if (!epoll) fatal("epoll_create1: %s", std::strerror(errno));
    if (s.scan_max_connections > 0 && s.scan_max_connections < room) room = s.scan_max_connections;
}

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* ai) const noexcept { ::freeaddrinfo(ai); }
};

// Each queue with the links it uses in the entries.
void queue_append(ScanTable& table, TimeQueue& q, QueueLinks ScanConn::*links, int fd) {
    QueueLinks& l = table.fdcon[fd].*links;
    l.prev = q.tail;
    l.next = -1;
    if (q.tail >= 0)
        (table.fdcon[q.tail].*links).next = fd;
    else
        q.head = fd;
    q.tail = fd;
}

void queue_unlink(ScanTable& table, TimeQueue& q, QueueLinks ScanConn::*links, int fd) {
    QueueLinks& l = table.fdcon[fd].*links;
    if (l.prev >= 0)
        (table.fdcon[l.prev].*links).next = l.next;
    else
        q.head = l.next;
    if (l.next >= 0)
        (table.fdcon[l.next].*links).prev = l.prev;
    else
        q.tail = l.prev;
    l = QueueLinks{};
}

// The event word of an entry: its generation above its descriptor.
void watch(ScanTable& table, int op, int fd, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = (static_cast<uint64_t>(table.fdcon[fd].generation) << 32) | static_cast<uint32_t>(fd);
    if (::epoll_ctl(table.epoll.get(), op, fd, &ev) != 0) fatal("epoll_ctl: %s", std::strerror(errno));
}

constexpr uint32_t READ_EVENTS = EPOLLIN | EPOLLPRI;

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

int tcpconnect(const ScanSettings& settings, const std::string& address, const char** failure) {
    if (failure) *failure = "refused";
    const std::string port = std::to_string(settings.scan_port);
    addrinfo hints{};
    hints.ai_family = settings.scan_family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int gaierr = ::getaddrinfo(address.c_str(), port.c_str(), &hints, &found);
    if (gaierr != 0) {
        // One unresolvable name costs only its own address.
        error("getaddrinfo %s: %s", address.c_str(), resolver_error_text(gaierr));
        if (failure) *failure = "unresolvable";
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
             unsigned key_type, const std::shared_ptr<ScanTarget>& target) {
    std::string rest = addresses;
    std::string address;
    int s = -1;
    while (s < 0) {
        if (rest.empty()) return -1;
        const auto comma = rest.find(',');
        address = rest.substr(0, comma);
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        step_message_clear();
        const char* failure = nullptr;
        s = tcpconnect(table.settings, address, &failure);
        if (s < 0 && target) target_failed(*target, failure, "", "", "");
    }
    return conn_adopt(table, UniqueFd(s), address, rest, output_name, key_type, target);
}

int conn_adopt(ScanTable& table, UniqueFd sock, const std::string& address,
               const std::string& more_addresses, const std::string& output_name,
               unsigned key_type, const std::shared_ptr<ScanTarget>& target) {
    const int s = sock.get();
    if (s >= table.maxfd) fatal("conalloc: fdno %d too high", s);
    if (static_cast<size_t>(s) >= table.fdcon.size())
        table.fdcon.resize(std::min<size_t>(std::max<size_t>(s + 1, table.fdcon.size() * 2), table.maxfd));
    ScanConn& c = table.fdcon[s];
    if (c.state != CONN_FREE) fatal("conalloc: attempt to reuse fdno %d", s);
    c.fd = std::move(sock);
    c.state = CONN_GREETING;
    c.address = address;
    c.more_addresses = more_addresses;
    c.output_name = output_name;
    c.key_type = key_type;
    c.target = target;
    if (target) ++target->open;
    c.generation = ++table.generations;
    set_deadline(table, c);
    c.life_end = c.deadline;
    c.life_end.tv_sec += table.settings.scan_timeout * (SCAN_LIFE_TIMEOUTS - 1);
    queue_append(table, table.tq, &ScanConn::tq, s);
    queue_append(table, table.lq, &ScanConn::lq, s);
    watch(table, EPOLL_CTL_ADD, s, READ_EVENTS);
    ++table.ncon;
    return s;
}

void confree(ScanTable& table, int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= table.fdcon.size() || table.fdcon[fd].state == CONN_FREE)
        fatal("confree: attempt to free bad fdno %d", fd);
    queue_unlink(table, table.tq, &ScanConn::tq, fd);
    queue_unlink(table, table.lq, &ScanConn::lq, fd);
    (void)::epoll_ctl(table.epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
    ScanConn& c = table.fdcon[fd];
    const std::shared_ptr<ScanTarget> target = std::move(c.target);
    if (target && !c.delivered) {
        const bool reached = c.failure == nullptr || std::string_view(c.failure) != "refused";
        target_failed(*target, c.failure ? c.failure : "protocol", c.failure_message,
                      reached ? c.address : "", c.server_version);
    }
    c = ScanConn();  // ends the exchange, then closes the socket
    --table.ncon;
    if (target) target_release(table, *target);
}

void conn_watch_write(ScanTable& table, int fd, bool want) {
    ScanConn& c = table.fdcon[fd];
    if (c.watching_write == want) return;
    c.watching_write = want;
    watch(table, EPOLL_CTL_MOD, fd, READ_EVENTS | (want ? static_cast<uint32_t>(EPOLLOUT) : 0u));
}

void conn_touch(ScanTable& table, int fd) {
    queue_unlink(table, table.tq, &ScanConn::tq, fd);
    set_deadline(table, table.fdcon[fd]);
    queue_append(table, table.tq, &ScanConn::tq, fd);
}

int conn_recycle(ScanTable& table, int fd) {
    // Copies: the entry goes first (so that its failure is recorded before
    // those of the next addresses), and the table may grow under the new one.
    const ScanConn& c = table.fdcon[fd];
    const std::string more = c.more_addresses, name = c.output_name;
    const unsigned key_type = c.key_type;
    const std::shared_ptr<ScanTarget> target = c.target;
    if (target) ++target->open;  // held across the change of address
    confree(table, fd);
    const int next = conalloc(table, more, name, key_type, target);
    if (target) target_release(table, *target);
    return next;
}

void conn_expire(ScanTable& table, const timeval& now) {
    // A recycled entry leaves both queues, and its successor joins their
    // tails: the heads are read again after each one.
    const long timeout = table.settings.scan_timeout;
    for (int fd; (fd = table.tq.head) >= 0 && timercmp(&table.fdcon[fd].deadline, &now, <);) {
        ScanConn& c = table.fdcon[fd];
        c.failure = "timeout";
        c.failure_message = "no progress for " + std::to_string(timeout) + " s";
        conn_recycle(table, fd);
    }
    for (int fd; (fd = table.lq.head) >= 0 && timercmp(&table.fdcon[fd].life_end, &now, <);) {
        ScanConn& c = table.fdcon[fd];
        debug1("%s: connection time limit reached", c.address.c_str());
        c.failure = "timeout";
        c.failure_message = "connection time limit of " + std::to_string(timeout * SCAN_LIFE_TIMEOUTS) + " s reached";
        conn_recycle(table, fd);
    }
}

std::optional<timeval> conn_next_deadline(const ScanTable& table) {
    if (table.tq.head < 0) return std::nullopt;
    const timeval& idle = table.fdcon[table.tq.head].deadline;
    const timeval& life = table.fdcon[table.lq.head].life_end;
    return timercmp(&idle, &life, <) ? idle : life;
}
