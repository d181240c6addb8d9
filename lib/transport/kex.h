// Key exchange negotiation: the method names the suite knows and the check
// of configured method lists.
#pragma once

#include <array>

constexpr const char* KEX_DH1 = "diffie-hellman-group1-sha1";
constexpr const char* KEX_DH14 = "diffie-hellman-group14-sha1";
constexpr const char* KEX_DHGEX_SHA1 = "diffie-hellman-group-exchange-sha1";
constexpr const char* KEX_DHGEX_SHA256 = "diffie-hellman-group-exchange-sha256";
// Another vendor's session-resumption method: accepted in configured lists,
// never negotiated.
constexpr const char* KEX_RESUME = "resume@appgate.com";
constexpr const char* KEX_EC_GOST94 = "diffie-hellman-ec-gost94";

// Every known method name, in table order.
constexpr std::array<const char*, 6> kex_known_names = {
    KEX_DH1, KEX_DH14, KEX_DHGEX_SHA1, KEX_DHGEX_SHA256, KEX_RESUME, KEX_EC_GOST94,
};

// 1 when every name of the comma-separated list is a known method name;
// 0 for a null or empty list or an unknown name. An empty name ends the
// list as if it ended there.
int kex_list_valid(const char* list);
