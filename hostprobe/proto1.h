// Protocol-1 host keys: the server's public key packet, read in clear.
#pragma once

#include <cstdint>

#include "conntable.h"
#include "keys.h"
#include "packet.h"

// The largest protocol-1 packet length a server may announce is the packet
// layer's bound; beyond it the connection is freed.
constexpr uint32_t PROTO1_PACKET_MAX = PACKET_MAX_SIZE;

// The packet's bytes after its length: the length rounded down to a
// multiple of 8, plus 8 (1 to 8 bytes of padding).
inline uint32_t proto1_padded_length(uint32_t packet_length) { return (packet_length & ~7u) + 8; }

// The host key of the collected public key packet of `c`, or none after an
// error line (a wrong message type, a packet too short for its fields).
KeyPtr grab_key_proto1(const ScanConn& c);
