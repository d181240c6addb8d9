/*
 * Decodes a private key blob from front to back: a header with magic number, length, type and
 * cipher, then the numbers of the one algorithm the type names. Each read consumes its bytes from
 * the shared buffer, so the order of the reads is the format itself. Truncated numbers are fatal,
 * while a blob of an unsupported kind gives null.
 */
#include "foreignkey.h"

#include <string>

#include "gost.h"
#include "keyfiles.h"
#include "logging.h"

void buffer_get_bignum_bits(WireBuffer& b, BIGNUM* value) {
    const uint32_t bits = buffer_get_int(b);
    // Rounds up to whole bytes: 1023 bits take (1023 + 7) / 8 = 128. The sum is done in 64 bits
    // because a count of 0xffffffff would wrap to 6 in 32 bits, give 0 bytes and pass the length
    // check.
    const uint64_t bytes = (static_cast<uint64_t>(bits) + 7) / 8;
    if (bytes > buffer_len(b))
        fatal("buffer_get_bignum_bits: input buffer too small: need %d have %d",
              static_cast<int>(bytes), static_cast<int>(buffer_len(b)));
    if (BN_bin2bn(buffer_ptr(b), static_cast<int>(bytes), value) == nullptr)
        fatal("buffer_get_bignum_bits: BN_bin2bn failed");
    buffer_consume(b, static_cast<uint32_t>(bytes));
}

namespace {

BignumPtr get_bits_number(WireBuffer& b) {
    BignumPtr n = bn_new();
    if (!n) fatal("buffer_get_bignum_bits: BN_bin2bn failed");
    buffer_get_bignum_bits(b, n.get());
    return n;
}

void read_dsa(WireBuffer& b, Key& key) {
    // The blob stores g before q, while DSA_set0_pqg takes q before g. The set0 calls take over
    // the numbers, hence the release().
    BignumPtr p = get_bits_number(b), g = get_bits_number(b), q = get_bits_number(b);
    BignumPtr pub = get_bits_number(b), priv = get_bits_number(b);
    DSA_set0_pqg(key.dsa.get(), p.release(), q.release(), g.release());
    DSA_set0_key(key.dsa.get(), pub.release(), priv.release());
}

// The public exponent: one byte, or three when the first is below 30.
unsigned long read_rsa_exponent(WireBuffer& b) {
    unsigned long e = static_cast<unsigned long>(buffer_get_char(b));
    debug1("e %lx", e);
    // The bytes 01 00 01 give 1, then 256, then 65537. A first byte of 37 (0x25) is the whole
    // exponent, and nothing more is read.
    if (e < 30) {
        for (int i = 0; i < 2; i++) {
            e = (e << 8) + static_cast<unsigned long>(buffer_get_char(b));
            debug1("e %lx", e);
        }
    }
    return e;
}

void read_rsa(WireBuffer& b, Key& key) {
    BignumPtr e = bn_new();
    if (!e || !BN_set_word(e.get(), read_rsa_exponent(b))) fatal("read_rsa: BN_set_word failed");
    // The numbers lie in the order e, d, n, iqmp, q, p, which differs from the order of the
    // setters' arguments; swapping two reads would silently exchange their values.
    BignumPtr d = get_bits_number(b), n = get_bits_number(b), iqmp = get_bits_number(b);
    BignumPtr q = get_bits_number(b), p = get_bits_number(b);
    RSA* rsa = key.rsa.get();
    RSA_set0_key(rsa, n.release(), e.release(), d.release());
    RSA_set0_factors(rsa, p.release(), q.release());
    RSA_set0_crt_params(rsa, nullptr, nullptr, iqmp.release());
    rsa_generate_additional_parameters(rsa);
}

void read_gost(WireBuffer& b, Key& key) {
    uint32_t point_len, der_len;
    // The public point comes first in the blob, but gost2001_key_from_der takes it second.
    const uint8_t* point = buffer_get_string_ptr(b, &point_len);
    const uint8_t* der = buffer_get_string_ptr(b, &der_len);
    key.pkey = gost2001_key_from_der({der, der_len}, {point, point_len});
}

}  // namespace

KeyPtr do_convert_private_ssh2_from_blob(const uint8_t* blob, uint32_t len) {
    WireBuffer b;
    buffer_append(b, blob, len);
    const uint32_t magic = buffer_get_int(b);
    if (magic != SSH_COM_PRIVATE_KEY_MAGIC) {
        error("bad magic 0x%x != 0x%x", magic, SSH_COM_PRIVATE_KEY_MAGIC);
        return nullptr;
    }
    const uint32_t total_len = buffer_get_int(b);
    const std::string type = buffer_get_text(b);
    const std::string cipher = buffer_get_text(b);
    uint32_t ignored[3];
    for (uint32_t& word : ignored) word = buffer_get_int(b);
    debug1("ignore (%d %d %d %d)", static_cast<int>(total_len), static_cast<int>(ignored[0]),
           static_cast<int>(ignored[1]), static_cast<int>(ignored[2]));
    // This must be settled before the key numbers are read, since encrypted bytes would be taken
    // for bit counts.
    if (cipher != "none") {
        error("unsupported cipher %s", cipher.c_str());
        return nullptr;
    }

    KeyPtr key;
    // The type is matched by substring, and the first match wins.
    if (type.find("dsa") != std::string::npos) {
        key = key_new_private(KEY_DSA);
        read_dsa(b, *key);
    } else if (type.find("rsa") != std::string::npos) {
        key = key_new_private(KEY_RSA);
        read_rsa(b, *key);
    } else if (type.find("gost2001") != std::string::npos) {
        key = key_new_private(KEY_GOST2001);
        read_gost(b, *key);
    } else {
        return nullptr;
    }
    // Bytes left over are only logged; the key is still returned.
    if (buffer_len(b) > 0)
        error("do_convert_private_ssh2_from_blob: remaining bytes in key blob %d",
              static_cast<int>(buffer_len(b)));
    return key;
}
