#include "pow2lanes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bndigits.h"

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12's AVX-512 headers start some intrinsics from an undefined vector,
// which its own uninitialised-value check then reports (Clang has no such
// check).
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define POW2_LANES_BUILT 1
#endif

// Numbers are stored digit by digit, lanes side by side: digit k of lane l
// at [k * 8 + l]. Montgomery arithmetic with R = 2^(52 n) for n digits:
// a square a^2 / R mod N, computed with lazy 64-bit accumulators (each
// collects fewer than 4n terms below 2^52, so n < 1024 keeps them from
// overflowing) and normalised to 52-bit digits at the end. Values are not
// fully reduced: with R > 2^32 N, a square of a value below 2^16 N is
// below 2N. An exponentiation runs over 4-bit windows of the exponent:
// four squarings, then a shift left by the window's value (at most 15 bits,
// which keeps the value below 2^16 N).

namespace {

constexpr int DIGIT_BITS = 52;
constexpr uint64_t DIGIT_MASK = (uint64_t{1} << DIGIT_BITS) - 1;
constexpr int WINDOW_BITS = 4;
constexpr int HEADROOM_BITS = 32;

// The 52-bit digits of |number| into lane `lane` of `digits` (n digits).
void put_digits(const BIGNUM* number, size_t n, size_t lane, uint64_t* digits) {
    const std::vector<uint64_t> own = bn_digits(number, DIGIT_BITS, n);
    for (size_t k = 0; k < n; ++k) digits[k * POW2_LANES + lane] = own[k];
}

bool get_digits(const uint64_t* digits, size_t n, size_t lane, BIGNUM* number) {
    std::vector<unsigned char> bytes(n * DIGIT_BITS / 8 + 16, 0);
    for (size_t k = 0; k < n; ++k) {
        const size_t bit = k * DIGIT_BITS;
        const uint64_t value = digits[k * POW2_LANES + lane] << (bit % 8);
        for (size_t b = 0; b < 8; ++b) bytes[bit / 8 + b] |= static_cast<unsigned char>(value >> (8 * b));
    }
    return BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), number) != nullptr;
}

// -N^-1 mod 2^52 for odd N.
uint64_t montgomery_factor(uint64_t n0) {
    uint64_t inverse = n0;  // right in the lowest 3 bits; each step doubles that
    for (int i = 0; i < 5; ++i) inverse *= 2 - n0 * inverse;
    return (0 - inverse) & DIGIT_MASK;
}

#ifdef POW2_LANES_BUILT

#define IFMA_TARGET __attribute__((target("avx512f,avx512ifma")))

IFMA_TARGET inline __m512i load(const uint64_t* p) { return _mm512_loadu_si512(p); }
IFMA_TARGET inline void store(uint64_t* p, __m512i v) { _mm512_storeu_si512(p, v); }
// acc plus the low or the high 52 bits of the 104-bit product x y.
IFMA_TARGET inline __m512i lo(__m512i acc, __m512i x, __m512i y) { return _mm512_madd52lo_epu64(acc, x, y); }
IFMA_TARGET inline __m512i hi(__m512i acc, __m512i x, __m512i y) { return _mm512_madd52hi_epu64(acc, x, y); }

