#include "proto1.h"

#include "agentrsa1.h"
#include "logging.h"
#include "wirebuffer.h"

namespace {

constexpr uint32_t COOKIE_LEN = 8;

}  // namespace

KeyPtr grab_key_proto1(const ScanConn& c) {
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
