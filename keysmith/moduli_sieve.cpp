#include "moduli_sieve.h"

#include "logging.h"

namespace {

void mark_every(LargeSieve& sieve, uint64_t first, uint32_t step) {
    for (uint64_t j = first; j < sieve.bits; j += step) sieve.words[j >> 5] |= 1u << (j & 31);
}

}  // namespace

void sieve_large(LargeSieve& sieve, uint32_t s) {
    sieve_large_residue(sieve, s, static_cast<uint32_t>(BN_mod_word(sieve.base.get(), s)));
}

void sieve_large_residue(LargeSieve& sieve, uint32_t s, uint32_t r) {
    if (sieve.trace) debug3("sieve_large %u", s);
    ++sieve.primes;

    // base + u is the first multiple of s at or above the base; an odd u
    // lands on an even number, so the next one (u + s) is the first q.
    uint64_t u = r == 0 ? 0 : s - r;
    if (u < 2 * sieve.bits) {
        if (u & 1) u += s;
        mark_every(sieve, u / 2, s);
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
        mark_every(sieve, u / 4, s);
    }
}
