// The ECDSA family: "ecdsa-sha2-nistp256", "-nistp384" and "-nistp521" keys,
// one row per curve. The blob body is the curve name and the uncompressed
// public point, both strings; signatures are ECDSA over SHA-256, SHA-384 or
// SHA-512 by curve, the value r and s as mpints inside a string; private key
// files are OpenSSL's PEM "EC PRIVATE KEY". The material is an EVP_PKEY
// holding an EC_KEY on the named curve.
#include "key_ecdsa.h"

#include <cstring>

#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include "keyalgorithm.h"
#include "keynumbers.h"
#include "keytypes.h"
#include "logging.h"
#include "wirebuffer.h"

namespace {

// Carries out the ECDSA operations for three curves, with the row of this type as the single place
// where key type, library curve, wire name, digest and size are tied together. Most functions
// start from key.type, so it must be set before generate or read_public run; read_pem works the
// other way and sets the type from the curve it finds. Points enter through ec_with_point, which
// has the library check them, and pkey_of wraps the result for the key. Signatures are converted
// between the DER form that OpenSSL uses and the two mpints of the wire form.
struct Curve {
    KeyType type;
    int nid;
    // read_public compares this with the name in a received blob, so it must match the wire
    // spelling exactly.
    const char* name;  // in blobs and agent requests
    // A function rather than a digest object, because the EVP getters are called at run time and
    // the table is constexpr.
    const EVP_MD* (*digest)();
    unsigned bits;
};

// Only plain types have a row. Types and curve numbers are each unique, so a lookup in either
// direction has one answer.
constexpr Curve CURVES[] = {
    {KEY_ECDSA_P256, NID_X9_62_prime256v1, "nistp256", EVP_sha256, 256},
    {KEY_ECDSA_P384, NID_secp384r1, "nistp384", EVP_sha384, 384},
    {KEY_ECDSA_P521, NID_secp521r1, "nistp521", EVP_sha512, 521},
};

// Gives null for a certificate type; curve_of maps such a type to its plain one first.
const Curve* curve_of_type(int type) {
    for (const Curve& curve : CURVES)
        if (curve.type == type) return &curve;
    return nullptr;
}

// A group with explicit parameters and no curve number yields 0 from OpenSSL, which matches no row
// and gives null.
const Curve* curve_of_nid(int nid) {
    for (const Curve& curve : CURVES)
        if (curve.nid == nid) return &curve;
    return nullptr;
}

// The curve of a key of the family, a certificate's included; fatal misuse
// otherwise.
const Curve& curve_of(const Key& key) {
    const Curve* curve = curve_of_type(key_plain_type(key.type));
    if (!curve) fatal("ecdsa: bad key type %d", key.type);
    return *curve;
}

// The pointer is borrowed from the key and lives only as long as its pkey. It is null for a key
// without material.
const EC_KEY* ec_of(const Key& key) {
    return key.pkey ? EVP_PKEY_get0_EC_KEY(key.pkey.get()) : nullptr;
}

// An EC_KEY of the curve with the given uncompressed point, or null when the
// octets are not one (the library checks that the point is on the curve).
EcKeyPtr ec_with_point(const Curve& curve, const uint8_t* octets, size_t len) {
    EcKeyPtr ec(EC_KEY_new_by_curve_name(curve.nid));
    if (!ec) fatal("ecdsa: EC_KEY_new_by_curve_name failed");
    // Rounds the field size up to whole bytes: 256 bits give 32 and a point of 65 bytes, 521 bits
    // give (521 + 7) / 8 = 66 and a point of 133.
    const size_t field = (EC_GROUP_get_degree(EC_KEY_get0_group(ec.get())) + 7) / 8;
    // The decoder advances the pointer it is given, so it gets a copy. It fills the object behind
    // target, which must already have its group.
    const unsigned char* p = octets;
    EC_KEY* target = ec.get();
    // The length is tested first, so octets[0] is not read from an empty input. Compressed points,
    // which start with 2 or 3, are refused.
    if (len != 1 + 2 * field || octets[0] != POINT_CONVERSION_UNCOMPRESSED ||
        o2i_ECPublicKey(&target, &p, static_cast<long>(len)) == nullptr) {
        // Clears the library's error queue, so that a later call doesn't find this failure and
        // take it for its own.
        ERR_clear_error();
        return nullptr;
    }
    // Makes OpenSSL write the curve as a name instead of spelling out its parameters; read_pem
    // recognises a curve by that name.
    EC_KEY_set_asn1_flag(ec.get(), OPENSSL_EC_NAMED_CURVE);
    return ec;
}

EvpPkeyPtr pkey_of(EcKeyPtr ec) {
    EvpPkeyPtr pkey(EVP_PKEY_new());
    if (!pkey || EVP_PKEY_assign_EC_KEY(pkey.get(), ec.get()) != 1)
        fatal("ecdsa: EVP_PKEY_assign_EC_KEY failed");
    // The EVP_PKEY owns the EC_KEY once the assignment succeeds. Without the release both owners
    // would free it.
    ec.release();
    return pkey;
}

// Goes through the encoded point, so the new key is built from public data alone and the private
// scalar is left behind.
void copy_public(const Key& from, Key& to) {
    const Bytes point = key_ecdsa_point(from);
    EcKeyPtr ec = point.empty() ? nullptr : ec_with_point(curve_of(from), point.data(), point.size());
    if (!ec) fatal("key_from_private: no ECDSA public key");
    to.pkey = pkey_of(std::move(ec));
}

// The curve follows from the key's type, so the requested number of bits is ignored.
void generate(Key& key, unsigned) {
    EcKeyPtr ec(EC_KEY_new_by_curve_name(curve_of(key).nid));
    if (!ec || EC_KEY_generate_key(ec.get()) != 1) fatal("ecdsa_generate_private_key: key generation failed.");
    EC_KEY_set_asn1_flag(ec.get(), OPENSSL_EC_NAMED_CURVE);
    key.pkey = pkey_of(std::move(ec));
}

// Comes from the type alone, so it also works for a key without material.
unsigned size_bits(const Key& key) { return curve_of(key).bits; }

bool equal_public(const Key& a, const Key& b) {
    // EVP_PKEY_eq also returns negative values, for keys it can't compare, so only 1 counts as
    // equal.
    return a.pkey && b.pkey && EVP_PKEY_eq(a.pkey.get(), b.pkey.get()) == 1;
}

// Writes the curve name and then the point, the order in which read_public takes them.
void put_public(WireBuffer& b, const Key& key) {
    const Bytes point = key_ecdsa_point(key);
    if (point.empty()) fatal("key_to_blob: no ECDSA public key");
    buffer_put_cstring(b, curve_of(key).name);
    buffer_put_string(b, point.data(), static_cast<uint32_t>(point.size()));
}

bool read_public(WireBuffer& b, Key& key) {
    const Curve& curve = curve_of(key);
    auto name = buffer_get_text_ret(b);
    if (!name) return false;
    // The curve is named both by the key type and inside the blob. A disagreement is refused,
    // since the point would otherwise be read on a curve the sender did not name.
    if (*name != curve.name) {
        error("key_from_blob: curve %s does not match the key type", name->c_str());
        return false;
    }
    auto point = buffer_get_string_ret(b);
    if (!point || point->empty()) return false;
    EcKeyPtr ec = ec_with_point(curve, point->data(), point->size());
    if (!ec) return false;
    // The key is changed only after every check has passed.
    key.pkey = pkey_of(std::move(ec));
    return true;
}

int sign(const Key* key, Bytes* sig, std::span<const uint8_t> data, RsaSignatureHash) {
    // A public key has an EC_KEY but no scalar, so the scalar is tested separately.
    if (key == nullptr || !ec_of(*key) || !EC_KEY_get0_private_key(ec_of(*key))) {
        error("ssh_ecdsa_sign: no ECDSA key");
        return -1;
    }
    const Curve& curve = curve_of(*key);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    size_t len = 0;
    // The first EVP_DigestSign call has no output buffer and only reports the largest possible
    // length; the second one signs.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, curve.digest(), nullptr, key->pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1) {
        ERR_clear_error();
        error("ssh_ecdsa_sign: sign failed");
        return -1;
    }
    SecureBytes der(len);
    // len is lowered to the real length, as a DER signature varies in size: for P-256 the buffer
    // has 72 bytes and the signature is often 70 or 71. The decoding below therefore uses len and
    // not der.size().
    if (EVP_DigestSign(ctx.get(), der.data(), &len, data.data(), data.size()) != 1) {
        ERR_clear_error();
        error("ssh_ecdsa_sign: sign failed");
        return -1;
    }
    const unsigned char* p = der.data();
    EcdsaSigPtr value(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
    if (!value) fatal("ssh_ecdsa_sign: d2i_ECDSA_SIG failed");
    WireBuffer numbers;
    buffer_put_bignum2(numbers, ECDSA_SIG_get0_r(value.get()));
    buffer_put_bignum2(numbers, ECDSA_SIG_get0_s(value.get()));
    if (sig) *sig = signature_blob(key_protocol_name(key), buffer_span(numbers));
    return 0;
}

// Rebuilds the DER form from the two mpints, because EVP_DigestVerify takes only that. Malformed
// input from the peer returns -1; failures of the library's own allocation or encoding are fatal.
int verify(const Key* key, std::span<const uint8_t> blob, std::span<const uint8_t> data, RsaSignatureHash) {
    const char* fn = "ssh_ecdsa_verify";
    if (key == nullptr || !ec_of(*key)) {
        error("%s: no ECDSA key", fn);
        return -1;
    }
    const Curve& curve = curve_of(*key);
    // Exists only to look up the algorithm name of the plain type, which is the name expected in
    // the signature even when the key is a certificate.
    Key plain;
    plain.type = key_plain_type(key->type);
    auto value = signature_blob_value(fn, key_protocol_name(&plain), blob);
    if (!value) return -1;
    WireBuffer numbers;
    buffer_append(numbers, value->data(), static_cast<uint32_t>(value->size()));
    BignumPtr r = key_number_new(fn), s = key_number_new(fn);
    if (buffer_get_bignum2_ret(numbers, r.get()) == -1 || buffer_get_bignum2_ret(numbers, s.get()) == -1)
        return -1;
    // Exactly two numbers are allowed; accepting extra bytes would give one signature many
    // encodings.
    if (buffer_len(numbers) != 0) {
        error("%s: remaining bytes in signature %d", fn, static_cast<int>(buffer_len(numbers)));
        return -1;
    }
    EcdsaSigPtr sig(ECDSA_SIG_new());
    if (!sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) fatal("%s: ECDSA_SIG_new failed", fn);
    // The numbers belong to sig once ECDSA_SIG_set0 has succeeded, so the local owners let go only
    // after that.
    r.release();
    s.release();
    unsigned char* der = nullptr;
    // With a null der the library allocates the output itself, which is why it is copied and then
    // released with OPENSSL_free.
    const int der_len = i2d_ECDSA_SIG(sig.get(), &der);
    if (der_len <= 0) fatal("%s: i2d_ECDSA_SIG failed", fn);
    const SecureBytes der_sig(der, der + der_len);
    OPENSSL_free(der);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    // Stays -1 when the setup fails, so that case can't look like a completed check.
    int ret = -1;
    if (ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, curve.digest(), nullptr, key->pkey.get()) == 1)
        ret = EVP_DigestVerify(ctx.get(), der_sig.data(), der_sig.size(), data.data(), data.size());
    ERR_clear_error();
    return verify_verdict(fn, ret);
}

