// The Ed25519 family: "ssh-ed25519" keys (RFC 8709), held by OpenSSL as an
// EVP_PKEY. The blob body is the 32-byte public key as a string; signatures
// are the 64-byte Ed25519 signature over the data itself, framed with the
// algorithm name; private key files are PKCS#8 PEM, and encrypted ones
// PKCS#8 with PBES2 (PBKDF2 with HMAC-SHA256, AES-256-CBC).
#include "key_ed25519.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "keyalgorithm.h"
#include "logging.h"
#include "signatures.h"
#include "wirebuffer.h"

namespace {

// Performs the Ed25519 operations on an EVP_PKEY, moving keys in and out as raw octets. Copying,
// comparing and writing the public key go through ed25519_public_octets, whose empty result means
// that there is no usable key. ed25519_key_from_secret builds a private key and accepts it only if
// it yields the claimed public key; private_fault uses that same test on an existing key. The
// functions reach callers through the table at the end, where sign and verify are thin adapters to
// the ssh_ed25519 pair.
constexpr const char* ED25519_NAME = "ssh-ed25519";

// Gives null for a wrong length as well as for a library failure, so callers must test the result.
EvpPkeyPtr public_from_octets(const uint8_t* octets, size_t len) {
    if (len != ED25519_PUBLIC_LEN) return nullptr;
    return EvpPkeyPtr(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, octets, len));
}

// Only the public octets pass from one key to the other, so the copy has no seed.
void copy_public(const Key& from, Key& to) {
    const Bytes octets = ed25519_public_octets(from);
    if (octets.empty()) fatal("key_from_private: no ED25519 public key");
    to.pkey = public_from_octets(octets.data(), octets.size());
    if (!to.pkey) fatal("key_from_private: extract ED25519 public key failed");
}

void generate(Key& key, unsigned) {
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    // Must start as null: EVP_PKEY_keygen then allocates the key, which the reset below takes
    // over.
    EVP_PKEY* made = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &made) <= 0)
        fatal("ed25519_generate_private_key: key generation failed.");
    key.pkey.reset(made);
}

unsigned size_bits(const Key&) { return ED25519_KEY_BITS; }

// The test for empty keeps two keys without material from counting as equal.
bool equal_public(const Key& a, const Key& b) {
    const Bytes pa = ed25519_public_octets(a), pb = ed25519_public_octets(b);
    return !pa.empty() && pa == pb;
}

void put_public(WireBuffer& b, const Key& key) {
    const Bytes octets = ed25519_public_octets(key);
    if (octets.empty()) fatal("key_to_blob: no ED25519 public key");
    buffer_put_string(b, octets.data(), static_cast<uint32_t>(octets.size()));
}

bool read_public(WireBuffer& b, Key& key) {
    auto octets = buffer_get_string_ret(b);
    if (!octets) return false;
    // The old key is replaced before the result is known, so after a failure the key has no
    // material.
    key.pkey = public_from_octets(octets->data(), octets->size());
    return key.pkey != nullptr;
}

// The secret must give the public key the key claims.
const char* private_fault(const Key& key) {
    // Empty for a key that has only its public half, which is how a public key is told apart here.
    const SecureBytes seed = ed25519_private_seed(key);
    if (seed.empty()) return "not a private key type";
    const Bytes claimed = ed25519_public_octets(key);
    // The derived key serves only for the comparison inside ed25519_key_from_secret and is dropped
    // on return.
    KeyPtr derived = ed25519_key_from_secret(seed.data(), claimed);
    return derived ? nullptr : "the secret does not give the public key";
}

// Takes pk over without looking at its kind, so the caller must pass an Ed25519 key, the kind
// named by pem_id in the table.
bool read_pem(EvpPkeyPtr pk, Key& key) {
    key.type = KEY_ED25519;
    key.pkey = std::move(pk);
    return true;
}

// PKCS#8; with a passphrase PBES2 with AES-256-CBC, whose key OpenSSL
// derives with PBKDF2 and HMAC-SHA256, whatever cipher the caller's other
// formats use.
int write_pem(BIO* bio, const Key& key, const EVP_CIPHER* cipher, const unsigned char* kstr,
              int klen) {
    if (!key.pkey) return 0;
    // The caller's cipher only decides whether to encrypt; with null the key is written
    // unencrypted.
    const EVP_CIPHER* pkcs8_cipher = cipher ? EVP_aes_256_cbc() : nullptr;
    return PEM_write_bio_PKCS8PrivateKey(bio, key.pkey.get(), pkcs8_cipher,
                                         reinterpret_cast<const char*>(kstr), klen, nullptr,
                                         nullptr) == 1;
}

// Adapts the function to the table's common signature; the RSA hash choice doesn't apply and is
// ignored.
int sign(const Key* key, Bytes* sig, std::span<const uint8_t> data, RsaSignatureHash) {
    return ssh_ed25519_sign(key, sig, data);
}

