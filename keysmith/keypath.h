// Which key file an operation works on: the default per key type, the prompt
// that lets the user name another, and the check that the file is there.
#pragma once

#include "settings.h"

// Offers the default key file of the key type setting under the home
// directory and lets the user type another; end of input ends with status
// 1. A key type without a default file prints "bad key type" (status 1).
void prompt_key_path(KeysmithSettings& settings, const char* prompt);

// The first step of the operations that read a key file: ask for the path
// unless one was given, then make sure the file can be examined (else the
// system error under its name, status 1).
void locate_key_file(KeysmithSettings& settings);