const char* private_fault(const Key& key) { return key_ec_private_fault(ec_of(key)); }

bool read_pem(EvpPkeyPtr pk, Key& key) {
    const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(pk.get());
    const EC_GROUP* group = ec ? EC_KEY_get0_group(ec) : nullptr;
    // curve points into the static table, so it remains valid after pk is moved. On an unsupported
    // curve the key is left untouched.
    const Curve* curve = group ? curve_of_nid(EC_GROUP_get_curve_name(group)) : nullptr;
    if (!curve) {
        error("key_load_private_pem: unsupported ECDSA curve");
        return false;
    }
    key.type = curve->type;
    key.pkey = std::move(pk);
    return true;
}

int write_pem(BIO* bio, const Key& key, const EVP_CIPHER* cipher, const unsigned char* kstr,
              int klen) {
    // get1 takes an extra reference, which the local owner drops on return; the key keeps its own.
    EcKeyPtr ec(key.pkey ? EVP_PKEY_get1_EC_KEY(key.pkey.get()) : nullptr);
    return ec && PEM_write_bio_ECPrivateKey(bio, ec.get(), cipher, kstr, klen, nullptr, nullptr) == 1;
}

}  // namespace

const char* key_ecdsa_curve_name(int type) {
    const Curve* curve = curve_of_type(type);
    return curve ? curve->name : nullptr;
}

