// keysmith -s: issuing certificates for public key files with a CA key, as
// shaped by -I, -n, -h, -V and -O.
#pragma once

#include <string>
#include <vector>

#include "settings.h"
#include "wirebuffer.h"

// The principal names of a -n list; an empty name is fatal.
std::vector<std::string> split_principals(const std::string& list);
// The permission list of the settings, in its fixed order: the five flags
// that are set, then the forced command and the source addresses if given.
void fill_permissions(WireBuffer& out, const KeysmithSettings& settings);
// Where the certificate of a key file goes: "x.pub" and "x" give
// "x-cert.pub".
std::string certificate_path(const std::string& key_path);
// Issues a certificate for every file argument with the -s CA key and
// writes it beside the key; every failure is fatal. Returns 0.
int do_ca_sign(KeysmithSettings& settings);
