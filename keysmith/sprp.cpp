#include "sprp.h"

#include "sslhandles.h"

namespace {

using MontCtxPtr = std::unique_ptr<BN_MONT_CTX, SslDeleter<BN_MONT_CTX, BN_MONT_CTX_free>>;

bool passes_base2(const BIGNUM* n, BN_CTX* ctx) {
    if (BN_is_negative(n) || !BN_is_odd(n) || BN_is_one(n)) return false;
    if (BN_is_word(n, 3)) return true;

    BN_CTX_start(ctx);
    BIGNUM* minus_one = BN_CTX_get(ctx);
    BIGNUM* d = BN_CTX_get(ctx);
    BIGNUM* x = BN_CTX_get(ctx);
    MontCtxPtr mont(BN_MONT_CTX_new());
    bool pass = false;
    if (x && mont && BN_MONT_CTX_set(mont.get(), n, ctx) && BN_sub(minus_one, n, BN_value_one())) {
        int s = 0;
        while (!BN_is_bit_set(minus_one, s)) ++s;
        if (BN_rshift(d, minus_one, s) && BN_mod_exp_mont_word(x, 2, d, n, ctx, mont.get())) {
            pass = BN_is_one(x) || BN_cmp(x, minus_one) == 0;
            for (int r = 1; r < s && !pass && !BN_is_one(x); ++r) {
                if (!BN_mod_sqr(x, x, n, ctx)) break;
                pass = BN_cmp(x, minus_one) == 0;
            }
        }
    }
    BN_CTX_end(ctx);
    return pass;
}

}  // namespace

void strong_probable_prime_base2(const BIGNUM* const* numbers, size_t count, bool* passes) {
    BnCtxPtr ctx(BN_CTX_new());
    for (size_t i = 0; i < count; ++i) passes[i] = ctx && passes_base2(numbers[i], ctx.get());
}
