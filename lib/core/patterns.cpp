#include "patterns.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "logging.h"

// Walks text and pattern once, going back only to the last "*" met: a later
// "*" can take up any text an earlier one would have, so no earlier choice
// needs another try, and a pattern full of stars costs text length times
// pattern length steps, not exponentially many.
bool wildcard_match(const char* text, const char* pattern) {
    const char* star = nullptr;    // the pattern after the last run of stars
    const char* resume = nullptr;  // where that run's text begins, in its latest try
    for (;;) {
        if (*pattern == '*') {
            // A run of stars matches what one does, except that a "*"
            // followed by "*" needs at least one more byte of text here.
            const bool needs_byte = pattern[1] == '*';
            while (*pattern == '*') ++pattern;
            if (!needs_byte || *text != '\0') {
                if (*pattern == '\0') return true;
                star = pattern;
                resume = text;
                continue;
            }
        } else if (*pattern == '\0') {
            if (*text == '\0') return true;
        } else if (*text != '\0' && (*pattern == '?' || *pattern == *text)) {
            ++text;
            ++pattern;
            continue;
        }
        // A mismatch: the last run of stars takes up one more byte.
        if (star == nullptr || *resume == '\0') return false;
        text = ++resume;
        pattern = star;
    }
}

namespace {

// Whether one of the `n` bytes at `p` is a "*", a "?" or a zero byte: 16
// at a time (GCC and Clang vector extensions), the last 16 overlapping
// those before, and one at a time when there are fewer.
bool has_wildcard(const char* p, size_t n) {
    constexpr size_t CHUNK = 16;
    if (n < CHUNK) {
        for (size_t i = 0; i < n; ++i)
            if (p[i] == '*' || p[i] == '?' || p[i] == '\0') return true;
        return false;
    }
    using Chars = uint8_t __attribute__((vector_size(CHUNK)));
    using Words = uint64_t __attribute__((vector_size(CHUNK)));
    for (size_t i = 0;; i += CHUNK) {
        const size_t at = std::min(i, n - CHUNK);
        Chars c;
        std::memcpy(&c, p + at, sizeof c);
        const auto hits = reinterpret_cast<Words>((c == '*') | (c == '?') | (c == 0));
        if ((hits[0] | hits[1]) != 0) return true;
        if (at == n - CHUNK) return false;
    }
}

}  // namespace

int pattern_list_match(const char* text, const char* list, size_t length, bool fold) {
    constexpr size_t ENTRY_SIZE = 1024;
    auto folded = [fold](char c) { return fold && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const size_t text_length = std::strlen(text);
    // Entries without wildcards (and without zero bytes, which would end
    // them) match only the same text; most lists have none at all.
    const bool wildcards = has_wildcard(list, length);
    char entry[ENTRY_SIZE];
    int answer = 0;
    size_t i = 0;
    while (i < length) {
        const bool negated = list[i] == '!';
        if (negated) ++i;
        const char* start = list + i;
        const void* comma = std::memchr(start, ',', length - i);
        const size_t n = comma ? static_cast<const char*>(comma) - start : length - i;
        if (n >= ENTRY_SIZE - 1) return 0;
        i += n;
        if (i < length) ++i;  // the comma
        bool plain = true;
        if (wildcards)
            for (size_t k = 0; k < n; ++k) plain &= start[k] != '*' && start[k] != '?' && start[k] != '\0';
        bool matched;
        if (plain) {
            matched = n == text_length;
            for (size_t k = 0; matched && k < n; ++k) matched = folded(start[k]) == text[k];
        } else {
            for (size_t k = 0; k < n; ++k) entry[k] = folded(start[k]);
            entry[n] = '\0';
            matched = wildcard_match(text, entry);
        }
        if (matched) {
            if (negated) return -1;
            answer = 1;
        }
    }
    return answer;
}

int host_pattern_match(const char* host, const char* list, size_t length) {
    return pattern_list_match(host, list, length, true);
}

namespace {

// The names of a comma-separated list up to the first empty one, at most `limit`.
std::vector<std::string_view> list_names(std::string_view list, size_t limit) {
    std::vector<std::string_view> names;
    while (names.size() < limit) {
        const size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        if (name.empty()) break;
        names.push_back(name);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return names;
}

}  // namespace

std::optional<std::string> first_shared_name(const char* client, const char* server) {
    constexpr size_t MAX_SERVER_NAMES = 40;
    const auto offered = list_names(server, MAX_SERVER_NAMES);
    for (std::string_view name : list_names(client, SIZE_MAX))
        for (std::string_view candidate : offered)
            if (name == candidate) return std::string(name);
    return std::nullopt;
}

bool operator==(const NetAddress& a, const NetAddress& b) {
    if (a.family != b.family) return false;
    if (a.family == AF_INET) return std::memcmp(a.addr, b.addr, 4) == 0;
    return std::memcmp(a.addr, b.addr, sizeof a.addr) == 0 && a.scope_id == b.scope_id;
}

std::optional<NetAddress> parse_numeric_address(const char* text) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (text == nullptr || ::getaddrinfo(text, nullptr, &hints, &found) != 0) return std::nullopt;
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, ::freeaddrinfo);
    if (found == nullptr || found->ai_addr == nullptr) return std::nullopt;
    NetAddress address;
    const sockaddr* sa = found->ai_addr;
    if (sa->sa_family == AF_INET && found->ai_addrlen >= sizeof(sockaddr_in)) {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(sa);
        address.family = AF_INET;
        std::memcpy(address.addr, &in4->sin_addr, 4);
    } else if (sa->sa_family == AF_INET6 && found->ai_addrlen >= sizeof(sockaddr_in6)) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        address.family = AF_INET6;
        std::memcpy(address.addr, &in6->sin6_addr, 16);
        address.scope_id = in6->sin6_scope_id;
    } else {
        return std::nullopt;
    }
    return address;
}