int verify(const Key* key, std::span<const uint8_t> sig, std::span<const uint8_t> data, RsaSignatureHash) {
    return ssh_ed25519_verify(key, sig, data);
}

}  // namespace

Bytes ed25519_public_octets(const Key& key) {
    Bytes octets(ED25519_PUBLIC_LEN);
    // len goes in as the room available and comes back as the number of bytes written, so it is
    // checked again after the call.
    size_t len = octets.size();
    if (!key.pkey || EVP_PKEY_get_raw_public_key(key.pkey.get(), octets.data(), &len) != 1 ||
        len != ED25519_PUBLIC_LEN) {
        ERR_clear_error();
        return {};
    }
    return octets;
}

// Returns the 32-byte seed from which the key is derived, in a SecureBytes as it is secret. The
// result is empty when the key has no private half.
SecureBytes ed25519_private_seed(const Key& key) {
    SecureBytes seed(ED25519_SEED_LEN);
    size_t len = seed.size();
    if (!key.pkey || EVP_PKEY_get_raw_private_key(key.pkey.get(), seed.data(), &len) != 1 ||
        len != ED25519_SEED_LEN) {
        ERR_clear_error();
        return {};
    }
    return seed;
}

// seed carries no length of its own and must point to ED25519_SEED_LEN readable bytes.
KeyPtr ed25519_key_from_secret(const uint8_t* seed, std::span<const uint8_t> claimed) {
    EvpPkeyPtr pk(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, ED25519_SEED_LEN));
    if (!pk) {
        ERR_clear_error();
        return nullptr;
    }
    KeyPtr key = std::make_unique<Key>();
    key->type = KEY_ED25519;
    key->pkey = std::move(pk);
    const Bytes derived = ed25519_public_octets(*key);
    // The sizes are compared first because CRYPTO_memcmp reads claimed.size() bytes from both
    // sides, and a shorter derived value would be overrun.
    if (claimed.size() != derived.size() || CRYPTO_memcmp(claimed.data(), derived.data(), claimed.size()) != 0)
        return nullptr;
    return key;
}

int ssh_ed25519_sign(const Key* key, Bytes* sig, std::span<const uint8_t> data) {
    if (key == nullptr || !key->pkey) {
        error("ssh_ed25519_sign: no ED25519 key");
        return -1;
    }
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    uint8_t value[ED25519_SIGNATURE_LEN];
    size_t len = sizeof value;
    // The digest is null because Ed25519 does its own hashing of the whole message. For the same
    // reason OpenSSL offers only the one-shot call, with no feeding of data in pieces.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->pkey.get()) <= 0 ||
        EVP_DigestSign(ctx.get(), value, &len, data.data(), data.size()) <= 0 || len != sizeof value) {
        ERR_clear_error();
        error("ssh_ed25519_sign: sign failed");
        return -1;
    }
    // A null sig means the caller wants only the return value.
    if (sig) *sig = signature_blob(ED25519_NAME, {value, len});
    return 0;
}

int ssh_ed25519_verify(const Key* key, std::span<const uint8_t> blob, std::span<const uint8_t> data) {
    if (key == nullptr || !key->pkey) {
        error("ssh_ed25519_verify: no ED25519 key");
        return -1;
    }
    const std::optional<SecureBytes> value =
        signature_blob_value("ssh_ed25519_verify", ED25519_NAME, blob);
    if (!value) return -1;
    // The framing accepts a string of another length, so the 64 bytes are checked here and a wrong
    // length is refused as bad input.
    if (value->size() != ED25519_SIGNATURE_LEN) {
        error("ssh_ed25519_verify: bad signature length %u", static_cast<unsigned>(value->size()));
        return -1;
    }
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    // Remains -1 if the context can't be set up, so the verdict is never taken from a check that
    // did not run.
    int r = -1;
    if (ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key->pkey.get()) > 0)
        r = EVP_DigestVerify(ctx.get(), value->data(), value->size(), data.data(), data.size());
    // Even a plain mismatch may leave entries in the library's error queue, so it is cleared for
    // each result but success.
    if (r != 1) ERR_clear_error();
    return verify_verdict("ssh_ed25519_verify", r);
}

// init is null because each way of making a key installs a finished pkey. public_numbers is 0
// since the blob body is one string of octets and not a row of numbers.
const KeyAlgorithm ED25519_ALGORITHM = {
    .material = KeyMaterial::pkey,
    .init = nullptr,
    .copy_public = copy_public,
    .generate = generate,
    .size_bits = size_bits,
    .equal_public = equal_public,
    .blob_kind = "ed25519",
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
    .pem_id = EVP_PKEY_ED25519,
    .read_pem = read_pem,
    .write_pem = write_pem,
    .pem_comment = "ed25519 w/o comment",
};
