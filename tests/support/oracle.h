// The independent fingerprint oracle (tests/data/fingerprint_oracle.py):
// what hashlib and a separate rendering make of the same bytes.
#pragma once

#include <string>

struct OracleFingerprint {
    std::string hex;
    std::string bubblebabble;
    std::string randomart;
};

// kind is "md5" or "sha1" (data is digested first) or "raw" (data is the
// digest); data is in binary.
OracleFingerprint oracle_fingerprint(const std::string& kind, const std::string& data,
                                     const std::string& label, unsigned bits);
