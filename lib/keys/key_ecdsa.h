// The parts of ECDSA keys that other layers exchange: the agent's add
// request carries the curve name, the public point and the private scalar.
#pragma once

#include <cstdint>
#include <span>

#include <openssl/bn.h>

#include "keys.h"

// The curve name of an ECDSA type ("nistp256", ...), null for other types.
const char* key_ecdsa_curve_name(int type);
// The public point, uncompressed (0x04 X Y); empty without material.
Bytes key_ecdsa_point(const Key& key);
// The private scalar, or null for a public key.
const BIGNUM* key_ecdsa_scalar(const Key& key);
// A private key of the ECDSA type from its point and scalar, or null after an
// error line when the point is not an uncompressed point of the curve. The
// caller checks that the two belong together (keycheck.h).
KeyPtr key_ecdsa_from_parts(int type, std::span<const uint8_t> point, const BIGNUM* scalar);
