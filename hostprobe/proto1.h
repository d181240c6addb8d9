// Protocol-1 host keys: the server's public key packet, read in clear in
// two steps (its 4-byte length, then the rest), advanced by the event loop
// as its bytes arrive, up to the server's host key.
#pragma once

#include <cstdint>

#include "conntable.h"
#include "packet.h"

// The largest protocol-1 packet length a server may announce is the packet
// layer's bound; beyond it the connection is freed.
constexpr uint32_t PROTO1_PACKET_MAX = PACKET_MAX_SIZE;

// The packet's bytes after its length: the length rounded down to a
// multiple of 8, plus 8 (1 to 8 bytes of padding).
inline uint32_t proto1_padded_length(uint32_t packet_length) { return (packet_length & ~7u) + 8; }

// Starts the retrieval of a connection whose version lines are exchanged;
// the entry enters CONN_SIZE.
void grab_key_proto1(ScanTable& table, int fd);
// Collects what has arrived of the current read step, without waiting for
// the rest; a whole packet gives the host key (printed), or an error line
// when its type or fields are wrong, and ends the connection.
void proto1_readable(ScanTable& table, int fd);
