#include "gost.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "logging.h"
#include "startup.h"

namespace {

// The engine's control command that selects the parameter set
// (EVP_PKEY_ALG_CTRL + 1 in the engine's own headers).
constexpr int EVP_PKEY_CTRL_GOST_PARAMSET = EVP_PKEY_ALG_CTRL + 1;

// A key context of the signature algorithm on the engine, set up for key or
// parameter generation under the fixed parameter set. `fn` names the caller
// in the fatal messages.
EvpPkeyCtxPtr gost2001_context(const char* fn, int (*init)(EVP_PKEY_CTX*)) {
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(NID_id_GostR3410_2001, gost_engine()));
    if (!ctx) fatal("%s: cannot get keygen engine", fn);
    int r = init(ctx.get());
    if (r <= 0) fatal("%s: cannot init keygen [%i]", fn, r);
    r = EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, EVP_PKEY_CTRL_GOST_PARAMSET,
                          NID_id_GostR3410_2001_CryptoPro_A_ParamSet, nullptr);
    if (r <= 0) fatal("%s: failed to set keygen params [%i]", fn, r);
    return ctx;
}

EC_KEY* ec_key_of(const EVP_PKEY* key) {
    return static_cast<EC_KEY*>(EVP_PKEY_get0(key));
}

// Sets the public point of `key` from SEC 1 octets; false when they are not
// a point of its curve (one queued OpenSSL error is dropped). The point at
// infinity (the single octet 0) decodes, but is no public key: nothing
// verifies under it and it has no octet form to be written back in.
bool set_public_point(EVP_PKEY* key, std::span<const uint8_t> octets) {
    EC_KEY* ec = ec_key_of(key);
    const unsigned char* p = octets.data();
    if (ec == nullptr || o2i_ECPublicKey(&ec, &p, static_cast<long>(octets.size())) == nullptr) {
        ERR_get_error();
        return false;
    }
    return !EC_POINT_is_at_infinity(EC_KEY_get0_group(ec), EC_KEY_get0_public_key(ec));
}

// OpenSSL's two-call encoders: the length first, then the bytes. Empty on
// failure.
template <typename Out, typename Object>
Out openssl_encoding(const Object* object, int (*encode)(const Object*, unsigned char**)) {
    const int len = encode(object, nullptr);
    if (len <= 0) return {};
    Out out(static_cast<size_t>(len));
    unsigned char* p = out.data();
    if (encode(object, &p) != len) return {};
    return out;
}

}  // namespace

const EVP_CIPHER* evp_gost89() {
    ENGINE* e = gost_engine();
    return e ? ENGINE_get_cipher(e, NID_id_Gost28147_89) : nullptr;
}

const EVP_CIPHER* evp_gost89cnt() {
    ENGINE* e = gost_engine();
    return e ? ENGINE_get_cipher(e, NID_gost89_cnt) : nullptr;
}

const EVP_MD* evp_gosthash94() {
    ENGINE* e = gost_engine();
    return e ? ENGINE_get_digest(e, NID_id_GostR3411_94) : nullptr;
}

const EVP_MD* evp_gost2001_sign_md() {
    ENGINE* e = gost_engine();
    if (!e) return nullptr;
    const EVP_MD* md = ENGINE_get_digest(e, NID_id_GostR3410_2001);
    if (!md) ERR_clear_error();  // the engine reports the missing digest
    return md;
}

EvpPkeyPtr gost2001_generate_private_key() {
    const char* fn = "gost2001_generate_private_key";
    EvpPkeyPtr key;
    {
        EvpPkeyCtxPtr ctx = gost2001_context(fn, EVP_PKEY_keygen_init);
        EVP_PKEY* raw = nullptr;
        int r = EVP_PKEY_keygen(ctx.get(), &raw);
        if (r <= 0) fatal("%s: error generating key [%i]", fn, r);
        if (raw == nullptr) fatal("%s: NULL.", fn);
        key.reset(raw);
    }
    if (i2d_PrivateKey(key.get(), nullptr) <= 0) fatal("%s: invalid private key length", fn);
    if (i2o_ECPublicKey(ec_key_of(key.get()), nullptr) <= 0)
        fatal("%s: invalid public key length", fn);
    return key;
}

EvpPkeyPtr load_PublicKey(std::span<const uint8_t> octets) {
    const char* fn = "load_PublicKey";
    EvpPkeyCtxPtr ctx = gost2001_context(fn, EVP_PKEY_paramgen_init);
    EVP_PKEY* raw = nullptr;
    int r = EVP_PKEY_paramgen(ctx.get(), &raw);
    EvpPkeyPtr key(raw);
    if (r <= 0) fatal("%s: error generating key [%i]", fn, r);
    if (!set_public_point(key.get(), octets)) return nullptr;
    return key;
}

Bytes gost2001_public_octets(const EVP_PKEY* key) {
    const EC_KEY* ec = key ? ec_key_of(key) : nullptr;
    return ec ? openssl_encoding<Bytes>(ec, i2o_ECPublicKey) : Bytes{};
}

SecureBytes gost2001_private_der(const EVP_PKEY* key) {
    return key ? openssl_encoding<SecureBytes>(key, i2d_PrivateKey) : SecureBytes{};
}

bool gost2001_paramset_supported(const EVP_PKEY* key) {
    const EC_KEY* ec = key ? ec_key_of(key) : nullptr;
    const EC_GROUP* group = ec ? EC_KEY_get0_group(ec) : nullptr;
    const int nid = group ? EC_GROUP_get_curve_name(group) : NID_undef;
    if (nid == NID_id_GostR3410_2001_CryptoPro_A_ParamSet) return true;
    const char* name = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
    error("unsupported GOST parameter set %s (only CryptoPro A)", name ? name : "(unknown)");
    return false;
}

EvpPkeyPtr gost2001_key_from_der(std::span<const uint8_t> der, std::span<const uint8_t> point) {
    const unsigned char* p = der.data();
    EvpPkeyPtr key(d2i_PrivateKey(NID_id_GostR3410_2001, nullptr, &p, static_cast<long>(der.size())));
    if (!key || !gost2001_paramset_supported(key.get())) return nullptr;
    if (!set_public_point(key.get(), point)) return nullptr;
    return key;
}

int gost2001_equal(const EVP_PKEY* a, const EVP_PKEY* b) {
    if (a == nullptr || b == nullptr) return 0;
    return EVP_PKEY_eq(a, b) == 1 ? 1 : 0;
}
