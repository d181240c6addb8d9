// Host lists: reading the lines of a host-list source, and cutting one host
// line into its address list and the name printed in front of its keys.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Hands every complete line of the file at `path` ("-" is standard input)
// to `take`, without its line feed. An unreadable source logs "%s: %s" and
// is skipped; a last line without a line feed is logged and not handed on.
void read_host_source(const std::string& path, const std::function<void(std::string_view)>& take);

struct HostLine {
    std::string addresses;    // comma-separated addresses, tried in turn
    std::string output_name;  // printed in front of each key
};

// The address list is the first word after any leading separators (blank,
// tab, line feed); the name list is the whole rest after the one separator
// that ends it, verbatim, and the address list itself when that is empty.
// A line of separators alone gives false.
bool split_host_line(std::string_view line, HostLine& host);
// The names of a name list: its comma-separated elements without the
// separators around them, empty ones left out.
std::vector<std::string> host_line_names(std::string_view name_list);

// A range of addresses in CIDR form ("192.0.2.0/28", "2001:db8::/120"): its
// first address (the prefix's bits, the rest zero) and how many it holds.
struct AddressRange {
    int family = 0;          // AF_INET or AF_INET6
    uint8_t first[16] = {};  // network byte order; 4 bytes for IPv4
    uint32_t count = 0;
};

// The widest ranges taken: 65536 addresses.
constexpr int RANGE_MIN_PREFIX_V4 = 16;
constexpr int RANGE_MIN_PREFIX_V6 = 112;

enum class RangeParse {
    NONE,       // not a range: an address list as any other
    RANGE,      // a range within the bounds
    TOO_LARGE,  // a range wider than the bounds
};

// Whether an address list is one range, and which.
RangeParse parse_address_range(std::string_view text, AddressRange& range);
// The numeric text of the address at `index` (below range.count), made
// when asked for, so that a range costs no memory up front.
std::string range_address(const AddressRange& range, uint32_t index);
