// The public key blob: encoding of every plain type, the stored certificate
// blob of the certificate types, and the recoverable decoder.
#include <openssl/bn.h>

#include "certificates.h"
#include "keys.h"
#include "keytypes.h"
#include "logging.h"
#include "wirebuffer.h"

void key_put_public_parameters(WireBuffer& b, const Key& key) {
    const KeyTypeInfo* row = key_type_info(key.type);
    if (!row || row->algorithm->public_numbers == 0)
        fatal("key_put_public_parameters: bad key type %d", key.type);
    row->algorithm->put_public(b, key);
}

Bytes key_to_blob(const Key* key) {
    if (key == nullptr) {
        error("key_to_blob: key == NULL");
        return {};
    }
    const KeyTypeInfo* row = key_type_info(key->type);
    if (!row || !row->algorithm->put_public) {
        error("key_to_blob: unsupported key type %d", key->type);
        return {};
    }
    WireBuffer b;
    if (row->certificate) {
        if (key->cert) buffer_append(b, buffer_ptr(key->cert->signed_blob),
                                     buffer_len(key->cert->signed_blob));
    } else {
        buffer_put_cstring(b, row->protocol_name);
        row->algorithm->put_public(b, *key);
    }
    const uint8_t* p = buffer_ptr(b);
    return Bytes(p, p + buffer_len(b));
}

namespace {

// The decoder of key_from_blob and key_blob_check. Checking only, the
// numbers of a plain RSA or DSA key are read into one scratch number and
// no key is made (the result is then null); every other type is decoded
// whole, since what makes it valid (a point on the curve, a certificate's
// fields) is found only that way. Both give the same messages.
bool decode_blob(const uint8_t* blob, uint32_t len, bool build, int* type_out, KeyPtr* out) {
    // Blobs come from peers and files; one larger than a buffer takes at once
    // is refused here rather than ending the program in the append.
    if (len > BUFFER_MAX_CHUNK) {
        error("key_from_blob: key blob too large %u", len);
        return false;
    }
    WireBuffer b;
    buffer_append(b, blob, len);
    auto name = buffer_get_text_ret(b);
    if (!name) {
        error("key_from_blob: can't read key type");
        return false;
    }
    const int type = key_type_from_name(*name);
    const KeyTypeInfo* row = key_type_info(type);
    if (row && !row->protocol_name) {
        error("key_from_blob: cannot handle type %s", name->c_str());
        return false;
    }
    // KEY_UNSPEC has no row: nothing more is read.
    *type_out = type;
    const KeyAlgorithm* algorithm = row ? row->algorithm : nullptr;
    if (!build && algorithm && algorithm->public_numbers != 0 && !row->certificate) {
        BignumPtr scratch = bn_new();
        for (int i = 0; i < algorithm->public_numbers; ++i)
            if (!scratch || buffer_get_bignum2_ret(b, scratch.get()) == -1) {
                error("key_from_blob: can't read %s key", algorithm->blob_kind);
                return false;
            }
    } else {
        KeyPtr key = key_new(type);
        if (algorithm && !algorithm->read_public(b, *key)) {
            error("key_from_blob: can't read %s key", algorithm->blob_kind);
            return false;
        }
        if (key_is_certificate(key.get()) && cert_parse(b, *key, {blob, len}) == -1) {
            error("key_from_blob: can't parse cert data");
            return false;
        }
        if (build) *out = std::move(key);
    }
    if (buffer_len(b) > 0)
        error("key_from_blob: remaining bytes in key blob %d", static_cast<int>(buffer_len(b)));
    return true;
}

}  // namespace

KeyPtr key_from_blob(const uint8_t* blob, uint32_t len) {
    int type;
    KeyPtr key;
    if (!decode_blob(blob, len, true, &type, &key)) return nullptr;
    return key;
}

bool key_blob_check(const uint8_t* blob, uint32_t len, int* type) {
    KeyPtr unused;
    return decode_blob(blob, len, false, type, &unused);
}
