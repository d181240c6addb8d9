// The agent against hostile clients of its own user: keys whose numbers do
// not belong together or whose size would stall every other client, clients
// that hammer without reading, descriptor exhaustion, and password guessing
// on a locked agent. Each attack costs the attacker its request, never the
// agent its keys or its other clients.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/rsa.h>

#include <functional>
#include <map>

#include "agentkeys.h"
#include "agentrequests.h"
#include "agenttest.h"
#include "bignumtext.h"
#include "keyfixtures.h"
#include "testutil.h"

namespace {

const std::string DATA = "data to be signed";

using Numbers = std::map<std::string, BignumPtr>;

BignumPtr copy(const BIGNUM* n) { return BignumPtr(BN_dup(n)); }

BignumPtr plus(const BIGNUM* n, unsigned long k) {
    BignumPtr r = copy(n);
    BN_add_word(r.get(), k);
    return r;
}

BignumPtr word(unsigned long value) {
    BignumPtr r = bn_new();
    BN_set_word(r.get(), value);
    return r;
}

// 2^(bits - 1) + 1: odd, of exactly that many bits.
BignumPtr of_bits(int bits) {
    BignumPtr r = bn_new();
    BN_set_bit(r.get(), bits - 1);
    BN_set_bit(r.get(), 0);
    return r;
}

std::string mp(const Numbers& numbers, const std::string& name) {
    return wire_mpint2(bignum_bytes(numbers.at(name).get()));
}

Numbers rsa_numbers() {
    KeyPtr key = test_rsa_key();
    const BIGNUM *n, *e, *d, *p, *q, *iqmp;
    RSA_get0_key(key->rsa.get(), &n, &e, &d);
    RSA_get0_factors(key->rsa.get(), &p, &q);
    RSA_get0_crt_params(key->rsa.get(), nullptr, nullptr, &iqmp);
    Numbers out;
    out["n"] = copy(n), out["e"] = copy(e), out["d"] = copy(d);
    out["p"] = copy(p), out["q"] = copy(q), out["iqmp"] = copy(iqmp);
    return out;
}

Numbers dsa_numbers() {
    KeyPtr key = test_dsa_key();
    const BIGNUM *p, *q, *g, *y, *x;
    DSA_get0_pqg(key->dsa.get(), &p, &q, &g);
    DSA_get0_key(key->dsa.get(), &y, &x);
    Numbers out;
    out["p"] = copy(p), out["q"] = copy(q), out["g"] = copy(g);
    out["y"] = copy(y), out["x"] = copy(x);
    return out;
}

std::string rsa_fields(const Numbers& r) {
    return wire_string("ssh-rsa") + mp(r, "n") + mp(r, "e") + mp(r, "d") + mp(r, "iqmp") +
           mp(r, "p") + mp(r, "q");
}

std::string dsa_fields(const Numbers& k) {
    return wire_string("ssh-dss") + mp(k, "p") + mp(k, "q") + mp(k, "g") + mp(k, "y") + mp(k, "x");
}

// The key part of an add request after `spoil` changed one of its numbers.
std::string spoiled_rsa(const std::function<void(Numbers&)>& spoil) {
    Numbers r = rsa_numbers();
    spoil(r);
    return rsa_fields(r);
}

std::string spoiled_dsa(const std::function<void(Numbers&)>& spoil) {
    Numbers k = dsa_numbers();
    spoil(k);
    return dsa_fields(k);
}

// The fixed GOST key with another private scalar (32 bytes little-endian at
// the end of its DER), or with another key's public point.
std::string gost_with_scalar(const std::string& scalar) {
    const AgentTestKey key = agent_test_key("gost");
    std::string der = key.private_fields;
    der.replace(der.size() - 32, 32, scalar);
    Reader blob {key.blob};
    blob.string();
    return wire_string("ssh-gost2001") + wire_string(blob.string()) + wire_string(der);
}

std::string gost_with_point_of(const AgentTestKey& other) {
    Reader blob {other.blob};
    blob.string();
    return wire_string("ssh-gost2001") + wire_string(blob.string()) +
           wire_string(agent_test_key("gost").private_fields);
}

struct HostileKey {
    std::string name;
    std::string fields;  // the key part of the add request
    std::string reason;  // what the log says about it
};

class AgentHostile : public AgentFixture {};

TEST_F(AgentHostile, InconsistentAndAbsurdKeysAreRefusedAtAdd) {
    TempDir keys;
    const std::string other_gost = keys.file("other.pem");
    ASSERT_EQ(run_program({"openssl", "genpkey", "-engine", "gost", "-algorithm", "gost2001",
                           "-pkeyopt", "paramset:A", "-out", other_gost})
                  .status,
              0);
    const std::vector<HostileKey> table = {
        {"rsa e = 0", spoiled_rsa([](Numbers& r) { r["e"] = word(0); }), "RSA public exponent"},
        {"rsa e = 1", spoiled_rsa([](Numbers& r) { r["e"] = word(1); }), "RSA public exponent"},
        {"rsa e even", spoiled_rsa([](Numbers& r) { r["e"] = word(65538); }), "RSA public exponent"},
        {"rsa d = 0", spoiled_rsa([](Numbers& r) { r["d"] = word(0); }), "RSA private exponent is zero"},
        {"rsa d of another key", spoiled_rsa([](Numbers& r) { r["d"] = plus(r["d"].get(), 2); }),
         "RSA exponents do not match"},
        {"rsa n != p q", spoiled_rsa([](Numbers& r) { r["n"] = plus(r["n"].get(), 2); }),
         "not the product of its primes"},
        {"rsa wrong coefficient", spoiled_rsa([](Numbers& r) { r["iqmp"] = plus(r["iqmp"].get(), 1); }),
         "RSA coefficient"},
        {"rsa of 65534 bits", spoiled_rsa([](Numbers& r) { r["n"] = of_bits(65534); }),
         "RSA key of 65534 bits is above the limit of 32768"},
        {"dsa g = 1", spoiled_dsa([](Numbers& k) { k["g"] = word(1); }), "DSA generator"},
        {"dsa g = p", spoiled_dsa([](Numbers& k) { k["g"] = copy(k["p"].get()); }), "DSA generator"},
        {"dsa x = 0", spoiled_dsa([](Numbers& k) { k["x"] = word(0); }), "DSA private value"},
        {"dsa x = q", spoiled_dsa([](Numbers& k) { k["x"] = copy(k["q"].get()); }), "DSA private value"},
        {"dsa y = 0", spoiled_dsa([](Numbers& k) { k["y"] = word(0); }), "DSA public value is zero"},
        {"dsa y of another x", spoiled_dsa([](Numbers& k) { k["y"] = copy(k["g"].get()); }),
         "DSA public value is not g^x mod p"},
        {"dsa q not dividing p - 1", spoiled_dsa([](Numbers& k) { k["q"] = plus(k["q"].get(), 2); }),
         "does not divide p - 1"},
        {"dsa 256-bit subgroup", spoiled_dsa([](Numbers& k) { k["q"] = of_bits(256); }),
         "DSA key of 1024 bits with a 256-bit subgroup is not supported"},
        {"gost d = 0", gost_with_scalar(std::string(32, '\0')), "private scalar outside the group order"},
        {"gost d above the order", gost_with_scalar(std::string(32, '\xff')), "private scalar outside the group order"},
        {"gost point of another key", gost_with_point_of(agent_gost_key(other_gost)),
         "public point does not belong to the private scalar"},
    };
    start();
    const AgentTestKey good = agent_test_key("rsa");
    ASSERT_EQ(client().request(add_request(good, "good")), AGENT_SUCCESS);
    for (const HostileKey& hostile : table) {
        const std::string before = log();
        EXPECT_EQ(client().request(byte(17) + hostile.fields + wire_string(hostile.name)), AGENT_FAILURE)
            << hostile.name;
        const std::string said = log().substr(before.size());
        EXPECT_NE(said.find(hostile.reason), std::string::npos) << hostile.name << ": " << said;
    }
    // Protocol 1 takes the same check: a modulus that is not p q.
    Numbers r = rsa_numbers();
    r["n"] = plus(r["n"].get(), 2);
    const std::string rsa1 = wire_u32(1024) + wire_mpint1(bignum_bytes(r["n"].get())) +
                             wire_mpint1(bignum_bytes(r["e"].get())) +
                             wire_mpint1(bignum_bytes(r["d"].get())) +
                             wire_mpint1(bignum_bytes(r["iqmp"].get())) +
                             wire_mpint1(bignum_bytes(r["q"].get())) +
                             wire_mpint1(bignum_bytes(r["p"].get()));
    EXPECT_EQ(client().request(byte(7) + rsa1 + wire_string("rsa1")), AGENT_FAILURE);
    EXPECT_EQ(client().request(byte(1)), byte(2) + wire_u32(0));

    EXPECT_EQ(list(client()), (Listing {{good.blob, "good"}}));
    EXPECT_TRUE(oracle_accepts(good, DATA, sign(client(), good.blob, DATA)));
}

}  // namespace
