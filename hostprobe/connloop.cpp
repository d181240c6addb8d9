#include "connloop.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>

#include "greeting.h"
#include "hostlist.h"
#include "logging.h"
#include "proto1.h"
#include "proto2.h"
#include "scantarget.h"

namespace {

// The most events taken from the kernel in one pass; more wait for the next.
constexpr int LOOP_EVENTS = 1024;

// With -R: serves the open connections until the next connection may start,
// then books the start after it one interval later. A start that came late
// keeps the schedule (the next one is not pushed back), but a scan that fell
// behind by more than one interval does not make up for it in a burst. The
// first start has no schedule to keep: the second comes one interval after it.
void pace_start(ScanTable& table) {
    if (table.settings.scan_rate <= 0) return;
    timeval now = time_now();
    while (timercmp(&now, &table.next_start, <)) {
        conn_loop(table, &table.next_start);
        now = time_now();
    }
    const long interval_us = std::max(1L, std::lround(1e6 / table.settings.scan_rate));
    const timeval step{interval_us / 1000000, interval_us % 1000000};
    timeval earliest;
    timersub(&now, &step, &earliest);
    const timeval base = !timerisset(&table.next_start) ? now
                         : timercmp(&table.next_start, &earliest, <) ? earliest
                                                                     : table.next_start;
    timeradd(&base, &step, &table.next_start);
}

}  // namespace

void conread(ScanTable& table, int fd) {
    switch (table.fdcon[fd].state) {
    case CONN_GREETING:
        scan_greet(table, fd);
        return;
    case CONN_EXCHANGE:
        proto2_readable(table, fd);
        return;
    case CONN_SIZE:
    case CONN_KEYS:
        proto1_readable(table, fd);
        return;
    default:
        fatal("conread: invalid status %d", table.fdcon[fd].state);
    }
}

void conn_loop(ScanTable& table, const timeval* wake) {
    const timeval now = time_now();
    std::optional<timeval> until = conn_next_deadline(table);
    if (wake && (!until || timercmp(wake, &*until, <))) until = *wake;
    int wait_ms = 0;
    if (until && timercmp(&*until, &now, >)) {
        timeval left;
        timersub(&*until, &now, &left);
        wait_ms = static_cast<int>(std::min<long>(left.tv_sec, 86400) * 1000 + (left.tv_usec + 999) / 1000);
    }

    epoll_event events[LOOP_EVENTS];
    int ready;
    do ready = ::epoll_wait(table.epoll.get(), events, LOOP_EVENTS, wait_ms);
    while (ready < 0 && errno == EINTR);

    for (int i = 0; i < ready; ++i) {
        const int fd = static_cast<int>(events[i].data.u64 & 0xffffffffu);
        const auto generation = static_cast<uint32_t>(events[i].data.u64 >> 32);
        // An entry freed (and maybe reused) earlier in this pass has no
        // business with the event.
        auto live = [&] {
            return static_cast<size_t>(fd) < table.fdcon.size() && table.fdcon[fd].state != CONN_FREE &&
                   table.fdcon[fd].generation == generation;
        };
        if (!live()) continue;
        step_message_clear();
        if (events[i].events & EPOLLPRI) {
            error("%s: exception!", table.fdcon[fd].address.c_str());
            confree(table, fd);
            continue;
        }
        if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) conread(table, fd);
        if ((events[i].events & EPOLLOUT) && live() && table.fdcon[fd].state == CONN_EXCHANGE)
            proto2_writable(table, fd);
    }
    conn_expire(table, now);
}

namespace {

// One target: a connection per selected key type, each opened when there is
// room (and, with -R, when its start is due).
void scan_target(ScanTable& table, const std::string& addresses, const std::string& output_name) {
    const auto target = std::make_shared<ScanTarget>();
    target->host = addresses;
    target->output_name = output_name;
    target->open = 1;  // until every key type's connection is opened
    unsigned started = 0;
    for (const ScanKeyType& type : SCAN_KEY_TYPES) {
        if (!(table.settings.scan_key_types & type.bit) || (started & type.bit)) continue;
        started |= type.bit;
        while (table.ncon >= scan_table_room(table)) conn_loop(table);
        pace_start(table);
        conalloc(table, addresses, output_name, type.bit, target);
    }
    target_release(table, *target);
}

}  // namespace

void scan_host(ScanTable& table, std::string_view line) {
    HostLine host;
    if (!split_host_line(line, host)) return;
    AddressRange range;
    switch (parse_address_range(host.addresses, range)) {
    case RangeParse::NONE:
        scan_target(table, host.addresses, host.output_name);
        return;
    case RangeParse::RANGE: {
        // Each address is a target of its own, named by itself unless the
        // line gives names.
        const bool named = host.output_name != host.addresses;
        for (uint32_t i = 0; i < range.count; ++i) {
            const std::string address = range_address(range, i);
            scan_target(table, address, named ? host.output_name : address);
        }
        return;
    }
    case RangeParse::TOO_LARGE: {
        error("%s: ranges wider than /%d (IPv4) or /%d (IPv6) are refused", host.addresses.c_str(),
              RANGE_MIN_PREFIX_V4, RANGE_MIN_PREFIX_V6);
        ScanTarget target;
        target.host = host.addresses;
        target.output_name = host.output_name;
        target.open = 1;
        target_failed(target, "unresolvable", "", "", "");
        target_release(table, target);
        return;
    }
    }
}
