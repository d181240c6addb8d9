#include "agentrsa1.h"

#include "logging.h"

void agent_put_rsa1_public(WireBuffer& b, const Key& key) {
    const RSA* rsa = key.rsa.get();
    buffer_put_int(b, static_cast<uint32_t>(RSA_bits(rsa)));
    buffer_put_bignum(b, RSA_get0_e(rsa));
    buffer_put_bignum(b, RSA_get0_n(rsa));
}

KeyPtr agent_get_rsa1_public(WireBuffer& b, uint32_t* announced) {
    KeyPtr key = key_new(KEY_RSA1);
    const uint32_t bits = buffer_get_int(b);
    BignumPtr e = bn_new(), n = bn_new();
    buffer_get_bignum(b, e.get());
    buffer_get_bignum(b, n.get());
    RSA_set0_key(key->rsa.get(), n.release(), e.release(), nullptr);
    if (announced) *announced = bits;
    return key;
}

void agent_check_rsa1_size(const Key& key, uint32_t announced) {
    const unsigned actual = key_size_bits(&key);
    if (actual != announced)
        log_info("Warning: identity keysize mismatch: actual %u, announced %u", actual, announced);
}
