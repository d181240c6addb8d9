// Diffie-Hellman group exchange moduli: safe primes p = 2q + 1 with a
// generator. keysmith finds them in two runs: generate_moduli_candidates
// (-G) sieves a range above a random or given start and writes every q that
// survived as a candidate line; screen_moduli_candidates (-T) runs
// Miller-Rabin tests on q and p, picks a generator and writes the lines that
// pass. Both write the same line format, so screened output can be screened
// again and the final file serves as a moduli file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <openssl/bn.h>

// The type field: the number is q (the modulus would be 2q + 1), or the
// safe prime p itself.
constexpr uint32_t MODULI_TYPE_SAFE = 2;
constexpr uint32_t MODULI_TYPE_SOPHIE_GERMAIN = 4;

// The tests field, a bit set of what the number went through.
constexpr uint32_t MODULI_TEST_COMPOSITE = 0x01;
constexpr uint32_t MODULI_TEST_SIEVE = 0x02;
constexpr uint32_t MODULI_TEST_MILLER_RABIN = 0x04;

// Limits of a generation run: modulus sizes in bits, sieve memory in
// megabytes (0 asks for the size that suits the modulus).
constexpr uint32_t MODULI_BITS_MIN = 512;
constexpr uint32_t MODULI_BITS_MAX = 65536;
constexpr uint32_t MODULI_MEMORY_MIN = 8;
constexpr uint32_t MODULI_MEMORY_MAX = 127;
// Fewer screening trials than this are refused.
constexpr uint32_t MODULI_TRIALS_MIN = 4;

// The checks that open a generation run: 0, or -1 after logging why not.
int check_moduli_generation(uint32_t memory_mb, uint32_t bits);
// Sieves candidates for moduli of `bits` bits into `out`. `start` (or null
// for a random one) is where the sieved range begins. 0, or -1 after an
// error.
int generate_moduli_candidates(FILE* out, uint32_t memory_mb, uint32_t bits, const BIGNUM* start);

// The check that opens a screening run: 0, or -1 after logging why not.
int check_moduli_screening(uint32_t trials);
// Screens the candidate lines of `in` with `trials` Miller-Rabin rounds and
// writes the safe primes to `out`; a wanted generator other than 0 keeps
// only the primes it suits. 0, or -1 after an error.
int screen_moduli_candidates(FILE* in, FILE* out, uint32_t trials, uint32_t generator_wanted);

// One moduli line, time-stamped now (UTC), flushed at once so that an
// interrupted run keeps what it found. 0, or -1 when writing failed.
int write_moduli_line(FILE* out, uint32_t type, uint32_t tests, uint32_t tries, uint32_t size,
                      uint32_t generator, const BIGNUM* number);

// A number in upper-case hexadecimal as the crypto library prints it (whole
// bytes, no prefix); empty when it could not.
std::string moduli_hex_text(const BIGNUM* number);

// The current local time as the progress messages show it
// ("Thu Jan  1 00:00:00 1970").
std::string moduli_clock_text();
