#include <gtest/gtest.h>

#include <span>
#include <string>

#include <openssl/bn.h>

#include "certificates.h"
#include "fatalcheck.h"
#include "fingerprint.h"
#include "keyfixtures.h"
#include "keys.h"
#include "logging.h"
#include "oracle.h"

namespace {

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(BubbleBabble, PublishedVectors) {
    const struct {
        std::string data, words;
    } cases[] = {
        {"", "xexax"},
        {"1234567890", "xesef-disof-gytuf-katof-movif-baxux"},
        {"Pineapple", "xigak-nyryk-humil-bosek-sonax"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fingerprint_bubblebabble(bytes(c.data)), c.words) << c.data;
}

TEST(Hex, ColonSeparatedLowerCase) {
    const std::string digest("\x00\xab\x0f\xff", 4);
    EXPECT_EQ(fingerprint_hex(bytes(digest)), "00:ab:0f:ff");
    EXPECT_EQ(fingerprint_hex({}), "");
}

TEST(RandomArt, ZeroDigestWalksToTheTopLeftCorner) {
    const std::string digest(16, '\0');
    EXPECT_EQ(fingerprint_randomart(bytes(digest), "RSA", 2048),
              "+--[ RSA 2048]----+\n"
              "|E....            |\n"
              "|     .           |\n"
              "|      .          |\n"
              "|       .         |\n"
              "|        S        |\n"
              "|                 |\n"
              "|                 |\n"
              "|                 |\n"
              "|                 |\n"
              "+-----------------+");
}

TEST(RandomArt, LongHeaderIsCutToTheFrame) {
    const std::string digest(20, '\x5a');
    const std::string art = fingerprint_randomart(bytes(digest), "GOST2001", 512);
    EXPECT_EQ(art.substr(0, 20), "+--[GOST2001  51--+\n");
    EXPECT_EQ(art.size(), 219u);
}

TEST(RandomArt, EndMarkWinsOverStartMark) {
    // Right-down then left-up four times per byte: every byte returns home.
    const std::string digest(4, '\x33');
    const std::string art = fingerprint_randomart(bytes(digest), "DSA", 1024);
    EXPECT_EQ(art.substr(20 * 5, 19), "|        E        |");
}

// Digests with walks that hit every border, repeat cells past the last
// symbol and end at different places, against an independent rendering.
TEST(Renderings, AgreeWithIndependentOracle) {
    const std::string digests[] = {
        std::string(20, '\xff'),
        std::string("\x01\x23\x45\x67\x89\xab\xcd\xef\xfe\xdc\xba\x98\x76\x54\x32\x10", 16),
        std::string("\x9c\x00\x7f\x80\x11", 5),
        "a longer digest of thirty-two b.",
    };
    for (const auto& d : digests) {
        OracleFingerprint want = oracle_fingerprint("raw", d, "DSA", 1024);
        EXPECT_EQ(fingerprint_hex(bytes(d)), want.hex);
        EXPECT_EQ(fingerprint_bubblebabble(bytes(d)), want.bubblebabble);
        EXPECT_EQ(fingerprint_randomart(bytes(d), "DSA", 1024), want.randomart);
        EXPECT_EQ(fingerprint_sha256_base64(bytes(d)), want.base64);
    }
}

TEST(Base64Form, UnpaddedDigestOfAKnownMessage) {
    // SHA-256 of "abc" (FIPS 180-2), whose Base64 ends in one "=".
    const std::string digest(
        "\xba\x78\x16\xbf\x8f\x01\xcf\xea\x41\x41\x40\xde\x5d\xae\x22\x23\xb0\x03\x61\xa3"
        "\x96\x17\x7a\x9c\xb4\x10\xff\x61\xf2\x00\x15\xad",
        32);
    EXPECT_EQ(fingerprint_sha256_base64(bytes(digest)),
              "SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0");
}

std::string digest_text(const std::optional<Bytes>& digest) {
    return digest ? std::string(digest->begin(), digest->end()) : "(none)";
}

TEST(KeyFingerprint, RsaAndDsaAgreeWithIndependentBlobDigests) {
    const struct {
        KeyPtr key;
        std::string pem;
    } cases[] = {
        {test_rsa_key(), TEST_DATA_DIR "/rsa1024.pem"},
        {test_dsa_key(), TEST_DATA_DIR "/dsa1024.pem"},
    };
    for (const auto& c : cases) {
        const char* label = key_type_label(c.key.get());
        const unsigned bits = key_size_bits(c.key.get());
        const OracleFingerprint md5 = oracle_pem_fingerprint("md5", c.pem, label, bits);
        const OracleFingerprint sha1 = oracle_pem_fingerprint("sha1", c.pem, label, bits);
        EXPECT_EQ(key_fingerprint(c.key.get(), FP_DIGEST_MD5, FP_REP_HEX), md5.hex);
        EXPECT_EQ(key_fingerprint(c.key.get(), FP_DIGEST_SHA1, FP_REP_HEX), sha1.hex);
        EXPECT_EQ(key_fingerprint(c.key.get(), FP_DIGEST_SHA1, FP_REP_BUBBLEBABBLE),
                  sha1.bubblebabble);
        EXPECT_EQ(key_fingerprint(c.key.get(), FP_DIGEST_MD5, FP_REP_RANDOMART), md5.randomart);
        const OracleFingerprint sha256 = oracle_pem_fingerprint("sha256", c.pem, label, bits);
        EXPECT_EQ(key_fingerprint(c.key.get(), FP_DIGEST_SHA256, FP_REP_BASE64), sha256.base64);
        // The picture of a SHA-256 digest names it in its bottom border.
        EXPECT_EQ(key_fingerprint(c.key.get(), FP_DIGEST_SHA256, FP_REP_RANDOMART),
                  sha256.randomart);
        EXPECT_NE(sha256.randomart.find("\n+----[SHA256]-----+"), std::string::npos);
    }
    EXPECT_EQ(key_fingerprint(test_rsa_key().get(), FP_DIGEST_MD5, FP_REP_HEX).size(), 47u);
    EXPECT_EQ(key_fingerprint(test_rsa_key().get(), FP_DIGEST_SHA1, FP_REP_BUBBLEBABBLE).size(),
              65u);
}

TEST(KeyFingerprint, GostDigestsItsBlob) {
    KeyPtr key = test_gost_key();
    Bytes blob = key_to_blob(key.get());
    ASSERT_EQ(blob.size(), 85u);
    const OracleFingerprint md5 =
        oracle_fingerprint("md5", std::string(blob.begin(), blob.end()), "GOST2001", 512);
    EXPECT_EQ(key_fingerprint(key.get(), FP_DIGEST_MD5, FP_REP_HEX), md5.hex);
    const std::string art = key_fingerprint(key.get(), FP_DIGEST_MD5, FP_REP_RANDOMART);
    EXPECT_EQ(art, md5.randomart);
    EXPECT_EQ(art.substr(0, 19), "+--[GOST2001  51--+");
}

TEST(KeyFingerprint, CertificateHasItsPlainKeysFingerprint) {
    for (KeyPtr (*make)() : {test_rsa_key, test_dsa_key}) {
        KeyPtr plain = make();
        KeyPtr cert = key_from_private(plain.get());
        ASSERT_EQ(key_to_certified(cert.get()), 0);
        for (int digest : {FP_DIGEST_MD5, FP_DIGEST_SHA1, FP_DIGEST_SHA256})
            EXPECT_EQ(digest_text(key_fingerprint_raw(cert.get(), digest)),
                      digest_text(key_fingerprint_raw(plain.get(), digest)));
    }
}

TEST(KeyFingerprint, ProtocolOneKeyDigestsModulusThenExponent) {
    KeyPtr rsa = test_rsa_key();
    KeyPtr rsa1 = key_new(KEY_RSA1);
    RSA_set0_key(rsa1->rsa.get(), BN_dup(RSA_get0_n(rsa->rsa.get())),
                 BN_dup(RSA_get0_e(rsa->rsa.get())), nullptr);
    const std::string numbers =
        bignum_bytes(RSA_get0_n(rsa->rsa.get())) + bignum_bytes(RSA_get0_e(rsa->rsa.get()));
    const std::string md5_hex = key_fingerprint(rsa1.get(), FP_DIGEST_MD5, FP_REP_HEX);
    EXPECT_EQ(md5_hex, oracle_fingerprint("md5", numbers, "RSA1", 1024).hex);
    EXPECT_NE(md5_hex, key_fingerprint(rsa.get(), FP_DIGEST_MD5, FP_REP_HEX));
}

TEST(KeyFingerprint, MisuseIsFatal) {
    KeyPtr unspec = key_new(KEY_UNSPEC);
    EXPECT_FALSE(key_fingerprint_raw(unspec.get(), FP_DIGEST_MD5));
    KeyPtr rsa = test_rsa_key();
    const struct {
        const Key* key;
        int digest, rep;
        std::string message;
    } cases[] = {
        {unspec.get(), FP_DIGEST_MD5, FP_REP_HEX, "key_fingerprint: null from key_fingerprint_raw()"},
        {rsa.get(), 3, FP_REP_HEX, "key_fingerprint_raw: bad digest type 3"},
        {rsa.get(), FP_DIGEST_MD5, 4, "key_fingerprint: bad digest representation 4"},
        // The Base64 form belongs to SHA-256 digests only.
        {rsa.get(), FP_DIGEST_MD5, FP_REP_BASE64, "key_fingerprint: bad digest representation 3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fatal_message([&] { key_fingerprint(c.key, c.digest, c.rep); }), c.message);
}

}  // namespace
