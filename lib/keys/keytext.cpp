#include "keytext.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "base64.h"
#include "certificates.h"
#include "keys.h"
#include "keytypes.h"
#include "logging.h"

namespace {

bool write_bignum(FILE* out, const BIGNUM* n) {
    char* text = BN_bn2dec(n);
    if (text == nullptr) {
        error("write_bignum: BN_bn2dec() failed");
        return false;
    }
    std::fprintf(out, " %s", text);
    OPENSSL_free(text);
    return true;
}

int write_rsa1(const Key& key, FILE* out) {
    if (!key.rsa) return 0;
    const RSA* rsa = key.rsa.get();
    std::fprintf(out, "%u", static_cast<unsigned>(BN_num_bits(RSA_get0_n(rsa))));
    if (!write_bignum(out, RSA_get0_e(rsa)) || !write_bignum(out, RSA_get0_n(rsa))) {
        error("key_write: failed for RSA key");
        return 0;
    }
    return 1;
}

// Moves the material of `family` from one key to another.
void take_material(Key& to, Key& from, KeyFamily family) {
    switch (family) {
    case KeyFamily::rsa: to.rsa = std::move(from.rsa); break;
    case KeyFamily::dsa: to.dsa = std::move(from.dsa); break;
    case KeyFamily::gost2001: to.gost = std::move(from.gost); break;
    }
}

const char* skip_blanks(const char* p) { return p + std::strspn(p, " \t"); }
const char* skip_digits(const char* p) {
    while (std::isdigit(static_cast<unsigned char>(*p))) p++;
    return p;
}

// A run of decimal digits after optional blanks, or none.
BignumPtr read_decimal(const char** cursor) {
    const char* start = skip_blanks(*cursor);
    const char* end = skip_digits(start);
    if (end == start) return nullptr;
    const std::string digits(start, end);
    BIGNUM* n = nullptr;
    if (BN_dec2bn(&n, digits.c_str()) == 0) return nullptr;
    *cursor = end;
    return BignumPtr(n);
}

// With a null `key` the text is only checked.
int read_rsa1(Key* key, const char** cursor) {
    const char* cp = *cursor;
    if (!std::isdigit(static_cast<unsigned char>(*cp))) return -1;
    unsigned long bits = 0;
    for (; std::isdigit(static_cast<unsigned char>(*cp)); cp++)
        if (bits <= 0xffffffffUL) bits = bits * 10 + (*cp - '0');
    if (bits == 0) return -1;
    BignumPtr e = read_decimal(&cp);
    if (!e) return -1;
    BignumPtr n = read_decimal(&cp);
    if (!n) return -1;
    const int actual = BN_num_bits(n.get());
    if (bits != static_cast<unsigned long>(actual)) {
        log_verbose("key_read: claimed key size %d does not match actual %d",
                    static_cast<int>(bits), actual);
        return -1;
    }
    if (key) {
        if (!key->rsa) key->rsa.reset(RSA_new());
        if (!key->rsa || !RSA_set0_key(key->rsa.get(), n.get(), e.get(), nullptr)) return -1;
        n.release();
        e.release();
    }
    *cursor = cp;
    return 1;
}

}  // namespace

int key_write(const Key* key, FILE* out) {
    if (key_is_certificate(key)) {
        if (!key->cert) {
            error("%s: no cert data", "key_write");
            return 0;
        }
        if (buffer_len(key->cert->signed_blob) == 0) {
            error("%s: no signed certificate blob", "key_write");
            return 0;
        }
    }
    const KeyTypeInfo* row = key_type_info(key->type);
    if (!row) return 0;
    if (!row->protocol_name) return write_rsa1(*key, out);
    if (!key_has_material(*key)) return 0;
    const Bytes blob = key_to_blob(key);
    std::vector<char> text(2 * blob.size());
    if (blob.empty() || b64_ntop(blob.data(), blob.size(), text.data(), text.size()) <= 0)
        return 0;
    std::fprintf(out, "%s %s", key_protocol_name(key), text.data());
    return 1;
}

std::optional<std::string> key_text(const Key* key) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    if (out == nullptr) fatal("key_text: open_memstream failed");
    const int written = key_write(key, out);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    if (!written) return std::nullopt;
    return result;
}

namespace {

// key_read and key_read_check: with a null `key` the text of a key of
// `type` is only checked.
int read_key(int type, Key* key, const char** cursor) {
    const KeyTypeInfo* row = key_type_info(type);
    if (row && !row->protocol_name) return read_rsa1(key, cursor);
    if (!row && type != KEY_UNSPEC) fatal("key_read: bad key type: %d", type);

    const char* cp = *cursor;
    const char* blank = std::strchr(cp, ' ');
    if (blank == nullptr) {
        debug3("key_read: missing whitespace");
        return -1;
    }
    const KeyType named = key_type_from_name(std::string_view(cp, blank - cp));
    if (named == KEY_UNSPEC) {
        debug3("key_read: missing keytype");
        return -1;
    }
    const char* encoded = blank + 1;
    if (*encoded == '\0') {
        debug3("key_read: short string");
        return -1;
    }
    if (type != KEY_UNSPEC && type != named) {
        debug3("key_read: type mismatch");
        return -1;
    }
    if (key && key->type == KEY_UNSPEC) key->type = named;

    std::vector<uint8_t> blob(2 * std::strlen(encoded));
    const int len = uudecode(encoded, blob.data(), blob.size());
    if (len < 0) {
        error("key_read: uudecode %s failed", encoded);
        return -1;
    }
    KeyPtr decoded;
    int decoded_type = KEY_UNSPEC;
    if (key) {
        decoded = key_from_blob(blob.data(), static_cast<uint32_t>(len));
        if (decoded) decoded_type = decoded->type;
    }
    if (key ? !decoded : !key_blob_check(blob.data(), static_cast<uint32_t>(len), &decoded_type)) {
        error("key_read: key_from_blob %s failed", encoded);
        return -1;
    }
    if (decoded_type != named) {
        error("key_read: type mismatch: encoding error");
        return -1;
    }

    if (key) {
        if (key_is_certificate(key)) key->cert = std::move(decoded->cert);
        take_material(*key, *decoded, key_type_info(named)->family);
    }

    cp = skip_blanks(encoded);
    *cursor = cp + std::strcspn(cp, " \t");
    return 1;
}

}  // namespace

int key_read(Key* key, const char** cursor) { return read_key(key->type, key, cursor); }

int key_read_check(int type, const char** cursor) { return read_key(type, nullptr, cursor); }
