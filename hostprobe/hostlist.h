// Host lists: reading the lines of a host-list source, and cutting one host
// line into its address list and the name printed in front of its keys.
#pragma once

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
