// Peer version compatibility: the table that maps a peer's software version
// to its flags (peerflags.h), the protocol-2 mode switch, and the parser of
// protocol version lists.
#pragma once

#include <cstdint>

#include "peerflags.h"

// Protocol bits of parse_protocol_list.
constexpr int PROTOCOL_1 = 0x01;
constexpr int PROTOCOL_1_FIRST = 0x02;
constexpr int PROTOCOL_2 = 0x04;

// Sets datafellows from the first row of the version table that matches the
// peer's software version (the identification line after its second "-");
// no match leaves it unchanged.
void set_peer_quirks(const char* version);
void enable_protocol2_mode();
// The bits of a comma-separated list of protocol versions ("2,1"); 0 when
// it names no valid version or there is no text.
int parse_protocol_list(const char* text);
