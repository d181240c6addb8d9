// The independent fingerprint oracle (tests/data/fingerprint_oracle.py):
// what hashlib and a separate rendering make of the same bytes.
#pragma once

#include <string>

struct OracleFingerprint {
    std::string hex;
    std::string bubblebabble;
    std::string randomart;
    std::string base64;  // "SHA256:" and the unpadded Base64 of the digest
};

// kind is "md5", "sha1" or "sha256" (data is digested first) or "raw" (data
// is the digest); data is in binary.
OracleFingerprint oracle_fingerprint(const std::string& kind, const std::string& data,
                                     const std::string& label, unsigned bits);
// The fingerprint of the public key blob that the key oracle derives from an
// RSA or DSA private key in a PEM file; kind "md5" or "sha1".
OracleFingerprint oracle_pem_fingerprint(const std::string& kind, const std::string& pem_path,
                                         const std::string& label, unsigned bits);
