#include "keynumbers.h"

#include "logging.h"
#include "wirebuffer.h"

BignumPtr key_number_new(const char* fn) {
    BignumPtr n = bn_new();
    if (!n) fatal("%s: BN_new failed", fn);
    return n;
}

BIGNUM* key_number_copy(const char* fn, const BIGNUM* n) {
    BIGNUM* copy = BN_dup(n);
    if (copy == nullptr) fatal("%s: BN_copy failed", fn);
    return copy;
}

BnCtxPtr key_number_context(const char* fn) {
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) fatal("%s: BN_CTX_new failed", fn);
    return ctx;
}

bool key_numbers_equal(const BIGNUM* a, const BIGNUM* b) {
    return a != nullptr && b != nullptr && BN_cmp(a, b) == 0;
}

bool key_numbers_present_and_positive(std::initializer_list<const BIGNUM*> numbers) {
    for (const BIGNUM* n : numbers)
        if (n == nullptr || BN_is_negative(n)) return false;
    return true;
}

bool key_get_numbers(WireBuffer& b, BignumPtr* out, int count) {
    for (int i = 0; i < count; ++i) {
        out[i] = bn_new();
        if (!out[i] || buffer_get_bignum2_ret(b, out[i].get()) == -1) return false;
    }
    return true;
}
