// The EVP record of ACSS: the state lives in the context's cipher data,
// which OpenSSL allocates and wipes.
#include "acss.h"
#include "ciphers.h"

namespace {

AcssState* acss_state(EVP_CIPHER_CTX* ctx) {
    return static_cast<AcssState*>(EVP_CIPHER_CTX_get_cipher_data(ctx));
}

int acss_init_key(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t*, int enc) {
    if (key != nullptr) acss_setkey(acss_state(ctx), key, enc, ACSS_DATA);
    return 1;
}

int acss_cipher(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t len) {
    acss(acss_state(ctx), len, in, out);
    return 1;
}

int acss_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
    switch (type) {
    case EVP_CTRL_SET_ACSS_MODE:
        acss_state(ctx)->mode = arg;
        return 1;
    case EVP_CTRL_SET_ACSS_SUBKEY:
        acss_setsubkey(acss_state(ctx), static_cast<const uint8_t*>(ptr));
        return 1;
    default:
        return -1;
    }
}

}  // namespace

const EVP_CIPHER* evp_acss() {
    static EVP_CIPHER* const record = [] {
        EVP_CIPHER* c = EVP_CIPHER_meth_new(NID_undef, 1, ACSS_KEYLEN);
        EVP_CIPHER_meth_set_iv_length(c, 0);
        EVP_CIPHER_meth_set_impl_ctx_size(c, sizeof(AcssState));
        EVP_CIPHER_meth_set_init(c, acss_init_key);
        EVP_CIPHER_meth_set_do_cipher(c, acss_cipher);
        EVP_CIPHER_meth_set_ctrl(c, acss_ctrl);
        return c;
    }();
    return record;
}
