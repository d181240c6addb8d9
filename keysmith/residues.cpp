#include "residues.h"

#include <cstring>

#include "bndigits.h"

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
using Words = uint32_t __attribute__((vector_size(LANES * sizeof(uint32_t))));

#if defined(__x86_64__) && defined(__GNUC__)
#define RESIDUE_TARGETS __attribute__((target_clones("default", "avx2", "avx512f")))
#else
#define RESIDUE_TARGETS
#endif

struct Chain {
    Lanes s, inverse, r;
};

inline void step(Chain& c, double digit) {
    const Lanes x = c.r * DIGIT_RADIX + digit;
    const Lanes quotient = (x * c.inverse + ROUNDING) - ROUNDING;
    c.r = x - quotient * c.s;
}

RESIDUE_TARGETS
void residue_block(const double* digits, size_t count, const uint32_t* divisors, uint32_t* out) {
    Chain chains[CHAINS];
    for (size_t c = 0; c < CHAINS; ++c) {
        Words w;
        std::memcpy(&w, divisors + c * LANES, sizeof w);
        chains[c].s = __builtin_convertvector(w, Lanes);
        chains[c].inverse = 1.0 / chains[c].s;
        chains[c].r = chains[c].s * 0.0;
    }
    for (size_t i = 0; i < count; ++i) {
#pragma GCC unroll 4
        for (auto& chain : chains) step(chain, digits[i]);
    }
    for (size_t c = 0; c < CHAINS; ++c) {
        const Lanes r = chains[c].r;
        const Words w = __builtin_convertvector(r < 0 ? r + chains[c].s : r, Words);
        std::memcpy(out + c * LANES, &w, sizeof w);
    }
}

}  // namespace

BaseResidues::BaseResidues(const BIGNUM* number) {
    const size_t count = (static_cast<size_t>(BN_num_bits(number)) + DIGIT_BITS - 1) / DIGIT_BITS;
    const std::vector<uint64_t> digits = bn_digits(number, DIGIT_BITS, count);
    digits_.assign(digits.rbegin(), digits.rend());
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
