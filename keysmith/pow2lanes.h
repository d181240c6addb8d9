// Powers of two modulo eight different odd numbers at once, on processors
// with the AVX-512 integer fused multiply-add instructions (IFMA). Each
// number sits in one 64-bit lane of the vector registers as digits of 52
// bits, and one Montgomery multiplication serves all eight; a multiplication
// by a power of two is a shift, so an exponentiation is squarings and
// shifts only. Four to five times faster than one number at a time.
#pragma once

#include <cstddef>

#include <openssl/bn.h>

constexpr size_t POW2_LANES = 8;
// The largest modulus, in bits, that the lanes take.
constexpr int POW2_MAX_BITS = 32768;

// Whether this processor runs pow2_mod_lanes.
bool pow2_lanes_available();

// results[i] = 2^exponents[i] mod moduli[i] for i < count <= POW2_LANES.
// Every modulus is odd, above 1 and of at most POW2_MAX_BITS bits; every
// exponent is non-negative. false when the numbers could not be set up.
bool pow2_mod_lanes(const BIGNUM* const* moduli, const BIGNUM* const* exponents, size_t count,
                    BIGNUM* const* results, BN_CTX* ctx);
