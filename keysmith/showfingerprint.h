// Printing the fingerprint of a key file (-l: MD5 in hexadecimal, -B: SHA-1
// as bubble babble), or of every key in a file of one key a line; above
// INFO the random-art picture follows each.
#pragma once

#include "settings.h"

// Returns the exit status.
int show_key_fingerprint(KeysmithSettings& settings);
