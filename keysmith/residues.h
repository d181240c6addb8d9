// Remainders of one large number by many 32-bit divisors: the moduli sieve
// needs the base of its range modulo every prime below 2^32, hundreds of
// millions of them, so they are computed in blocks that the processor's
// vector units work on side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <openssl/bn.h>

// The smallest divisor that compute() accepts.
constexpr uint32_t RESIDUE_DIVISOR_MIN = 1u << 16;

class BaseResidues {
public:
    // Takes the magnitude of `number`.
    explicit BaseResidues(const BIGNUM* number);
    // residues[i] = number mod divisors[i], for divisors of at least
    // RESIDUE_DIVISOR_MIN.
    void compute(const uint32_t* divisors, uint32_t* residues, size_t count) const;

private:
    std::vector<double> digits_;  // the number in base 2^21, most significant first
};
