// The output of collected host keys: each key checked, then one line for it
// (the connection's name, hashed with -H, and the key's text form), on
// standard output as the key arrives.
#pragma once

#include <cstdio>
#include <string>

#include "conntable.h"

struct Key;

// The port known-hosts names carry no mark for.
constexpr int SCAN_DEFAULT_PORT = 22;

// Prints "NAME KEYTEXT\n" lines to `out` and flushes it, so that every key
// found is out before anything can end the program. No key prints nothing.
// On port 22 without `hash_names` NAME is the name list verbatim. On other
// ports each name of the list is written as "[name]:port", the form
// known-hosts readers look up. With `hash_names` each name (in that form)
// gets a line of its own, hashed under a fresh salt, as clients look up
// one name at a time; a failure there is fatal.
void print_host_key(FILE* out, const std::string& output_name, int port, const Key* key,
                    bool hash_names);
// The key collected on connection `c` (none after a logged failure): a key
// that the checks of keys from outside refuse is logged with its reason and
// not printed; a printed key is counted in the table and its target. With
// -j the line is the key's JSON record.
void report_host_key(ScanTable& table, ScanConn& c, const Key* key);
