// Checks of private keys that come from outside: that their numbers belong
// together (so the key listed is the key that signs, and signing does what
// it claims), and that their sizes are ones the signature code handles in
// reasonable time. The agent checks every key it is asked to hold, and the
// key file loaders every key they read.
//
// Status convention: predicates; when one answers false it says why in
// *reason, a text without the caller's function name.
#pragma once

#include <string>

#include "keys.h"

// The largest RSA modulus the suite generates and accepts.
constexpr unsigned KEY_RSA_MAX_BITS = 32768;
// The DSA sizes "ssh-dss" signatures take: a 160-bit subgroup (r and s are
// 20 bytes each) in a prime of 512 bits up to the library's own limit.
constexpr unsigned KEY_DSA_SUBGROUP_BITS = 160;
constexpr unsigned KEY_DSA_MIN_BITS = 512;
constexpr unsigned KEY_DSA_MAX_BITS = 10000;

// Whether the private key is whole and consistent:
// RSA: no negative number, e odd and above 1, d non-zero, n = p * q,
//   e * d = 1 modulo p - 1 and q - 1, iqmp * q = 1 modulo p, and for moduli up
//   to 4096 bits the library's own check (which adds primality tests, too
//   slow beyond that size to run while others wait);
// DSA: no negative number, 1 < g < p, q divides p - 1, g^q = 1 mod p,
//   0 < x < q, y non-zero and y = g^x mod p;
// GOST: 0 < d < the group order and the public point is d times the generator.
// Keys whose private operation happens elsewhere (tokens) have nothing to
// check and pass.
[[nodiscard]] bool key_private_consistent(const Key& key, std::string* reason);

// Whether the public numbers of a key from outside (a server's host key,
// say) can be those of a working key:
// RSA: n odd and above e, e odd and above 1;
// DSA: 1 < g < p, q divides p - 1, g^q = 1 mod p (g generates the subgroup),
//   1 < y < p.
// Other types pass: their decoding already checks their points.
[[nodiscard]] bool key_public_sound(const Key& key, std::string* reason);

// Whether the key's size is within the limits above (GOST keys have one size).
[[nodiscard]] bool key_size_supported(const Key& key, std::string* reason);
