/*
 * Signs and verifies by looking up the row of the key's type and calling the operation its
 * algorithm family holds; a type without a row or without that operation is an error. The
 * algorithms in turn share the framing kept here. signature_blob writes a name and a value, and
 * signature_blob_value reads them back in that order and refuses anything left over.
 */
#include "signatures.h"

#include "keyalgorithm.h"
#include "keytypes.h"
#include "logging.h"
#include "wirebuffer.h"

int key_sign(const Key* key, Bytes* sig, std::span<const uint8_t> data, RsaSignatureHash rsa_hash) {
    const KeyTypeInfo* row = key_type_info(key->type);
    if (!row || !row->algorithm->sign) {
        error("key_sign: invalid key type %d", key->type);
        return -1;
    }
    return row->algorithm->sign(key, sig, data, rsa_hash);
}

int key_verify(const Key* key, std::span<const uint8_t> sig, std::span<const uint8_t> data,
               RsaSignatureHash rsa_hash) {
    // An empty signature is an error without a log line, before the key is looked at.
    if (sig.empty()) return -1;
    const KeyTypeInfo* row = key_type_info(key->type);
    if (!row || !row->algorithm->verify) {
        error("key_verify: invalid key type %d", key->type);
        return -1;
    }
    return row->algorithm->verify(key, sig, data, rsa_hash);
}

int verify_verdict(const char* fn, int result) {
    // Any result other than 1 or 0 becomes -1, so 2 and -3 both count as errors.
    const int verdict = result == 1 ? 1 : result == 0 ? 0 : -1;
    debug1("%s: signature %s", fn, verdict == 1 ? "correct" : verdict == 0 ? "incorrect" : "error");
    return verdict;
}

Bytes signature_blob(const char* name, std::span<const uint8_t> value) {
    WireBuffer b;
    buffer_put_cstring(b, name);
    buffer_put_string(b, value);
    // The bytes are copied out because the buffer ends with this function.
    const uint8_t* p = buffer_ptr(b);
    return Bytes(p, p + buffer_len(b));
}

std::optional<SecureBytes> signature_blob_value(const char* fn, const char* name,
                                                std::span<const uint8_t> sig) {
    WireBuffer b;
    buffer_append(b, sig);
    auto type = buffer_get_text_ret(b);
    if (!type) return std::nullopt;
    if (*type != name) {
        error("%s: cannot handle type %s", fn, type->c_str());
        return std::nullopt;
    }
    auto value = buffer_get_string_ret(b);
    if (!value) return std::nullopt;
    // A framed DSA value is 4 + 7 + 4 + 40 = 55 bytes; a 56th is refused here.
    if (buffer_len(b) != 0) {
        error("%s: remaining bytes in signature %d", fn, static_cast<int>(buffer_len(b)));
        return std::nullopt;
    }
    return value;
}
