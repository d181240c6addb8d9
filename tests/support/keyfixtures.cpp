#include "keyfixtures.h"

#include <stdexcept>

#include <openssl/pem.h>

#include "startup.h"
#include "testutil.h"
#include "wirebuffer.h"

namespace {

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(len));
}

// The key's material as an EVP_PKEY (shared, not copied).
EvpPkeyPtr as_evp(const Key& key) {
    EvpPkeyPtr pkey(EVP_PKEY_new());
    if (key.rsa) {
        EVP_PKEY_set1_RSA(pkey.get(), key.rsa.get());
    } else if (key.dsa) {
        EVP_PKEY_set1_DSA(pkey.get(), key.dsa.get());
    } else if (key.gost) {
        EVP_PKEY_up_ref(key.gost.get());
        pkey.reset(key.gost.get());
    } else {
        throw std::runtime_error("key without material");
    }
    return pkey;
}

}  // namespace

KeyPtr test_key_from_pem_file(const std::string& path) {
    gost_engine();
    const std::string pem = read_file(path);
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EvpPkeyPtr pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!pkey) throw std::runtime_error("cannot read " + path);
    KeyPtr key(new Key);
    if (EVP_PKEY_get_base_id(pkey.get()) == EVP_PKEY_RSA) {
        key->type = KEY_RSA;
        key->rsa.reset(EVP_PKEY_get1_RSA(pkey.get()));
    } else if (EVP_PKEY_get_base_id(pkey.get()) == EVP_PKEY_DSA) {
        key->type = KEY_DSA;
        key->dsa.reset(EVP_PKEY_get1_DSA(pkey.get()));
    } else {
        key->type = KEY_GOST2001;
        key->gost = std::move(pkey);
    }
    return key;
}

KeyPtr test_rsa_key() { return test_key_from_pem_file(TEST_DATA_DIR "/rsa1024.pem"); }
KeyPtr test_dsa_key() { return test_key_from_pem_file(TEST_DATA_DIR "/dsa1024.pem"); }
KeyPtr test_gost_key() { return test_key_from_pem_file(TEST_DATA_DIR "/gost2001.pem"); }

std::string test_key_private_pem(const Key& key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), as_evp(key).get(), nullptr, nullptr, 0, nullptr, nullptr);
    return bio_text(bio.get());
}

std::string test_key_public_pem(const Key& key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PUBKEY(bio.get(), as_evp(key).get());
    return bio_text(bio.get());
}

std::string test_key_blob(const Key& key) {
    const Bytes blob = key_to_blob(&key);
    return std::string(blob.begin(), blob.end());
}

std::string bignum_bytes(const BIGNUM* n) {
    std::string out(static_cast<size_t>(BN_num_bytes(n)), '\0');
    BN_bn2bin(n, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

std::string string_field(const std::string& s) {
    WireBuffer b;
    buffer_put_string(b, s);
    return std::string(buffer_view(b));
}
