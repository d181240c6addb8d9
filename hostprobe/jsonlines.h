// hostprobe -j: one JSON object per line for each key collected and for
// each target that gave none, for programs that read the results.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

struct Key;
struct ScanConn;
struct ScanTarget;

// The JSON string of `text`: quoted, with the quote, the backslash and
// every byte outside printable ASCII escaped (\uXXXX; a byte above 0x7f as
// the code point of the same number), so that the line is valid JSON and
// ASCII whatever a server sent.
std::string json_string(std::string_view text);

// {"host", "names", "address", "port", "type", "key", "fingerprint",
// "version"} of a key collected on connection `c`.
void print_key_record(FILE* out, const ScanTarget& target, const ScanConn& c, int port, const Key& key);
// {"host", "names", "address" (when one was reached), "port", "version"
// (when one was received), "error", "message"} of a target without a key.
void print_error_record(FILE* out, const ScanTarget& target, int port);