Bytes key_ecdsa_point(const Key& key) {
    const EC_KEY* ec = ec_of(key);
    const EC_POINT* point = ec ? EC_KEY_get0_public_key(ec) : nullptr;
    if (!point) return {};
    const EC_GROUP* group = EC_KEY_get0_group(ec);
    // The first call, without a buffer, returns the size needed, or 0 on failure, which leaves
    // octets empty and is caught below.
    Bytes octets(EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr));
    if (octets.empty() || EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, octets.data(),
                                             octets.size(), nullptr) != octets.size()) {
        ERR_clear_error();
        return {};
    }
    return octets;
}

// The scalar stays owned by the key and must not be freed or used after it.
const BIGNUM* key_ecdsa_scalar(const Key& key) {
    const EC_KEY* ec = ec_of(key);
    return ec ? EC_KEY_get0_private_key(ec) : nullptr;
}

KeyPtr key_ecdsa_from_parts(int type, std::span<const uint8_t> point, const BIGNUM* scalar) {
    const Curve* curve = curve_of_type(type);
    if (!curve) fatal("key_ecdsa_from_parts: bad key type %d", type);
    // An empty point is handled here because ec_with_point expects octets to read.
    EcKeyPtr ec = point.empty() ? nullptr : ec_with_point(*curve, point.data(), point.size());
    if (!ec) {
        error("key_ecdsa_from_parts: the point is not on curve %s", curve->name);
        return nullptr;
    }
    // The library stores a copy of the scalar, so the caller keeps its own.
    if (EC_KEY_set_private_key(ec.get(), scalar) != 1) {
        ERR_clear_error();
        error("key_ecdsa_from_parts: cannot set the private scalar");
        return nullptr;
    }
    KeyPtr key = key_new(type);
    key->pkey = pkey_of(std::move(ec));
    return key;
}

// init is null because there is no object to prepare: copy_public, generate, read_public and
// read_pem each install a complete pkey.
const KeyAlgorithm ECDSA_ALGORITHM = {
    .material = KeyMaterial::pkey,
    .init = nullptr,
    .copy_public = copy_public,
    .generate = generate,
    .size_bits = size_bits,
    .equal_public = equal_public,
    .blob_kind = "ecdsa",
    .public_numbers = 0,
    .put_public = put_public,
    .read_public = read_public,
    .write_text = nullptr,
    .read_text = nullptr,
    .fingerprint_data = nullptr,
    .sign = sign,
    .verify = verify,
    .public_fault = nullptr,
    .private_fault = private_fault,
    .size_fault = nullptr,
    .pem_id = EVP_PKEY_EC,
    .read_pem = read_pem,
    .write_pem = write_pem,
    .pem_comment = "ecdsa w/o comment",
};
