// The strong probable-prime test to base 2, one Miller-Rabin round with the
// witness 2, for many numbers at once. Screening runs it on every candidate
// before anything more expensive, so that nearly all composites go for the
// price of one modular exponentiation.
#pragma once

#include <cstddef>

#include <openssl/bn.h>

// How many numbers the test likes to get at a time.
constexpr size_t SPRP_BATCH = 8;

// passes[i] tells whether numbers[i] is a strong probable prime to base 2:
// 3, or an odd n > 3 with 2^d = 1 or 2^(d 2^r) = n - 1 (mod n) for some
// 0 <= r < s, where n - 1 = d 2^s with d odd. Negative and even numbers,
// 0 and 1 do not pass.
void strong_probable_prime_base2(const BIGNUM* const* numbers, size_t count, bool* passes);
