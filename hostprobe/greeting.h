// The greeting step of a scanner connection: the server's version line,
// read without waiting, the protocol check, and the scanner's own version
// line; then the key retrieval of the connection's key type begins.
#pragma once

#include <string>
#include <string_view>

#include "conntable.h"

// The longest server line kept, line feed included.
constexpr size_t GREETING_LINE_MAX = 256;
// The most a server may send before its version line is complete (other
// lines included); past it the connection ends as a protocol error.
constexpr size_t GREETING_TEXT_MAX = 64 * 1024;
// The most of the server's text examined for one readable event, so that a
// server that never stops sending cannot keep the loop from the others.
constexpr size_t GREETING_READ_CHUNK = 4096;

enum class LineProgress {
    PARTIAL,   // the line goes on
    COMPLETE,  // a line feed ended the line
    FULL,      // GREETING_LINE_MAX bytes without a line feed
};

// Adds one byte of the server's text to `line`. A carriage return is kept
// as a line feed and the line goes on; a line feed ends it.
LineProgress greeting_feed(std::string& line, char byte);

struct Greeting {
    int major = 0;
    int minor = 0;
    bool has_version = false;  // a software version follows the second dash
    std::string version;
    std::string shown;         // the line up to its first line end, as printed
};

// Parses a complete line ("SSH-%d.%d-%[^\n]", line feed removed).
Greeting parse_greeting(std::string_view line);
// Whether a server of this protocol version can give keys of `key_type`:
// protocol 1 for SCAN_RSA1, 2 (or 1.99) for the others.
bool greeting_supports(const Greeting& greeting, unsigned key_type);
// The scanner's version line for a key type, with its CR LF.
std::string scanner_version_line(unsigned key_type);

// Reads what the server has sent of its version line, in the greeting
// state: at most one chunk per call, and nothing after the line, which
// belongs to the key retrieval. On a whole line checks it, answers, and
// starts the key retrieval. Closed, refused and failed connections are
// recycled to the next address; too much text before the version line
// frees the connection.
void scan_greet(ScanTable& table, int fd);
