// hostprobe's settings, as the command line leaves them, and the key type
// bits that say which host keys to fetch.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

#include "keys.h"
#include "logging.h"

// Key type bits.
constexpr unsigned SCAN_RSA1 = 1;
constexpr unsigned SCAN_DSA = 2;
constexpr unsigned SCAN_RSA = 4;
constexpr unsigned SCAN_GOST2001 = 8;
constexpr unsigned SCAN_ED25519 = 16;
constexpr unsigned SCAN_ECDSA = 32;

// Each bit with its key types, in the order in which a host is contacted;
// the types of one bit (the three ECDSA curves) are asked for together, in
// one connection.
struct ScanKeyType {
    unsigned bit;
    KeyType key_type;
};
constexpr ScanKeyType SCAN_KEY_TYPES[] = {
    {SCAN_RSA1, KEY_RSA1},
    {SCAN_DSA, KEY_DSA},
    {SCAN_RSA, KEY_RSA},
    {SCAN_GOST2001, KEY_GOST2001},
    {SCAN_ED25519, KEY_ED25519},
    {SCAN_ECDSA, KEY_ECDSA_P256},
    {SCAN_ECDSA, KEY_ECDSA_P384},
    {SCAN_ECDSA, KEY_ECDSA_P521},
};

// A connection's whole life is bounded too, at this many idle time-outs, so
// that a server that keeps sending a little cannot keep it (and the scan)
// open for ever.
constexpr long SCAN_LIFE_TIMEOUTS = 4;

struct ScanSettings {
    int scan_port = 22;
    long scan_timeout = 5;                 // idle time-out per connection, seconds
    unsigned scan_key_types = SCAN_RSA;
    int scan_family = AF_UNSPEC;
    bool scan_hash_names = false;
    bool scan_standard_algorithms = false; // offer today's algorithms after the GOST ones
    int scan_max_connections = 0;          // -n: connections at once; 0: what descriptors allow
    double scan_rate = 0;                  // -R: new hosts per second at most; 0: no limit
    bool scan_json = false;                // -j: JSON lines instead of known-hosts lines
    int log_level = LOG_LEVEL_INFO;
    std::vector<std::string> host_files;   // -f sources, in the order given
    std::vector<std::string> hosts;        // host lines from the command line
};
