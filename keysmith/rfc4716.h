// RFC 4716 key blocks: the "---- BEGIN SSH2 PUBLIC KEY ----" file format,
// and the private key block of the same shape that another implementation
// writes. keysmith exports public keys to it (-e) and imports public and
// unencrypted private keys from it (-i).
#pragma once

#include <cstdio>

#include "secmem.h"
#include "settings.h"

// The Base64 body of a block and the kind of block it was. The body of a
// private block is key material, so it is kept in wiped memory.
struct Rfc4716Block {
    SecureString body;
    bool private_key = false;
};

// Reads a block: header lines (and their continuations) are skipped, the
// body lines are joined, and reading stops at the end line. A line too long
// ends the program (standard error, status 1).
Rfc4716Block read_rfc4716_block(FILE* in);

// -e: the public key of the key file as an RFC 4716 block on standard
// output. Returns the exit status.
int export_rfc4716_public(KeysmithSettings& settings);
// -i: the key of an RFC 4716 block on standard output, a public key as a
// public key line, a private key as an unencrypted PEM key. Returns the exit
// status: failures are a message and status 1, except a bit-counted number
// of a private block that is shorter than its count, which is fatal
// (buffer_get_bignum_bits, foreignkey.h).
int import_foreign_key(KeysmithSettings& settings);
