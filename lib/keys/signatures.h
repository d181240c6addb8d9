// Protocol-2 signatures with a Key: "ssh-rsa" (PKCS#1 v1.5 over SHA-1, or
// MD5 for old peers), "ssh-dss" (DSA over SHA-1, the 40-byte r||s value) and
// "ssh-gost2001" (the engine's GOST R 34.10-2001 signature, unframed), and
// on request the RSA signatures of RFC 8332, "rsa-sha2-256" and
// "rsa-sha2-512" (PKCS#1 v1.5 over SHA-256 or SHA-512).
// Certificate keys sign and verify with their plain key's algorithm.
//
// The peer flags PEER_RAW_DSA_SIGNATURE and PEER_RSA_MD5_SIGNATURE of
// datafellows (peerflags.h) change the formats; they are read at each call.
//
// Status convention: signers answer 0, or -1 after an error line; verifiers
// 1 valid, 0 invalid, -1 error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "keys.h"

// The digest of an RSA signature: the "ssh-rsa" one of the peer flags, or
// one of RFC 8332's. Other key types ignore it.
enum class RsaSignatureHash { legacy, sha256, sha512 };

// 0 and the signature blob in *sig (when given), or -1 after an error line.
[[nodiscard]] int key_sign(const Key* key, Bytes* sig, std::span<const uint8_t> data,
                           RsaSignatureHash rsa_hash = RsaSignatureHash::legacy);
// 1 valid, 0 invalid, -1 error. Malformed signature blobs are errors, never
// the end of the program. Callers accept only 1.
[[nodiscard]] int key_verify(const Key* key, std::span<const uint8_t> sig, std::span<const uint8_t> data,
                             RsaSignatureHash rsa_hash = RsaSignatureHash::legacy);

// The algorithms behind the dispatchers.
// The RSA private operation sees the DigestInfo of the chosen digest, so a
// key whose private operation is redirected (a token) signs the same way.
int ssh_rsa_sign(const Key* key, Bytes* sig, std::span<const uint8_t> data,
                 RsaSignatureHash rsa_hash = RsaSignatureHash::legacy);
int ssh_rsa_verify(const Key* key, std::span<const uint8_t> sig, std::span<const uint8_t> data,
                   RsaSignatureHash rsa_hash = RsaSignatureHash::legacy);
int ssh_dss_sign(const Key* key, Bytes* sig, std::span<const uint8_t> data);
int ssh_dss_verify(const Key* key, std::span<const uint8_t> sig, std::span<const uint8_t> data);
int ssh_gost2001_sign(const Key* key, Bytes* sig, std::span<const uint8_t> data);
int ssh_gost2001_verify(const Key* key, std::span<const uint8_t> sig, std::span<const uint8_t> data);
// The framing shared by the RSA and DSA signature blobs: string algorithm
// name, string value.
Bytes signature_blob(const char* name, std::span<const uint8_t> value);
// The value of a framed blob for algorithm `name`, or none after an error
// line ("<fn>: cannot handle type %s", "<fn>: remaining bytes in signature %d",
// or the reader's own for a truncated blob).
std::optional<SecureBytes> signature_blob_value(const char* fn, const char* name,
                                                std::span<const uint8_t> sig);
