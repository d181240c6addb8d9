// AES in counter mode for the transport: a 128-bit big-endian counter that
// is encrypted for every 16 bytes of keystream and wraps to zero after all
// 0xff bytes.
//
// The keystream comes from OpenSSL's own accelerated AES-CTR, whose counter
// runs the same way. Each call starts a fresh keystream block: after a call
// that ends inside a block, the rest of that block is dropped and the next
// call begins with the following counter value.
#include <cstring>

#include "ciphers.h"
#include "secmem.h"

namespace {

constexpr size_t AES_BLOCK = 16;

struct AesCtrState {
    EvpCipherCtxPtr aes;  // keyed AES-CTR; its key schedule is wiped when freed
    uint8_t counter[AES_BLOCK] = {};
};

AesCtrState* ctr_state(EVP_CIPHER_CTX* ctx) {
    return static_cast<AesCtrState*>(EVP_CIPHER_CTX_get_app_data(ctx));
}

const EVP_CIPHER* aes_ctr_for(int keylen) {
    switch (keylen) {
    case 16: return EVP_aes_128_ctr();
    case 24: return EVP_aes_192_ctr();
    case 32: return EVP_aes_256_ctr();
    default: return nullptr;
    }
}

// The counter plus `blocks`, as one 128-bit big-endian number.
void counter_add(uint8_t* counter, uint64_t blocks) {
    for (int i = AES_BLOCK - 1; i >= 0 && blocks != 0; --i) {
        const uint64_t sum = counter[i] + (blocks & 0xff);
        counter[i] = static_cast<uint8_t>(sum);
        blocks = (blocks >> 8) + (sum >> 8);
    }
}

int ssh_aes_ctr_init(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t* iv, int) {
    AesCtrState* state = ctr_state(ctx);
    if (state == nullptr) {
        state = new AesCtrState;
        EVP_CIPHER_CTX_set_app_data(ctx, state);
    }
    if (iv != nullptr) std::memcpy(state->counter, iv, AES_BLOCK);
    if (key != nullptr) {
        const EVP_CIPHER* aes = aes_ctr_for(EVP_CIPHER_CTX_key_length(ctx));
        if (aes == nullptr) return 0;
        if (!state->aes) state->aes.reset(EVP_CIPHER_CTX_new());
        if (!state->aes) return 0;
        return EVP_EncryptInit_ex(state->aes.get(), aes, nullptr, key, state->counter);
    }
    if (iv != nullptr && state->aes)
        return EVP_EncryptInit_ex(state->aes.get(), nullptr, nullptr, nullptr, state->counter);
    return 1;
}

int ssh_aes_ctr(EVP_CIPHER_CTX* ctx, uint8_t* dest, const uint8_t* src, size_t len) {
    if (len == 0) return 1;
    AesCtrState* state = ctr_state(ctx);
    if (state == nullptr || !state->aes) return 0;
    // OpenSSL counts in int; whole-block pieces keep the counter in step.
    constexpr size_t piece = size_t{1} << 30;
    for (size_t off = 0; off < len; off += piece) {
        const int n = static_cast<int>(len - off < piece ? len - off : piece);
        int done = 0;
        if (EVP_EncryptUpdate(state->aes.get(), dest + off, &done, src + off, n) == 0) return 0;
    }
    counter_add(state->counter, (len + AES_BLOCK - 1) / AES_BLOCK);
    // Restarting at the advanced counter drops the rest of a partial block.
    if (len % AES_BLOCK != 0)
        return EVP_EncryptInit_ex(state->aes.get(), nullptr, nullptr, nullptr, state->counter);
    return 1;
}

int ssh_aes_ctr_cleanup(EVP_CIPHER_CTX* ctx) {
    AesCtrState* state = ctr_state(ctx);
    if (state != nullptr) {
        secure_wipe(state->counter, sizeof state->counter);
        delete state;
        EVP_CIPHER_CTX_set_app_data(ctx, nullptr);
    }
    return 1;
}

}  // namespace

const EVP_CIPHER* evp_aes_128_ctr() {
    static EVP_CIPHER* const record = [] {
        EVP_CIPHER* c = EVP_CIPHER_meth_new(NID_undef, AES_BLOCK, 16);
        EVP_CIPHER_meth_set_iv_length(c, AES_BLOCK);
        EVP_CIPHER_meth_set_flags(c, EVP_CIPH_CBC_MODE | EVP_CIPH_VARIABLE_LENGTH |
                                         EVP_CIPH_CUSTOM_IV | EVP_CIPH_ALWAYS_CALL_INIT);
        EVP_CIPHER_meth_set_init(c, ssh_aes_ctr_init);
        EVP_CIPHER_meth_set_do_cipher(c, ssh_aes_ctr);
        EVP_CIPHER_meth_set_cleanup(c, ssh_aes_ctr_cleanup);
        return c;
    }();
    return record;
}
