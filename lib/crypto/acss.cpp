#include "acss.h"

#include <cstring>

namespace {

// One output byte of a register of `bits` bits with feedback taps at 0 and 3,
// lowest bit first.
uint8_t lfsr_byte(uint32_t& reg, int bits) {
    uint8_t out = 0;
    for (int i = 0; i < 8; ++i) {
        out |= static_cast<uint8_t>((reg & 1) << i);
        const uint32_t feedback = (reg ^ (reg >> 3)) & 1;
        reg = (reg >> 1) | (feedback << (bits - 1));
    }
    return out;
}

uint8_t keystream_byte(AcssState* st) {
    uint8_t a = lfsr_byte(st->lfsr17, 17);
    uint8_t b = lfsr_byte(st->lfsr25, 25);
    if (st->mode & 1) a = static_cast<uint8_t>(~a);
    if (st->mode & 2) b = static_cast<uint8_t>(~b);
    const uint32_t sum = a + b + st->carry;
    st->carry = sum >> 8;
    return static_cast<uint8_t>(sum);
}

// The data-mode substitution and its inverse.
uint8_t substitute(uint8_t x) {
    x = static_cast<uint8_t>((x << 3) | (x >> 5));
    return static_cast<uint8_t>(x ^ 0x5c);
}
uint8_t unsubstitute(uint8_t x) {
    x = static_cast<uint8_t>(x ^ 0x5c);
    return static_cast<uint8_t>((x >> 3) | (x << 5));
}

void acss_seed(AcssState* st) {
    uint8_t k[ACSS_KEYLEN];
    for (size_t i = 0; i < ACSS_KEYLEN; ++i) k[i] = st->key[i] ^ st->subkey[i];
    st->lfsr17 = k[0] | (1u << 8) | (static_cast<uint32_t>(k[1]) << 9);
    st->lfsr25 = k[2] | (static_cast<uint32_t>(k[3]) << 8) | (static_cast<uint32_t>(k[4]) << 16) |
                 (1u << 24);
    st->carry = 0;
    std::memset(k, 0, sizeof k);
}

}  // namespace

void acss_setkey(AcssState* st, const uint8_t* key, int encrypt, int mode) {
    std::memcpy(st->key, key, ACSS_KEYLEN);
    std::memset(st->subkey, 0, ACSS_KEYLEN);
    st->encrypt = encrypt;
    st->mode = mode;
    acss_seed(st);
}

void acss_setsubkey(AcssState* st, const uint8_t* subkey) {
    std::memcpy(st->subkey, subkey, ACSS_KEYLEN);
    acss_seed(st);
}

void acss(AcssState* st, size_t len, const uint8_t* in, uint8_t* out) {
    for (size_t i = 0; i < len; ++i) {
        const uint8_t k = keystream_byte(st);
        if (st->mode != ACSS_DATA)
            out[i] = in[i] ^ k;
        else if (st->encrypt)
            out[i] = unsubstitute(in[i] ^ k);
        else
            out[i] = substitute(in[i]) ^ k;
    }
}
