#include "keys.h"

#include <string>

#include "certificates.h"
#include "keytypes.h"
#include "logging.h"
#include "namelist.h"

Key::Key() = default;
Key::~Key() = default;

namespace {

const KeyAlgorithm* algorithm_of(int type) {
    const KeyTypeInfo* row = key_type_info(type);
    return row ? row->algorithm : nullptr;
}

}  // namespace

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
    const KeyAlgorithm* algorithm = key ? algorithm_of(key->type) : nullptr;
    return algorithm ? algorithm->size_bits(*key) : 0;
}

namespace {

KeyPtr new_key(int type, bool with_private) {
    if (type < KEY_RSA1 || type > KEY_UNSPEC) fatal("key_new: bad key type %d", type);
    auto key = std::make_unique<Key>();
    key->type = static_cast<KeyType>(type);
    const KeyAlgorithm* algorithm = algorithm_of(type);
    if (algorithm && algorithm->init) algorithm->init(*key, with_private);
    if (key_is_certificate(key.get())) key->cert = std::make_unique<CertInfo>();
    return key;
}

}  // namespace

KeyPtr key_new(int type) { return new_key(type, false); }

KeyPtr key_new_private(int type) { return new_key(type, true); }

KeyPtr key_from_private(const Key* key) {
    const KeyAlgorithm* algorithm = algorithm_of(key->type);
    if (!algorithm) fatal("key_from_private: unknown type %d", key->type);
    KeyPtr copy = key_new(key->type);
    algorithm->copy_public(*key, *copy);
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
    row->algorithm->generate(*key, bits);
    return key;
}

bool key_equal_public(const Key* a, const Key* b) {
    if (a == nullptr || b == nullptr || key_plain_type(a->type) != key_plain_type(b->type))
        return false;
    const KeyAlgorithm* algorithm = algorithm_of(a->type);
    if (!algorithm) fatal("key_equal: bad key type %d", a->type);
    return algorithm->equal_public(*a, *b);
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
