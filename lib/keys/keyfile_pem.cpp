// PEM private key files: OpenSSL's RSA and DSA private key writers, its
// generic (PKCS#8) writer for GOST keys, and its generic reader for all.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include "gost.h"
#include "keycheck.h"
#include "keyparts.h"
#include "keytypes.h"
#include "keyfile_formats.h"
#include "keyfiles.h"
#include "logging.h"
#include "startup.h"
#include "unique_fd.h"

namespace {

// PEM passphrases are empty or longer than this.
constexpr size_t PEM_MIN_PASSPHRASE = 4;

// Hands OpenSSL the passphrase we were given; it never asks the terminal.
int give_passphrase(char* buf, int size, int, void* u) {
    const auto* passphrase = static_cast<const std::string_view*>(u);
    const size_t n = std::min(passphrase->size(), static_cast<size_t>(size));
    if (n) std::memcpy(buf, passphrase->data(), n);
    return static_cast<int>(n);
}

}  // namespace

int rsa_write_pem(BIO* bio, const Key& key, const EVP_CIPHER* cipher, const unsigned char* kstr,
                  int klen) {
    return key.rsa && PEM_write_bio_RSAPrivateKey(bio, key.rsa.get(), cipher, kstr, klen, nullptr,
                                                  nullptr) == 1;
}

int dsa_write_pem(BIO* bio, const Key& key, const EVP_CIPHER* cipher, const unsigned char* kstr,
                  int klen) {
    return key.dsa && PEM_write_bio_DSAPrivateKey(bio, key.dsa.get(), cipher, kstr, klen, nullptr,
                                                  nullptr) == 1;
}

// PKCS#8, the form the private key loader reads GOST keys in.
int gost2001_write_pem(BIO* bio, const Key& key, const EVP_CIPHER* cipher,
                       const unsigned char* kstr, int klen) {
    gost_engine();
    return key.gost && PEM_write_bio_PrivateKey(bio, key.gost.get(), cipher, kstr, klen, nullptr,
                                                nullptr) == 1;
}

bool key_write_pem(BIO* bio, const Key& key, const EVP_CIPHER* cipher, std::string_view passphrase) {
    const KeyTypeInfo* row = key_type_info(key.type);
    if (!row || !row->write_pem) return false;
    const auto* kstr = reinterpret_cast<const unsigned char*>(passphrase.data());
    if (row->write_pem(bio, key, cipher, kstr, static_cast<int>(passphrase.size()))) return true;
    ERR_clear_error();
    return false;
}

int save_private_key_pem(const Key* key, const char* path, std::string_view passphrase) {
    if (!passphrase.empty() && passphrase.size() <= PEM_MIN_PASSPHRASE) {
        error("passphrase too short: have %d bytes, need > 4", static_cast<int>(passphrase.size()));
        return 0;
    }
    const EVP_CIPHER* cipher = passphrase.empty() ? nullptr : EVP_aes_128_cbc();

    // The whole file is made in wiped memory first, so that nothing reaches
    // the disk unless OpenSSL could write all of it.
    BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio) fatal("key_save_private: BIO_new failed");
    if (!key_write_pem(bio.get(), *key, cipher, passphrase)) return 0;
    char* image = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &image);
    return write_key_file(path, image, static_cast<size_t>(len), KeyFileKind::PRIVATE);
}

KeyPtr key_load_private_pem(int fd, int type, std::string_view passphrase, std::string* comment) {
    UniqueFd owned(fd);
    FilePtr f(::fdopen(owned.get(), "r"));
    if (!f) {
        error("fdopen failed: %s", std::strerror(errno));
        return nullptr;
    }
    owned.release();  // the stream closes it now
    gost_engine();    // GOST keys can only be decoded with the engine bound

    KeyPtr key;
    const char* comment_text = nullptr;
    EvpPkeyPtr pk(PEM_read_PrivateKey(f.get(), nullptr, give_passphrase, &passphrase));
    if (!pk) {
        debug1("PEM_read_PrivateKey failed");
        ERR_get_error();
    } else if (EVP_PKEY_get_base_id(pk.get()) == EVP_PKEY_RSA &&
               (type == KEY_RSA || type == KEY_UNSPEC)) {
        key = std::make_unique<Key>();
        key->type = KEY_RSA;
        key->rsa.reset(EVP_PKEY_get1_RSA(pk.get()));
        comment_text = "rsa w/o comment";
        if (key->rsa == nullptr || RSA_blinding_on(key->rsa.get(), nullptr) != 1) {
            error("key_load_private_pem: RSA_blinding_on failed");
            key.reset();
            comment_text = nullptr;
        }
    } else if (EVP_PKEY_get_base_id(pk.get()) == EVP_PKEY_DSA &&
               (type == KEY_DSA || type == KEY_UNSPEC)) {
        key = std::make_unique<Key>();
        key->type = KEY_DSA;
        key->dsa.reset(EVP_PKEY_get1_DSA(pk.get()));
        comment_text = "dsa w/o comment";
    } else if (EVP_PKEY_get_base_id(pk.get()) == NID_id_GostR3410_2001 &&
               (type == KEY_GOST2001 || type == KEY_UNSPEC)) {
        if (gost2001_paramset_supported(pk.get())) {
            key = std::make_unique<Key>();
            key->type = KEY_GOST2001;
            key->gost = std::move(pk);
            comment_text = "<no key>";
        }
    } else {
        error("PEM_read_PrivateKey: mismatch or unknown EVP_PKEY save_type %d",
              EVP_PKEY_get_id(pk.get()));
    }
    f.reset();
    std::string fault;
    if (key && !key_private_consistent(*key, &fault)) {
        error("key_load_private_pem: %s", fault.c_str());
        key.reset();
        comment_text = nullptr;
    }
    if (comment && comment_text) *comment = comment_text;
    debug1("read PEM private key done: type %s", key ? key_type_label(key.get()) : "<unknown>");
    return key;
}
