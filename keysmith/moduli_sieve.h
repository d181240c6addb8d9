// The large sieve of a moduli generation run: one bit for every candidate
// q = base + 2j of the range, set once q or 2q + 1 is known to have a small
// prime factor. generate_moduli_candidates drives it with every odd prime
// below 2^32; the tests reach it here.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "sslhandles.h"

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

struct LargeSieve {
    BignumPtr base;  // odd
    uint64_t bits = 0;  // candidates in the range
    std::unique_ptr<uint32_t[], FreeDeleter> words;  // bits / 32 words
    uint32_t primes = 0;  // small primes sieved with so far
    bool trace = false;  // log every prime (DEBUG3)

    bool marked(uint64_t j) const { return words[j >> 5] >> (j & 31) & 1; }
};

// Marks every q that s divides and every q for which s divides 2q + 1.
void sieve_large(LargeSieve& sieve, uint32_t s);
// The same with r = base mod s already known.
void sieve_large_residue(LargeSieve& sieve, uint32_t s, uint32_t r);
