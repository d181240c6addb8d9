#include "residues.h"

#include <cstring>

// Each remainder is a chain of steps r <- (r * 2^21 + digit) mod s over the
// digits of the number. The steps run in double precision: with the
// remainder kept balanced, |r| <= s/2 (plus a hair of rounding) < 2^31, the
// value r * 2^21 + digit stays below 2^53 and every quantity is an exact
// integer. The quotient is x / s rounded to the nearest integer by the
// classic 1.5 * 2^52 addition, which is exact while |x / s| < 2^51, hence
// the smallest divisor of 2^16. A quotient off by one near a half makes the
// remainder at most a little over s/2 in size, so the bound holds.

namespace {

constexpr int DIGIT_BITS = 21;
constexpr double DIGIT_RADIX = 1 << DIGIT_BITS;
constexpr double ROUNDING = 0x1.8p52;
constexpr size_t LANES = 8;
constexpr size_t CHAINS = 4;  // independent vectors in flight, to hide the latency
constexpr size_t BLOCK = LANES * CHAINS;

using Lanes = double __attribute__((vector_size(LANES * sizeof(double))));

#if defined(__x86_64__) && defined(__GNUC__)
#define RESIDUE_TARGETS __attribute__((target_clones("default", "avx2", "avx512f")))
#else
#define RESIDUE_TARGETS
#endif

RESIDUE_TARGETS
void residue_block(const double* digits, size_t count, const uint32_t* divisors, uint32_t* out) {
    Lanes s[CHAINS], inverse[CHAINS], r[CHAINS];
    for (size_t c = 0; c < CHAINS; ++c) {
        for (size_t k = 0; k < LANES; ++k) s[c][k] = divisors[c * LANES + k];
        inverse[c] = 1.0 / s[c];
        r[c] = s[c] * 0.0;
    }
    for (size_t i = 0; i < count; ++i) {
        const double digit = digits[i];
        for (size_t c = 0; c < CHAINS; ++c) {
            const Lanes x = r[c] * DIGIT_RADIX + digit;
            const Lanes quotient = (x * inverse[c] + ROUNDING) - ROUNDING;
            r[c] = x - quotient * s[c];
        }
    }
    for (size_t c = 0; c < CHAINS; ++c)
        for (size_t k = 0; k < LANES; ++k) {
            const double v = r[c][k] < 0 ? r[c][k] + s[c][k] : r[c][k];
            out[c * LANES + k] = static_cast<uint32_t>(v);
        }
}

}  // namespace

BaseResidues::BaseResidues(const BIGNUM* number) {
    const int bits = BN_num_bits(number);
    std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(number)) + 8, 0);
    BN_bn2lebinpad(number, bytes.data(), BN_num_bytes(number));
    const size_t count = (static_cast<size_t>(bits) + DIGIT_BITS - 1) / DIGIT_BITS;
    digits_.resize(count);
    for (size_t k = 0; k < count; ++k) {
        const size_t bit = k * DIGIT_BITS;
        const unsigned char* at = bytes.data() + bit / 8;
        const uint32_t window = at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
        digits_[count - 1 - k] = static_cast<double>((window >> (bit % 8)) & ((1u << DIGIT_BITS) - 1));
    }
}

void BaseResidues::compute(const uint32_t* divisors, uint32_t* residues, size_t count) const {
    size_t done = 0;
    for (; done + BLOCK <= count; done += BLOCK)
        residue_block(digits_.data(), digits_.size(), divisors + done, residues + done);
    if (done == count) return;
    uint32_t padded[BLOCK], out[BLOCK];
    for (size_t k = 0; k < BLOCK; ++k) padded[k] = done + k < count ? divisors[done + k] : RESIDUE_DIVISOR_MIN + 1;
    residue_block(digits_.data(), digits_.size(), padded, out);
    std::memcpy(residues + done, out, (count - done) * sizeof *out);
}
