// The protocol-1 ciphers of our own: triple DES as three separately chained
// DES-CBC passes, and Blowfish-CBC over byte-swapped 32-bit words.
#include <cstring>
#include <utility>

#include "ciphers.h"
#include "logging.h"

namespace {

// Three DES-CBC contexts, one per pass, kept as the EVP context's
// application data.
struct Ssh1Des3State {
    EvpCipherCtxPtr pass[3];
};

Ssh1Des3State* des3_state(EVP_CIPHER_CTX* ctx) {
    return static_cast<Ssh1Des3State*>(EVP_CIPHER_CTX_get_app_data(ctx));
}

void des3_detach(EVP_CIPHER_CTX* ctx) {
    delete des3_state(ctx);  // the DES contexts wipe their key schedules when freed
    EVP_CIPHER_CTX_set_app_data(ctx, nullptr);
}

int ssh1_3des_init(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t*, int enc) {
    Ssh1Des3State* state = des3_state(ctx);
    if (state == nullptr) {
        state = new Ssh1Des3State;
        EVP_CIPHER_CTX_set_app_data(ctx, state);
    }
    if (key == nullptr) return 1;
    if (enc == -1) enc = EVP_CIPHER_CTX_encrypting(ctx);

    const uint8_t* k1 = key;
    const uint8_t* k2 = key + 8;
    const uint8_t* k3 = EVP_CIPHER_CTX_key_length(ctx) >= 24 ? key + 16 : key;
    // Decryption runs the passes backwards: the third key comes first.
    if (!enc && EVP_CIPHER_CTX_key_length(ctx) >= 24) std::swap(k1, k3);

    static const uint8_t zero_iv[8] = {};
    const uint8_t* keys[3] = {k1, k2, k3};
    const int directions[3] = {enc, !enc, enc};
    for (int i = 0; i < 3; ++i) {
        state->pass[i].reset(EVP_CIPHER_CTX_new());
        if (!state->pass[i] ||
            EVP_CipherInit(state->pass[i].get(), EVP_des_cbc(), keys[i], zero_iv,
                           directions[i]) == 0) {
            des3_detach(ctx);
            return 0;
        }
    }
    return 1;
}

int ssh1_3des_cbc(EVP_CIPHER_CTX* ctx, uint8_t* dest, const uint8_t* src, size_t len) {
    Ssh1Des3State* state = des3_state(ctx);
    if (state == nullptr) {
        error("ssh1_3des_cbc: no context");
        return 0;
    }
    if (len == 0) return 1;
    const auto n = static_cast<unsigned>(len);
    return EVP_Cipher(state->pass[0].get(), dest, src, n) > 0 &&
           EVP_Cipher(state->pass[1].get(), dest, dest, n) > 0 &&
           EVP_Cipher(state->pass[2].get(), dest, dest, n) > 0;
}

int ssh1_3des_cleanup(EVP_CIPHER_CTX* ctx) {
    des3_detach(ctx);
    return 1;
}

// Reverses the byte order of every whole 4-byte group while copying.
void swap_words(uint8_t* dest, const uint8_t* src, size_t len) {
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        const uint8_t a = src[i], b = src[i + 1], c = src[i + 2], d = src[i + 3];
        dest[i] = d;
        dest[i + 1] = c;
        dest[i + 2] = b;
        dest[i + 3] = a;
    }
    if (i < len && dest != src) std::memcpy(dest + i, src + i, len - i);
}

using DoCipher = int (*)(EVP_CIPHER_CTX*, uint8_t*, const uint8_t*, size_t);
DoCipher bf_cbc_do_cipher = nullptr;

int ssh1_bf_cbc(EVP_CIPHER_CTX* ctx, uint8_t* dest, const uint8_t* src, size_t len) {
    swap_words(dest, src, len);
    const int ret = bf_cbc_do_cipher(ctx, dest, dest, len);
    swap_words(dest, dest, len);
    return ret;
}

}  // namespace

const EVP_CIPHER* evp_ssh1_des3() {
    static EVP_CIPHER* const record = [] {
        EVP_CIPHER* c = EVP_CIPHER_meth_new(NID_undef, 8, 16);
        EVP_CIPHER_meth_set_iv_length(c, 0);
        EVP_CIPHER_meth_set_flags(c, EVP_CIPH_CBC_MODE | EVP_CIPH_VARIABLE_LENGTH);
        EVP_CIPHER_meth_set_init(c, ssh1_3des_init);
        EVP_CIPHER_meth_set_do_cipher(c, ssh1_3des_cbc);
        EVP_CIPHER_meth_set_cleanup(c, ssh1_3des_cleanup);
        return c;
    }();
    return record;
}

const EVP_CIPHER* evp_ssh1_blowfish() {
    // OpenSSL's own Blowfish-CBC record with our do-cipher in front of it,
    // a 32-byte default key and no identifier of its own.
    static EVP_CIPHER* const record = [] {
        const EVP_CIPHER* bf = EVP_bf_cbc();
        EVP_CIPHER* c = EVP_CIPHER_meth_new(NID_undef, EVP_CIPHER_block_size(bf), 32);
        EVP_CIPHER_meth_set_iv_length(c, EVP_CIPHER_iv_length(bf));
        EVP_CIPHER_meth_set_flags(c, EVP_CIPHER_flags(bf));
        EVP_CIPHER_meth_set_impl_ctx_size(c, EVP_CIPHER_impl_ctx_size(bf));
        EVP_CIPHER_meth_set_init(c, EVP_CIPHER_meth_get_init(bf));
        EVP_CIPHER_meth_set_cleanup(c, EVP_CIPHER_meth_get_cleanup(bf));
        EVP_CIPHER_meth_set_ctrl(c, EVP_CIPHER_meth_get_ctrl(bf));
        bf_cbc_do_cipher = EVP_CIPHER_meth_get_do_cipher(bf);
        EVP_CIPHER_meth_set_do_cipher(c, ssh1_bf_cbc);
        return c;
    }();
    return record;
}
