// Pattern matching: single wildcard patterns, comma-separated pattern lists
// with "!" negation (optionally folding the patterns to lower case for host
// names), the first-common-name search that negotiates algorithm lists, and
// lists of IPv4/IPv6 networks in address/prefix notation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// "*" matches any run of bytes, "?" exactly one byte, anything else itself.
// A "*" followed by "*" or "?" needs at least one more byte of text.
bool wildcard_match(const char* text, const char* pattern);
// Walks the first `length` bytes of a comma-separated list: -1 when a
// negated ("!") entry matches, 1 when a plain one does and no negated one,
// 0 otherwise (also, at once, when an entry reaches 1023 bytes). With `fold`
// the patterns (never the text) are turned to lower case.
int pattern_list_match(const char* text, const char* list, size_t length, bool fold);
// pattern_list_match with folding: callers pass the host name in lower case.
int host_pattern_match(const char* host, const char* list, size_t length);
// The first name of the client list that the server list (its first 40
// names) also has; an empty name ends either list.
std::optional<std::string> first_shared_name(const char* client, const char* server);

// An IPv4 (first 4 bytes used, network order) or IPv6 address.
struct NetAddress {
    uint16_t family = 0;  // AF_INET or AF_INET6
    uint8_t addr[16] = {};
    uint32_t scope_id = 0;  // IPv6 only
};
// Equal family and address bytes, and for IPv6 equal scope identifiers.
bool operator==(const NetAddress& a, const NetAddress& b);

// A numeric IPv4 or IPv6 address (no name lookup), with any IPv6 scope.
std::optional<NetAddress> parse_numeric_address(const char* text);
// "address[/prefix]": 0 with the address and prefix length; -1 when the
// text is not a network; -2 when the prefix is too long for the family or
// the address has bits set outside the prefix.
int parse_network_entry(const char* text, NetAddress* address, unsigned* prefix_length);
// 1 when `address` lies in one of the listed networks, 0 when in none (or
// when no address is given and the list is valid), -1 when the list is
// invalid. Every entry is checked even after a match.
int addr_match_cidr_list(const char* address, const char* list);
