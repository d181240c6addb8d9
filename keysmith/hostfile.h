// keysmith's known-hosts operations: finding (-F), removing (-R) and
// hashing (-H) the host names of a known-hosts file. Rewrites replace the
// file only as a whole, after every line was read without error.
#pragma once

#include "settings.h"

// Runs -F, -R and -H over the known-hosts file; returns the exit status.
int known_hosts_operation(KeysmithSettings& settings, const char* name);
