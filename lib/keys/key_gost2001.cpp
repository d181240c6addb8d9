// The GOST R 34.10-2001 family: "ssh-gost2001" keys, whose material the
// engine binding (gost.h) handles. The blob body is the public point as a
// string; signatures are the engine's GOST R 34.10-2001 signature over the
// key's default digest (GOST R 34.11-94), exchanged unframed; private key
// files are PKCS#8 PEM.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include "gost.h"
#include "keyalgorithm.h"
#include "keynumbers.h"
#include "logging.h"
#include "signatures.h"
#include "startup.h"
#include "wirebuffer.h"

namespace {

// Adapts keys held as an EVP_PKEY to the operations table that the generic key code calls. Public
// points travel as octet strings: put_public writes them out, while read_public and copy_public
// rebuild a key from them with load_PublicKey. Signing and verifying are one-shot EVP digest
// operations reached through thin wrappers that fit the table's signature. Missing material is
// fatal when signing, verifying, copying or writing a blob, whereas unusable input makes the
// readers answer false.
constexpr size_t GOST2001_SIGNATURE_LEN = 64;

// Returns a borrowed pointer that the key still owns. Callers use it unchecked, so they depend on
// fatal() not returning.
EVP_PKEY* gost_material(const Key* key, const char* fn) {
    if (key == nullptr || !key->pkey) fatal("%s: no GOST key", fn);
    return key->pkey.get();
}

// Goes through the public octets instead of sharing the EVP_PKEY, so the private half cannot come
// along.
void copy_public(const Key& from, Key& to) {
    if (!from.pkey) fatal("key_from_private: no GOST2001 key");
    Bytes octets = gost2001_public_octets(from.pkey.get());
    if (octets.empty()) fatal("key_from_private: no GOST2001 public key");
    to.pkey = load_PublicKey(octets);
    if (!to.pkey) fatal("key_from_private: extract GOST2001 public key failed");
}

// The size argument is ignored because size_bits reports one fixed size for the whole family.
void generate(Key& key, unsigned) { key.pkey = gost2001_generate_private_key(); }

unsigned size_bits(const Key&) { return GOST2001_KEY_BITS; }

bool equal_public(const Key& a, const Key& b) { return gost2001_equal(a.pkey.get(), b.pkey.get()); }

void put_public(WireBuffer& b, const Key& key) {
    if (!key.pkey) fatal("key_to_blob: no GOST2001 public key");
    Bytes octets = gost2001_public_octets(key.pkey.get());
    if (octets.empty()) fatal("key_to_blob: GOST2001 key saving failed");
    buffer_put_string(b, octets.data(), static_cast<uint32_t>(octets.size()));
}

bool read_public(WireBuffer& b, Key& key) {
    auto octets = buffer_get_string_ret(b);
    if (!octets || octets->empty()) return false;
    key.pkey = load_PublicKey(*octets);
    return key.pkey != nullptr;
}

// The engine's key holds its EC_KEY.
const char* private_fault(const Key& key) {
    return key_ec_private_fault(key.pkey ? static_cast<const EC_KEY*>(EVP_PKEY_get0(key.pkey.get()))
                                         : nullptr);
}

bool read_pem(EvpPkeyPtr pk, Key& key) {
    // Tested before `key` is touched, so a refused parameter set leaves it unchanged and `pk`
    // frees the key on return.
    if (!gost2001_paramset_supported(pk.get())) return false;
    key.type = KEY_GOST2001;
    key.pkey = std::move(pk);
    return true;
}

// PKCS#8, the form the private key loader reads GOST keys in.
int write_pem(BIO* bio, const Key& key, const EVP_CIPHER* cipher, const unsigned char* kstr,
              int klen) {
    // Called for its effect alone, ahead of the PEM writer.
    gost_engine();
    return key.pkey && PEM_write_bio_PrivateKey(bio, key.pkey.get(), cipher, kstr, klen, nullptr,
                                                nullptr) == 1;
}

int sign(const Key* key, Bytes* sig, std::span<const uint8_t> data, RsaSignatureHash) {
    return ssh_gost2001_sign(key, sig, data);
}

int verify(const Key* key, std::span<const uint8_t> sig, std::span<const uint8_t> data, RsaSignatureHash) {
    return ssh_gost2001_verify(key, sig, data);
}


}  // namespace

int ssh_gost2001_sign(const Key* key, Bytes* sig, std::span<const uint8_t> data) {
    EVP_PKEY* pkey = gost_material(key, "ssh_gost2001_sign");
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    SecureBytes area(GOST2001_SIGNATURE_LEN);
    // Goes into EVP_DigestSignFinal as the room available and comes back as the length written.
    size_t len = area.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, evp_gost2001_sign_md(), nullptr, pkey) <= 0 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) <= 0 ||
        EVP_DigestSignFinal(ctx.get(), area.data(), &len) <= 0) {
        ERR_get_error();
        return -1;
    }
    debug1("ssh_gost2001_sign: digest length: %u", static_cast<unsigned>(len));
    // With a null `sig` the signature is still made and success reported, but the bytes are
    // dropped.
    if (sig) sig->assign(area.begin(), area.begin() + static_cast<long>(len));
    return 0;
}

int ssh_gost2001_verify(const Key* key, std::span<const uint8_t> sig, std::span<const uint8_t> data) {
    EVP_PKEY* pkey = gost_material(key, "ssh_gost2001_verify");
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    // Starting at -1 makes a failed setup count as an error and not as a wrong signature, which
    // would be 0.
    int r = -1;
    if (ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, evp_gost2001_sign_md(), nullptr, pkey) > 0 &&
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) > 0)
        r = EVP_DigestVerifyFinal(ctx.get(), sig.data(), sig.size());
    // A mismatch can also queue OpenSSL errors; clearing them keeps a later, unrelated error
    // report from picking them up.
    if (r != 1) ERR_clear_error();
    return verify_verdict("ssh_gost2001_verify", r);
}

// There is no `init` because an empty key holds nothing until generate, copy_public or a reader
// sets pkey. `public_numbers` is 0 since the blob body is a string, not mpints.
const KeyAlgorithm GOST2001_ALGORITHM = {
    .material = KeyMaterial::pkey,
    .init = nullptr,
    .copy_public = copy_public,
    .generate = generate,
    .size_bits = size_bits,
    .equal_public = equal_public,
    .blob_kind = "gost2001",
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
    .pem_id = NID_id_GostR3410_2001,
    .read_pem = read_pem,
    .write_pem = write_pem,
    .pem_comment = "<no key>",
};
