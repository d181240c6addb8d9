// Protocol-2 signatures with a Key: "ssh-rsa" (PKCS#1 v1.5 over SHA-1, or
// MD5 for old peers), "ssh-dss" (DSA over SHA-1, the 40-byte r||s value) and
// "ssh-gost2001" (the engine's GOST R 34.10-2001 signature, unframed).
// Certificate keys sign and verify with their plain key's algorithm.
//
// The peer flags PEER_RAW_DSA_SIGNATURE and PEER_RSA_MD5_SIGNATURE of
// datafellows (peerflags.h) change the formats; they are read at each call.
#pragma once

#include <cstdint>
#include <optional>

#include "keys.h"

// 0 and the signature blob in *sig (when given), or -1 after an error line.
int key_sign(const Key* key, Bytes* sig, const uint8_t* data, uint32_t datalen);
// 1 valid, 0 invalid, -1 error. Malformed signature blobs are errors, never
// the end of the program. Callers accept only 1.
int key_verify(const Key* key, const uint8_t* sig, uint32_t siglen, const uint8_t* data,
               uint32_t datalen);

// The algorithms behind the dispatchers.
int ssh_rsa_sign(const Key* key, Bytes* sig, const uint8_t* data, uint32_t datalen);
int ssh_rsa_verify(const Key* key, const uint8_t* sig, uint32_t siglen, const uint8_t* data,
                   uint32_t datalen);
int ssh_dss_sign(const Key* key, Bytes* sig, const uint8_t* data, uint32_t datalen);
int ssh_dss_verify(const Key* key, const uint8_t* sig, uint32_t siglen, const uint8_t* data,
                   uint32_t datalen);
int ssh_gost2001_sign(const Key* key, Bytes* sig, const uint8_t* data, uint32_t datalen);
int ssh_gost2001_verify(const Key* key, const uint8_t* sig, uint32_t siglen, const uint8_t* data,
                        uint32_t datalen);

// The framing shared by the RSA and DSA signature blobs: string algorithm
// name, string value.
Bytes signature_blob(const char* name, const uint8_t* value, uint32_t len);
// The value of a framed blob for algorithm `name`, or none after an error
// line ("<fn>: cannot handle type %s", "<fn>: remaining bytes in signature %d",
// or the reader's own for a truncated blob).
std::optional<SecureBytes> signature_blob_value(const char* fn, const char* name,
                                                const uint8_t* sig, uint32_t siglen);
