#include "kex.h"

#include <string>

#include "gost.h"
#include "logging.h"
#include "namelist.h"

namespace {

bool kex_name_known(const std::string& name) {
    for (const char* known : kex_known_names)
        if (name == known) return true;
    return false;
}

const KexMethod kex_methods[] = {
    {KEX_DH1, KEX_TYPE_DH_GROUP1, KexFamily::FIXED_GROUP, EVP_sha1},
    {KEX_DH14, KEX_TYPE_DH_GROUP14, KexFamily::FIXED_GROUP, EVP_sha1},
    {KEX_DHGEX_SHA1, KEX_TYPE_DH_GEX_SHA1, KexFamily::GROUP_EXCHANGE, EVP_sha1},
    {KEX_DHGEX_SHA256, KEX_TYPE_DH_GEX_SHA256, KexFamily::GROUP_EXCHANGE, EVP_sha256},
    {KEX_EC_GOST94, KEX_TYPE_EC_GOST94, KexFamily::EC_GOST, evp_gosthash94},
    {KEX_DH14_SHA256, KEX_TYPE_DH_GROUP14_SHA256, KexFamily::FIXED_GROUP, EVP_sha256},
};

}  // namespace

const KexMethod* kex_method_by_name(std::string_view name) {
    for (const auto& method : kex_methods)
        if (name == method.name) return &method;
    return nullptr;
}

int kex_list_valid(const char* list) {
    return name_list_valid(list, {"kex alg", "kex", "kex algs"}, kex_name_known);
}
