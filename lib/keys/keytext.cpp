#include "keytext.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base64.h"
#include "certificates.h"
#include "keys.h"
#include "keytypes.h"
#include "logging.h"

namespace {

// Moves the material of one family from one key to another.
void take_material(Key& to, Key& from, KeyMaterial material) {
    switch (material) {
    case KeyMaterial::rsa: to.rsa = std::move(from.rsa); break;
    case KeyMaterial::dsa: to.dsa = std::move(from.dsa); break;
    case KeyMaterial::pkey: to.pkey = std::move(from.pkey); break;
    }
}

const char* skip_blanks(const char* p) { return p + std::strspn(p, " \t"); }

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
    if (row->algorithm->write_text) return row->algorithm->write_text(*key, out);
    if (!key_has_material(*key)) return 0;
    const Bytes blob = key_to_blob(key);
    std::vector<char> text(2 * blob.size());
    if (blob.empty() || b64_ntop(blob, text) <= 0)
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
    if (row && row->algorithm->read_text) return row->algorithm->read_text(key, cursor);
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
    const int len = uudecode(encoded, blob);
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
        take_material(*key, *decoded, key_type_info(named)->algorithm->material);
    }

    cp = skip_blanks(encoded);
    *cursor = cp + std::strcspn(cp, " \t");
    return 1;
}

}  // namespace

int key_read(Key* key, const char** cursor) { return read_key(key->type, key, cursor); }

int key_read_check(int type, const char** cursor) { return read_key(type, nullptr, cursor); }
