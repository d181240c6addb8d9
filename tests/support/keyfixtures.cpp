/*
 * Loads private keys from PEM through OpenSSL into the program's Key, and turns keys and numbers
 * back into PEM or raw bytes. Loading sorts the key into the member for its type, and as_evp()
 * undoes that for the two PEM writers. The last part builds DER by hand: der_integer() and
 * der_length() make the pieces, and test_pem_of_numbers() joins and encodes them.
 */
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
    // The data belongs to the BIO, so it is copied out before the BIO is freed.
    return std::string(data, static_cast<size_t>(len));
}

// The key's material as an EVP_PKEY (shared, not copied).
EvpPkeyPtr as_evp(const Key& key) {
    EvpPkeyPtr pkey(EVP_PKEY_new());
    if (key.rsa) {
        EVP_PKEY_set1_RSA(pkey.get(), key.rsa.get());
    } else if (key.dsa) {
        EVP_PKEY_set1_DSA(pkey.get(), key.dsa.get());
    } else if (key.pkey) {
        // The key and the returned pointer each free one reference, so a second one is taken
        // first.
        EVP_PKEY_up_ref(key.pkey.get());
        pkey.reset(key.pkey.get());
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
        // get1 takes a reference of its own, which keeps the RSA key alive after `pkey` is freed.
        key->rsa.reset(EVP_PKEY_get1_RSA(pkey.get()));
    } else if (EVP_PKEY_get_base_id(pkey.get()) == EVP_PKEY_DSA) {
        key->type = KEY_DSA;
        key->dsa.reset(EVP_PKEY_get1_DSA(pkey.get()));
    } else {
        // Whatever is not RSA, DSA or Ed25519 is labelled GOST, so callers must pass only the four
        // kinds. The type is read before the move empties `pkey`.
        key->type = EVP_PKEY_get_base_id(pkey.get()) == EVP_PKEY_ED25519 ? KEY_ED25519 : KEY_GOST2001;
        key->pkey = std::move(pkey);
    }
    return key;
}

KeyPtr test_rsa_key() { return test_key_from_pem_file(TEST_DATA_DIR "/rsa1024.pem"); }
KeyPtr test_dsa_key() { return test_key_from_pem_file(TEST_DATA_DIR "/dsa1024.pem"); }
KeyPtr test_gost_key() { return test_key_from_pem_file(TEST_DATA_DIR "/gost2001.pem"); }
KeyPtr test_ed25519_key() { return test_key_from_pem_file(TEST_DATA_DIR "/ed25519.pem"); }

std::string test_key_private_pem(const Key& key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // With no cipher and no passphrase the PEM is written unencrypted.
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

// The sign is dropped, and zero gives an empty string.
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

namespace {

// Lengths below 128 are one byte. Longer ones start with 0x80 plus the count of length bytes, then
// the length in big-endian order: 300 becomes 82 01 2c.
std::string der_length(size_t len) {
    if (len < 0x80) return std::string(1, static_cast<char>(len));
    std::string bytes;
    for (; len > 0; len >>= 8) bytes.insert(bytes.begin(), static_cast<char>(len & 0xff));
    return static_cast<char>(0x80 | bytes.size()) + bytes;
}

// A DER INTEGER: the shortest two's complement form of the number.
std::string der_integer(const BIGNUM* n) {
    std::string content;
    if (!BN_is_negative(n)) {
        content = bignum_bytes(n);
        // A set top bit would read as negative, so a zero byte goes in front: 128 becomes 00 80.
        // Zero has no magnitude bytes and becomes a single 00.
        if (content.empty() || (static_cast<unsigned char>(content[0]) & 0x80)) content.insert(0, 1, '\0');
    } else {
        BignumPtr magnitude(BN_dup(n));
        BN_set_negative(magnitude.get(), 0);
        // Tries widths from the magnitude's own upwards until 2^(8 * bytes) - magnitude has its
        // top bit set, the mark of a negative number. For -128 one byte does: 256 - 128 = 0x80.
        // For -129 one byte gives 0x7f, which would read as positive, so two are used: 65536 - 129
        // = 0xff7f.
        for (int bytes = BN_num_bytes(magnitude.get());; ++bytes) {
            BignumPtr complement = bn_new();
            BN_set_bit(complement.get(), 8 * bytes);
            BN_sub(complement.get(), complement.get(), magnitude.get());
            std::string b(static_cast<size_t>(bytes), '\0');
            BN_bn2binpad(complement.get(), reinterpret_cast<unsigned char*>(b.data()), bytes);
            if (static_cast<unsigned char>(b[0]) & 0x80) {
                content = b;
                break;
            }
        }
    }
    return "\x02" + der_length(content.size()) + content;
}

}  // namespace

std::string test_pem_of_numbers(const std::string& label, const std::vector<const BIGNUM*>& numbers) {
    // The version number that opens the sequence.
    BignumPtr zero = bn_new();
    std::string body = der_integer(zero.get());
    for (const BIGNUM* n : numbers) body += der_integer(n);
    const std::string der = "\x30" + der_length(body.size()) + body;
    // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock adds:
    // 100 bytes need 4 * 34 + 1 = 137. The returned length, 136, leaves the NUL out, and the
    // resize drops it.
    std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                    reinterpret_cast<const unsigned char*>(der.data()),
                                    static_cast<int>(der.size()));
    base64.resize(static_cast<size_t>(len));
    std::string pem = "-----BEGIN " + label + " PRIVATE KEY-----\n";
    // Lines hold 64 characters, the last one what is left: 136 characters make lines of 64, 64 and
    // 8.
    for (size_t at = 0; at < base64.size(); at += 64) pem += base64.substr(at, 64) + "\n";
    return pem + "-----END " + label + " PRIVATE KEY-----\n";
}
