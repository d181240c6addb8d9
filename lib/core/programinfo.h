// The two options every program answers the same way, before it reads its
// own: "--help" and "--version".
#pragma once

#include <cstdio>

// Writes a program's usage text to `out`; `program` is its short name.
using UsageWriter = void (*)(std::FILE* out, const char* program);

// When the first argument is "--help", writes the usage text to standard
// output and exits with status 0; when it is "--version", prints the program
// name and the suite's version and exits with status 0. Otherwise returns.
void answer_help_or_version(int argc, char** argv, UsageWriter write_usage);
