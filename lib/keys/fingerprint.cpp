/*
 * Computes the fingerprint of a key and renders it in the form asked for. key_fingerprint gets the
 * digest from key_fingerprint_raw, which hashes the bytes chosen by fingerprint_input, and passes
 * it to one of the renderers. The renderers know nothing of keys and work on any digest bytes. Bad
 * digest types, bad representations and keys without usable data end the program, so callers must
 * validate what a user supplied beforehand.
 */
#include "fingerprint.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <openssl/evp.h>

#include "base64.h"
#include "keys.h"
#include "keytypes.h"
#include "logging.h"
#include "wirebuffer.h"

std::string fingerprint_hex(std::span<const uint8_t> digest) {
    const size_t len = digest.size();
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; i++) {
        if (i > 0) out += ':';
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

std::string fingerprint_sha256_base64(std::span<const uint8_t> digest) {
    const size_t len = digest.size();
    // Room for the padded base64 text and a closing NUL: 32 bytes need 4 * 11 + 1 = 45. The result
    // is 44 characters, of which one is padding, so 43 remain after the prefix.
    std::string text(4 * ((len + 2) / 3) + 1, '\0');
    const int n = b64_ntop(digest, text);
    if (n < 0) fatal("fingerprint_sha256_base64: b64_ntop failed");
    text.resize(static_cast<size_t>(n));
    while (!text.empty() && text.back() == '=') text.pop_back();
    return "SHA256:" + text;
}

// The match is exact and `name` must not be null. SHA-1 has no name here, although
// key_fingerprint_raw can compute it.
std::optional<int> fingerprint_digest_from_name(const char* name) {
    if (std::strcmp(name, "md5") == 0) return FP_DIGEST_MD5;
    if (std::strcmp(name, "sha256") == 0) return FP_DIGEST_SHA256;
    return std::nullopt;
}

// Base64 goes with SHA-256 alone, in line with the check in key_fingerprint; other digests get
// hex.
int fingerprint_default_rep(int digest_type) {
    return digest_type == FP_DIGEST_SHA256 ? FP_REP_BASE64 : FP_REP_HEX;
}

std::string fingerprint_bubblebabble(std::span<const uint8_t> digest) {
    const size_t len = digest.size();
    static const char vowels[] = "aeiouy";
    static const char consonants[] = "bcdfghklmnprstvzx";
    const size_t rounds = len / 2 + 1;
    unsigned seed = 1;
    std::string out = "x";
    for (size_t i = 0; i < rounds; i++) {
        const bool more = i + 1 < rounds;
        // A full round writes six characters. The last round writes three, from the odd byte if
        // there is one and otherwise from the seed around an "x", a consonant that data bits never
        // select because they index only 0 to 15.
        if (more || len % 2 == 1) {
            const unsigned b1 = digest[2 * i];
            out += vowels[((b1 >> 6) + seed) % 6];
            out += consonants[(b1 >> 2) & 15];
            out += vowels[((b1 & 3) + seed / 6) % 6];
            if (more) {
                const unsigned b2 = digest[2 * i + 1];
                out += consonants[b2 >> 4];
                out += '-';
                out += consonants[b2 & 15];
                // Carries a checksum from pair to pair. The bytes 0x12 0x34 write "egif-g" and
                // turn seed 1 into (5 + 126 + 52) % 36 = 3; the closing round then adds "oxa",
                // giving "xegif-goxax".
                seed = (seed * 5 + b1 * 7 + b2) % 36;
            }
        } else {
            out += vowels[seed % 6];
            out += consonants[16];
            out += vowels[seed / 6];
        }
    }
    out += 'x';
    return out;
}

namespace {

constexpr int FIELD_X = 17;
constexpr int FIELD_Y = 9;
// The index is the visit count, with the last two places kept for the start and end marks;
// COUNT_LIMIT stops the counts just below them.
constexpr char SYMBOLS[] = " .o+=*BOX@%&#/^SE";
constexpr int SYMBOL_START = 15;
constexpr int SYMBOL_END = 16;
// Walked cells stop counting at the last ordinary symbol, "^".
constexpr int COUNT_LIMIT = 14;

}  // namespace

std::string fingerprint_randomart(std::span<const uint8_t> digest, const char* label, unsigned bits,
                                  const char* digest_name) {
    const size_t len = digest.size();
    int field[FIELD_X][FIELD_Y] = {};
    const int start_x = FIELD_X / 2, start_y = FIELD_Y / 2;
    int x = start_x, y = start_y;
    for (size_t i = 0; i < len; i++) {
        unsigned input = digest[i];
        // Two bits make one diagonal step: the low bit moves right or left, the high bit down or
        // up. The byte 0x1b goes from (8, 4) through (9, 5), (8, 6) and (9, 5) back to (8, 4).
        for (int pair = 0; pair < 4; pair++) {
            x += (input & 1) ? 1 : -1;
            y += (input & 2) ? 1 : -1;
            x = std::clamp(x, 0, FIELD_X - 1);
            y = std::clamp(y, 0, FIELD_Y - 1);
            if (field[x][y] < COUNT_LIMIT) field[x][y]++;
            input >>= 2;
        }
    }
    field[start_x][start_y] = SYMBOL_START;
    field[x][y] = SYMBOL_END;

    // The header is cut to the field's width, so a long label loses the end
    // of its size rather than widening the frame.
    char header[FIELD_X];
    std::snprintf(header, sizeof header, "+--[%4s %4u]", label, bits);
    std::string out = header;
    // Pads a short header with dashes. An 8-character label with 2048 bits would need 18
    // characters, is cut to 16 and loses "8]", and two dashes follow.
    out.resize(FIELD_X + 1, '-');
    out += "+\n";
    for (int row = 0; row < FIELD_Y; row++) {
        out += '|';
        for (int col = 0; col < FIELD_X; col++) out += SYMBOLS[field[col][row]];
        out += "|\n";
    }
    // The digest's name, in brackets, stands in the middle of the bottom
    // border.
    std::string bottom(FIELD_X, '-');
    if (digest_name) {
        // "[SHA256]" is 8 characters, so 4 dashes stand before it and 5 after. A bracketed name
        // wider than the 17 columns is left out, which keeps the frame straight.
        const std::string name = std::string("[") + digest_name + "]";
        if (name.size() <= bottom.size())
            bottom.replace((bottom.size() - name.size()) / 2, name.size(), name);
    }
    out += '+';
    out += bottom;
    out += '+';
    return out;
}

namespace {

// What a fingerprint digests: the family's own input where it has one (the
// bare numbers of protocol-1 keys), certificates the blob of their plain key,
// every other key its public blob.
SecureBytes fingerprint_input(const Key& key) {
    SecureBytes data;
    const KeyTypeInfo* row = key_type_info(key.type);
    if (row && row->algorithm->fingerprint_data) {
        data = row->algorithm->fingerprint_data(key);
    } else if (row && row->certificate) {
        // Empty data is the sign of failure here; key_fingerprint_raw treats it as fatal.
        if (!key_has_material(key)) return data;
        Key plain;
        // Writing the plain type's name before the parameters leaves out the certificate fields,
        // so a certificate and its plain key have the same fingerprint.
        plain.type = row->plain;
        WireBuffer b;
        buffer_put_cstring(b, key_protocol_name(&plain));
        key_put_public_parameters(b, key);
        data.assign(buffer_ptr(b), buffer_ptr(b) + buffer_len(b));
    } else {
        Bytes blob = key_to_blob(&key);
        data.assign(blob.begin(), blob.end());
    }
    return data;
}

}  // namespace

std::optional<Bytes> key_fingerprint_raw(const Key* key, int digest_type) {
    const EVP_MD* md;
    switch (digest_type) {
    case FP_DIGEST_SHA1: md = EVP_sha1(); break;
    case FP_DIGEST_MD5: md = EVP_md5(); break;
    case FP_DIGEST_SHA256: md = EVP_sha256(); break;
    default: fatal("key_fingerprint_raw: bad digest type %d", digest_type);
    }
    // The range test relies on KEY_RSA1 and KEY_UNSPEC being the ends of the valid type values.
    // KEY_UNSPEC itself passes it and yields no digest instead of a fatal error.
    if (key->type < KEY_RSA1 || key->type > KEY_UNSPEC)
        fatal("key_fingerprint_raw: bad key type %d", key->type);
    if (key->type == KEY_UNSPEC) return std::nullopt;
    const SecureBytes data = fingerprint_input(*key);
    if (data.empty()) fatal("key_fingerprint_raw: blob is null");
    // Sized for the largest digest, then cut to the length written: 16 bytes for MD5, 20 for
    // SHA-1, 32 for SHA-256.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    if (!EVP_Digest(data.data(), data.size(), digest.data(), &len, md, nullptr))
        fatal("key_fingerprint_raw: digest failed");
    digest.resize(len);
    return digest;
}

std::string key_fingerprint(const Key* key, int digest_type, int representation) {
    const std::optional<Bytes> digest = key_fingerprint_raw(key, digest_type);
    if (!digest) fatal("key_fingerprint: null from key_fingerprint_raw()");
    switch (representation) {
    case FP_REP_HEX: return fingerprint_hex(*digest);
    case FP_REP_BUBBLEBABBLE: return fingerprint_bubblebabble(*digest);
    case FP_REP_BASE64:
        // The base64 form has "SHA256:" built into its text, so another digest would be
        // mislabelled.
        if (digest_type != FP_DIGEST_SHA256)
            fatal("key_fingerprint: bad digest representation %d", representation);
        return fingerprint_sha256_base64(*digest);
    case FP_REP_RANDOMART:
        // Only SHA-256 is named in the bottom border; pictures of other digests keep a plain one.
        return fingerprint_randomart(*digest, key_type_label(key),
                                     key_size_bits(key),
                                     digest_type == FP_DIGEST_SHA256 ? "SHA256" : nullptr);
    default: fatal("key_fingerprint: bad digest representation %d", representation);
    }
}
