// What every program runs at the start of main, and the small helpers the
// first programs need on their command lines and sockets.
#pragma once

#include <string>

#include <openssl/engine.h>

// Descriptors 0, 1 and 2 are open afterwards (on /dev/null if they were not).
void ensure_std_descriptors();
// The short program name (last component of argv[0]).
std::string program_name(const char* argv0);
void check_crypto_version();
void check_random_seeded();
// Loads error strings, algorithms, the built-in engines and the "default" and
// "legacy" providers, then binds the "gost" engine; returns it or nullptr.
ENGINE* crypto_init();
// The process-wide "gost" engine, bound on first use; nullptr when missing
// (the next call tries again). Never released while the process lives.
ENGINE* gost_engine();

int set_nonblock(int fd);
// "90", "1h30m", "2W"... in seconds; -1 when the text is not an interval.
long parse_time_interval(const char* text);
// The strtonum contract: the number, or 0 with *errstr "invalid", "too small"
// or "too large".
long long parse_bounded_number(const char* text, long long minimum, long long maximum,
                               const char** errstr);
