#include "keys.h"

#include <cstring>
#include <string>

#include <openssl/bn.h>

#include "certificates.h"
#include "gost.h"
#include "keyparts.h"
#include "keytypes.h"
#include "logging.h"
#include "namelist.h"

Key::Key() = default;
Key::~Key() = default;

namespace {

bool rsa_family(int type) {
    const KeyTypeInfo* row = key_type_info(type);
    return row && row->family == KeyFamily::rsa;
}

bool dsa_family(int type) {
    const KeyTypeInfo* row = key_type_info(type);
    return row && row->family == KeyFamily::dsa;
}

BIGNUM* new_number(const char* fn) {
    BIGNUM* n = BN_new();
    if (n == nullptr) fatal("%s: BN_new failed", fn);
    return n;
}

BIGNUM* copy_number(const BIGNUM* n) {
    BIGNUM* copy = BN_dup(n);
    if (copy == nullptr) fatal("key_from_private: BN_copy failed");
    return copy;
}

EvpPkeyPtr gost_public_copy(const EVP_PKEY* key) {
    if (key == nullptr) fatal("key_from_private: no GOST2001 key");
    Bytes octets = gost2001_public_octets(key);
    if (octets.empty()) fatal("key_from_private: no GOST2001 public key");
    EvpPkeyPtr copy = load_PublicKey(octets.data(), octets.size());
    if (!copy) fatal("key_from_private: extract GOST2001 public key failed");
    return copy;
}

RsaPtr rsa_generate_private_key(unsigned bits) {
    RsaPtr rsa(RSA_new());
    BignumPtr e = bn_new();
    if (!rsa || !e || !BN_set_word(e.get(), RSA_F4) ||
        !RSA_generate_key_ex(rsa.get(), static_cast<int>(bits), e.get(), nullptr))
        fatal("rsa_generate_private_key: key generation failed.");
    return rsa;
}

DsaPtr dsa_generate_private_key(unsigned bits) {
    DsaPtr dsa(DSA_new());
    if (!dsa || !DSA_generate_parameters_ex(dsa.get(), static_cast<int>(bits), nullptr, 0,
                                            nullptr, nullptr, nullptr))
        fatal("dsa_generate_private_key: DSA_generate_parameters failed");
    if (!DSA_generate_key(dsa.get())) fatal("dsa_generate_private_key: DSA_generate_key failed.");
    return dsa;
}

bool numbers_equal(const BIGNUM* a, const BIGNUM* b) {
    return a != nullptr && b != nullptr && BN_cmp(a, b) == 0;
}

}  // namespace

bool rsa_equal_public(const Key& a, const Key& b) {
    return a.rsa && b.rsa && numbers_equal(RSA_get0_e(a.rsa.get()), RSA_get0_e(b.rsa.get())) &&
           numbers_equal(RSA_get0_n(a.rsa.get()), RSA_get0_n(b.rsa.get()));
}

bool dsa_equal_public(const Key& a, const Key& b) {
    if (!a.dsa || !b.dsa) return false;
    const DSA* x = a.dsa.get();
    const DSA* y = b.dsa.get();
    return numbers_equal(DSA_get0_p(x), DSA_get0_p(y)) && numbers_equal(DSA_get0_q(x), DSA_get0_q(y)) &&
           numbers_equal(DSA_get0_g(x), DSA_get0_g(y)) &&
           numbers_equal(DSA_get0_pub_key(x), DSA_get0_pub_key(y));
}

bool gost2001_equal_public(const Key& a, const Key& b) {
    return gost2001_equal(a.gost.get(), b.gost.get());
}

KeyType key_type_from_name(std::string_view name) {
    // The short names first, then the protocol names.
    for (int type = 0; const KeyTypeInfo* row = key_type_info(type); ++type)
        if (row->short_name && name == row->short_name) return row->type;
    for (int type = 0; const KeyTypeInfo* row = key_type_info(type); ++type)
        if (row->protocol_name && name == row->protocol_name) return row->type;
    debug2("key_type_from_name: unknown key type '%.*s'", static_cast<int>(name.size()),
           name.data());
    return KEY_UNSPEC;
}

const char* key_type_label(const Key* key) {
    const KeyTypeInfo* row = key ? key_type_info(key->type) : nullptr;
    return row ? row->label : "unknown";
}

const char* key_protocol_name(const Key* key) {
    const KeyTypeInfo* row = key ? key_type_info(key->type) : nullptr;
    return row && row->protocol_name ? row->protocol_name : "ssh-unknown";
}

bool key_is_certificate(const Key* key) {
    const KeyTypeInfo* row = key ? key_type_info(key->type) : nullptr;
    return row && row->certificate;
}

KeyType key_plain_type(int type) {
    const KeyTypeInfo* row = key_type_info(type);
    return row ? row->plain : static_cast<KeyType>(type);
}