// t = a^2 in 2n + 2 lazy digits: every product a_i a_j with i < j once,
// doubled, then the squares a_i^2. n is even; a has two more digits, both
// zero, so that the last columns need no cases of their own. Two rows are
// taken per pass over t, four multiply-adds to each load and store.
IFMA_TARGET void square(uint64_t* __restrict t, const uint64_t* __restrict a, size_t n) {
    constexpr size_t L = POW2_LANES;
    std::memset(t, 0, (2 * n + 2) * L * sizeof *t);
    for (size_t i = 0; i < n; i += 2) {
        const __m512i u = load(a + i * L), v = load(a + (i + 1) * L);
        // Row i has u a_j for j > i, row i + 1 has v a_j for j > i + 1;
        // column i + j takes lo(u a_j), hi(u a_j-1), lo(v a_j-1), hi(v a_j-2).
        const __m512i a2 = load(a + (i + 2) * L), a3 = load(a + (i + 3) * L);
        store(t + (2 * i + 1) * L, lo(load(t + (2 * i + 1) * L), u, v));
        store(t + (2 * i + 2) * L, hi(lo(load(t + (2 * i + 2) * L), u, a2), u, v));
        store(t + (2 * i + 3) * L, lo(hi(lo(load(t + (2 * i + 3) * L), u, a3), u, a2), v, a2));
        __m512i a_1 = a3, a_2 = a2;  // digits j - 1 and j - 2
#pragma GCC unroll 2
        for (size_t j = i + 4; j <= n + 1; ++j) {
            const __m512i aj = load(a + j * L);
            const __m512i x = hi(lo(hi(lo(load(t + (i + j) * L), u, aj), u, a_1), v, a_1), v, a_2);
            store(t + (i + j) * L, x);
            a_2 = a_1;
            a_1 = aj;
        }
    }
    for (size_t k = 0; k < n; ++k) {
        const __m512i ak = load(a + k * L);
        store(t + 2 * k * L, lo(_mm512_slli_epi64(load(t + 2 * k * L), 1), ak, ak));
        store(t + (2 * k + 1) * L, hi(_mm512_slli_epi64(load(t + (2 * k + 1) * L), 1), ak, ak));
    }
}

// out = t / R (mod N) in n digits, below 2N when t is below 2^32 N^2
// (Montgomery reduction); t, 2n lazy digits, is used up. modulus has two
// more digits, both zero. Two rows per pass, as in square().
IFMA_TARGET void reduce(uint64_t* __restrict out, uint64_t* __restrict t, const uint64_t* __restrict modulus,
                        __m512i factor, size_t n) {
    constexpr size_t L = POW2_LANES;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i n0 = load(modulus), n1 = load(modulus + L);
    for (size_t i = 0; i < n; i += 2) {
        // Column i gives m0, column i + 1 then m1.
        __m512i x = load(t + i * L);
        const __m512i m0 = lo(zero, x, factor);
        x = lo(x, n0, m0);  // a multiple of 2^52
        __m512i y = _mm512_add_epi64(load(t + (i + 1) * L), _mm512_srli_epi64(x, DIGIT_BITS));
        y = hi(lo(y, n1, m0), n0, m0);
        const __m512i m1 = lo(zero, y, factor);
        y = lo(y, n0, m1);  // a multiple of 2^52
        const __m512i carry = _mm512_srli_epi64(y, DIGIT_BITS);
        __m512i n_1 = n1, n_2 = n0;  // digits k - 1 and k - 2
#pragma GCC unroll 2
        for (size_t k = 2; k <= n + 1; ++k) {
            const __m512i nk = load(modulus + k * L);
            store(t + (i + k) * L, hi(lo(hi(lo(load(t + (i + k) * L), nk, m0), n_1, m0), n_1, m1), n_2, m1));
            n_2 = n_1;
            n_1 = nk;
        }
        store(t + (i + 2) * L, _mm512_add_epi64(load(t + (i + 2) * L), carry));
    }
    const __m512i mask = _mm512_set1_epi64(DIGIT_MASK);
    __m512i carry = zero;
    for (size_t k = 0; k < n; ++k) {
        const __m512i x = _mm512_add_epi64(load(t + (n + k) * L), carry);
        store(out + k * L, _mm512_and_si512(x, mask));
        carry = _mm512_srli_epi64(x, DIGIT_BITS);
    }
}

// x = x 2^shift per lane (shift below 16); x stays in n digits.
IFMA_TARGET void shift_left(uint64_t* x, const uint8_t* shifts, size_t n) {
    constexpr size_t L = POW2_LANES;
    const __m512i left = _mm512_cvtepu8_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(shifts)));
    const __m512i right = _mm512_sub_epi64(_mm512_set1_epi64(DIGIT_BITS), left);
    const __m512i mask = _mm512_set1_epi64(DIGIT_MASK);
    __m512i previous = _mm512_setzero_si512();
    for (size_t k = 0; k < n; ++k) {
        const __m512i digit = load(x + k * L);
        store(x + k * L, _mm512_or_si512(_mm512_and_si512(_mm512_sllv_epi64(digit, left), mask),
                                         _mm512_srlv_epi64(previous, right)));
        previous = digit;
    }
}

