// Protocol-1 RSA keys: RSA material like "ssh-rsa" keys (key_rsa.h), without a
// blob or signatures of their own; their text form is the bits of n, then e
// and n in decimal, and their private key file is the protocol-1 format
// (keyfile_rsa1.cpp).
#include <cctype>
#include <cstring>
#include <string>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "key_rsa.h"
#include "keyalgorithm.h"
#include "logging.h"

namespace {

// Converts RSA keys to and from a line of decimal numbers and supplies the bytes their fingerprint
// digests. Each number is written with a blank in front, which read_decimal skips again on the way
// back. The text reader parses into local numbers and moves the caller's cursor only after the
// whole key is accepted. Everything else in the table comes from the shared RSA functions or is
// null.
bool write_number(FILE* out, const BIGNUM* n) {
    char* text = BN_bn2dec(n);
    if (text == nullptr) {
        error("write_bignum: BN_bn2dec() failed");
        return false;
    }
    std::fprintf(out, " %s", text);
    OPENSSL_free(text);
    return true;
}

int write_text(const Key& key, FILE* out) {
    if (!key.rsa) return 0;
    const RSA* rsa = key.rsa.get();
    std::fprintf(out, "%u", static_cast<unsigned>(BN_num_bits(RSA_get0_n(rsa))));
    if (!write_number(out, RSA_get0_e(rsa)) || !write_number(out, RSA_get0_n(rsa))) {
        error("key_write: failed for RSA key");
        return 0;
    }
    return 1;
}

// A run of decimal digits after optional blanks, or none.
BignumPtr read_decimal(const char** cursor) {
    const char* start = *cursor + std::strspn(*cursor, " \t");
    const char* end = start;
    while (std::isdigit(static_cast<unsigned char>(*end))) end++;
    // No digits or a failed conversion leaves the caller's cursor where it was.
    if (end == start) return nullptr;
    const std::string digits(start, end);
    BIGNUM* n = nullptr;
    if (BN_dec2bn(&n, digits.c_str()) == 0) return nullptr;
    *cursor = end;
    return BignumPtr(n);
}

// Unlike read_decimal, this accepts no blanks before the first digit. A refusal gives -1 with
// `*cursor` unmoved.
int read_text(Key* key, const char** cursor) {
    const char* cp = *cursor;
    if (!std::isdigit(static_cast<unsigned char>(*cp))) return -1;
    unsigned long bits = 0;
    // Once the value passes 0xffffffff it stops growing, but the remaining digits are still
    // consumed.
    for (; std::isdigit(static_cast<unsigned char>(*cp)); cp++)
        if (bits <= 0xffffffffUL) bits = bits * 10 + (*cp - '0');
    if (bits == 0) return -1;
    BignumPtr e = read_decimal(&cp);
    if (!e) return -1;
    BignumPtr n = read_decimal(&cp);
    if (!n) return -1;
    const int actual = BN_num_bits(n.get());
    // The stated size must be the exact bit length of n: "1024" is refused when the top bit of n
    // makes it 1023.
    if (bits != static_cast<unsigned long>(actual)) {
        log_verbose("key_read: claimed key size %d does not match actual %d",
                    static_cast<int>(bits), actual);
        return -1;
    }
    if (key) {
        if (!key->rsa) key->rsa.reset(RSA_new());
        // RSA_set0_key takes ownership only when it succeeds, so the numbers are released
        // afterwards; on failure `n` and `e` still free them.
        if (!key->rsa || !RSA_set0_key(key->rsa.get(), n.get(), e.get(), nullptr)) return -1;
        n.release();
        e.release();
    }
    *cursor = cp;
    return 1;
}

// Protocol-1 fingerprints digest the bare numbers n and e.
SecureBytes fingerprint_data(const Key& key) {
    SecureBytes data;
    if (!key.rsa) return data;
    // The order is n then e, the reverse of the text form, with no lengths between. A 1024-bit n
    // and e = 65537 give 128 + 3 = 131 bytes.
    for (const BIGNUM* n : {RSA_get0_n(key.rsa.get()), RSA_get0_e(key.rsa.get())}) {
        const size_t at = data.size();
        data.resize(at + static_cast<size_t>(BN_num_bytes(n)));
        BN_bn2bin(n, data.data() + at);
    }
    return data;
}

}  // namespace

const KeyAlgorithm RSA1_ALGORITHM = {
    .material = KeyMaterial::rsa,
    .init = rsa_init,
    .copy_public = rsa_copy_public,
    .generate = rsa_generate,
    .size_bits = rsa_size_bits,
    .equal_public = rsa_equal_public,
    .blob_kind = nullptr,
    .public_numbers = 0,
    .put_public = nullptr,
    .read_public = nullptr,
    .write_text = write_text,
    .read_text = read_text,
    .fingerprint_data = fingerprint_data,
    .sign = nullptr,
    .verify = nullptr,
    .public_fault = rsa_public_fault,
    .private_fault = rsa_private_fault,
    .size_fault = rsa_size_fault,
    .pem_id = 0,
    .read_pem = nullptr,
    .write_pem = nullptr,
    .pem_comment = nullptr,
};
