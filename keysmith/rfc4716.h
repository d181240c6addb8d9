// RFC 4716 key blocks: the "---- BEGIN SSH2 PUBLIC KEY ----" file format,
// and the private key block of the same shape that another implementation
// writes. keysmith exports public keys to it (-e) and imports public and
// unencrypted private keys from it (-i).
#pragma once

#include <cstdio>
#include <string>

#include "settings.h"

// The Base64 body of a block and the kind of block it was.
struct Rfc4716Block {
    std::string body;
    bool private_key = false;
};

// Reads a block: header lines (and their continuations) are skipped, the
// body lines are joined, and reading stops at the end line. A line too long
// ends the program (standard error, status 1).
Rfc4716Block read_rfc4716_block(FILE* in);
