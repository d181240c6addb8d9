// Key exchange negotiation: the method names the suite knows, the rows of
// the methods it can run, and the check of configured method lists.
#pragma once

#include <array>
#include <string_view>

#include <openssl/evp.h>

#include "sslhandles.h"

constexpr const char* KEX_DH1 = "diffie-hellman-group1-sha1";
constexpr const char* KEX_DH14 = "diffie-hellman-group14-sha1";
constexpr const char* KEX_DHGEX_SHA1 = "diffie-hellman-group-exchange-sha1";
constexpr const char* KEX_DHGEX_SHA256 = "diffie-hellman-group-exchange-sha256";
// Another vendor's session-resumption method: accepted in configured lists,
// never negotiated.
constexpr const char* KEX_RESUME = "resume@appgate.com";
constexpr const char* KEX_EC_GOST94 = "diffie-hellman-ec-gost94";
// Group 14 with SHA-256 (RFC 8268): negotiated with the standard
// algorithms, not a name of configured lists.
constexpr const char* KEX_DH14_SHA256 = "diffie-hellman-group14-sha256";
// The elliptic-curve methods (RFC 8731, RFC 5656) and group 16 with SHA-512
// (RFC 8268): negotiated with the standard algorithms, like group 14 with
// SHA-256.
constexpr const char* KEX_CURVE25519_SHA256 = "curve25519-sha256";
constexpr const char* KEX_ECDH_NISTP256 = "ecdh-sha2-nistp256";
constexpr const char* KEX_ECDH_NISTP384 = "ecdh-sha2-nistp384";
constexpr const char* KEX_ECDH_NISTP521 = "ecdh-sha2-nistp521";
constexpr const char* KEX_DH16_SHA512 = "diffie-hellman-group16-sha512";

// Every known method name of configured lists, in table order.
constexpr std::array<const char*, 6> kex_known_names = {
    KEX_DH1, KEX_DH14, KEX_DHGEX_SHA1, KEX_DHGEX_SHA256, KEX_RESUME, KEX_EC_GOST94,
};

enum KexType : int {
    KEX_TYPE_DH_GROUP1 = 0,
    KEX_TYPE_DH_GROUP14 = 1,
    KEX_TYPE_DH_GEX_SHA1 = 2,
    KEX_TYPE_DH_GEX_SHA256 = 3,
    KEX_TYPE_EC_GOST94 = 4,
    KEX_TYPE_DH_GROUP14_SHA256 = 5,
    KEX_TYPE_CURVE25519_SHA256 = 6,
    KEX_TYPE_ECDH_NISTP256 = 7,
    KEX_TYPE_ECDH_NISTP384 = 8,
    KEX_TYPE_ECDH_NISTP521 = 9,
    KEX_TYPE_DH_GROUP16_SHA512 = 10,
};

// How a method's messages run: fixed group, group exchange, GOST curve,
// elliptic-curve Diffie-Hellman on X25519 or a NIST curve.
enum class KexFamily { FIXED_GROUP, GROUP_EXCHANGE, EC_GOST, ECDH };

// One method that negotiation can choose.
struct KexMethod {
    const char* name;
    KexType type;
    KexFamily family;
    const EVP_MD* (*digest)();  // the hash of the exchange and of key derivation
    DhPtr (*group)() = nullptr;  // FIXED_GROUP: the group
    const char* curve = nullptr;  // ECDH: "X25519" or the EC group name ("P-256", ...)
};

// The row of a negotiable method name, or null.
[[nodiscard]] const KexMethod* kex_method_by_name(std::string_view name);

// 1 when every name of the comma-separated list is a known method name;
// 0 for a null or empty list or an unknown name. An empty name ends the
// list as if it ended there.
int kex_list_valid(const char* list);
