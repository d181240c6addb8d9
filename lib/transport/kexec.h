// The GOST elliptic-curve exchange "diffie-hellman-ec-gost94": an ephemeral
// key on a GOST R 34.10-2001 curve, the points in uncompressed octet form,
// the shared secret (the x coordinate of d * Q, OpenSSL's ECDH), and the
// exchange hash under the engine's GOST R 34.11-94 digest.
//
// Every failure is fatal with the message of its step.
#pragma once

#include <cstdint>
#include <span>

#include "kexhash.h"
#include "sslhandles.h"

constexpr int SSH2_MSG_KEX_DH_EC_INIT = 30;
constexpr int SSH2_MSG_KEX_DH_EC_REPLY = 31;

// The parameter set of the exchange: CryptoPro A, the one the GOST keys use.
constexpr int KEX_EC_GOST_NID = 840;

// One side's ephemeral key pair on the curve `nid` (below 1: fatal
// "kexec_client: Unknown EC nid").
class EcExchangeKey {
public:
    explicit EcExchangeKey(int nid);
    // The public point, uncompressed.
    [[nodiscard]] Bytes public_octets() const;
    // The peer's point from its octets (fatal when they are no point).
    [[nodiscard]] EcPointPtr decode_point(std::span<const uint8_t> octets) const;
    // The affine coordinates of a point of the curve.
    void coordinates(const EC_POINT* point, BIGNUM* x, BIGNUM* y) const;
    [[nodiscard]] const EC_POINT* public_point() const;
    // K: the x coordinate of our private scalar times the peer's point.
    [[nodiscard]] BignumPtr shared_secret(const EC_POINT* peer) const;

private:
    EvpPkeyPtr engine_key_;  // owns key_ when the engine made it
    EcKeyPtr own_key_;       // owns key_ when OpenSSL knew the curve
    EC_KEY* key_ = nullptr;
};

// The exchange hash: the shared fields, the server's x and y, the client's
// x and y, and K. Without the engine's digest: fatal "kex_hash_ec_gost: no
// GOST R 34.11-94 digest".
[[nodiscard]] Bytes kex_hash_ec_gost(const KexHashInput& in, const BIGNUM* server_x,
                                     const BIGNUM* server_y, const BIGNUM* client_x,
                                     const BIGNUM* client_y, const BIGNUM* k);