// x = 2^e mod N (below 2N) for the lanes: starts from R mod N, the
// Montgomery form of 1, and ends with a reduction that leaves Montgomery
// form. windows holds the 4-bit windows of the exponents, most significant
// first, one row of eight a window. x and the modulus have n + 2 digits,
// the last two zero; t is scratch of 2n + 2 vectors.
IFMA_TARGET void pow2_kernel(uint64_t* x, const uint64_t* modulus, const uint64_t* factors, const uint64_t* r_mod,
                             const uint8_t* windows, size_t window_count, size_t n, uint64_t* t) {
    const __m512i factor = load(factors);
    std::memcpy(x, r_mod, n * POW2_LANES * sizeof *x);
    for (size_t w = 0; w < window_count; ++w) {
        if (w != 0)
            for (int s = 0; s < WINDOW_BITS; ++s) {
                square(t, x, n);
                reduce(x, t, modulus, factor, n);
            }
        shift_left(x, windows + w * POW2_LANES, n);
    }
    std::memset(t, 0, (2 * n + 2) * POW2_LANES * sizeof *t);
    std::memcpy(t, x, n * POW2_LANES * sizeof *x);
    reduce(x, t, modulus, factor, n);
}

#endif  // POW2_LANES_BUILT

}  // namespace

bool pow2_lanes_available() {
#ifdef POW2_LANES_BUILT
    static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
    return available;
#else
    return false;
#endif
}

bool pow2_mod_lanes(const BIGNUM* const* moduli, const BIGNUM* const* exponents, size_t count,
                    BIGNUM* const* results, BN_CTX* ctx) {
#ifdef POW2_LANES_BUILT
    if (count == 0 || count > POW2_LANES) return false;
    int bits = 0, exponent_bits = 1;
    for (size_t i = 0; i < count; ++i) {
        bits = std::max(bits, BN_num_bits(moduli[i]));
        exponent_bits = std::max(exponent_bits, BN_num_bits(exponents[i]));
    }
    if (bits > POW2_MAX_BITS) return false;
    size_t n = (static_cast<size_t>(bits) + HEADROOM_BITS + DIGIT_BITS - 1) / DIGIT_BITS;
    n += n % 2;  // digits are taken in pairs
    const size_t window_count = (static_cast<size_t>(exponent_bits) + WINDOW_BITS - 1) / WINDOW_BITS;

    // Unused lanes repeat the first number.
    std::vector<uint64_t> modulus((n + 2) * POW2_LANES), r_mod(n * POW2_LANES), factors(POW2_LANES);
    std::vector<uint8_t> windows(window_count * POW2_LANES);
    BN_CTX_start(ctx);
    BIGNUM* r = BN_CTX_get(ctx);
    bool ok = r && BN_set_bit(r, static_cast<int>(n * DIGIT_BITS));
    for (size_t l = 0; l < POW2_LANES && ok; ++l) {
        const size_t i = l < count ? l : 0;
        put_digits(moduli[i], n, l, modulus.data());
        factors[l] = montgomery_factor(modulus[l]);
        BIGNUM* r_lane = BN_CTX_get(ctx);
        ok = r_lane && BN_mod(r_lane, r, moduli[i], ctx);
        if (ok) put_digits(r_lane, n, l, r_mod.data());
        const std::vector<uint64_t> nibbles = bn_digits(exponents[i], WINDOW_BITS, window_count);
        for (size_t w = 0; w < window_count; ++w)
            windows[w * POW2_LANES + l] = static_cast<uint8_t>(nibbles[window_count - 1 - w]);
    }
    BN_CTX_end(ctx);
    if (!ok) return false;

    std::vector<uint64_t> x((n + 2) * POW2_LANES), t((2 * n + 2) * POW2_LANES);
    pow2_kernel(x.data(), modulus.data(), factors.data(), r_mod.data(), windows.data(), window_count, n, t.data());
    for (size_t i = 0; i < count; ++i) {
        // Below 2N: one subtraction at most.
        if (!get_digits(x.data(), n, i, results[i])) return false;
        if (BN_cmp(results[i], moduli[i]) >= 0 && !BN_sub(results[i], results[i], moduli[i])) return false;
    }
    return true;
#else
    return false;
#endif
}
