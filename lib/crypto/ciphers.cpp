#include "ciphers.h"

#include <cstring>
#include <strings.h>

#include <openssl/md5.h>

#include "buildconfig.h"
#include "gost.h"
#include "logging.h"
#include "namelist.h"
#include "secmem.h"

namespace {

// Lookups return the first match, so the order of the rows matters.
constexpr CipherDesc cipher_table[] = {
    {"none", SSH_CIPHER_NONE, 8, 0, 0, 0, EVP_enc_null},
    {"des", SSH_CIPHER_DES, 8, 8, 0, 1, EVP_des_cbc},
    {"3des", SSH_CIPHER_3DES, 8, 16, 0, 1, evp_ssh1_des3},
    {"blowfish", SSH_CIPHER_BLOWFISH, 8, 32, 0, 1, evp_ssh1_blowfish},
    {"3des-cbc", CIPHER_PROTO2_ONLY, 8, 24, 0, 1, EVP_des_ede3_cbc},
    {"blowfish-cbc", CIPHER_PROTO2_ONLY, 8, 16, 0, 1, EVP_bf_cbc},
    {"cast128-cbc", CIPHER_PROTO2_ONLY, 8, 16, 0, 1, EVP_cast5_cbc},
    {"arcfour", CIPHER_PROTO2_ONLY, 8, 16, 0, 0, EVP_rc4},
    // RFC 4345: the first 1536 bytes of RC4 keystream are dropped.
    {"arcfour128", CIPHER_PROTO2_ONLY, 8, 16, 1536, 0, EVP_rc4},
    {"arcfour256", CIPHER_PROTO2_ONLY, 8, 32, 1536, 0, EVP_rc4},
    {"aes128-cbc", CIPHER_PROTO2_ONLY, 16, 16, 0, 1, EVP_aes_128_cbc},
    {"aes192-cbc", CIPHER_PROTO2_ONLY, 16, 24, 0, 1, EVP_aes_192_cbc},
    {"aes256-cbc", CIPHER_PROTO2_ONLY, 16, 32, 0, 1, EVP_aes_256_cbc},
    // The older name of aes256-cbc that peers still offer.
    {"rijndael-cbc@lysator.liu.se", CIPHER_PROTO2_ONLY, 16, 32, 0, 1, EVP_aes_256_cbc},
    {"aes128-ctr", CIPHER_PROTO2_ONLY, 16, 16, 0, 0, evp_aes_128_ctr},
    {"aes192-ctr", CIPHER_PROTO2_ONLY, 16, 24, 0, 0, evp_aes_128_ctr},
    {"aes256-ctr", CIPHER_PROTO2_ONLY, 16, 32, 0, 0, evp_aes_128_ctr},
    {"acss@" EXT_DOMAIN_ORG, CIPHER_PROTO2_ONLY, 16, 5, 0, 0, evp_acss},
    // The engine's records report a block size of 1; padding uses 8.
    {"gost89", CIPHER_PROTO2_ONLY, 8, 32, 0, 0, evp_gost89},
    {"gost89-cnt", CIPHER_PROTO2_ONLY, 8, 32, 0, 0, evp_gost89cnt},
};

// Cleared once the DES warning has been given.
bool des_warning_pending = true;

}  // namespace

