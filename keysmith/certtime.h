// Certificate validity times: the -V interval as typed on the command line
// (relative spans and absolute dates), and the text that shows an interval.
#pragma once

#include <cstdint>
#include <string>

// "+span" or "-span" (units as for time intervals) counted from `base`.
uint64_t parse_relative_cert_time(const char* text, uint64_t base);
// YYYYMMDD or YYYYMMDDHHMMSS in local time.
uint64_t parse_absolute_cert_time(const char* text);
// The -V argument, relative parts counted from `now`: either "+span" (from
// a minute ago to now plus the span) or "from:to". Every failure is fatal.
void parse_validity_interval(const char* arg, uint64_t now, uint64_t* valid_from,
                             uint64_t* valid_to);
// "forever", "before T", "after T" or "from T to T" in local time.
std::string format_validity_interval(uint64_t valid_from, uint64_t valid_to);
