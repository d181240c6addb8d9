// keysmith -L: the contents of a certificate file, laid out for reading.
#pragma once

#include <cstdio>

#include "keys.h"

// Prints the certificate key read from `path`: its type, fingerprints,
// identity, validity, principals and permission list.
void print_certificate(FILE* out, const char* path, const Key& cert);
