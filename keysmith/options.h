// keysmith's command line: the option table with its bounds and messages,
// the usage text, and the argument checks made once the options are read.
#pragma once

#include "settings.h"

// Reads the options into the settings. -O and -V take effect as they are
// met; an out-of-bounds argument is fatal at once; an unknown option or a
// missing argument ends with the usage text.
void parse_options(int argc, char** argv, KeysmithSettings& settings);

// The combinations refused after parsing: each prints its message on
// standard output, then the usage text, and ends with status 1.
void check_arguments(const KeysmithSettings& settings);

// A -b size below BITS_MIN is only for a type that lists it as its own: for
// any other use (another key type, KEY_UNSPEC for moduli) it is fatal, as an
// out-of-bounds argument is.
void check_bits_floor(const KeysmithSettings& settings, int type);

// The usage text on standard error; ends with status 1.
[[noreturn]] void usage(const KeysmithSettings& settings);
// The usage text alone, for usage() and --help.
void write_usage(std::FILE* out, const char* program);
