/*
 * Parses hexadecimal text with OpenSSL; a failed parse records a test failure and carries on.
 */
#include "bignumtext.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

BignumPtr bignum_from_hex(const std::string& hex) {
    BIGNUM* n = nullptr;
    EXPECT_GT(BN_hex2bn(&n, hex.c_str()), 0) << hex;
    return BignumPtr(n);
}
