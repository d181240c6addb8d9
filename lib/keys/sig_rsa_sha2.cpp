// "rsa-sha2-256" and "rsa-sha2-512" signatures (RFC 8332): PKCS#1 v1.5 over
// SHA-256 or SHA-512 with the same RSA key as "ssh-rsa", framed like it.
#include <cstring>

#include <openssl/obj_mac.h>
#include <openssl/rsa.h>

#include "logging.h"
#include "signatures.h"

namespace {

// The match is exact and case-sensitive. Any other name gives NID_undef, which usable turns into
// an error before anything is hashed.
int sha2_nid(const char* algorithm) {
    if (std::strcmp(algorithm, "rsa-sha2-256") == 0) return NID_sha256;
    if (std::strcmp(algorithm, "rsa-sha2-512") == 0) return NID_sha512;
    return NID_undef;
}

// The digest of the data under `nid`.
SecureBytes sha2_digest(int nid, const uint8_t* data, uint32_t datalen) {
    SecureBytes hash(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    // Everything but NID_sha256 is hashed with SHA-512. That holds because both callers pass the
    // number through usable first, which leaves only the two SHA-2 digests.
    const EVP_MD* md = nid == NID_sha256 ? EVP_sha256() : EVP_sha512();
    if (EVP_Digest(data, datalen, hash.data(), &len, md, nullptr) != 1)
        fatal("ssh_rsa_sha2: EVP_Digest failed");
    hash.resize(len);
    return hash;
}

// Must run before the callers touch key->rsa or hash the data, as neither of those steps checks
// again. Plain and certificate RSA keys both pass.
bool usable(const char* fn, const Key* key, int nid) {
    if (key == nullptr || (key->type != KEY_RSA && key->type != KEY_RSA_CERT) || !key->rsa) {
        error("%s: no RSA key", fn);
        return false;
    }
    if (nid == NID_undef) {
        error("%s: unknown algorithm", fn);
        return false;
    }
    return true;
}

}  // namespace

int ssh_rsa_sha2_sign(const Key* key, const char* algorithm, Bytes* sig, const uint8_t* data,
                      uint32_t datalen) {
    const int nid = sha2_nid(algorithm);
    if (!usable("ssh_rsa_sha2_sign", key, nid)) return -1;
    const SecureBytes hash = sha2_digest(nid, data, datalen);
    // RSA_sign writes up to RSA_size bytes and is not told the size of the buffer, so `area` must
    // have that much room.
    SecureBytes area(static_cast<size_t>(RSA_size(key->rsa.get())));
    unsigned len = 0;
    if (RSA_sign(nid, hash.data(), static_cast<unsigned>(hash.size()), area.data(), &len,
                 key->rsa.get()) != 1) {
        error("ssh_rsa_sha2_sign: RSA_sign failed");
        return -1;
    }
    if (sig) *sig = signature_blob(algorithm, area.data(), len);
    return 0;
}

int ssh_rsa_sha2_verify(const Key* key, const char* algorithm, const uint8_t* blob,
                        uint32_t bloblen, const uint8_t* data, uint32_t datalen) {
    const int nid = sha2_nid(algorithm);
    if (!usable("ssh_rsa_sha2_verify", key, nid)) return -1;
    // The blob must carry the very name the caller asked for, so an "rsa-sha2-512" blob is refused
    // when "rsa-sha2-256" is expected.
    auto sig = signature_blob_value("ssh_rsa_sha2_verify", algorithm, blob, bloblen);
    if (!sig) return -1;
    const size_t k = static_cast<size_t>(RSA_size(key->rsa.get()));
    // Keeps the unsigned subtraction in the padding step from wrapping around.
    if (sig->size() > k) {
        error("ssh_rsa_sha2_verify: len %u > modlen %u", static_cast<unsigned>(sig->size()),
              static_cast<unsigned>(k));
        return -1;
    }
    // RSA_verify refuses a signature whose length differs from the modulus length. With k 256 and
    // a 255-byte value, one zero is put in front; a full-length value gets none.
    sig->insert(sig->begin(), k - sig->size(), 0);  // a value with leading zeros left out
    const SecureBytes hash = sha2_digest(nid, data, datalen);
    const int ok = RSA_verify(nid, hash.data(), static_cast<unsigned>(hash.size()), sig->data(),
                              static_cast<unsigned>(sig->size()), key->rsa.get());
    debug1("ssh_rsa_sha2_verify: signature %scorrect", ok == 1 ? "" : "in");
    // A mismatch and a failure inside RSA_verify both come out as 0; -1 is left for an unusable
    // key, a bad blob or a value that is too long.
    return ok == 1 ? 1 : 0;
}
