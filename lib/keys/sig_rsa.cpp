// "ssh-rsa" signatures: PKCS#1 v1.5 over SHA-1, or over MD5 for peers with
// PEER_RSA_MD5_SIGNATURE; "rsa-sha2-256" and "rsa-sha2-512" over SHA-256 and
// SHA-512 when asked for. The value is always as long as the modulus.
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include "peerflags.h"
#include "logging.h"
#include "signatures.h"

namespace {

// In bits, and compared with RSA_bits before the signature blob is even parsed.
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

// What the decrypted signature must look like for one digest: prefix_len fixed bytes followed by
// hash_len digest bytes, and nothing else. For SHA-1 that is 15 + 20 = 35 bytes.
struct DigestInfo {
    int nid;
    const uint8_t* prefix;
    size_t prefix_len;
    size_t hash_len;
};

// Any number without its own case gets the SHA-1 row, with nid set to NID_sha1. signing_algorithm
// yields only the four digests covered here, so a new digest needs a case here as well as there.
DigestInfo digest_info(int nid) {
    switch (nid) {
    case NID_md5: return {nid, MD5_PREFIX, sizeof MD5_PREFIX, 16};
    case NID_sha256: return {nid, SHA256_PREFIX, sizeof SHA256_PREFIX, 32};
    case NID_sha512: return {nid, SHA512_PREFIX, sizeof SHA512_PREFIX, 64};
    default: return {NID_sha1, SHA1_PREFIX, sizeof SHA1_PREFIX, 20};
    }
}

bool has_rsa(const Key* key) {
    return key != nullptr && (key->type == KEY_RSA || key->type == KEY_RSA_CERT) && key->rsa;
}

// datafellows is read at each call, so it must already describe the current peer when a signature
// is made or checked.
int signature_digest_nid() {
    return (datafellows & PEER_RSA_MD5_SIGNATURE) ? NID_md5 : NID_sha1;
}

// The name written into or expected in the blob, paired with the digest to use. They travel
// together so that a signature is not labelled with another algorithm's name.
struct RsaAlgorithm {
    const char* name;
    int nid;
};

// Legacy leaves the switch for the return below. Its name is "ssh-rsa" for both SHA-1 and MD5, so
// the blob does not tell which digest was used and both sides must settle that by the peer flag.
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
SecureBytes hash_data(const char* fn, int nid, const uint8_t* data, uint32_t datalen) {
    // The digest is found by its short name in OpenSSL's table, so a digest the library does not
    // offer gives null here and an empty result, which both callers turn into -1.
    const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(nid));
    if (md == nullptr) {
        error("%s: EVP_get_digestbynid %d failed", fn, nid);
        return {};
    }
    SecureBytes hash(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (EVP_Digest(data, datalen, hash.data(), &len, md, nullptr) != 1)
        fatal("%s: EVP_Digest failed", fn);
    // The buffer was sized for the largest digest. It is cut to the real length because RSA_sign
    // and rsa_pkcs1_verify take hash.size() as the digest length.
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
    if (hash.size() != hash_len) {
        error("bad hashlen");
        return 0;
    }
    // ssh_rsa_verify has already padded the value to k bytes. The bound is kept here too because a
    // value longer than the modulus cannot be a signature under this key.
    if (sig.empty() || sig.size() > k) {
        error("bad siglen");
        return 0;
    }
    SecureBytes decrypted(k);
    // Strips the PKCS#1 padding and returns the length of what remains, or a negative number when
    // the padding is wrong.
    int len = RSA_public_decrypt(static_cast<int>(sig.size()), sig.data(), decrypted.data(), rsa,
                                 RSA_PKCS1_PADDING);
    if (len < 0) {
        error("RSA_public_decrypt failed: %s", first_openssl_error());
        return 0;
    }
    // The length must match exactly, not just be long enough: bytes after the digest would
    // otherwise go unnoticed. It also keeps both comparisons below within the decrypted data. For
    // SHA-256 the expected length is 19 + 32 = 51.
    if (static_cast<size_t>(len) != hash_len + prefix_len) {
        error("bad decrypted len: %d != %d + %d", len, static_cast<int>(hash_len),
              static_cast<int>(prefix_len));
        return 0;
    }
    if (std::memcmp(decrypted.data(), prefix, prefix_len) != 0) {
        error("oid mismatch");
        return 0;
    }
    // CRYPTO_memcmp takes the same time wherever the first difference lies.
    if (CRYPTO_memcmp(decrypted.data() + prefix_len, hash.data(), hash_len) != 0) {
        error("hash mismatch");
        return 0;
    }
    return 1;
}

}  // namespace

