// A big number as fixed-size binary digits, the form the vector kernels of
// the moduli code work on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <openssl/bn.h>

// The lowest `count` digits of |number| in base 2^digit_bits (at most 56
// bits), least significant first.
std::vector<uint64_t> bn_digits(const BIGNUM* number, int digit_bits, size_t count);
