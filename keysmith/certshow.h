// keysmith -L: the contents of a certificate file, laid out for reading.
#pragma once

#include <cstdio>

#include "keys.h"
#include "settings.h"

// Prints the certificate key read from `path`: its type, fingerprints,
// identity, validity, principals and permission list.
void print_certificate(FILE* out, const char* path, const Key& cert);
// -L: loads the certificate named by the key path (asking for it if needed)
// and prints it. Returns the exit status.
int show_certificate(KeysmithSettings& settings);
