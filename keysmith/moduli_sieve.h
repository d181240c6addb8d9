// The large sieve of a moduli generation run: one bit for every candidate
// q = base + 2j of the range, set once q or 2q + 1 is known to have a small
// prime factor. generate_moduli_candidates drives it with every odd prime
// below 2^32; the tests reach it here.
#pragma once

#include <atomic>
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
    void mark_every(uint64_t first, uint32_t step) {
        for (uint64_t j = first; j < bits; j += step) words[j >> 5] |= 1u << (j & 31);
    }
};

// A share of the small primes, sieved on a worker into the words of a
// LargeSieve that other workers mark at the same time: each mark is one
// atomic OR, so none is lost, and the words end up as one process leaves
// them.
struct SieveSlice {
    uint32_t* words;
    uint64_t bits;
    uint32_t primes = 0;  // small primes of this share
    bool trace = false;

    void mark_every(uint64_t first, uint32_t step) {
        for (uint64_t j = first; j < bits; j += step)
            std::atomic_ref<uint32_t>(words[j >> 5]).fetch_or(1u << (j & 31), std::memory_order_relaxed);
    }
};

// The words of the large sieve for q of `power` bits: power^2 / 4 by
// default; a memory amount given (megabytes) replaces that, up or down, as
// the log tells.
uint64_t moduli_sieve_words(uint32_t memory_mb, uint32_t power);

// Marks every q that s divides and every q for which s divides 2q + 1.
void sieve_large(LargeSieve& sieve, uint32_t s);
// The DEBUG3 line of one prime.
void sieve_large_trace(uint32_t s);

// sieve_large with r = base mod s already known, on a LargeSieve or a
// SieveSlice. Inline: the small sieve calls it for two hundred million
// primes.
template <typename Sieve>
inline void sieve_large_residue(Sieve& sieve, uint32_t s, uint32_t r) {
    if (sieve.trace) sieve_large_trace(s);
    ++sieve.primes;

    // base + u is the first multiple of s at or above the base; an odd u
    // lands on an even number, so the next one (u + s) is the first q.
    uint64_t u = r == 0 ? 0 : s - r;
    if (u < 2 * sieve.bits) {
        if (u & 1) u += s;
        sieve.mark_every(u / 2, s);
    }

    // 2q + 1 = (2 base + 1) + 4j: s divides it when 4j = u (mod s).
    uint64_t r2 = 2 * static_cast<uint64_t>(r) + 1;
    if (r2 >= s) r2 -= s;
    u = r2 == 0 ? 0 : s - r2;
    if (u < 4 * sieve.bits) {
        // u is kept to 32 bits: a prime whose next step would leave them
        // marks nothing here, which only lets a few more candidates through
        // to screening.
        while (u % 4 != 0) {
            if (u + s > UINT32_MAX) return;
            u += s;
        }
        sieve.mark_every(u / 4, s);
    }
}
