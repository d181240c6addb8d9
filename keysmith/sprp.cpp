#include "sprp.h"

#include <algorithm>
#include <vector>

#include "pow2lanes.h"
#include "sslhandles.h"

namespace {

// One number under test: n - 1 = d 2^s with d odd; x receives 2^d mod n.
struct Witness {
    const BIGNUM* n;
    bool* pass;
    BIGNUM* minus_one;
    BIGNUM* d;
    BIGNUM* x;
    int s;
};

// The numbers that need no exponentiation: true when it decided *pass.
bool decided_at_once(const BIGNUM* n, bool* pass) {
    *pass = BN_is_word(n, 3);
    return *pass || BN_is_negative(n) || !BN_is_odd(n) || BN_is_one(n);
}

bool prepare(Witness& w, BN_CTX* ctx) {
    w.minus_one = BN_CTX_get(ctx);
    w.d = BN_CTX_get(ctx);
    w.x = BN_CTX_get(ctx);
    if (!w.x || !BN_sub(w.minus_one, w.n, BN_value_one())) return false;
    w.s = 0;
    while (!BN_is_bit_set(w.minus_one, w.s)) ++w.s;
    return BN_rshift(w.d, w.minus_one, w.s);
}

bool power_alone(const Witness& w, BN_CTX* ctx) {
    BnMontCtxPtr mont(BN_MONT_CTX_new());
    return mont && BN_MONT_CTX_set(mont.get(), w.n, ctx) && BN_mod_exp_mont_word(w.x, 2, w.d, w.n, ctx, mont.get());
}

// 2^d mod n for every witness, eight at a time where the processor can.
bool power_all(std::vector<Witness>& witnesses, BN_CTX* ctx) {
    size_t done = 0;
    if (pow2_lanes_available() && witnesses.size() > 1) {
        for (; done < witnesses.size(); done += POW2_LANES) {
            const BIGNUM* moduli[POW2_LANES];
            const BIGNUM* exponents[POW2_LANES];
            BIGNUM* results[POW2_LANES];
            const size_t count = std::min(POW2_LANES, witnesses.size() - done);
            for (size_t i = 0; i < count; ++i) {
                moduli[i] = witnesses[done + i].n;
                exponents[i] = witnesses[done + i].d;
                results[i] = witnesses[done + i].x;
            }
            if (!pow2_mod_lanes(moduli, exponents, count, results, ctx)) break;
        }
    }
    for (; done < witnesses.size(); ++done)
        if (!power_alone(witnesses[done], ctx)) return false;
    return true;
}

// The rest of the round once x = 2^d: 1 or n - 1 at once, or n - 1 after
// fewer than s squarings.
bool strong(const Witness& w, BN_CTX* ctx) {
    if (BN_is_one(w.x) || BN_cmp(w.x, w.minus_one) == 0) return true;
    for (int r = 1; r < w.s && !BN_is_one(w.x); ++r) {
        if (!BN_mod_sqr(w.x, w.x, w.n, ctx)) return false;
        if (BN_cmp(w.x, w.minus_one) == 0) return true;
    }
    return false;
}

}  // namespace

void strong_probable_prime_base2(const BIGNUM* const* numbers, size_t count, bool* passes) {
    for (size_t i = 0; i < count; ++i) passes[i] = false;
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) return;
    BN_CTX_start(ctx.get());
    std::vector<Witness> witnesses;
    bool ready = true;
    for (size_t i = 0; i < count && ready; ++i) {
        if (decided_at_once(numbers[i], &passes[i])) continue;
        witnesses.push_back(Witness{numbers[i], &passes[i], nullptr, nullptr, nullptr, 0});
        ready = prepare(witnesses.back(), ctx.get());
    }
    if (ready && power_all(witnesses, ctx.get()))
        for (const auto& w : witnesses) *w.pass = strong(w, ctx.get());
    BN_CTX_end(ctx.get());
}
