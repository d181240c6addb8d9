#include <gtest/gtest.h>

#include <cstdlib>

#include <openssl/obj_mac.h>

#include "gost.h"
#include "logging.h"
#include "testutil.h"

namespace {

TEST(Gost, GeneratedPointLoadsBackAsTheSameKey) {
    EvpPkeyPtr key = gost2001_generate_private_key();
    Bytes octets = gost2001_public_octets(key.get());
    ASSERT_EQ(octets.size(), 65u);
    EXPECT_EQ(octets[0], 0x04);
    EvpPkeyPtr pub = load_PublicKey(octets);
    ASSERT_TRUE(pub);
    EXPECT_EQ(gost2001_equal(pub.get(), key.get()), 1);
    EXPECT_EQ(gost2001_equal(pub.get(), gost2001_generate_private_key().get()), 0);
    EXPECT_EQ(gost2001_equal(pub.get(), nullptr), 0);
}

TEST(Gost, PointsOffTheCurveAreRefusedQuietly) {
    Bytes octets = gost2001_public_octets(gost2001_generate_private_key().get());
    octets[64] ^= 1;
    bool completed = run_recoverable([&] {
        EXPECT_FALSE(load_PublicKey(octets));
        EXPECT_FALSE(load_PublicKey(std::span(octets).first(30)));
    });
    EXPECT_TRUE(completed);
}

TEST(Gost, PrivateDerAndPointMakeTheWholeKey) {
    EvpPkeyPtr key = gost2001_generate_private_key();
    SecureBytes der = gost2001_private_der(key.get());
    Bytes octets = gost2001_public_octets(key.get());
    ASSERT_FALSE(der.empty());
    EvpPkeyPtr back = gost2001_key_from_der(der, octets);
    ASSERT_TRUE(back);
    EXPECT_EQ(gost2001_equal(back.get(), key.get()), 1);
    EXPECT_EQ(gost2001_private_der(back.get()), der);
    EXPECT_FALSE(gost2001_key_from_der(std::span(der).first(der.size() - 3), octets));
    octets[40] ^= 1;
    EXPECT_FALSE(gost2001_key_from_der(der, octets));
}

TEST(Gost, FactoriesHandOutTheEngineRecords) {
    ASSERT_NE(evp_gost89(), nullptr);
    EXPECT_EQ(EVP_CIPHER_get_nid(evp_gost89()), NID_id_Gost28147_89);
    ASSERT_NE(evp_gost89cnt(), nullptr);
    EXPECT_EQ(EVP_CIPHER_get_nid(evp_gost89cnt()), NID_gost89_cnt);
    EXPECT_EQ(EVP_CIPHER_get_key_length(evp_gost89cnt()), 32);
    EXPECT_EQ(evp_gost2001_sign_md(), nullptr);
    const EVP_MD* md = evp_gosthash94();
    ASSERT_NE(md, nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest("abc", 3, digest, &len, md, nullptr), 1);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(digest), len)),
              "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c");
}

TEST(GostDeath, WithoutTheEngineFactoriesGiveNothingAndKeysAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto without_engine = [] {
        setenv("OPENSSL_ENGINES", "/nonexistent", 1);
        bool none = !evp_gost89() && !evp_gost89cnt() && !evp_gosthash94();
        if (!none) std::exit(1);
        gost2001_generate_private_key();
    };
    EXPECT_EXIT(without_engine(), testing::ExitedWithCode(255),
                "gost2001_generate_private_key: cannot get keygen engine");
}

}  // namespace
