// Fingerprints: the raw digest of a public key and its three renderings that
// people compare by eye (colon-separated hexadecimal, bubble babble words,
// the random-art picture).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "secmem.h"

struct Key;

enum FingerprintDigest : int {
    FP_DIGEST_SHA1 = 0,
    FP_DIGEST_MD5 = 1,
};

enum FingerprintRep : int {
    FP_REP_HEX = 0,
    FP_REP_BUBBLEBABBLE = 1,
    FP_REP_RANDOMART = 2,
};

// "%02x" per byte, joined by ":".
std::string fingerprint_hex(const uint8_t* digest, size_t len);
// The Bubble Babble word form: "x", groups of five letters joined by "-", "x".
std::string fingerprint_bubblebabble(const uint8_t* digest, size_t len);
// The 17 x 9 random-art picture of the digest; the top border names the key
// by its type label and size in bits.
std::string fingerprint_randomart(const uint8_t* digest, size_t len, const char* label,
                                  unsigned bits);

// The digest of the key's public parameters (a certificate has the digest of
// its plain key); none for a KEY_UNSPEC key. Bad digest or key types are
// fatal.
std::optional<Bytes> key_fingerprint_raw(const Key* key, int digest_type);
// The digest in the chosen representation; fatal for a key without one.
std::string key_fingerprint(const Key* key, int digest_type, int representation);
