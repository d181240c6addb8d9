// "ssh-dss" signatures: DSA over SHA-1, the value r||s as two right-aligned
// 20-byte numbers; bare, without framing, for peers with PEER_RAW_DSA_SIGNATURE.
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/sha.h>

#include "peerflags.h"
#include "logging.h"
#include "signatures.h"

namespace {

// r and s take 20 bytes each, so the whole value is 2 * 20 = 40 bytes.
constexpr unsigned INTBLOB_LEN = 20;
constexpr unsigned SIGBLOB_LEN = 2 * INTBLOB_LEN;

// Certificate keys pass too, since they sign with the same DSA material. Both callers use key->dsa
// without another check, so this must come first.
bool has_dsa(const Key* key) {
    return key != nullptr && (key->type == KEY_DSA || key->type == KEY_DSA_CERT) && key->dsa;
}

SecureBytes sha1_of(const uint8_t* data, uint32_t datalen) {
    SecureBytes hash(SHA_DIGEST_LENGTH);
    SHA1(data, datalen, hash.data());
    return hash;
}

// Reads exactly INTBLOB_LEN big-endian bytes, so the caller must have checked the length first.
// Leading zeros of the fixed-width form drop out in the conversion. The caller owns the returned
// number.
BIGNUM* number_from(const uint8_t* bytes) {
    BIGNUM* n = BN_new();
    if (n == nullptr) fatal("ssh_dss_verify: BN_new failed");
    if (BN_bin2bn(bytes, INTBLOB_LEN, n) == nullptr) {
        BN_clear_free(n);
        fatal("ssh_dss_verify: BN_bin2bn failed");
    }
    return n;
}

}  // namespace

int ssh_dss_sign(const Key* key, Bytes* sig, const uint8_t* data, uint32_t datalen) {
    if (!has_dsa(key)) {
        error("ssh_dss_sign: no DSA key");
        return -1;
    }
    SecureBytes hash = sha1_of(data, datalen);
    DsaSigPtr value(DSA_do_sign(hash.data(), static_cast<int>(hash.size()), key->dsa.get()));
    if (!value) {
        error("ssh_dss_sign: sign failed");
        return -1;
    }
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    // r and s still belong to `value`, so they are not freed here and are valid only while it
    // lives.
    DSA_SIG_get0(value.get(), &r, &s);
    const unsigned rlen = static_cast<unsigned>(BN_num_bytes(r));
    const unsigned slen = static_cast<unsigned>(BN_num_bytes(s));
    // The offsets below subtract these lengths as unsigned numbers. A longer r or s would put the
    // write outside sigblob.
    if (rlen > INTBLOB_LEN || slen > INTBLOB_LEN) {
        error("bad sig size %u %u", rlen, slen);
        return -1;
    }
    // The zero fill supplies the leading zeros of a short number. With rlen 19, r starts at 40 -
    // 20 - 19 = 1 and byte 0 stays zero; with slen 20, s starts at 20.
    uint8_t sigblob[SIGBLOB_LEN] = {};
    BN_bn2bin(r, sigblob + SIGBLOB_LEN - INTBLOB_LEN - rlen);
    BN_bn2bin(s, sigblob + SIGBLOB_LEN - slen);
    if (sig) {
        if (datafellows & PEER_RAW_DSA_SIGNATURE)
            sig->assign(sigblob, sigblob + SIGBLOB_LEN);
        else
            *sig = signature_blob("ssh-dss", sigblob, SIGBLOB_LEN);
    }
    return 0;
}

int ssh_dss_verify(const Key* key, const uint8_t* blob, uint32_t bloblen, const uint8_t* data,
                   uint32_t datalen) {
    if (!has_dsa(key)) {
        error("ssh_dss_verify: no DSA key");
        return -1;
    }
    std::optional<SecureBytes> value;
    if (datafellows & PEER_RAW_DSA_SIGNATURE)
        value.emplace(blob, blob + bloblen);
    else
        value = signature_blob_value("ssh_dss_verify", "ssh-dss", blob, bloblen);
    // The raw branch always fills `value`, so only a framed blob that could not be read ends here.
    if (!value) return -1;
    // A value of the wrong length comes from the peer: refused, not fatal.
    if (value->size() != SIGBLOB_LEN) {
        error("bad sigbloblen %u != SIGBLOB_LEN", static_cast<unsigned>(value->size()));
        return -1;
    }
    DsaSigPtr sig(DSA_SIG_new());
    if (!sig) fatal("ssh_dss_verify: DSA_SIG_new failed");
    BIGNUM* r = number_from(value->data());
    BIGNUM* s = number_from(value->data() + INTBLOB_LEN);
    // DSA_SIG_set0 hands r and s over to `sig`, which frees them with itself. Freeing them here as
    // well would be a double free.
    DSA_SIG_set0(sig.get(), r, s);
    value.reset();

    SecureBytes hash = sha1_of(data, datalen);
    // DSA_do_verify answers 1 for a match, 0 for a mismatch and -1 for an error, which is already
    // the verifiers' convention.
    int ret = DSA_do_verify(hash.data(), static_cast<int>(hash.size()), sig.get(), key->dsa.get());
    debug1("ssh_dss_verify: signature %s",
           ret == 1 ? "correct" : ret == 0 ? "incorrect" : "error");
    return ret < 0 ? -1 : ret;
}
