#include "keydecode.h"

#include "gost.h"
#include "keyfiles.h"
#include "logging.h"

namespace {

BignumPtr read_bignum1(WireBuffer& b) {
    BignumPtr n = bn_new();
    buffer_get_bignum(b, n.get());
    return n;
}

BignumPtr read_bignum2(WireBuffer& b) {
    BignumPtr n = bn_new();
    buffer_get_bignum2(b, n.get());
    return n;
}

// Gives an RSA key its private numbers and the CRT exponents derived from them.
void set_rsa_private(RSA* rsa, BignumPtr d, BignumPtr iqmp, BignumPtr p, BignumPtr q) {
    RSA_set0_key(rsa, nullptr, nullptr, d.release());
    RSA_set0_factors(rsa, p.release(), q.release());
    RSA_set0_crt_params(rsa, bn_new().release(), bn_new().release(), iqmp.release());
    rsa_generate_additional_parameters(rsa);
}

KeyPtr read_rsa(WireBuffer& b) {
    KeyPtr key = key_new(KEY_RSA);
    BignumPtr n = read_bignum2(b), e = read_bignum2(b);
    RSA_set0_key(key->rsa.get(), n.release(), e.release(), nullptr);
    BignumPtr d = read_bignum2(b), iqmp = read_bignum2(b);
    BignumPtr p = read_bignum2(b), q = read_bignum2(b);
    set_rsa_private(key->rsa.get(), std::move(d), std::move(iqmp), std::move(p), std::move(q));
    return key;
}

KeyPtr read_dsa(WireBuffer& b) {
    KeyPtr key = key_new(KEY_DSA);
    BignumPtr p = read_bignum2(b), q = read_bignum2(b), g = read_bignum2(b);
    BignumPtr pub = read_bignum2(b), priv = read_bignum2(b);
    DSA_set0_pqg(key->dsa.get(), p.release(), q.release(), g.release());
    DSA_set0_key(key->dsa.get(), pub.release(), priv.release());
    return key;
}

// The public point, then the private key as DER.
KeyPtr read_gost2001(WireBuffer& b) {
    const SecureBytes point = buffer_get_string(b);
    const SecureBytes der = buffer_get_string(b);
    EvpPkeyPtr material = gost2001_key_from_der(der.data(), der.size(), point.data(), point.size());
    if (!material) {
        error("process_add_identity: cannot use the gost2001 key");
        return nullptr;
    }
    KeyPtr key = key_new(KEY_GOST2001);
    key->gost = std::move(material);
    return key;
}

// A certificate blob whose key must be of `type`.
KeyPtr read_certificate(WireBuffer& b, int type) {
    uint32_t len;
    const uint8_t* blob = buffer_get_string_ptr(b, &len);
    KeyPtr key = key_from_blob(blob, len);
    if (!key || key->type != type) fatal("Certificate parse failed");
    return key;
}

KeyPtr read_rsa_certificate(WireBuffer& b) {
    KeyPtr key = read_certificate(b, KEY_RSA_CERT);
    BignumPtr d = read_bignum2(b), iqmp = read_bignum2(b);
    BignumPtr p = read_bignum2(b), q = read_bignum2(b);
    set_rsa_private(key->rsa.get(), std::move(d), std::move(iqmp), std::move(p), std::move(q));
    return key;
}

KeyPtr read_dsa_certificate(WireBuffer& b) {
    KeyPtr key = read_certificate(b, KEY_DSA_CERT);
    DSA_set0_key(key->dsa.get(), nullptr, read_bignum2(b).release());
    return key;
}

}  // namespace

KeyPtr read_private_key_v1(WireBuffer& b) {
    KeyPtr key = key_new(KEY_RSA1);
    buffer_get_int(b);  // the key size, implied by n
    BignumPtr n = read_bignum1(b), e = read_bignum1(b), d = read_bignum1(b);
    BignumPtr iqmp = read_bignum1(b);
    // The wire lists the primes as the RSA structure's q, then its p.
    BignumPtr q = read_bignum1(b), p = read_bignum1(b);
    RSA_set0_key(key->rsa.get(), n.release(), e.release(), nullptr);
    set_rsa_private(key->rsa.get(), std::move(d), std::move(iqmp), std::move(p), std::move(q));
    return key;
}

KeyPtr read_private_key_v2(WireBuffer& b) {
    const std::string name = buffer_get_text(b);
    switch (key_type_from_name(name)) {
    case KEY_RSA: return read_rsa(b);
    case KEY_DSA: return read_dsa(b);
    case KEY_GOST2001: return read_gost2001(b);
    case KEY_RSA_CERT: return read_rsa_certificate(b);
    case KEY_DSA_CERT: return read_dsa_certificate(b);
    default: return nullptr;
    }
}
