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

const char* key_ec_private_fault(const EC_KEY* ec) {
    const EC_GROUP* group = ec ? EC_KEY_get0_group(ec) : nullptr;
    const BIGNUM* d = ec ? EC_KEY_get0_private_key(ec) : nullptr;
    const EC_POINT* point = ec ? EC_KEY_get0_public_key(ec) : nullptr;
    if (group == nullptr || d == nullptr || point == nullptr)
        return "missing private scalar or public point";
    if (BN_is_negative(d) || BN_is_zero(d) || BN_cmp(d, EC_GROUP_get0_order(group)) >= 0)
        return "private scalar outside the group order";
    EcPointPtr expected(EC_POINT_new(group));
    if (!expected) fatal("key_private_consistent: EC_POINT_new failed");
    if (EC_POINT_mul(group, expected.get(), d, nullptr, nullptr, nullptr) != 1 ||
        EC_POINT_cmp(group, expected.get(), point, nullptr) != 0)
        return "public point does not belong to the private scalar";
    return nullptr;
}
