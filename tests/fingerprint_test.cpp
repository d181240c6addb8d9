#include <gtest/gtest.h>

#include <string>

#include "fingerprint.h"
#include "oracle.h"

namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(BubbleBabble, PublishedVectors) {
    const struct {
        std::string data, words;
    } cases[] = {
        {"", "xexax"},
        {"1234567890", "xesef-disof-gytuf-katof-movif-baxux"},
        {"Pineapple", "xigak-nyryk-humil-bosek-sonax"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fingerprint_bubblebabble(bytes(c.data), c.data.size()), c.words) << c.data;
}

TEST(Hex, ColonSeparatedLowerCase) {
    const std::string digest("\x00\xab\x0f\xff", 4);
    EXPECT_EQ(fingerprint_hex(bytes(digest), digest.size()), "00:ab:0f:ff");
    EXPECT_EQ(fingerprint_hex(nullptr, 0), "");
}

TEST(RandomArt, ZeroDigestWalksToTheTopLeftCorner) {
    const std::string digest(16, '\0');
    EXPECT_EQ(fingerprint_randomart(bytes(digest), digest.size(), "RSA", 2048),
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
    const std::string art = fingerprint_randomart(bytes(digest), digest.size(), "GOST2001", 512);
    EXPECT_EQ(art.substr(0, 20), "+--[GOST2001  51--+\n");
    EXPECT_EQ(art.size(), 219u);
}

TEST(RandomArt, EndMarkWinsOverStartMark) {
    // Right-down then left-up four times per byte: every byte returns home.
    const std::string digest(4, '\x33');
    const std::string art = fingerprint_randomart(bytes(digest), digest.size(), "DSA", 1024);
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
        EXPECT_EQ(fingerprint_hex(bytes(d), d.size()), want.hex);
        EXPECT_EQ(fingerprint_bubblebabble(bytes(d), d.size()), want.bubblebabble);
        EXPECT_EQ(fingerprint_randomart(bytes(d), d.size(), "DSA", 1024), want.randomart);
    }
}

}  // namespace
