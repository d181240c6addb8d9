// The private key blob of another implementation's "---- BEGIN SSH2
// ENCRYPTED PRIVATE KEY ----" blocks, as far as keysmith imports it:
// unencrypted DSA, RSA and GOST R 34.10-2001 keys.
#pragma once

#include <cstdint>

#include <openssl/bn.h>

#include "keys.h"
#include "wirebuffer.h"

constexpr uint32_t SSH_COM_PRIVATE_KEY_MAGIC = 0x3f6ff9eb;

// A bit-counted number: a uint32 count of bits, then the value in as many
// whole bytes. A short buffer is fatal.
void buffer_get_bignum_bits(WireBuffer& b, BIGNUM* value);
// The private key of the blob, or null (logged) for a wrong magic number,
// a cipher other than "none" or an algorithm it does not name.
KeyPtr do_convert_private_ssh2_from_blob(const uint8_t* blob, uint32_t len);