int key_names_valid(const char* names) {
    if (names == nullptr || *names == '\0') return 0;
    const bool valid = name_list_walk(names, [](const std::string& name) {
        const KeyTypeInfo* row = key_type_info(key_type_from_name(name));
        return row && row->protocol_name;
    });
    if (!valid) return 0;
    debug3("key names ok: [%s]", names);
    return 1;
}

unsigned key_size_bits(const Key* key) {
    if (key == nullptr) return 0;
    if (rsa_family(key->type) && key->rsa) return static_cast<unsigned>(RSA_bits(key->rsa.get()));
    if (dsa_family(key->type) && key->dsa)
        return static_cast<unsigned>(BN_num_bits(DSA_get0_p(key->dsa.get())));
    const KeyTypeInfo* row = key_type_info(key->type);
    if (row && row->family == KeyFamily::gost2001) return GOST2001_KEY_BITS;
    return 0;
}

KeyPtr key_new(int type) {
    if (type < KEY_RSA1 || type > KEY_UNSPEC) fatal("key_new: bad key type %d", type);
    auto key = std::make_unique<Key>();
    key->type = static_cast<KeyType>(type);
    if (rsa_family(type)) {
        key->rsa.reset(RSA_new());
        if (!key->rsa) fatal("key_new: RSA_new failed");
        RSA_set0_key(key->rsa.get(), new_number("key_new"), new_number("key_new"), nullptr);
    } else if (dsa_family(type)) {
        key->dsa.reset(DSA_new());
        if (!key->dsa) fatal("key_new: DSA_new failed");
        DSA_set0_pqg(key->dsa.get(), new_number("key_new"), new_number("key_new"),
                     new_number("key_new"));
        DSA_set0_key(key->dsa.get(), new_number("key_new"), nullptr);
    }
    if (key_is_certificate(key.get())) key->cert = std::make_unique<CertInfo>();
    return key;
}

KeyPtr key_new_private(int type) {
    const char* fn = "key_new_private";
    KeyPtr key = key_new(type);
    if (key->rsa) {
        RSA* rsa = key->rsa.get();
        RSA_set0_key(rsa, nullptr, nullptr, new_number(fn));
        RSA_set0_factors(rsa, new_number(fn), new_number(fn));
        RSA_set0_crt_params(rsa, new_number(fn), new_number(fn), new_number(fn));
    } else if (key->dsa) {
        DSA_set0_key(key->dsa.get(), nullptr, new_number(fn));
    }
    return key;
}

KeyPtr key_from_private(const Key* key) {
    if (!key_type_info(key->type)) fatal("key_from_private: unknown type %d", key->type);
    KeyPtr copy = key_new(key->type);
    if (rsa_family(key->type)) {
        RSA_set0_key(copy->rsa.get(), copy_number(RSA_get0_n(key->rsa.get())),
                     copy_number(RSA_get0_e(key->rsa.get())), nullptr);
    } else if (dsa_family(key->type)) {
        const DSA* dsa = key->dsa.get();
        DSA_set0_pqg(copy->dsa.get(), copy_number(DSA_get0_p(dsa)), copy_number(DSA_get0_q(dsa)),
                     copy_number(DSA_get0_g(dsa)));
        DSA_set0_key(copy->dsa.get(), copy_number(DSA_get0_pub_key(dsa)), nullptr);
    } else if (key_type_info(key->type)->family == KeyFamily::gost2001) {
        copy->gost = gost_public_copy(key->gost.get());
    }
    if (key_is_certificate(key)) key_cert_copy(key, copy.get());
    return copy;
}

KeyPtr key_generate(int type, unsigned bits) {
    const KeyTypeInfo* row = key_type_info(type);
    if (!row) fatal("key_generate: unknown type %d", type);
    if (row->certificate)
        fatal("key_generate: cert keys cannot be generated directly");
    auto key = std::make_unique<Key>();
    key->type = row->type;
    switch (row->family) {
    case KeyFamily::rsa: key->rsa = rsa_generate_private_key(bits); break;
    case KeyFamily::dsa: key->dsa = dsa_generate_private_key(bits); break;
    case KeyFamily::gost2001: key->gost = gost2001_generate_private_key(); break;
    }
    return key;
}

bool key_equal_public(const Key* a, const Key* b) {
    if (a == nullptr || b == nullptr || key_plain_type(a->type) != key_plain_type(b->type))
        return false;
    const KeyTypeInfo* row = key_type_info(a->type);
    if (!row) fatal("key_equal: bad key type %d", a->type);
    return row->equal_public(*a, *b);
}

bool key_equal(const Key* a, const Key* b) {
    if (a == nullptr || b == nullptr || a->type != b->type) return false;
    if (key_is_certificate(a)) {
        if ((a->cert == nullptr) != (b->cert == nullptr)) return false;
        if (a->cert && buffer_view(a->cert->signed_blob) != buffer_view(b->cert->signed_blob))
            return false;
    }
    return key_equal_public(a, b);
}
