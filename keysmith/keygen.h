// Creating a key pair: the operation keysmith runs when no other is asked for.
#pragma once

#include "settings.h"

// Generates a key of the -t type (GOST R 34.10-2001 by default) and saves the
// private and the public key file. Returns the exit status.
int generate_key_pair(KeysmithSettings& settings);
