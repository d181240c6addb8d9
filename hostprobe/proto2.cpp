#include "proto2.h"

#include <cstdio>

#include "clienttransport.h"
#include "hostoutput.h"
#include "keys.h"

namespace {

// The host key slot of a key type bit: the algorithms of each of its types.
std::string scan_hostkey_algorithms(unsigned bit, bool standard) {
    std::string list;
    for (const ScanKeyType& scan : SCAN_KEY_TYPES)
        if (scan.bit == bit)
            list += (list.empty() ? "" : ",") + key_hostkey_algorithms(scan.key_type, standard);
    return list;
}

// Ends the connection once its exchange is over: with the captured key
// printed, or without a key after a failure (already logged). A running
// exchange that heard from the server restarts its idle time-out, and
// watches for writability while it has output waiting.
void after_step(ScanTable& table, int fd, bool heard) {
    ScanConn& c = table.fdcon[fd];
    switch (c.kex->status()) {
    case TransportStatus::RUNNING:
        conn_watch_write(table, fd, c.kex->wants_write());
        if (heard) conn_touch(table, fd);
        return;
    case TransportStatus::STOPPED:
    case TransportStatus::ESTABLISHED: {
        const KeyPtr key = c.kex->take_host_key();
        report_host_key(table, c, key.get());
        break;
    }
    case TransportStatus::FAILED:
        break;
    }
    confree(table, fd);
}

}  // namespace

void grab_key_proto2(ScanTable& table, int fd, const std::string& server_version,
                     const std::string& client_version) {
    ScanConn& c = table.fdcon[fd];
    const bool standard = table.settings.scan_standard_algorithms;
    TransportSettings settings;
    settings.hostkey_algorithms = scan_hostkey_algorithms(c.key_type, standard);
    settings.standard_algorithms = standard;
    settings.peer_flags = c.peer_flags;
    // The key is all the scanner wants: it is taken before the signature
    // over the exchange hash is checked, and the exchange ends there.
    c.kex = std::make_unique<ClientTransport>(fd, client_version, server_version,
                                              std::move(settings),
                                              [](const Key&) { return HostKeyVerdict::STOP; });
    c.state = CONN_EXCHANGE;
    c.kex->start();
    after_step(table, fd, true);
}

void proto2_readable(ScanTable& table, int fd) {
    table.fdcon[fd].kex->on_readable();
    after_step(table, fd, true);
}

void proto2_writable(ScanTable& table, int fd) {
    table.fdcon[fd].kex->on_writable();
    after_step(table, fd, false);
}
