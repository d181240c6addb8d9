#include "keycheck.h"

#include <initializer_list>
#include <optional>

#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include "gost.h"
#include "keytypes.h"
#include "logging.h"

namespace {

// Above this size the library's check (with its primality tests) takes
// seconds to minutes.
constexpr int RSA_LIBRARY_CHECK_MAX_BITS = 4096;

// The OpenSSL material the type holds, if the type has a row.
std::optional<KeyFamily> family_of(const Key& key) {
    const KeyTypeInfo* info = key_type_info(key.type);
    return info ? std::optional(info->family) : std::nullopt;
}

bool all_present_and_positive(std::initializer_list<const BIGNUM*> numbers) {
    for (const BIGNUM* n : numbers)
        if (n == nullptr || BN_is_negative(n)) return false;
    return true;
}

BignumPtr new_number() {
    BignumPtr n = bn_new();
    if (!n) fatal("key_private_consistent: BN_new failed");
    return n;
}

// Whether value = 1 modulo (m - 1).
bool one_modulo_less_one(const BIGNUM* value, const BIGNUM* m, BN_CTX* ctx) {
    BignumPtr m1 = new_number(), rem = new_number();
    return BN_sub(m1.get(), m, BN_value_one()) && !BN_is_zero(m1.get()) &&
           BN_mod(rem.get(), value, m1.get(), ctx) && BN_is_one(rem.get());
}

const char* rsa_fault(RSA* rsa, BN_CTX* ctx) {
    const BIGNUM *n, *e, *d, *p, *q, *dmp1, *dmq1, *iqmp;
    RSA_get0_key(rsa, &n, &e, &d);
    RSA_get0_factors(rsa, &p, &q);
    RSA_get0_crt_params(rsa, &dmp1, &dmq1, &iqmp);
    if (!all_present_and_positive({n, e, d, p, q, iqmp})) return "missing or negative RSA number";
    if ((dmp1 && BN_is_negative(dmp1)) || (dmq1 && BN_is_negative(dmq1)))
        return "missing or negative RSA number";
    if (!BN_is_odd(e) || BN_is_one(e)) return "RSA public exponent is not odd and above 1";
    if (BN_is_zero(d)) return "RSA private exponent is zero";
    BignumPtr product = new_number();
    if (!BN_mul(product.get(), p, q, ctx) || BN_cmp(product.get(), n) != 0)
        return "RSA modulus is not the product of its primes";
    BignumPtr ed = new_number();
    if (!BN_mul(ed.get(), e, d, ctx) || !one_modulo_less_one(ed.get(), p, ctx) ||
        !one_modulo_less_one(ed.get(), q, ctx))
        return "RSA exponents do not match the primes";
    BignumPtr crt = new_number();
    if (!BN_mod_mul(crt.get(), iqmp, q, p, ctx) || !BN_is_one(crt.get()))
        return "RSA coefficient does not match the primes";
    if (RSA_bits(rsa) <= RSA_LIBRARY_CHECK_MAX_BITS && RSA_check_key(rsa) != 1)
        return "RSA key fails the library's check";
    return nullptr;
}

// The checks of the group that a private and a public DSA key share.
const char* dsa_group_fault(const BIGNUM* p, const BIGNUM* q, const BIGNUM* g, BN_CTX* ctx) {
    if (BN_cmp(g, BN_value_one()) <= 0 || BN_cmp(g, p) >= 0) return "DSA generator outside 1 < g < p";
    BignumPtr p1 = new_number(), rem = new_number();
    if (BN_is_zero(q) || !BN_sub(p1.get(), p, BN_value_one()) ||
        !BN_mod(rem.get(), p1.get(), q, ctx) || !BN_is_zero(rem.get()))
        return "DSA subgroup order does not divide p - 1";
    return nullptr;
}

const char* dsa_fault(const DSA* dsa, BN_CTX* ctx) {
    const BIGNUM *p, *q, *g, *y, *x;
    DSA_get0_pqg(dsa, &p, &q, &g);
    DSA_get0_key(dsa, &y, &x);
    if (!all_present_and_positive({p, q, g, y, x})) return "missing or negative DSA number";
    if (const char* fault = dsa_group_fault(p, q, g, ctx)) return fault;
    if (BN_is_zero(x) || BN_cmp(x, q) >= 0) return "DSA private value outside 0 < x < q";
    if (BN_is_zero(y)) return "DSA public value is zero";
    BignumPtr expected = new_number();
    if (!BN_mod_exp_mont_consttime(expected.get(), g, x, p, ctx, nullptr) ||
        BN_cmp(expected.get(), y) != 0)
        return "DSA public value is not g^x mod p";
    return nullptr;
}

const char* rsa_public_fault(const RSA* rsa) {
    const BIGNUM *n, *e;
    RSA_get0_key(rsa, &n, &e, nullptr);
    if (!all_present_and_positive({n, e})) return "missing or negative RSA number";
    if (!BN_is_odd(e) || BN_is_one(e)) return "RSA public exponent is not odd and above 1";
    if (!BN_is_odd(n) || BN_cmp(n, e) <= 0) return "RSA modulus is not odd and above the exponent";
    return nullptr;
}

const char* dsa_public_fault(const DSA* dsa, BN_CTX* ctx) {
    const BIGNUM *p, *q, *g, *y;
    DSA_get0_pqg(dsa, &p, &q, &g);
    DSA_get0_key(dsa, &y, nullptr);
    if (!all_present_and_positive({p, q, g, y})) return "missing or negative DSA number";
    if (const char* fault = dsa_group_fault(p, q, g, ctx)) return fault;
    BignumPtr power = new_number();
    if (!BN_mod_exp(power.get(), g, q, p, ctx) || !BN_is_one(power.get()))
        return "DSA generator does not have the subgroup's order";
    if (BN_cmp(y, BN_value_one()) <= 0 || BN_cmp(y, p) >= 0) return "DSA public value outside 1 < y < p";
    return nullptr;
}

}  // namespace

