#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <cstring>

#include "fatalcheck.h"
#include "randomgen.h"

namespace {

// OpenSSL's generator replaced by a counter, so that the keystream is known:
// seed bytes 1, 2, 3, ... in the order they are asked for.
unsigned char next_seed_byte = 1;
bool seed_fails = false;

int counter_bytes(unsigned char* out, int n) {
    if (seed_fails) return 0;
    for (int i = 0; i < n; ++i) out[i] = next_seed_byte++;
    return 1;
}
int always_seeded() { return 1; }

const RAND_METHOD counter_method = {
    nullptr, counter_bytes, nullptr, nullptr, counter_bytes, always_seeded,
};

class RandomGenerator : public testing::Test {
protected:
    void SetUp() override {
        saved_ = RAND_get_rand_method();
        RAND_set_rand_method(&counter_method);
        next_seed_byte = 1;
        seed_fails = false;
    }
    void TearDown() override { RAND_set_rand_method(saved_); }

private:
    const RAND_METHOD* saved_ = nullptr;
};

// Expected values: the RC4 keystream (Python's cryptography package) for the
// key 01 02 .. 14 hex, after the 260 discarded bytes:
//   f1702bd2 7c4b3e99 5ceb95d8 ...   and bytes 2^24 - 4 .. 2^24 - 1: bbfb75e7
// and for the key 15 16 .. 28 hex (the re-key): da568f91 ...

TEST_F(RandomGenerator, WordsAreKeystreamInHostByteOrder) {
    random_stir();
    EXPECT_EQ(random_u32(), 0xd22b70f1u);
    EXPECT_EQ(random_u32(), 0x993e4b7cu);
}

TEST_F(RandomGenerator, BytesTakeOneWordPerFourLowestByteFirst) {
    random_stir();
    uint8_t out[6];
    random_bytes(out, sizeof out);
    const uint8_t expected[6] = {0xf1, 0x70, 0x2b, 0xd2, 0x7c, 0x4b};
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
    // The upper half of the second word is dropped, not kept for later.
    EXPECT_EQ(random_u32(), 0xd895eb5cu);
}

TEST_F(RandomGenerator, RekeysAfterSixteenMebibytes) {
    random_stir();
    uint32_t last = 0;
    for (int i = 0; i < (1 << 22); ++i) last = random_u32();
    EXPECT_EQ(last, 0xe775fbbbu);
    EXPECT_EQ(next_seed_byte, 21);
    EXPECT_EQ(random_u32(), 0x918f56dau);  // keyed with the next 20 seed bytes
    EXPECT_EQ(next_seed_byte, 41);
}

TEST_F(RandomGenerator, SeedFailureIsFatal) {
    seed_fails = true;
    EXPECT_EQ(fatal_message([] { random_stir(); }), "Couldn't obtain random bytes (error 0)");
}

}  // namespace
