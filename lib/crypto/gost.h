// GOST R 34.10-2001 key material and the engine's GOST algorithms.
//
// Every GOST operation of the suite comes from OpenSSL's "gost" engine; this
// module is the one place that touches GOST key material: generation under
// the CryptoPro A parameter set, the public point that travels in key blobs,
// the private DER used to transfer whole keys, equality, and the factories
// that hand the engine's ciphers and digests to the transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <openssl/evp.h>

#include "secmem.h"
#include "sslhandles.h"

// Nominal size of every GOST R 34.10-2001 key, whatever the curve.
constexpr unsigned GOST2001_KEY_BITS = 512;

// The engine's records, or null when the engine is missing.
const EVP_CIPHER* evp_gost89();     // GOST 28147-89 ("gost89")
const EVP_CIPHER* evp_gost89cnt();  // GOST 28147-89 counter mode ("gost89-cnt")
const EVP_MD* evp_gosthash94();     // GOST R 34.11-94 ("hmac-gosthash")
// The engine's digest under the signature algorithm's identifier. The engine
// has none, so this is null and signing falls back to the key's default
// digest, GOST R 34.11-94.
const EVP_MD* evp_gost2001_sign_md();

// A new private key under parameter set CryptoPro A; every failure is fatal.
EvpPkeyPtr gost2001_generate_private_key();
// A key holding only the given public point, or null when the octets are not
// a point of the curve. A missing or broken engine is fatal.
EvpPkeyPtr load_PublicKey(std::span<const uint8_t> octets);
// The public point in SEC 1 octet form (65 bytes, 0x04 X Y); empty on failure.
Bytes gost2001_public_octets(const EVP_PKEY* key);
// The private key as DER (PKCS#8 PrivateKeyInfo); empty on failure.
SecureBytes gost2001_private_der(const EVP_PKEY* key);
// Whether the key is on parameter set CryptoPro A, the only one public key
// blobs can carry (they hold the point alone, read back on set A). Logs
// "unsupported GOST parameter set %s (only CryptoPro A)" when it is not.
[[nodiscard]] bool gost2001_paramset_supported(const EVP_PKEY* key);
// A private key from its DER and its public point octets, or null (also for
// a key on another parameter set than CryptoPro A).
EvpPkeyPtr gost2001_key_from_der(std::span<const uint8_t> der, std::span<const uint8_t> point);
// 1 when both hold material with the same parameters and public point, else 0.
int gost2001_equal(const EVP_PKEY* a, const EVP_PKEY* b);
