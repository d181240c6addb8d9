// keysmith's known-hosts operations: finding (-F), removing (-R) and
// hashing (-H) the host names of a known-hosts file. Rewrites replace the
// file only as a whole, after every line was read without error.
#pragma once

#include <cstdio>

#include "keys.h"
#include "settings.h"

// Writes one entry: "@cert-authority " for a CA entry, the host text
// (hashed with a fresh salt when `hash`), a blank, the key text and a line
// end. With -l the key's fingerprint line is printed instead.
void print_known_host_entry(FILE* out, const KeysmithSettings& settings, const char* host,
                            const Key* key, bool ca, bool hash);
// Runs -F, -R and -H over the known-hosts file; returns the exit status.
int known_hosts_operation(KeysmithSettings& settings, const char* name);
