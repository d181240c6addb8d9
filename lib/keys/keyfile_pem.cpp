// PEM private key files: the writer of each family (keyalgorithm.h) and
// OpenSSL's generic reader, whose key the family of its kind takes over.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <openssl/err.h>
#include <openssl/pem.h>

#include "gost.h"
#include "keycheck.h"
#include "keytypes.h"
#include "keyfile_formats.h"
#include "keyfiles.h"
#include "logging.h"
#include "startup.h"
#include "unique_fd.h"

namespace {

// PEM passphrases are empty or longer than this.
constexpr size_t PEM_MIN_PASSPHRASE = 4;

// The passphrase we were given, and whether OpenSSL asked for it: it asks
// only for a file that is encrypted.
struct PassphraseAnswer {
    std::string_view passphrase;
    bool asked = false;
};

// Hands OpenSSL the passphrase we were given; it never asks the terminal.
int give_passphrase(char* buf, int size, int, void* u) {
    auto* answer = static_cast<PassphraseAnswer*>(u);
    answer->asked = true;
    const size_t n = std::min(answer->passphrase.size(), static_cast<size_t>(size));
    if (n) std::memcpy(buf, answer->passphrase.data(), n);
    return static_cast<int>(n);
}

// The row of a plain type saved as PEM whose family reads keys of `pem_id`,
// when `type` (KEY_UNSPEC: any) is of that family; null otherwise.
const KeyTypeInfo* pem_row(int pem_id, int type) {
    for (int t = 0; const KeyTypeInfo* row = key_type_info(t); ++t) {
        if (row->file_format != KeyFileFormat::pem || row->algorithm->pem_id != pem_id) continue;
        const KeyTypeInfo* wanted = key_type_info(type);
        if (type == KEY_UNSPEC || (wanted && wanted->algorithm == row->algorithm)) return row;
    }
    return nullptr;
}

void mismatch(int id) {
    error("PEM_read_PrivateKey: mismatch or unknown EVP_PKEY save_type %d", id);
}

}  // namespace

bool key_write_pem(BIO* bio, const Key& key, const EVP_CIPHER* cipher, std::string_view passphrase) {
    const KeyTypeInfo* row = key_type_info(key.type);
    if (!row || row->file_format != KeyFileFormat::pem) return false;
    const auto* kstr = reinterpret_cast<const unsigned char*>(passphrase.data());
    if (row->algorithm->write_pem(bio, key, cipher, kstr, static_cast<int>(passphrase.size())))
        return true;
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

KeyPtr key_load_private_pem(int fd, int type, std::string_view passphrase, std::string* comment,
                            KeyLoadFailure* why) {
    if (why) *why = KeyLoadFailure::damaged;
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
    PassphraseAnswer answer{passphrase};
    EvpPkeyPtr pk(PEM_read_PrivateKey(f.get(), nullptr, give_passphrase, &answer));
    const int save_type = pk ? EVP_PKEY_get_id(pk.get()) : 0;
    const KeyTypeInfo* row = pk ? pem_row(EVP_PKEY_get_base_id(pk.get()), type) : nullptr;
    if (!pk) {
        debug1("PEM_read_PrivateKey failed");
        ERR_get_error();
        if (why) *why = answer.asked ? KeyLoadFailure::wrong_passphrase : KeyLoadFailure::unsupported_format;
    } else if (!row) {
        mismatch(save_type);
        if (why) *why = KeyLoadFailure::unsupported_format;
    } else {
        key = std::make_unique<Key>();
        if (!row->algorithm->read_pem(std::move(pk), *key)) {
            key.reset();
        } else if (type != KEY_UNSPEC && key->type != type) {
            mismatch(save_type);
            key.reset();
        } else {
            comment_text = row->algorithm->pem_comment;
        }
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
