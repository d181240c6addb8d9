/*
 * Holds the table of key exchange methods that can be run and checks configured method lists. The
 * two use different sets: kex_method_by_name searches kex_methods, while kex_list_valid tests
 * against kex_known_names, so a name may pass one and fail the other.
 */
#include "kex.h"

#include <string>

#include "gost.h"
#include "kexdh.h"
#include "kexecdh.h"
#include "logging.h"
#include "namelist.h"

namespace {

bool kex_name_known(const std::string& name) {
    for (const char* known : kex_known_names)
        if (name == known) return true;
    return false;
}

// Digests and groups are stored as functions, called when an exchange needs them. Fields a row
// leaves out are null: only FIXED_GROUP rows have a group, only ECDH rows a curve.
const KexMethod kex_methods[] = {
    {KEX_DH1, KEX_TYPE_DH_GROUP1, KexFamily::FIXED_GROUP, EVP_sha1, dh_group1},
    {KEX_DH14, KEX_TYPE_DH_GROUP14, KexFamily::FIXED_GROUP, EVP_sha1, dh_group14},
    {KEX_DHGEX_SHA1, KEX_TYPE_DH_GEX_SHA1, KexFamily::GROUP_EXCHANGE, EVP_sha1},
    {KEX_DHGEX_SHA256, KEX_TYPE_DH_GEX_SHA256, KexFamily::GROUP_EXCHANGE, EVP_sha256},
    {KEX_EC_GOST94, KEX_TYPE_EC_GOST94, KexFamily::EC_GOST, evp_gosthash94},
    {KEX_DH14_SHA256, KEX_TYPE_DH_GROUP14_SHA256, KexFamily::FIXED_GROUP, EVP_sha256, dh_group14},
    {KEX_CURVE25519_SHA256, KEX_TYPE_CURVE25519_SHA256, KexFamily::ECDH, EVP_sha256, nullptr,
     ECDH_CURVE_X25519},
    {KEX_ECDH_NISTP256, KEX_TYPE_ECDH_NISTP256, KexFamily::ECDH, EVP_sha256, nullptr, "P-256"},
    {KEX_ECDH_NISTP384, KEX_TYPE_ECDH_NISTP384, KexFamily::ECDH, EVP_sha384, nullptr, "P-384"},
    {KEX_ECDH_NISTP521, KEX_TYPE_ECDH_NISTP521, KexFamily::ECDH, EVP_sha512, nullptr, "P-521"},
    {KEX_DH16_SHA512, KEX_TYPE_DH_GROUP16_SHA512, KexFamily::FIXED_GROUP, EVP_sha512, dh_group16},
};

}  // namespace

// The result points into the static table, so it stays valid and is not the caller's to free.
const KexMethod* kex_method_by_name(std::string_view name) {
    for (const auto& method : kex_methods)
        if (name == method.name) return &method;
    return nullptr;
}

int kex_list_valid(const char* list) {
    return name_list_valid(list, {"kex alg", "kex", "kex algs"}, kex_name_known);
}
