// The certificate options evaluated while the command line is read: -V
// (validity interval) and -O (permissions, forced command, source
// addresses). Their failures are fatal before any file is touched.
#pragma once

#include "settings.h"

// One -V argument; relative times count from the moment of the call.
void parse_validity_option(KeysmithSettings& settings, const char* arg);
// One -O word: "clear", a "no-"/"permit-" flag word, "force-command=..."
// or "source-address=...". Anything else is fatal.
void apply_permission_option(KeysmithSettings& settings, const char* word);