int ssh_rsa_sign(const Key* key, Bytes* sig, const uint8_t* data, uint32_t datalen,
                 RsaSignatureHash rsa_hash) {
    if (!has_rsa(key)) {
        error("ssh_rsa_sign: no RSA key");
        return -1;
    }
    RSA* rsa = key->rsa.get();
    const RsaAlgorithm algorithm = signing_algorithm(rsa_hash);
    const int nid = algorithm.nid;
    SecureBytes hash = hash_data("ssh_rsa_sign", nid, data, datalen);
    // An empty digest means hash_data did not know the algorithm and has already logged it.
    if (hash.empty()) return -1;
    const unsigned k = static_cast<unsigned>(RSA_size(rsa));
    SecureBytes area(k);
    unsigned len = 0;
    if (RSA_sign(nid, hash.data(), static_cast<unsigned>(hash.size()), area.data(), &len, rsa) != 1) {
        error("ssh_rsa_sign: RSA_sign failed: %s", first_openssl_error());
        return -1;
    }
    // Right-aligns a short result so that the value fills the modulus length. With k 256 and len
    // 255, the bytes move up by one and byte 0 becomes zero. The ranges overlap, hence memmove,
    // and the move must come before the zeroing.
    if (len < k) {
        debug1("slen %u > len %u", k, len);
        std::memmove(area.data() + (k - len), area.data(), len);
        std::memset(area.data(), 0, k - len);
    } else if (len > k) {
        error("ssh_rsa_sign: slen %u slen2 %u", k, len);
        return -1;
    }
    // Writes k bytes, not len, so the zeros added above are part of the value.
    if (sig) *sig = signature_blob(algorithm.name, area.data(), k);
    return 0;
}

int ssh_rsa_verify(const Key* key, const uint8_t* blob, uint32_t bloblen, const uint8_t* data,
                   uint32_t datalen, RsaSignatureHash rsa_hash) {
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
    // The name in the blob must be the one for the requested hash. A blob named "ssh-rsa" is
    // refused when sha256 was asked for.
    auto sig = signature_blob_value("ssh_rsa_verify", algorithm.name, blob, bloblen);
    if (!sig) return -1;
    const unsigned k = static_cast<unsigned>(RSA_size(rsa));
    const unsigned len = static_cast<unsigned>(sig->size());
    // Must come before the padding below, where k - len would wrap around for a longer value.
    if (len > k) {
        error("ssh_rsa_verify: len %u > modlen %u", len, k);
        return -1;
    }
    if (len < k) {
        debug1("ssh_rsa_verify: add padding: modlen %u > len %u", k, len);
        // Restores leading zeros the peer left out: with k 256 and len 254, two zero bytes go in
        // front.
        sig->insert(sig->begin(), k - len, 0);
    }
    const int nid = algorithm.nid;
    SecureBytes hash = hash_data("ssh_rsa_verify", nid, data, datalen);
    if (hash.empty()) return -1;
    // Gives only 1 or 0, so a value that fails to decrypt counts as invalid, while -1 is kept for
    // the failures returned above.
    int ret = rsa_pkcs1_verify(nid, hash, *sig, rsa);
    debug1("ssh_rsa_verify: signature %scorrect", ret == 1 ? "" : "in");
    return ret;
}
