/*
 * Runs one side of an elliptic-curve exchange on OpenSSL EVP keys. Constructing the object
 * generates the key pair, public_octets encodes the half to send, and shared_secret turns the
 * peer's octets into a key through peer_key and derives K from it. Both sides' octets and K then
 * go into kex_hash_ecdh. X25519 and the NIST curves share this path and part where a key is
 * created or decoded.
 */
#include "kexecdh.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <string_view>

#include "logging.h"

namespace {

bool is_x25519(const char* curve) { return std::string_view(curve) == ECDH_CURVE_X25519; }

// X25519 is a key type of its own. For EC the curve still has to be named, by
// EVP_PKEY_CTX_set_group_name in the constructor or by the group parameter in peer_key.
EvpPkeyCtxPtr pkey_ctx(const char* curve) {
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, is_x25519(curve) ? "X25519" : "EC", nullptr));
    if (!ctx) fatal("kex_ecdh: no key context for %s", curve);
    return ctx;
}

// Refuses the peer's value: logs why and drops what OpenSSL queued about it.
BignumPtr refused(const char* why) {
    log_info("invalid public ECDH value: %s", why);
    // Entries left in OpenSSL's error queue could be mistaken for the failure of a later,
    // unrelated call.
    ERR_clear_error();
    return nullptr;
}

}  // namespace

// Keeps the pointer to the name, not a copy, so the string must outlive the object.
EcdhExchangeKey::EcdhExchangeKey(const char* curve) : curve_(curve) {
    EvpPkeyCtxPtr ctx = pkey_ctx(curve);
    if (EVP_PKEY_keygen_init(ctx.get()) != 1) fatal("kex_ecdh: keygen init failed for %s", curve);
    if (!is_x25519(curve) && EVP_PKEY_CTX_set_group_name(ctx.get(), curve) != 1)
        fatal("kex_ecdh: unknown curve %s", curve);
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &raw) != 1 || raw == nullptr) fatal("kex_ecdh: keygen failed for %s", curve);
    key_.reset(raw);
}

Bytes EcdhExchangeKey::public_octets() const {
    unsigned char* raw = nullptr;
    const size_t len = EVP_PKEY_get1_encoded_public_key(key_.get(), &raw);
    if (len == 0 || raw == nullptr) fatal("kex_ecdh: cannot encode the public key");
    // OpenSSL allocated raw for this call, so the octets are copied out before it is freed.
    Bytes octets(raw, raw + len);
    OPENSSL_free(raw);
    return octets;
}

EvpPkeyPtr EcdhExchangeKey::peer_key(std::span<const uint8_t> octets) const {
    if (is_x25519(curve_))
        return EvpPkeyPtr(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, octets.data(),
                                                         octets.size()));
    // Decoding the point checks that it lies on the curve.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(curve_), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                          const_cast<uint8_t*>(octets.data()), octets.size()),
        OSSL_PARAM_construct_end(),
    };
    // The parameters point at curve_ and the peer's octets without copying them, so both must stay
    // valid until EVP_PKEY_fromdata has run. The length 0 given with the group name lets OpenSSL
    // measure the string itself.
    EvpPkeyCtxPtr ctx = pkey_ctx(curve_);
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1)
        return nullptr;
    return EvpPkeyPtr(raw);
}

BignumPtr EcdhExchangeKey::shared_secret(std::span<const uint8_t> peer_octets) const {
    EvpPkeyPtr peer = peer_key(peer_octets);
    if (!peer) return refused("not a point of the curve");
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) fatal("kex_ecdh: derive init failed");
    // Setting the peer runs OpenSSL's public key check on it.
    if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) return refused("key check failed");
    size_t len = 0;
    // With a null buffer this call just reports the size to allocate; the second one writes the
    // secret and sets len to its real length.
    if (EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1) fatal("kex_ecdh: derive failed");
    SecureBytes secret(len);
    // X25519 derivation fails on the all-zero result that a point of small
    // order gives (RFC 7748 section 6.1), so such a point ends here.
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1) return refused("no shared secret");
    secret.resize(len);
    BignumPtr k = bn_new();
    if (!k || BN_bin2bn(secret.data(), static_cast<int>(secret.size()), k.get()) == nullptr)
        fatal("kex_ecdh: BN_bin2bn failed");
    return k;
}

// The client's value comes first whatever the local role, so a server passes the peer's octets
// before its own.
Bytes kex_hash_ecdh(const EVP_MD* md, const KexHashInput& in, std::span<const uint8_t> client_public,
                    std::span<const uint8_t> server_public, const BIGNUM* k) {
    WireBuffer b = kex_hash_start(in);
    buffer_put_string(b, client_public.data(), static_cast<uint32_t>(client_public.size()));
    buffer_put_string(b, server_public.data(), static_cast<uint32_t>(server_public.size()));
    buffer_put_bignum2(b, k);
    return kex_hash_finish(md, b);
}
