#include "proto1.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agentrsa1.h"
#include "hostoutput.h"
#include "logging.h"
#include "wirebuffer.h"

namespace {

constexpr uint32_t COOKIE_LEN = 8;

// The host key of the collected public key packet of `c`, or none after an
// error line (a wrong message type, a packet too short for its fields).
KeyPtr proto1_host_key(const ScanConn& c) {
    WireBuffer msg;
    buffer_append(msg, c.data.data(), c.packet_length);
    // The checksum is not examined: the packet only carries public values.
    KeyPtr host;
    const bool complete = run_recoverable([&] {
        buffer_consume(msg, 8 - (c.packet_length & 7));
        if (buffer_get_char(msg) != SSH_SMSG_PUBLIC_KEY) {
            error("%s: invalid packet type", c.address.c_str());
            return;
        }
        buffer_consume(msg, COOKIE_LEN);
        // The server key comes first; the host key after it is the one kept.
        agent_get_rsa1_public(msg, nullptr);
        host = agent_get_rsa1_public(msg, nullptr);
    });
    if (!complete) return nullptr;
    return host;
}

}  // namespace

void grab_key_proto1(ScanTable& table, int fd) {
    ScanConn& c = table.fdcon[fd];
    c.state = CONN_SIZE;
    c.need = 4;
    c.have = 0;
    c.data.assign(4, 0);
    conn_touch(table, fd);
}

// Each piece restarts the idle time-out.
void proto1_readable(ScanTable& table, int fd) {
    ScanConn& c = table.fdcon[fd];
    const ssize_t n = ::read(fd, c.data.data() + c.have, c.need - c.have);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        if (n == 0) errno = EPIPE;
        error("read (%s): %s", c.address.c_str(), std::strerror(errno));
        confree(table, fd);
        return;
    }
    c.have += static_cast<uint32_t>(n);
    if (c.have == c.need) {
        if (c.state == CONN_SIZE) {
            c.packet_length = get_be32(c.data.data());
            if (c.packet_length > PROTO1_PACKET_MAX) {
                error("%s: Bad packet length %u.", c.address.c_str(), c.packet_length);
                confree(table, fd);
                return;
            }
            c.need = proto1_padded_length(c.packet_length);
            c.have = 0;
            c.data.assign(c.need, 0);
            c.state = CONN_KEYS;
        } else {
            const KeyPtr key = proto1_host_key(c);
            report_host_key(table, c, key.get());
            confree(table, fd);
            return;
        }
    }
    conn_touch(table, fd);
}
