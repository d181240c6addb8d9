// The RSA family: "ssh-rsa" keys and their certificates. The blob body is e
// and n; signatures are PKCS#1 v1.5 over SHA-1 ("ssh-rsa"), or over MD5 for
// peers with PEER_RSA_MD5_SIGNATURE, and "rsa-sha2-256" and "rsa-sha2-512"
// over SHA-256 and SHA-512 when asked for, the value always as long as the
// modulus; private key files are OpenSSL's PEM "RSA PRIVATE KEY".
#include "key_rsa.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "keyalgorithm.h"
#include "keycheck.h"
#include "keynumbers.h"
#include "logging.h"
#include "peerflags.h"
#include "signatures.h"
#include "wirebuffer.h"

namespace {

// Implements RSA key handling on OpenSSL's RSA object, from creation and blob or PEM transfer to
// consistency checks and signatures. Signing and verifying both take their algorithm name and
// digest from signing_algorithm, hash the data with hash_data and bring the value to modulus
// length. Signing then leaves the padding to RSA_sign, while verifying undoes it in
// rsa_pkcs1_verify and compares the parts itself. The peer flags in `datafellows` are shared state
// that changes the digest of legacy signatures. Blob reading and public copying fill an RSA object
// that rsa_init must have made first.
constexpr int SSH_RSA_MINIMUM_MODULUS_SIZE = 768;

// DigestInfo prefixes of PKCS#1 v1.5 (RFC 3447, section 9.2).
constexpr uint8_t SHA1_PREFIX[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                   0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
constexpr uint8_t MD5_PREFIX[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                  0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
constexpr uint8_t SHA256_PREFIX[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr uint8_t SHA512_PREFIX[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

// What a decrypted signature must consist of: the prefix bytes, then a hash of exactly `hash_len`
// bytes. For SHA-256 that is 19 + 32 = 51 bytes. `prefix` points at a static table and is not
// owned.
struct DigestInfo {
    int nid;
    const uint8_t* prefix;
    size_t prefix_len;
    size_t hash_len;
};

DigestInfo digest_info(int nid) {
    switch (nid) {
    case NID_md5: return {nid, MD5_PREFIX, sizeof MD5_PREFIX, 16};
    case NID_sha256: return {nid, SHA256_PREFIX, sizeof SHA256_PREFIX, 32};
    case NID_sha512: return {nid, SHA512_PREFIX, sizeof SHA512_PREFIX, 64};
    // Any other nid is treated as SHA-1, so a new digest needs its own case here as well as in
    // signing_algorithm.
    default: return {NID_sha1, SHA1_PREFIX, sizeof SHA1_PREFIX, 20};
    }
}

// The type is tested as well as the material, so a key of another type is refused even when its
// `rsa` member is filled.
bool has_rsa(const Key* key) {
    return key != nullptr && (key->type == KEY_RSA || key->type == KEY_RSA_CERT) && key->rsa;
}

int signature_digest_nid() {
    return (datafellows & PEER_RSA_MD5_SIGNATURE) ? NID_md5 : NID_sha1;
}

struct RsaAlgorithm {
    const char* name;
    int nid;
};

// The returned name goes into the signature blob when signing and is the one expected when
// verifying. The legacy choice keeps the name "ssh-rsa" whether the digest is SHA-1 or MD5, so the
// blob does not tell which was used.
RsaAlgorithm signing_algorithm(RsaSignatureHash rsa_hash) {
    switch (rsa_hash) {
    case RsaSignatureHash::sha256: return {"rsa-sha2-256", NID_sha256};
    case RsaSignatureHash::sha512: return {"rsa-sha2-512", NID_sha512};
    case RsaSignatureHash::legacy: break;
    }
    return {"ssh-rsa", signature_digest_nid()};
}

// The digest of the data under `nid`; empty after an error line when the
// digest is unknown.
SecureBytes hash_data(const char* fn, int nid, std::span<const uint8_t> data) {
    const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(nid));
    if (md == nullptr) {
        error("%s: EVP_get_digestbynid %d failed", fn, nid);
        return {};
    }
    // Sized for the largest digest, then cut to the real length below; RSA_sign and
    // rsa_pkcs1_verify both depend on the exact size. No digest has length zero, which leaves an
    // empty result free to signal failure.
    SecureBytes hash(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), hash.data(), &len, md, nullptr) != 1)
        fatal("%s: EVP_Digest failed", fn);
    hash.resize(len);
    return hash;
}

// The text of the oldest queued OpenSSL error only (not the whole queue that
// openssl_error_text of the MAC module describes).
const char* first_openssl_error() { return ERR_error_string(ERR_get_error(), nullptr); }

// Checks a PKCS#1 v1.5 signature of `hash` by decrypting it with the public
// key and comparing the DigestInfo: 1 valid, 0 otherwise.
int rsa_pkcs1_verify(int nid, const SecureBytes& hash, const SecureBytes& sig, RSA* rsa) {
    const DigestInfo info = digest_info(nid);
    const uint8_t* prefix = info.prefix;
    const size_t prefix_len = info.prefix_len;
    const size_t hash_len = info.hash_len;
    const size_t k = static_cast<size_t>(RSA_size(rsa));
    // Guards the later comparison, which reads `hash_len` bytes from `hash`.
    if (hash.size() != hash_len) {
        error("bad hashlen");
        return 0;
    }
    if (sig.empty() || sig.size() > k) {
        error("bad siglen");
        return 0;
    }
    SecureBytes decrypted(k);
    // Strips the PKCS#1 padding and returns the length of what was inside, or -1 when the padding
    // is malformed.
    int len = RSA_public_decrypt(static_cast<int>(sig.size()), sig.data(), decrypted.data(), rsa,
                                 RSA_PKCS1_PADDING);
    if (len < 0) {
        error("RSA_public_decrypt failed: %s", first_openssl_error());
        return 0;
    }
    // The length must match exactly, so nothing may follow the hash. It also guarantees that both
    // comparisons below stay within the decrypted bytes.
    if (static_cast<size_t>(len) != hash_len + prefix_len) {
        error("bad decrypted len: %d != %d + %d", len, static_cast<int>(hash_len),
              static_cast<int>(prefix_len));
        return 0;
    }
    if (std::memcmp(decrypted.data(), prefix, prefix_len) != 0) {
        error("oid mismatch");
        return 0;
    }
    if (CRYPTO_memcmp(decrypted.data() + prefix_len, hash.data(), hash_len) != 0) {
        error("hash mismatch");
        return 0;
    }
    return 1;
}

// Above this size the library's check (with its primality tests) takes
// seconds to minutes.
constexpr int RSA_LIBRARY_CHECK_MAX_BITS = 4096;

// Whether value = 1 modulo (m - 1).
bool one_modulo_less_one(const BIGNUM* value, const BIGNUM* m, BN_CTX* ctx) {
    const char* fn = "key_private_consistent";
    BignumPtr m1 = key_number_new(fn), rem = key_number_new(fn);
    // The zero test comes before BN_mod because m = 1 would otherwise mean dividing by zero. A
    // failed BIGNUM operation also gives false, so it counts as a mismatch.
    return BN_sub(m1.get(), m, BN_value_one()) && !BN_is_zero(m1.get()) &&
           BN_mod(rem.get(), value, m1.get(), ctx) && BN_is_one(rem.get());
}

void put_public(WireBuffer& b, const Key& key) {
    const RSA* rsa = key.rsa.get();
    buffer_put_bignum2(b, RSA_get0_e(rsa));
    buffer_put_bignum2(b, RSA_get0_n(rsa));
}

bool read_public(WireBuffer& b, Key& key) {
    BignumPtr n[2];  // e, n
    // The blob carries e before n, while RSA_set0_key wants n first, hence the swapped indexes.
    // The RSA object takes ownership of both numbers and frees the empty ones from rsa_init.
    if (!key_get_numbers(b, n, 2)) return false;
    RSA_set0_key(key.rsa.get(), n[1].release(), n[0].release(), nullptr);
    return true;
}

bool read_pem(EvpPkeyPtr pk, Key& key) {
    key.type = KEY_RSA;
    // Takes a reference of its own, so the RSA object outlives `pk`, which is released on return.
    // A PEM key that is not RSA gives null and ends in the error below.
    key.rsa.reset(EVP_PKEY_get1_RSA(pk.get()));
    // Blinding randomises private key operations so that their timing does not depend on the
    // input.
    if (key.rsa == nullptr || RSA_blinding_on(key.rsa.get(), nullptr) != 1) {
        error("key_load_private_pem: RSA_blinding_on failed");
        return false;
    }
    return true;
}

int write_pem(BIO* bio, const Key& key, const EVP_CIPHER* cipher, const unsigned char* kstr,
              int klen) {
    return key.rsa && PEM_write_bio_RSAPrivateKey(bio, key.rsa.get(), cipher, kstr, klen, nullptr,
                                                  nullptr) == 1;
}


}  // namespace

int ssh_rsa_sign(const Key* key, Bytes* sig, std::span<const uint8_t> data, RsaSignatureHash rsa_hash) {
    if (!has_rsa(key)) {
        error("ssh_rsa_sign: no RSA key");
        return -1;
    }
    RSA* rsa = key->rsa.get();
    const RsaAlgorithm algorithm = signing_algorithm(rsa_hash);
    const int nid = algorithm.nid;
    SecureBytes hash = hash_data("ssh_rsa_sign", nid, data);
    // hash_data has already logged the reason.
    if (hash.empty()) return -1;
    const unsigned k = static_cast<unsigned>(RSA_size(rsa));
    SecureBytes area(k);
    unsigned len = 0;
    if (RSA_sign(nid, hash.data(), static_cast<unsigned>(hash.size()), area.data(), &len, rsa) != 1) {
        error("ssh_rsa_sign: RSA_sign failed: %s", first_openssl_error());
        return -1;
    }
    // The value is a big-endian number, so a short one is moved to the end and zero-filled in
    // front. With k = 256 and len = 255, the bytes move to offset 1 and byte 0 becomes 0. The
    // ranges overlap, which is why memmove is used.
    if (len < k) {
        debug1("slen %u > len %u", k, len);
        std::memmove(area.data() + (k - len), area.data(), len);
        std::memset(area.data(), 0, k - len);
    } else if (len > k) {
        error("ssh_rsa_sign: slen %u slen2 %u", k, len);
        return -1;
    }
    if (sig) *sig = signature_blob(algorithm.name, {area.data(), k});
    return 0;
}

// Answers 1 for a valid signature, 0 when the value fails the comparison, and -1 when the key, the
// blob or the digest rules out comparing at all.
int ssh_rsa_verify(const Key* key, std::span<const uint8_t> blob, std::span<const uint8_t> data,
                   RsaSignatureHash rsa_hash) {
    if (!has_rsa(key)) {
        error("ssh_rsa_verify: no RSA key");
        return -1;
    }
    RSA* rsa = key->rsa.get();
    const int bits = RSA_bits(rsa);
    if (bits < SSH_RSA_MINIMUM_MODULUS_SIZE) {
        error("ssh_rsa_verify: RSA modulus too small: %d < minimum %d bits", bits,
              SSH_RSA_MINIMUM_MODULUS_SIZE);
        return -1;
    }
    const RsaAlgorithm algorithm = signing_algorithm(rsa_hash);
    // The blob must carry the name of the requested algorithm; a signature made under another name
    // is not tried.
    auto sig = signature_blob_value("ssh_rsa_verify", algorithm.name, blob);
    if (!sig) return -1;
    const unsigned k = static_cast<unsigned>(RSA_size(rsa));
    const unsigned len = static_cast<unsigned>(sig->size());
    if (len > k) {
        error("ssh_rsa_verify: len %u > modlen %u", len, k);
        return -1;
    }
    // Restores leading zeros that a signer may have left out: 255 bytes for a 256-byte modulus get
    // one zero in front. The numeric value stays the same.
    if (len < k) {
        debug1("ssh_rsa_verify: add padding: modlen %u > len %u", k, len);
        sig->insert(sig->begin(), k - len, 0);
    }
    const int nid = algorithm.nid;
    SecureBytes hash = hash_data("ssh_rsa_verify", nid, data);
    if (hash.empty()) return -1;
    int ret = rsa_pkcs1_verify(nid, hash, *sig, rsa);
    debug1("ssh_rsa_verify: signature %scorrect", ret == 1 ? "" : "in");
    return ret;
}

void rsa_init(Key& key, bool with_private) {
    key.rsa.reset(RSA_new());
    if (!key.rsa) fatal("key_new: RSA_new failed");
    RSA* rsa = key.rsa.get();
    // n and e must be set before the private numbers: RSA_set0_key accepts null for them below
    // only because the object already has both. Ownership of every released number passes to the
    // RSA object.
    RSA_set0_key(rsa, key_number_new("key_new").release(), key_number_new("key_new").release(),
                 nullptr);
    if (!with_private) return;
    const char* fn = "key_new_private";
    RSA_set0_key(rsa, nullptr, nullptr, key_number_new(fn).release());
    RSA_set0_factors(rsa, key_number_new(fn).release(), key_number_new(fn).release());
    RSA_set0_crt_params(rsa, key_number_new(fn).release(), key_number_new(fn).release(),
                        key_number_new(fn).release());
}

// `to` must already have its RSA object from rsa_init, and `from` must hold one too. The numbers
// are duplicated, so the two keys can be freed independently.
void rsa_copy_public(const Key& from, Key& to) {
    const char* fn = "key_from_private";
    RSA_set0_key(to.rsa.get(), key_number_copy(fn, RSA_get0_n(from.rsa.get())),
                 key_number_copy(fn, RSA_get0_e(from.rsa.get())), nullptr);
}

// Builds the key in a local object and moves it in only when complete, replacing whatever
// `key.rsa` held. The public exponent is RSA_F4, 65537.
void rsa_generate(Key& key, unsigned bits) {
    RsaPtr rsa(RSA_new());
    BignumPtr e = bn_new();
    if (!rsa || !e || !BN_set_word(e.get(), RSA_F4) ||
        !RSA_generate_key_ex(rsa.get(), static_cast<int>(bits), e.get(), nullptr))
        fatal("rsa_generate_private_key: key generation failed.");
    key.rsa = std::move(rsa);
}

unsigned rsa_size_bits(const Key& key) {
    return key.rsa ? static_cast<unsigned>(RSA_bits(key.rsa.get())) : 0;
}

bool rsa_equal_public(const Key& a, const Key& b) {
    return a.rsa && b.rsa &&
           key_numbers_equal(RSA_get0_e(a.rsa.get()), RSA_get0_e(b.rsa.get())) &&
           key_numbers_equal(RSA_get0_n(a.rsa.get()), RSA_get0_n(b.rsa.get()));
}

// Judges only what the two public numbers show by themselves; the primes are unknown here, so
// factors cannot be checked. An even modulus cannot be a product of two odd primes.
const char* rsa_public_fault(const Key& key) {
    if (!key.rsa) return "no RSA key";
    const BIGNUM *n, *e;
    RSA_get0_key(key.rsa.get(), &n, &e, nullptr);
    if (!key_numbers_present_and_positive({n, e})) return "missing or negative RSA number";
    if (!BN_is_odd(e) || BN_is_one(e)) return "RSA public exponent is not odd and above 1";
    if (!BN_is_odd(n) || BN_cmp(n, e) <= 0) return "RSA modulus is not odd and above the exponent";
    return nullptr;
}

// Runs cheap sign and range tests first, then the multiplications, and the library's check last.
// Each returned text is a static string, and null means that no fault was found.
const char* rsa_private_fault(const Key& key) {
    if (!key.rsa) return "no RSA key";
    RSA* rsa = key.rsa.get();
    const char* fn = "key_private_consistent";
    BnCtxPtr ctx = key_number_context(fn);
    const BIGNUM *n, *e, *d, *p, *q, *dmp1, *dmq1, *iqmp;
    RSA_get0_key(rsa, &n, &e, &d);
    RSA_get0_factors(rsa, &p, &q);
    RSA_get0_crt_params(rsa, &dmp1, &dmq1, &iqmp);
    // dmp1 and dmq1 are left out of this list because they may be absent; the next test only
    // refuses negative ones.
    if (!key_numbers_present_and_positive({n, e, d, p, q, iqmp}))
        return "missing or negative RSA number";
    if ((dmp1 && BN_is_negative(dmp1)) || (dmq1 && BN_is_negative(dmq1)))
        return "missing or negative RSA number";
    if (!BN_is_odd(e) || BN_is_one(e)) return "RSA public exponent is not odd and above 1";
    if (BN_is_zero(d)) return "RSA private exponent is zero";
    BignumPtr product = key_number_new(fn);
    if (!BN_mul(product.get(), p, q, ctx.get()) || BN_cmp(product.get(), n) != 0)
        return "RSA modulus is not the product of its primes";
    BignumPtr ed = key_number_new(fn);
    // Testing e*d against each prime separately accepts d reduced by either common modulus. For p
    // = 11, q = 5, e = 3, both d = 7 and d = 27 pass: 21 and 81 leave 1 modulo 10 and modulo 4.
    if (!BN_mul(ed.get(), e, d, ctx.get()) || !one_modulo_less_one(ed.get(), p, ctx.get()) ||
        !one_modulo_less_one(ed.get(), q, ctx.get()))
        return "RSA exponents do not match the primes";
    BignumPtr crt = key_number_new(fn);
    // iqmp must be the inverse of q modulo p. For p = 11 and q = 5 it is 9, since 45 modulo 11 is
    // 1.
    if (!BN_mod_mul(crt.get(), iqmp, q, p, ctx.get()) || !BN_is_one(crt.get()))
        return "RSA coefficient does not match the primes";
    // Larger keys rest on the arithmetic tests above alone, so their primes are not tested for
    // primality.
    if (RSA_bits(rsa) <= RSA_LIBRARY_CHECK_MAX_BITS && RSA_check_key(rsa) != 1)
        return "RSA key fails the library's check";
    return nullptr;
}

// Sets only an upper limit; the minimum is enforced in ssh_rsa_verify. A key without material
// counts as 0 bits and passes, so its absence has to be caught by the fault checks.
std::string rsa_size_fault(const Key& key) {
    const unsigned bits = rsa_size_bits(key);
    if (bits <= KEY_RSA_MAX_BITS) return {};
    return "RSA key of " + std::to_string(bits) + " bits is above the limit of " +
           std::to_string(KEY_RSA_MAX_BITS);
}

// `public_numbers` must agree with the two mpints that put_public writes and read_public expects.
// The null text and fingerprint entries select the generic forms built on the blob.
const KeyAlgorithm RSA_ALGORITHM = {
    .material = KeyMaterial::rsa,
    .init = rsa_init,
    .copy_public = rsa_copy_public,
    .generate = rsa_generate,
    .size_bits = rsa_size_bits,
    .equal_public = rsa_equal_public,
    .blob_kind = "rsa",
    .public_numbers = 2,
    .put_public = put_public,
    .read_public = read_public,
    .write_text = nullptr,
    .read_text = nullptr,
    .fingerprint_data = nullptr,
    .sign = ssh_rsa_sign,
    .verify = ssh_rsa_verify,
    .public_fault = rsa_public_fault,
    .private_fault = rsa_private_fault,
    .size_fault = rsa_size_fault,
    .pem_id = EVP_PKEY_RSA,
    .read_pem = read_pem,
    .write_pem = write_pem,
    .pem_comment = "rsa w/o comment",
};
