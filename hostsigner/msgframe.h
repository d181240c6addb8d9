// The framing of hostsigner's request and reply: a 4-byte big-endian
// length (the payload's plus one), a version byte, then the payload.
#pragma once

#include <cstdint>

#include "wirebuffer.h"

// Longest message accepted, version byte included.
constexpr uint32_t SSH_MSG_MAX_LEN = 256 * 1024;

// Writes one message; 0, or -1 after logging a short write.
int ssh_msg_send(int fd, uint8_t version, const WireBuffer& payload);
// Reads one message (version byte first) into `m`, replacing its contents;
// 0, or -1 after logging why (a clean end of input before the header is not
// logged).
int ssh_msg_recv(int fd, WireBuffer& m);
