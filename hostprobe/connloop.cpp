#include "connloop.h"

#include <sys/select.h>

#include <cerrno>

#include "greeting.h"
#include "hostlist.h"
#include "logging.h"
#include "proto1.h"
#include "proto2.h"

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

void conn_loop(ScanTable& table) {
    const timeval now = time_now();
    timeval wait{};
    if (const auto first = conn_next_deadline(table); first && timercmp(&*first, &now, >))
        timersub(&*first, &now, &wait);

    fd_set readable, exceptional, writable;
    FD_ZERO(&writable);
    for (int fd = 0; fd < table.maxfd; ++fd)
        if (table.fdcon[fd].state == CONN_EXCHANGE && proto2_wants_write(table.fdcon[fd]))
            FD_SET(fd, &writable);
    const fd_set want_write = writable;
    int ready;
    do {
        readable = exceptional = table.read_wait;
        writable = want_write;
        timeval left = wait;
        ready = ::select(table.maxfd, &readable, &writable, &exceptional, &left);
    } while (ready < 0 && (errno == EINTR || errno == EAGAIN));

    for (int fd = 0; fd < table.maxfd; ++fd) {
        if (table.fdcon[fd].state == CONN_FREE) continue;
        if (FD_ISSET(fd, &exceptional)) {
            error("%s: exception!", table.fdcon[fd].address.c_str());
            confree(table, fd);
            continue;
        }
        if (FD_ISSET(fd, &readable)) conread(table, fd);
        if (FD_ISSET(fd, &writable) && table.fdcon[fd].state == CONN_EXCHANGE)
            proto2_writable(table, fd);
    }
    conn_expire(table, now);
}

void scan_host(ScanTable& table, std::string_view line) {
    HostLine host;
    if (!split_host_line(line, host)) return;
    for (const ScanKeyType& type : SCAN_KEY_TYPES) {
        if (!(table.settings.scan_key_types & type.bit)) continue;
        while (table.ncon >= scan_table_room(table)) conn_loop(table);
        conalloc(table, host.addresses, host.output_name, type.bit);
    }
}