namespace {

unsigned full_prefix(uint16_t family) { return family == AF_INET ? 32 : 128; }

// The address with every bit outside the first `prefix` bits cleared.
NetAddress masked(const NetAddress& address, unsigned prefix) {
    NetAddress out = address;
    const unsigned bytes = full_prefix(address.family) / 8;
    for (unsigned i = 0; i < bytes; ++i) {
        const unsigned bits_kept = prefix > i * 8 ? prefix - i * 8 : 0;
        if (bits_kept < 8) out.addr[i] &= static_cast<uint8_t>(0xff00u >> bits_kept);
    }
    return out;
}

}  // namespace

int parse_network_entry(const char* text, NetAddress* address, unsigned* prefix_length) {
    constexpr size_t ENTRY_SIZE = 64;
    if (text == nullptr || std::strlen(text) >= ENTRY_SIZE) return -1;
    std::string host = text;
    std::optional<unsigned> prefix;
    if (const size_t slash = host.find('/'); slash != std::string::npos) {
        const std::string digits = host.substr(slash + 1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
        unsigned value = 0;
        for (char c : digits) {
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > 128) return -1;
        }
        prefix = value;
        host.resize(slash);
    }
    const auto parsed = parse_numeric_address(host.c_str());
    if (!parsed) return -1;
    const unsigned length = prefix.value_or(full_prefix(parsed->family));
    if (length > full_prefix(parsed->family)) return -2;
    if (!(masked(*parsed, length) == *parsed)) return -2;
    if (address) *address = *parsed;
    if (prefix_length) *prefix_length = length;
    return 0;
}

int addr_match_cidr_list(const char* address, const char* list) {
    constexpr const char* FN = "addr_match_cidr_list";
    constexpr size_t MAX_ENTRY = 49;  // the longest IPv6 text with a prefix
    std::optional<NetAddress> wanted;
    if (address != nullptr) {
        wanted = parse_numeric_address(address);
        if (!wanted) {
            debug2("%s: couldn't parse address %.100s", FN, address);
            return 0;
        }
    }
    int result = 0;
    std::string_view rest = list;
    for (;;) {
        const size_t comma = rest.find(',');
        const std::string entry(rest.substr(0, comma));
        if (entry.empty()) {
            error("%s: empty entry in list \"%.100s\"", FN, list);
            return -1;
        }
        if (entry.size() > MAX_ENTRY) {
            error("%s: list entry \"%.100s\" too long", FN, entry.c_str());
            return -1;
        }
        if (entry.find_first_not_of("0123456789abcdefABCDEF.:/") != std::string::npos) {
            error("%s: list entry \"%.100s\" contains invalid characters", FN, entry.c_str());
            return -1;
        }
        NetAddress network;
        unsigned prefix = 0;
        switch (parse_network_entry(entry.c_str(), &network, &prefix)) {
        case -1:
            error("Invalid network entry \"%.100s\"", entry.c_str());
            return -1;
        case -2:
            error("Inconsistent mask length for network \"%.100s\"", entry.c_str());
            return -1;
        default:
            break;
        }
        if (wanted && wanted->family == network.family && masked(*wanted, prefix) == network)
            result = 1;
        if (comma == std::string_view::npos) return result;
        rest.remove_prefix(comma + 1);
    }
}
