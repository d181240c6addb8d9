#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hashedname.h"
#include "knownhosts.h"
#include "logcapture.h"
#include "logging.h"
#include "testutil.h"

namespace {

std::optional<std::string> hash_with_salt_of(const char* host, const std::string& stored) {
    return host_hash(host, stored.c_str(), stored.size());
}

// Names of every size the hash's blocks care about: short ones, one whose
// padding no longer fits its last block (56 characters) and a long one.
TEST(HostHash, FreshNamesVerifyWithAnIndependentHmac) {
    const std::string padding_edge(56, 'p');
    const std::string long_name = std::string(200, 'l') + ".example.org";
    for (const char* host : {"server.example.org", "[10.0.0.1]:2222", "h", padding_edge.c_str(), long_name.c_str()}) {
        const std::optional<std::string> hashed = host_hash(host, nullptr, 0);
        ASSERT_TRUE(hashed);
        EXPECT_EQ(hashed->size(), 3u + 28 + 1 + 28);
        EXPECT_TRUE(python_verifies_hashed_name(host, *hashed)) << *hashed;
        EXPECT_FALSE(python_verifies_hashed_name("other", *hashed));
        // The stored salt reproduces the name; another host does not.
        EXPECT_EQ(hash_with_salt_of(host, *hashed), hashed);
        EXPECT_NE(hash_with_salt_of("other", *hashed), hashed);
        EXPECT_EQ(host_hash_matches(host, hashed->c_str(), hashed->size()), true);
        EXPECT_EQ(host_hash_matches("other", hashed->c_str(), hashed->size()), false);
        // A name with the same salt but anything else after it is not this host's.
        const std::string longer = *hashed + "=";
        EXPECT_EQ(host_hash_matches(host, longer.c_str(), longer.size()), false);
    }
}

TEST(HostHash, EveryFreshNameHasItsOwnSalt) {
    EXPECT_NE(host_hash("host", nullptr, 0), host_hash("host", nullptr, 0));
}

TEST(HostHash, MalformedStoredNamesAreRefused) {
    log_init("test", LOG_LEVEL_DEBUG2, LOG_FACILITY_USER, 1);
    const std::string salt20 = "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";  // 20 bytes
    const std::string salt16 = "AAAAAAAAAAAAAAAAAAAAAA==";      // 16 bytes
    const struct {
        std::string stored, log;
    } cases[] = {
        {"|1", "extract_salt: string too short"},
        {"|2|" + salt20 + "|x", "extract_salt: invalid magic identifier"},
        {"|1|" + salt20, "extract_salt: missing salt termination character"},
        {"|1||x", "extract_salt: bad encoded salt length 0"},
        {"|1|" + std::string(1025, 'A') + "|x", "extract_salt: bad encoded salt length 1025"},
        {"|1|AAA*|x", "extract_salt: salt decode error"},
        {"|1|" + salt16 + "|x", "extract_salt: expected salt len 20, got 16"},
    };
    for (const auto& c : cases) {
        StderrCapture capture;
        EXPECT_FALSE(hash_with_salt_of("host", c.stored)) << c.stored;
        EXPECT_EQ(capture.take(), "debug2: " + c.log + "\n");
        EXPECT_EQ(host_hash_matches("host", c.stored.c_str(), c.stored.size()), std::nullopt);
        EXPECT_EQ(capture.take(), "");
    }
    // Only the given length of the stored text counts.
    const std::string hashed = *host_hash("host", nullptr, 0);
    EXPECT_FALSE(host_hash("host", hashed.c_str(), 20));
    log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_USER, 1);
}

}  // namespace
