/*
 * Chooses how many 32-bit words the sieve gets and prepares single primes for the inline marking
 * code.
 */
#include "moduli_sieve.h"

#include "logging.h"

uint64_t moduli_sieve_words(uint32_t memory_mb, uint32_t power) {
    const uint32_t wanted = power * power / 4;
    // A megabyte holds 2^18 words of four bytes, so 8 MB allow 2097152 words.
    const uint64_t allowed = static_cast<uint64_t>(memory_mb) << 18;
    if (wanted <= allowed) {
        log_info("Increased memory: %u MB; need %u bytes", memory_mb, wanted * 4);
        return allowed;
    }
    if (memory_mb != 0) {
        log_info("Decreased memory: %u MB; want %u bytes", memory_mb, wanted * 4);
        return allowed;
    }
    return wanted;
}

void sieve_large(LargeSieve& sieve, uint32_t s) {
    sieve_large_residue(sieve, s, static_cast<uint32_t>(BN_mod_word(sieve.base.get(), s)));
}

void sieve_large_trace(uint32_t s) { debug3("sieve_large %u", s); }
