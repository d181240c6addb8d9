// Ed25519 keys ("ssh-ed25519") as the layers above see them: the raw public
// key and secret that the agent's add requests carry, and the signer and
// verifier behind key_sign and key_verify. The rest of the family is reached
// through its row of the key-type table.
//
// Status convention: the octet readers answer empty for a key without the
// material; ed25519_key_from_secret answers null when the secret does not
// give the public key claimed for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "keys.h"

constexpr size_t ED25519_PUBLIC_LEN = 32;
constexpr size_t ED25519_SEED_LEN = 32;
constexpr size_t ED25519_SIGNATURE_LEN = 64;
constexpr unsigned ED25519_KEY_BITS = 256;

Bytes ed25519_public_octets(const Key& key);
// The 32-byte secret (RFC 8032's seed), wiped when it goes.
SecureBytes ed25519_private_seed(const Key& key);
// A private KEY_ED25519 key from its 32-byte secret, when that gives the
// `claimed` public key.
[[nodiscard]] KeyPtr ed25519_key_from_secret(const uint8_t* seed, std::span<const uint8_t> claimed);

int ssh_ed25519_sign(const Key* key, Bytes* sig, std::span<const uint8_t> data);
int ssh_ed25519_verify(const Key* key, std::span<const uint8_t> sig, std::span<const uint8_t> data);
