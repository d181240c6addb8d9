// The elliptic-curve Diffie-Hellman exchanges "curve25519-sha256" (RFC 8731)
// and "ecdh-sha2-nistp256/384/521" (RFC 5656): an ephemeral key on X25519
// or a NIST prime curve, the public values as octet strings (32 raw bytes
// for X25519, an uncompressed point otherwise), the shared secret K as the
// unsigned big-endian number of the derived bytes, and the exchange hash
// over the two octet strings and K. All of it through OpenSSL's EVP keys.
//
// Status convention: the peer's public value is untrusted, so
// shared_secret answers null after logging why it refused it (no point of
// the curve, a point the key check refuses, an X25519 point of small order
// whose secret would be all zero);
// failures of this side's own operations are fatal.
#pragma once

#include <cstdint>
#include <span>

#include "kexhash.h"
#include "sslhandles.h"

constexpr int SSH2_MSG_KEX_ECDH_INIT = 30;
constexpr int SSH2_MSG_KEX_ECDH_REPLY = 31;

// The curve name of X25519; any other name is an EC group ("P-256", ...).
constexpr const char* ECDH_CURVE_X25519 = "X25519";

// One side's ephemeral key pair on a curve of the exchange table.
class EcdhExchangeKey {
public:
    explicit EcdhExchangeKey(const char* curve);
    // Our public value as sent.
    [[nodiscard]] Bytes public_octets() const;
    // K from the peer's public value, or null when it is refused.
    [[nodiscard]] BignumPtr shared_secret(std::span<const uint8_t> peer_octets) const;

private:
    [[nodiscard]] EvpPkeyPtr peer_key(std::span<const uint8_t> octets) const;

    const char* curve_;
    EvpPkeyPtr key_;
};

// The exchange hash: the shared fields, the client's and the server's
// public values (strings) and K.
[[nodiscard]] Bytes kex_hash_ecdh(const EVP_MD* md, const KexHashInput& in,
                                  std::span<const uint8_t> client_public,
                                  std::span<const uint8_t> server_public, const BIGNUM* k);
