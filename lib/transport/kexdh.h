// Finite-field Diffie-Hellman for the key exchange: the fixed groups
// (RFC 2409 group 2, RFC 3526 groups 14 and 16, generator 2), public value checks,
// private key generation, the shared secret, and the exchange hashes of the
// fixed-group (RFC 4253 8) and group-exchange (RFC 4419) methods.
//
// Status convention: checks answer bool; failures of generation and
// arithmetic are fatal with their messages.
#pragma once

#include <cstdint>

#include <openssl/dh.h>

#include "kexhash.h"
#include "sslhandles.h"

// Group exchange size limits (bits).
constexpr int DH_GRP_MIN = 1024;
constexpr int DH_GRP_MAX = 8192;

// Message numbers of the DH methods.
constexpr int SSH2_MSG_KEXDH_INIT = 30;
constexpr int SSH2_MSG_KEXDH_REPLY = 31;
constexpr int SSH2_MSG_KEX_DH_GEX_REQUEST_OLD = 30;
constexpr int SSH2_MSG_KEX_DH_GEX_GROUP = 31;
constexpr int SSH2_MSG_KEX_DH_GEX_INIT = 32;
constexpr int SSH2_MSG_KEX_DH_GEX_REPLY = 33;
constexpr int SSH2_MSG_KEX_DH_GEX_REQUEST = 34;

// A group from its generator and prime (ownership passes to the group).
[[nodiscard]] DhPtr dh_new_group(BignumPtr g, BignumPtr p);
// A group from hexadecimal texts.
[[nodiscard]] DhPtr dh_new_group_asc(const char* g, const char* p);
[[nodiscard]] DhPtr dh_group1();
[[nodiscard]] DhPtr dh_group14();
// RFC 3526 group 16 (4096 bits, generator 2), OpenSSL's copy of the prime.
[[nodiscard]] DhPtr dh_group16();

// True when 1 < y < p - 1 and y has more than one bit set.
[[nodiscard]] bool dh_pub_is_valid(const DH* dh, const BIGNUM* pub);
// A key pair whose private value has 2 * need bits.
void dh_gen_key(DH* dh, int need);
// The preferred group exchange size for a need of that many bits.
[[nodiscard]] int dh_bits_for_need(int need);
// K from our private value and the peer's public value; `fn` names the
// method in the messages.
[[nodiscard]] BignumPtr dh_shared_secret(DH* dh, const BIGNUM* peer_pub, const char* fn);

// SHA-1 over the shared fields, e, f and K.
[[nodiscard]] Bytes kex_hash_dh(const EVP_MD* md, const KexHashInput& in, const BIGNUM* e,
                                const BIGNUM* f, const BIGNUM* k);
// The group exchange hash: the sizes (only `wanted` when min and max are
// -1), p, g, e, f and K.
[[nodiscard]] Bytes kex_hash_gex(const EVP_MD* md, const KexHashInput& in, int min, int wanted,
                                 int max, const BIGNUM* p, const BIGNUM* g, const BIGNUM* e,
                                 const BIGNUM* f, const BIGNUM* k);
