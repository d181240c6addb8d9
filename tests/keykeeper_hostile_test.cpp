// The agent against hostile clients of its own user: keys whose numbers do
// not belong together or whose size would stall every other client, clients
// that hammer without reading, descriptor exhaustion, and password guessing
// on a locked agent. Each attack costs the attacker its request, never the
// agent its keys or its other clients.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <map>

#include "agentkeys.h"
#include "agentrequests.h"
#include "agenttest.h"
#include "bignumtext.h"
#include "key_ecdsa.h"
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

// An ECDSA add request for one key's point with another key's scalar.
std::string ecdsa_with_scalar_of(const Key& key, const Key& other) {
    const Bytes point = key_ecdsa_point(key);
    return wire_string("ecdsa-sha2-nistp256") + wire_string("nistp256") +
           wire_string(std::string(point.begin(), point.end())) +
           wire_mpint2(bignum_bytes(key_ecdsa_scalar(other)));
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
        // g = p - 1 has order 2, so with x = 2 the public value is 1 and every
        // signature made by anyone verifies.
        {"dsa generator of order 2", spoiled_dsa([](Numbers& k) {
             k["g"] = copy(k["p"].get());
             BN_sub_word(k["g"].get(), 1);
             k["x"] = word(2);
             k["y"] = word(1);
         }),
         "DSA generator does not have the subgroup's order"},
        {"dsa q not dividing p - 1", spoiled_dsa([](Numbers& k) { k["q"] = plus(k["q"].get(), 2); }),
         "does not divide p - 1"},
        {"dsa 256-bit subgroup", spoiled_dsa([](Numbers& k) { k["q"] = of_bits(256); }),
         "DSA key of 1024 bits with a 256-bit subgroup is not supported"},
        {"gost d = 0", gost_with_scalar(std::string(32, '\0')), "private scalar outside the group order"},
        {"gost d above the order", gost_with_scalar(std::string(32, '\xff')), "private scalar outside the group order"},
        {"gost point of another key", gost_with_point_of(agent_gost_key(other_gost)),
         "public point does not belong to the private scalar"},
        {"ecdsa scalar of another key",
         ecdsa_with_scalar_of(*key_generate(KEY_ECDSA_P256, 256), *key_generate(KEY_ECDSA_P256, 256)),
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

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The agent's resident memory in KiB, from /proc.
long resident_kib(pid_t pid) {
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

// A hundred connections that send list requests and never read: each is
// served until its replies pile up, then neither read nor served; a probe
// client is answered at once and the agent's memory stays small.
TEST_F(AgentHostile, HundredClientsThatNeverReadDoNotFreezeTheAgent) {
    start();
    for (const std::string kind : {"rsa", "dsa", "gost"})
        ASSERT_EQ(client().request(add_request(agent_test_key(kind), std::string(200, 'c'))), AGENT_SUCCESS);
    const Listing held = list(client());
    std::string requests;
    for (int i = 0; i < 200000; ++i) requests += frame(byte(11));
    std::vector<std::unique_ptr<AgentClient>> hammers;
    for (int i = 0; i < 100; ++i) {
        hammers.push_back(std::make_unique<AgentClient>(agent_->socket()));
        ASSERT_TRUE(hammers.back()->connected());
        hammers.back()->send_some(requests);
    }
    for (auto& hammer : hammers) hammer->send_some(requests);  // as much again as they take
    AgentClient probe(agent_->socket());
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(list(probe), held);
    const auto waited = std::chrono::steady_clock::now() - asked;
    std::printf("probe answered after %.1f ms\n",
                std::chrono::duration<double, std::milli>(waited).count());
    EXPECT_LT(resident_kib(agent_->pid()), 64 * 1024) << "pending replies are bounded per connection";
    // What each of them was owed is still there, in order.
    auto reply = hammers.front()->read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->substr(0, 5), byte(12) + wire_u32(3));
}

// Out of descriptors, the agent stops watching its listening socket for a
// moment instead of failing accept in a tight loop, says so once for the
// episode, and takes the waiting clients once connections close.
TEST_F(AgentHostile, DescriptorExhaustionIsLoggedOncePerEpisode) {
    agent_.emplace(start_foreground_agent(dir_.file("log"), {}, {}, "-d", 24));
    const std::string exhausted = "accept from AUTH_SOCKET: Too many open files";
    std::vector<std::unique_ptr<AgentClient>> clients;
    for (int i = 0; i < 40; ++i) clients.push_back(std::make_unique<AgentClient>(agent_->socket()));
    ASSERT_TRUE(eventually([&] { return count_of(log(), exhausted) >= 1; }));
    EXPECT_EQ(list(*clients.front()), Listing {}) << "an accepted client is served";
    sleep_milliseconds(1000);  // a spinning agent would log thousands of lines by now
    EXPECT_EQ(count_of(log(), exhausted), 1u);
    // The clients accepted first go; the one that waited longest is taken and served.
    clients.erase(clients.begin(), clients.begin() + 25);
    EXPECT_EQ(list(*clients.back()), Listing {});

    // A new episode is logged again. A connection that closes meanwhile lets
    // one client in, after which the next failure starts another episode.
    const size_t closing = clients.size();
    for (int i = 0; i < 40; ++i) clients.push_back(std::make_unique<AgentClient>(agent_->socket()));
    clients.erase(clients.begin(), clients.begin() + static_cast<long>(closing));
    ASSERT_TRUE(eventually([&] { return count_of(log(), exhausted) >= 2; }));
    sleep_milliseconds(1000);
    // Every episode but the first ends with an accepted connection, so there
    // are at most as many as the 80 connections made (how many depends on
    // how the closing and the accepting interleave); a spinning agent would
    // have logged thousands.
    EXPECT_LE(count_of(log(), exhausted), 1u + 80u);
}

// Guessing the lock password: after each heard failure the next unlock is
// refused unheard for a growing delay, while other clients are served.
TEST_F(AgentHostile, UnlockGuessesWaitForAGrowingDelay) {
    start();
    const AgentTestKey key = agent_test_key("rsa");
    ASSERT_EQ(client().request(add_request(key, "kept")), AGENT_SUCCESS);
    ASSERT_EQ(client().request(byte(22) + wire_string("secret")), AGENT_SUCCESS);
    const std::string failed = "process_lock_request: failed unlock attempt";
    for (size_t heard = 1; heard <= 3; ++heard)
        ASSERT_TRUE(eventually([&] {
            EXPECT_EQ(client().request(byte(23) + wire_string("guess")), AGENT_FAILURE);
            return count_of(log(), failed) >= heard;
        }));
    const std::string said = log();
    EXPECT_NE(said.find(failed + " 1; next attempt in 100 ms"), std::string::npos) << said;
    EXPECT_NE(said.find(failed + " 2; next attempt in 200 ms"), std::string::npos);
    EXPECT_NE(said.find(failed + " 3; next attempt in 400 ms"), std::string::npos);

    // A burst of guesses: nearly all are refused without being tried.
    AgentClient other(agent_->socket());
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(client().request(byte(23) + wire_string("guess" + std::to_string(i))), AGENT_FAILURE);
    EXPECT_LT(count_of(log(), failed), 3u + 1000u / 2);
    EXPECT_EQ(other.request(byte(11)), byte(12) + wire_u32(0)) << "others are served, locked";

    EXPECT_TRUE(eventually([&] { return client().request(byte(23) + wire_string("secret")) == AGENT_SUCCESS; }));
    EXPECT_EQ(list(client()), (Listing {{key.blob, "kept"}}));
}

// No reply above the message limit: an add that would make the identity
// list too long is refused, and the keys already held stay as they were.
TEST_F(AgentHostile, AddThatWouldOverfillTheListIsRefused) {
    start();
    const AgentTestKey rsa = agent_test_key("rsa");
    const AgentTestKey dsa = agent_test_key("dsa");
    const AgentTestKey gost = agent_test_key("gost");
    const std::string long_comment(200000, 'r');
    ASSERT_EQ(client().request(add_request(rsa, long_comment)), AGENT_SUCCESS);
    EXPECT_EQ(client().request(add_request(dsa, std::string(70000, 'd'))), AGENT_FAILURE);
    EXPECT_NE(log().find("process_add_identity: too many identities"), std::string::npos);
    // Nor may a held key's new comment overfill it; it keeps its old one.
    ASSERT_EQ(client().request(add_request(gost, "small")), AGENT_SUCCESS);
    EXPECT_EQ(client().request(add_request(gost, std::string(70000, 'g'))), AGENT_FAILURE);
    auto reply = client().request(byte(11));
    ASSERT_TRUE(reply);
    EXPECT_LE(reply->size(), 256u * 1024);
    EXPECT_EQ(list(client()), (Listing {{rsa.blob, long_comment}, {gost.blob, "small"}}));
}

}  // namespace
