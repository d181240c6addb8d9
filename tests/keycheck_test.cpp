// The check of public keys from outside: keys whose numbers cannot be those
// of a working key are refused with their reason, the suite's own keys pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/rsa.h>

#include "keycheck.h"
#include "keyfixtures.h"

namespace {

// The keys built below take over the numbers they are given, so each needs its own copy; a number
// shared with a fixture key would be freed twice.
BIGNUM* dup(const BIGNUM* n) { return BN_dup(n); }

// The word functions take an unsigned amount, so a negative delta is negated and subtracted:
// plus(p, -1) is p - 1. With delta 0 it yields a copy of BN_value_one() that a key can own and
// free.
BIGNUM* plus(const BIGNUM* n, long delta) {
    BIGNUM* r = BN_dup(n);
    if (delta >= 0)
        BN_add_word(r, static_cast<BN_ULONG>(delta));
    else
        BN_sub_word(r, static_cast<BN_ULONG>(-delta));
    return r;
}

// RSA_set0_key stores the pointers themselves, so n and e belong to the key afterwards. The null
// private exponent leaves a public key.
KeyPtr rsa_public(BIGNUM* n, BIGNUM* e) {
    KeyPtr key = key_new(KEY_RSA);
    RSA_set0_key(key->rsa.get(), n, e, nullptr);
    return key;
}

KeyPtr dsa_public(BIGNUM* p, BIGNUM* q, BIGNUM* g, BIGNUM* y) {
    KeyPtr key = key_new(KEY_DSA);
    DSA_set0_pqg(key->dsa.get(), p, q, g);
    DSA_set0_key(key->dsa.get(), y, nullptr);
    return key;
}

TEST(KeyCheck, PublicNumbersThatCannotWorkAreRefused) {
    const KeyPtr rsa = test_rsa_key(), dsa = test_dsa_key();
    // These pointers are borrowed from rsa and dsa, which must outlive the building of the cases.
    const BIGNUM *n, *e, *p, *q, *g, *y;
    RSA_get0_key(rsa->rsa.get(), &n, &e, nullptr);
    DSA_get0_pqg(dsa->dsa.get(), &p, &q, &g);
    DSA_get0_key(dsa->dsa.get(), &y, nullptr);
    struct Case {
        const char* what;
        KeyPtr key;
        const char* reason;  // empty: sound
    };
    std::vector<Case> cases;
    cases.push_back({"rsa", rsa_public(dup(n), dup(e)), ""});
    cases.push_back({"rsa e = 1", rsa_public(dup(n), plus(BN_value_one(), 0)),
                     "RSA public exponent is not odd and above 1"});
    cases.push_back({"rsa even modulus", rsa_public(plus(n, -1), dup(e)),
                     "RSA modulus is not odd and above the exponent"});
    cases.push_back({"dsa", dsa_public(dup(p), dup(q), dup(g), dup(y)), ""});
    // g = p - 1 has order 2: every signature would verify with y = 1.
    cases.push_back({"dsa generator of order 2", dsa_public(dup(p), dup(q), plus(p, -1), plus(BN_value_one(), 0)),
                     "DSA generator does not have the subgroup's order"});
    cases.push_back({"dsa y = 1", dsa_public(dup(p), dup(q), dup(g), plus(BN_value_one(), 0)),
                     "DSA public value outside 1 < y < p"});
    cases.push_back({"dsa q not dividing p - 1", dsa_public(dup(p), plus(q, 2), dup(g), dup(y)),
                     "DSA subgroup order does not divide p - 1"});
    for (const Case& c : cases) {
        std::string reason;
        // A key must be reported sound exactly when its expected reason is empty. The string is
        // new for each case, so no earlier reason can carry over.
        EXPECT_EQ(key_public_sound(*c.key, &reason), *c.reason == '\0') << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
    }
    std::string reason;
    EXPECT_TRUE(key_public_sound(*test_gost_key(), &reason)) << reason;
}

}  // namespace
