// hostprobe's command line: the options into ScanSettings, the usage text,
// and the ways a bad command line ends the program.
#pragma once

#include <cstdio>

#include "scansettings.h"

// How the program ends before any connection opens: main returns the
// status, so that standard output is flushed and every owner cleans up.
struct ScanExit {
    int status;
};

// The status of a scan that collected no key at all (every host refused,
// timed out or unresolvable, or no host read), apart from a usage error's 1.
constexpr int SCAN_NO_KEYS = 2;

void write_scan_usage(FILE* out, const char* program);
// Parses the options and the host arguments. A bad command line throws
// ScanExit (status 1) after its message; an unknown key type name and a
// fourth -v are fatal.
void parse_scan_options(int argc, char** argv, const char* program, ScanSettings& settings);
// The key type bits of a -t list: each non-empty comma-separated name adds
// its bit; certificate names add none; an unknown name is fatal.
unsigned parse_scan_key_types(const char* list);
