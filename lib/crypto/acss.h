// ACSS: a byte-oriented stream cipher with a 40-bit key, built from two
// linear feedback shift registers whose output bytes are summed with carry.
//
// Key bytes 0-1 seed a 17-bit register, bytes 2-4 a 25-bit one, each with
// one fixed 1 bit so that no key leaves a register all zero. Both registers
// have maximal period (feedback polynomials x^17 + x^3 + 1, x^25 + x^3 + 1).
// Every keystream byte takes eight clocks of each register; the mode says
// which register outputs are inverted before the sum. Data mode also passes
// each byte through a fixed substitution, so that encryption and decryption
// differ: decryption is p = S(c) ^ k, encryption its inverse.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t ACSS_KEYLEN = 5;

enum AcssMode : int {
    ACSS_MODE0 = 0,
    ACSS_MODE1 = 1,
    ACSS_MODE2 = 2,
    ACSS_DATA = 3,  // the mode the transport uses
};

struct AcssState {
    uint32_t lfsr17;
    uint32_t lfsr25;
    uint32_t carry;
    int mode;
    int encrypt;
    uint8_t key[ACSS_KEYLEN];
    uint8_t subkey[ACSS_KEYLEN];
};

// Keys the state; the sub-key starts as zero.
void acss_setkey(AcssState* st, const uint8_t* key, int encrypt, int mode);
// Restarts the keystream from the key combined (XOR) with a 5-byte sub-key.
void acss_setsubkey(AcssState* st, const uint8_t* subkey);
// En- or decrypts len bytes; in and out may be the same area.
void acss(AcssState* st, size_t len, const uint8_t* in, uint8_t* out);
