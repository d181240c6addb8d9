// Fingerprints: the raw digest of a public key and its renderings that
// people compare by eye (colon-separated hexadecimal, "SHA256:" and
// unpadded Base64, bubble babble words, the random-art picture).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "secmem.h"

struct Key;

enum FingerprintDigest : int {
    FP_DIGEST_SHA1 = 0,
    FP_DIGEST_MD5 = 1,
    FP_DIGEST_SHA256 = 2,
};

enum FingerprintRep : int {
    FP_REP_HEX = 0,
    FP_REP_BUBBLEBABBLE = 1,
    FP_REP_RANDOMART = 2,
    FP_REP_BASE64 = 3,  // the digest's name, ":" and unpadded Base64
};

// The digest named "md5" or "sha256" (as -E takes them); none for any other
// name.
std::optional<int> fingerprint_digest_from_name(const char* name);
// The representation a digest is shown in: hexadecimal for MD5 (so that
// today's lines stay as they are), Base64 for SHA-256.
int fingerprint_default_rep(int digest_type);

// "%02x" per byte, joined by ":".
std::string fingerprint_hex(std::span<const uint8_t> digest);
// "SHA256:" and the unpadded Base64 of a SHA-256 digest.
std::string fingerprint_sha256_base64(std::span<const uint8_t> digest);
// The Bubble Babble word form: "x", groups of five letters joined by "-", "x".
std::string fingerprint_bubblebabble(std::span<const uint8_t> digest);
// The 17 x 9 random-art picture of the digest; the top border names the key
// by its type label and size in bits, the bottom border the digest when
// `digest_name` is given (it is all dashes otherwise).
std::string fingerprint_randomart(std::span<const uint8_t> digest, const char* label, unsigned bits,
                                  const char* digest_name = nullptr);

// The digest of the key's public parameters (a certificate has the digest of
// its plain key); none for a KEY_UNSPEC key. Bad digest or key types are
// fatal.
std::optional<Bytes> key_fingerprint_raw(const Key* key, int digest_type);
// The digest in the chosen representation; fatal for a key without one.
std::string key_fingerprint(const Key* key, int digest_type, int representation);
