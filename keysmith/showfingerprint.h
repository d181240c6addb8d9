// Printing the fingerprint of a key file (-l: MD5 in hexadecimal, or with
// -E sha256 "SHA256:" and Base64; -B: SHA-1 as bubble babble), or of every
// key in a file of one key a line; above INFO the random-art picture of the
// -E digest follows each.
#pragma once

#include "keys.h"
#include "settings.h"

// One fingerprint line on standard output: bits, fingerprint, `comment`
// and the key type label; the random-art picture follows above INFO.
void print_fingerprint(const Key& key, const KeysmithSettings& settings, const char* comment);

// Returns the exit status.
int show_key_fingerprint(KeysmithSettings& settings);