bool key_public_sound(const Key& key, std::string* reason) {
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) fatal("key_public_sound: BN_CTX_new failed");
    const std::optional<KeyFamily> family = family_of(key);
    const char* fault = nullptr;
    if (family == KeyFamily::rsa)
        fault = key.rsa ? rsa_public_fault(key.rsa.get()) : "no RSA key";
    else if (family == KeyFamily::dsa)
        fault = key.dsa ? dsa_public_fault(key.dsa.get(), ctx.get()) : "no DSA key";
    ERR_clear_error();
    if (fault && reason) *reason = fault;
    return fault == nullptr;
}

bool key_private_consistent(const Key& key, std::string* reason) {
    if (key.flags & KEY_FLAG_EXTERNAL) return true;
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) fatal("key_private_consistent: BN_CTX_new failed");
    const std::optional<KeyFamily> family = family_of(key);
    const char* fault = "not a private key type";
    if (family == KeyFamily::rsa)
        fault = key.rsa ? rsa_fault(key.rsa.get(), ctx.get()) : "no RSA key";
    else if (family == KeyFamily::dsa)
        fault = key.dsa ? dsa_fault(key.dsa.get(), ctx.get()) : "no DSA key";
    else if (family == KeyFamily::gost2001 && gost2001_private_consistent(key.gost.get(), &fault))
        fault = nullptr;
    ERR_clear_error();
    if (fault && reason) *reason = fault;
    return fault == nullptr;
}

bool key_size_supported(const Key& key, std::string* reason) {
    std::string fault;
    const std::optional<KeyFamily> family = family_of(key);
    if (family == KeyFamily::rsa && key.rsa) {
        const unsigned bits = static_cast<unsigned>(RSA_bits(key.rsa.get()));
        if (bits > KEY_RSA_MAX_BITS)
            fault = "RSA key of " + std::to_string(bits) + " bits is above the limit of " +
                    std::to_string(KEY_RSA_MAX_BITS);
    } else if (family == KeyFamily::dsa && key.dsa) {
        const unsigned pbits = static_cast<unsigned>(BN_num_bits(DSA_get0_p(key.dsa.get())));
        const unsigned qbits = static_cast<unsigned>(BN_num_bits(DSA_get0_q(key.dsa.get())));
        if (qbits != KEY_DSA_SUBGROUP_BITS || pbits < KEY_DSA_MIN_BITS || pbits > KEY_DSA_MAX_BITS)
            fault = "DSA key of " + std::to_string(pbits) + " bits with a " +
                    std::to_string(qbits) + "-bit subgroup is not supported";
    }
    if (!fault.empty() && reason) *reason = fault;
    return fault.empty();
}
