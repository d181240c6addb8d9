// The public key blob: encoding of every plain type, the stored certificate
// blob of the certificate types, and the recoverable decoder.
#include <openssl/bn.h>

#include "certificates.h"
#include "gost.h"
#include "keys.h"
#include "logging.h"
#include "wirebuffer.h"

namespace {

// Public parameters in blob order.
void put_rsa_public(WireBuffer& b, const RSA* rsa) {
    buffer_put_bignum2(b, RSA_get0_e(rsa));
    buffer_put_bignum2(b, RSA_get0_n(rsa));
}

void put_dsa_public(WireBuffer& b, const DSA* dsa) {
    buffer_put_bignum2(b, DSA_get0_p(dsa));
    buffer_put_bignum2(b, DSA_get0_q(dsa));
    buffer_put_bignum2(b, DSA_get0_g(dsa));
    buffer_put_bignum2(b, DSA_get0_pub_key(dsa));
}

// Reads `count` numbers into `out`; false at the first that fails.
bool get_numbers(WireBuffer& b, BignumPtr* out, int count) {
    for (int i = 0; i < count; ++i) {
        out[i] = bn_new();
        if (!out[i] || buffer_get_bignum2_ret(b, out[i].get()) == -1) return false;
    }
    return true;
}

bool read_rsa_public(WireBuffer& b, Key& key) {
    BignumPtr n[2];  // e, n
    if (!get_numbers(b, n, 2)) return false;
    RSA_set0_key(key.rsa.get(), n[1].release(), n[0].release(), nullptr);
    return true;
}

bool read_dsa_public(WireBuffer& b, Key& key) {
    BignumPtr n[4];  // p, q, g, pub_key
    if (!get_numbers(b, n, 4)) return false;
    DSA_set0_pqg(key.dsa.get(), n[0].release(), n[1].release(), n[2].release());
    DSA_set0_key(key.dsa.get(), n[3].release(), nullptr);
    return true;
}

bool read_gost_public(WireBuffer& b, Key& key) {
    auto octets = buffer_get_string_ret(b);
    if (!octets || octets->empty()) return false;
    key.gost = load_PublicKey(octets->data(), octets->size());
    return key.gost != nullptr;
}

}  // namespace

void key_put_public_parameters(WireBuffer& b, const Key& key) {
    switch (key_plain_type(key.type)) {
    case KEY_RSA: put_rsa_public(b, key.rsa.get()); break;
    case KEY_DSA: put_dsa_public(b, key.dsa.get()); break;
    default: fatal("key_put_public_parameters: bad key type %d", key.type);
    }
}

Bytes key_to_blob(const Key* key) {
    if (key == nullptr) {
        error("key_to_blob: key == NULL");
        return {};
    }
    WireBuffer b;
    switch (key->type) {
    case KEY_RSA:
    case KEY_DSA:
        buffer_put_cstring(b, key_protocol_name(key));
        key_put_public_parameters(b, *key);
        break;
    case KEY_GOST2001: {
        if (!key->gost) fatal("key_to_blob: no GOST2001 public key");
        Bytes octets = gost2001_public_octets(key->gost.get());
        if (octets.empty()) fatal("key_to_blob: GOST2001 key saving failed");
        buffer_put_cstring(b, key_protocol_name(key));
        buffer_put_string(b, octets.data(), static_cast<uint32_t>(octets.size()));
        break;
    }
    case KEY_RSA_CERT:
    case KEY_DSA_CERT:
        if (key->cert) buffer_append(b, buffer_ptr(key->cert->signed_blob),
                                     buffer_len(key->cert->signed_blob));
        break;
    default:
        error("key_to_blob: unsupported key type %d", key->type);
        return {};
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
    if (type == KEY_RSA1) {
        error("key_from_blob: cannot handle type %s", name->c_str());
        return false;
    }
    // The public parameters of the type, how many numbers they are, and what
    // the error line calls them.
    bool (*read_public)(WireBuffer&, Key&) = nullptr;
    int numbers = 0;
    const char* kind = nullptr;
    switch (key_plain_type(type)) {
    case KEY_RSA: read_public = read_rsa_public; numbers = 2; kind = "rsa"; break;
    case KEY_DSA: read_public = read_dsa_public; numbers = 4; kind = "dsa"; break;
    case KEY_GOST2001: read_public = read_gost_public; kind = "gost2001"; break;
    default: break;  // KEY_UNSPEC: nothing more is read
    }
    *type_out = type;
    if (!build && numbers != 0 && key_plain_type(type) == type) {
        BignumPtr scratch = bn_new();
        for (int i = 0; i < numbers; ++i)
            if (!scratch || buffer_get_bignum2_ret(b, scratch.get()) == -1) {
                error("key_from_blob: can't read %s key", kind);
                return false;
            }
    } else {
        KeyPtr key = key_new(type);
        if (read_public && !read_public(b, *key)) {
            error("key_from_blob: can't read %s key", kind);
            return false;
        }
        if (key_is_certificate(key.get()) && cert_parse(b, *key, blob, len) == -1) {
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
