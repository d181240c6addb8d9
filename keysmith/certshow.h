// keysmith -L: the contents of a certificate file, laid out for reading.
#pragma once

#include <cstdio>

#include "keys.h"
#include "settings.h"

// Prints the certificate key read from `path`: its type, fingerprints,
// identity, validity, principals and permission list. The permission list
// is read with the fatal readers: a permission field shorter than announced
// is fatal, and so is a value with bytes left after what its permission
// holds (a value on a flag, bytes after the text of force-command or
// source-address): "Constraint corrupt: extra data at end".
void print_certificate(FILE* out, const char* path, const Key& cert);
// -L: loads the certificate named by the key path (asking for it if needed)
// and prints it. Returns the exit status.
int show_certificate(KeysmithSettings& settings);