const CipherDesc* cipher_find_by_name(const char* name) {
    if (name == nullptr) return nullptr;
    for (const auto& c : cipher_table)
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

const CipherDesc* cipher_find_by_number(int number) {
    for (const auto& c : cipher_table)
        if (c.proto1_number == number) return &c;
    return nullptr;
}

int cipher_number_of(const char* name) {
    if (name == nullptr) return -1;
    for (const auto& c : cipher_table)
        if (strcasecmp(c.name, name) == 0) return c.proto1_number;
    return -1;
}

int cipher_list_valid(const char* names) {
    return name_list_valid(names, {"cipher", "cipher", "ciphers"}, [](const std::string& name) {
        const CipherDesc* c = cipher_find_by_name(name.c_str());
        return c != nullptr && c->proto1_number == CIPHER_PROTO2_ONLY;
    });
}

uint32_t cipher_block_size(const CipherDesc* c) { return c->block_size; }
uint32_t cipher_key_length(const CipherDesc* c) { return c->key_length; }
int cipher_protocol1_number(const CipherDesc* c) { return c->proto1_number; }
uint32_t cipher_cbc_mode(const CipherDesc* c) { return c->cbc; }

namespace {

// Drops the first `len` bytes of keystream of a freshly keyed context.
void cipher_discard(CipherCtx* cc, uint32_t len) {
    SecureBytes junk(len);
    if (EVP_Cipher(cc->evp.get(), junk.data(), junk.data(), len) <= 0)
        fatal("evp_crypt: EVP_Cipher failed during discard");
}

}  // namespace

void cipher_init(CipherCtx* cc, const CipherDesc* cipher, std::span<const uint8_t> key,
                 std::span<const uint8_t> iv, int direction) {
    uint32_t keylen = static_cast<uint32_t>(key.size());
    if (cipher->proto1_number == SSH_CIPHER_DES) {
        if (des_warning_pending) {
            error("Warning: use of DES is strongly discouraged due to cryptographic weaknesses");
            des_warning_pending = false;
        }
        if (keylen > 8) keylen = 8;
    }
    cc->is_plaintext = cipher->proto1_number == SSH_CIPHER_NONE;
    if (keylen < cipher->key_length)
        fatal("cipher_init: key length %d is insufficient for %s.", static_cast<int>(keylen),
              cipher->name);
    if (!iv.empty() && iv.size() < cipher->block_size)
        fatal("cipher_init: iv length %d is insufficient for %s.", static_cast<int>(iv.size()),
              cipher->name);
    cc->desc = cipher;

    const EVP_CIPHER* record = cipher->evp_factory();
    if (!cc->evp) cc->evp.reset(EVP_CIPHER_CTX_new());
    if (!cc->evp) fatal("cipher_init: EVP_CipherInit failed for %s", cipher->name);
    const int encrypt = direction == CIPHER_DIR_ENCRYPT;
    if (record == nullptr || EVP_CipherInit(cc->evp.get(), record, nullptr, iv.empty() ? nullptr : iv.data(), encrypt) == 0)
        fatal("cipher_init: EVP_CipherInit failed for %s", cipher->name);

    const int current = EVP_CIPHER_CTX_key_length(cc->evp.get());
    const int wanted = static_cast<int>(keylen);
    if (current > 0 && current != wanted) {
        debug2("cipher_init: set keylen (%d -> %d)", current, wanted);
        if (EVP_CIPHER_CTX_set_key_length(cc->evp.get(), wanted) == 0)
            fatal("cipher_init: set keylen failed (%d -> %d)", current, wanted);
    }
    if (EVP_CipherInit(cc->evp.get(), nullptr, key.data(), nullptr, -1) == 0)
        fatal("cipher_init: EVP_CipherInit: set key failed for %s", cipher->name);

    if (cipher->discard_length > 0) cipher_discard(cc, cipher->discard_length);
}

void cipher_encrypt(CipherCtx* cc, std::span<uint8_t> dest, std::span<const uint8_t> src) {
    const uint32_t len = static_cast<uint32_t>(src.size());
    if (dest.size() < src.size()) fatal("cipher_encrypt: output area too short");
    if (len % cc->desc->block_size != 0)
        fatal("cipher_encrypt: bad plaintext length %d", static_cast<int>(len));
    // OpenSSL's providers answer the byte count, so an empty run would look
    // like a failure; there is nothing to do for it anyway.
    if (len == 0) return;
    if (EVP_Cipher(cc->evp.get(), dest.data(), src.data(), len) <= 0) fatal("evp_crypt: EVP_Cipher failed");
}

void cipher_cleanup(CipherCtx* cc) {
    if (cc->evp && EVP_CIPHER_CTX_reset(cc->evp.get()) == 0)
        error("cipher_cleanup: EVP_CIPHER_CTX_cleanup failed");
}

bool cipher_passphrase_keyable(const CipherDesc* cipher) {
    return cipher->key_length <= MD5_DIGEST_LENGTH && cipher->evp_factory() != nullptr;
}

void cipher_init_passphrase(CipherCtx* cc, const CipherDesc* cipher, std::string_view passphrase,
                            int direction) {
    // The one-shot MD5 wipes its own state; the digest lives in wiped memory.
    SecureBytes digest(MD5_DIGEST_LENGTH);
    MD5(reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size(), digest.data());
    cipher_init(cc, cipher, digest, {}, direction);
}
