// keysmith's operation dispatch: the first operation, in a fixed order of
// precedence, whose options were given runs; key generation when none was.
#pragma once

#include "settings.h"

// Runs the chosen operation; returns the process's exit status.
int run_operation(KeysmithSettings& settings);
