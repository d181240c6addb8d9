#include "moduli_sieve.h"

#include "logging.h"

void sieve_large(LargeSieve& sieve, uint32_t s) {
    sieve_large_residue(sieve, s, static_cast<uint32_t>(BN_mod_word(sieve.base.get(), s)));
}

void sieve_large_trace(uint32_t s) { debug3("sieve_large %u", s); }
