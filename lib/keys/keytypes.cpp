#include "keytypes.h"

#include <string>
#include <vector>

#include "buildconfig.h"
#include "namelist.h"

namespace {

constexpr const char* RSA_CERT_NAME = "ssh-rsa-cert-v00@" EXT_DOMAIN;
constexpr const char* DSA_CERT_NAME = "ssh-dss-cert-v00@" EXT_DOMAIN;
constexpr const char* RSA_HOSTKEY_ALGORITHMS = "rsa-sha2-512,rsa-sha2-256,ssh-rsa";

constexpr unsigned DSA_SIZES[] = {1024};
constexpr unsigned ED25519_SIZES[] = {256};
constexpr unsigned P256_SIZES[] = {256};
constexpr unsigned P384_SIZES[] = {384};
constexpr unsigned P521_SIZES[] = {521};

// Indexed by the type number.
constexpr KeyTypeInfo KEY_TYPES[] = {
    {KEY_RSA1, "RSA1", "rsa1", nullptr, KEY_RSA1, false, 1, &RSA1_ALGORITHM,
     nullptr, 2048, {}, KeyFileFormat::rsa1},
    {KEY_RSA, "RSA", "rsa", "ssh-rsa", KEY_RSA, false, 2, &RSA_ALGORITHM,
     RSA_HOSTKEY_ALGORITHMS, 2048, {}, KeyFileFormat::pem},
    {KEY_DSA, "DSA", "dsa", "ssh-dss", KEY_DSA, false, 2, &DSA_ALGORITHM,
     nullptr, 1024, DSA_SIZES, KeyFileFormat::pem},
    {KEY_GOST2001, "GOST2001", "gost2001", "ssh-gost2001", KEY_GOST2001, false, 2,
     &GOST2001_ALGORITHM, nullptr, 2048, {}, KeyFileFormat::pem},
    {KEY_RSA_CERT, "RSA-CERT", nullptr, RSA_CERT_NAME, KEY_RSA, true, 2, &RSA_ALGORITHM,
     nullptr, 0, {}, KeyFileFormat::none},
    {KEY_DSA_CERT, "DSA-CERT", nullptr, DSA_CERT_NAME, KEY_DSA, true, 2, &DSA_ALGORITHM,
     nullptr, 0, {}, KeyFileFormat::none},
    {KEY_ED25519, "ED25519", "ed25519", "ssh-ed25519", KEY_ED25519, false, 2, &ED25519_ALGORITHM,
     nullptr, 256, ED25519_SIZES, KeyFileFormat::pem},
    // One row per curve under one short name: the size picks the curve.
    {KEY_ECDSA_P256, "ECDSA", "ecdsa", "ecdsa-sha2-nistp256", KEY_ECDSA_P256, false, 2,
     &ECDSA_ALGORITHM, nullptr, 256, P256_SIZES, KeyFileFormat::pem},
    {KEY_ECDSA_P384, "ECDSA", "ecdsa", "ecdsa-sha2-nistp384", KEY_ECDSA_P384, false, 2,
     &ECDSA_ALGORITHM, nullptr, 384, P384_SIZES, KeyFileFormat::pem},
    {KEY_ECDSA_P521, "ECDSA", "ecdsa", "ecdsa-sha2-nistp521", KEY_ECDSA_P521, false, 2,
     &ECDSA_ALGORITHM, nullptr, 521, P521_SIZES, KeyFileFormat::pem},
};

constexpr bool rows_in_type_order() {
    for (size_t i = 0; i < std::size(KEY_TYPES); ++i)
        if (KEY_TYPES[i].type != static_cast<int>(i)) return false;
    return std::size(KEY_TYPES) == KEY_UNSPEC;
}
static_assert(rows_in_type_order(), "one row per key type, in the order of their numbers");

bool same_short_name(const KeyTypeInfo& row, const KeyTypeInfo& named) {
    return row.short_name && named.short_name && std::string_view(row.short_name) == named.short_name;
}

bool size_allowed(const KeyTypeInfo& row, unsigned bits) {
    if (row.sizes.empty()) return true;
    for (unsigned size : row.sizes)
        if (size == bits) return true;
    return false;
}

// "1024", "256 or 384", "256, 384 or 521": the sizes of every row named
// like `named`.
std::string size_list(const KeyTypeInfo& named) {
    std::vector<unsigned> sizes;
    for (const KeyTypeInfo& row : KEY_TYPES)
        if (same_short_name(row, named)) sizes.insert(sizes.end(), row.sizes.begin(), row.sizes.end());
    std::string text;
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (i > 0) text += i + 1 == sizes.size() ? " or " : ", ";
        text += std::to_string(sizes[i]);
    }
    return text;
}

}  // namespace

const KeyTypeInfo* key_type_info(int type) {
    if (type < 0 || type >= static_cast<int>(std::size(KEY_TYPES))) return nullptr;
    return &KEY_TYPES[type];
}

KeyType key_certificate_type(int plain) {
    for (const KeyTypeInfo& row : KEY_TYPES)
        if (row.certificate && row.plain == plain) return row.type;
    return KEY_UNSPEC;
}

bool key_has_material(const Key& key) {
    const KeyTypeInfo* row = key_type_info(key.type);
    if (!row) return false;
    switch (row->algorithm->material) {
    case KeyMaterial::rsa: return key.rsa != nullptr;
    case KeyMaterial::dsa: return key.dsa != nullptr;
    case KeyMaterial::pkey: return key.pkey != nullptr;
    }
    return false;
}

bool key_type_known(int type) { return key_type_info(type) != nullptr; }

int key_type_version(int type) {
    const KeyTypeInfo* row = key_type_info(type);
    return row ? row->protocol_version : 0;
}

bool key_type_certifiable(int type) {
    const KeyTypeInfo* row = key_type_info(type);
    return row && !row->certificate && key_certificate_type(type) != KEY_UNSPEC;
}

bool key_type_lists_size(int type, unsigned bits) {
    const KeyTypeInfo* row = key_type_info(type);
    return row && !row->sizes.empty() && size_allowed(*row, bits);
}

KeyType key_type_for_size(int type, unsigned* bits, std::string* fault) {
    const KeyTypeInfo* named = key_type_info(type);
    if (!named) return KEY_UNSPEC;
    if (*bits == 0) {
        *bits = named->default_bits;
        return named->type;
    }
    if (size_allowed(*named, *bits)) return named->type;
    for (const KeyTypeInfo& row : KEY_TYPES)
        if (same_short_name(row, *named) && size_allowed(row, *bits)) return row.type;
    if (fault) *fault = std::string(named->label) + " keys must be " + size_list(*named) + " bits";
    return KEY_UNSPEC;
}

std::string key_hostkey_algorithms(int type, bool standard_algorithms) {
    const KeyTypeInfo* row = key_type_info(type);
    if (!row || !row->protocol_name) return {};
    if (standard_algorithms && row->hostkey_algorithms) return row->hostkey_algorithms;
    return row->protocol_name;
}

KeyType key_type_from_hostkey_algorithm(std::string_view algorithm) {
    for (const KeyTypeInfo& row : KEY_TYPES) {
        if (!row.hostkey_algorithms) continue;
        const bool listed = !name_list_walk(row.hostkey_algorithms, [&](const std::string& name) {
            return name != algorithm;
        });
        if (listed) return row.type;
    }
    return key_type_from_name(algorithm);
}
