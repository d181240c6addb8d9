// "ssh-gost2001" signatures: the engine's GOST R 34.10-2001 signature over
// the key's default digest (GOST R 34.11-94), exchanged unframed.
#include <openssl/err.h>
#include <openssl/evp.h>

#include "gost.h"
#include "logging.h"
#include "signatures.h"

namespace {

constexpr size_t GOST2001_SIGNATURE_LEN = 64;

// Calls fatal instead of returning an error, so callers use the result unchecked. The key keeps
// ownership of the returned pointer.
EVP_PKEY* gost_material(const Key* key, const char* fn) {
    if (key == nullptr || !key->gost) fatal("%s: no GOST key", fn);
    return key->gost.get();
}

}  // namespace

int ssh_gost2001_sign(const Key* key, Bytes* sig, const uint8_t* data, uint32_t datalen) {
    EVP_PKEY* pkey = gost_material(key, "ssh_gost2001_sign");
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    SecureBytes area(GOST2001_SIGNATURE_LEN);
    // Goes in as the room in `area` and comes back as the number of bytes written, which is what
    // gets copied to *sig.
    size_t len = area.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, evp_gost2001_sign_md(), nullptr, pkey) <= 0 ||
        EVP_DigestUpdate(ctx.get(), data, datalen) <= 0 ||
        EVP_DigestSignFinal(ctx.get(), area.data(), &len) <= 0) {
        ERR_get_error();
        return -1;
    }
    debug1("ssh_gost2001_sign: digest length: %u", static_cast<unsigned>(len));
    if (sig) sig->assign(area.begin(), area.begin() + static_cast<long>(len));
    return 0;
}

int ssh_gost2001_verify(const Key* key, const uint8_t* sig, uint32_t siglen, const uint8_t* data,
                        uint32_t datalen) {
    EVP_PKEY* pkey = gost_material(key, "ssh_gost2001_verify");
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    // Stays -1 when the context, the setup or the hashing fails, so a check that never ran is
    // reported as an error and not as an invalid signature.
    int r = -1;
    if (ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, evp_gost2001_sign_md(), nullptr, pkey) > 0 &&
        EVP_DigestUpdate(ctx.get(), data, datalen) > 0)
        r = EVP_DigestVerifyFinal(ctx.get(), sig, siglen);
    // Failed checks can leave entries in OpenSSL's error queue. Left there, they would turn up as
    // the cause of some later failure, because first_openssl_error in the RSA code reads the
    // oldest entry.
    if (r != 1) ERR_clear_error();
    int ret = r > 0 ? 1 : r;
    debug1("ssh_gost2001_verify: signature %s",
           ret == 1 ? "correct" : ret == 0 ? "incorrect" : "error");
    return ret;
}
