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
// The most workers a run takes (-j).
constexpr uint32_t MODULI_WORKERS_MAX = 1024;
// Fewer screening trials than this are refused.
constexpr uint32_t MODULI_TRIALS_MIN = 4;

class ModuliProgress;

// How a run is carried out, apart from what it computes: the number of
// workers that share the work (1: no threads), and the progress line to keep
// up to date (none when null). Neither changes a message or a line written.
struct ModuliExecution {
    unsigned workers = 1;
    ModuliProgress* progress = nullptr;
};

// The checks that open a generation run: 0, or -1 after logging why not.
int check_moduli_generation(uint32_t memory_mb, uint32_t bits);
// The windows of 65536 numbers that the small sieve walks, from 65539 to
// just below 2^32: the unit of the progress shown.
uint32_t moduli_sieve_windows();
// Sieves candidates for moduli of `bits` bits into `out`. `start` (or null
// for a random one) is where the sieved range begins. 0, or -1 after an
// error.
int generate_moduli_candidates(FILE* out, uint32_t memory_mb, uint32_t bits, const BIGNUM* start,
                               const ModuliExecution& how = {});

// The check that opens a screening run: 0, or -1 after logging why not.
int check_moduli_screening(uint32_t trials);
// Screens the candidate lines of `in` with `trials` Miller-Rabin rounds and
// writes the safe primes to `out`; a wanted generator other than 0 keeps
// only the primes it suits. 0, or -1 after an error.
int screen_moduli_candidates(FILE* in, FILE* out, uint32_t trials, uint32_t generator_wanted,
                             const ModuliExecution& how = {});
// The lines of `in` that screening will look at past the comment check,
// counted from where it stands, which it then returns to; 0 when `in`
// cannot be read twice (a pipe).
uint64_t count_moduli_candidates(FILE* in);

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
