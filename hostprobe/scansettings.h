// hostprobe's settings, as the command line leaves them, and the key type
// bits that say which host keys to fetch.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

#include "logging.h"

// Key type bits, in the order in which a host is contacted for them.
constexpr unsigned SCAN_RSA1 = 1;
constexpr unsigned SCAN_DSA = 2;
constexpr unsigned SCAN_RSA = 4;
constexpr unsigned SCAN_GOST2001 = 8;
constexpr unsigned SCAN_KEY_TYPE_ORDER[] = {SCAN_RSA1, SCAN_DSA, SCAN_RSA, SCAN_GOST2001};

struct ScanSettings {
    int scan_port = 22;
    long scan_timeout = 5;                 // idle time-out per connection, seconds
    unsigned scan_key_types = SCAN_RSA;
    int scan_family = AF_UNSPEC;
    bool scan_hash_names = false;
    bool scan_standard_algorithms = false; // offer today's algorithms after the GOST ones
    int log_level = LOG_LEVEL_INFO;
    std::vector<std::string> host_files;   // -f sources, in the order given
    std::vector<std::string> hosts;        // host lines from the command line
};
