// The output of collected host keys: each key checked, then one line for it
// (the connection's name, hashed with -H, and the key's text form), on
// standard output as the key arrives.
#pragma once

#include <cstdio>
#include <string>

#include "conntable.h"

struct Key;

// Prints "NAME KEYTEXT\n" to `out` and flushes it, so that every key found
// is out before anything can end the program. No key prints nothing. With
// `hash_names` the whole name list is hashed as one name under a fresh
// salt; a failure there is fatal.
void print_host_key(FILE* out, const std::string& output_name, const Key* key, bool hash_names);
// The key collected on connection `c` (none after a logged failure): a key
// that the checks of keys from outside refuse is logged with its reason and
// not printed; a printed key is counted in the table.
void report_host_key(ScanTable& table, const ScanConn& c, const Key* key);
