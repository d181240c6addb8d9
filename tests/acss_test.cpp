/*
 * Exercises the ACSS cipher at two levels, the bare acss_setkey and acss calls and the EVP record
 * built over them. core_run starts from a fresh state each time and serves as the reference that
 * the EVP output is compared with. An EVP context keeps its place in the keystream between evp_run
 * calls, so a test that needs the stream from its start takes a new context from keyed.
 */
#include <gtest/gtest.h>

#include <string>

#include "acss.h"
#include "ciphers.h"
#include "testutil.h"

namespace {

using Data = std::string;

const uint8_t* u8(const Data& d) { return reinterpret_cast<const uint8_t*>(d.data()); }

const Data kKey = unhex("0123456789");

Data core_run(const Data& key, int mode, int encrypt, const Data& in) {
    AcssState st;
    acss_setkey(&st, u8(key), encrypt, mode);
    Data out(in.size(), '\0');
    acss(&st, in.size(), u8(in), reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

// A context of the EVP record keyed for the direction.
EvpCipherCtxPtr keyed(int enc, const Data& key = kKey) {
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    EXPECT_EQ(EVP_CipherInit(ctx.get(), evp_acss(), u8(key), nullptr, enc), 1);
    return ctx;
}

// Does not rekey: a second call on the same context goes on where the first stopped.
Data evp_run(EVP_CIPHER_CTX* ctx, const Data& in) {
    Data out(in.size(), '\0');
    EXPECT_GT(EVP_Cipher(ctx, reinterpret_cast<uint8_t*>(out.data()), u8(in),
                         static_cast<unsigned>(in.size())),
              0);
    return out;
}

TEST(Acss, KeystreamDependsOnEveryKeyBit) {
    const Data zeros(32, '\0');
    const Data base = core_run(kKey, ACSS_MODE0, 1, zeros);
    for (size_t i = 0; i < ACSS_KEYLEN; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            Data key = kKey;
            // One bit differs from kKey in each round, because key is copied afresh.
            key[i] = static_cast<char>(key[i] ^ (1 << bit));
            EXPECT_NE(core_run(key, ACSS_MODE0, 1, zeros), base) << "byte " << i << " bit " << bit;
        }
    }
    // Even the all-zero key gives a keystream, and each mode its own.
    const Data zero_key(5, '\0');
    EXPECT_NE(core_run(zero_key, ACSS_MODE0, 1, zeros), zeros);
    for (int mode : {ACSS_MODE1, ACSS_MODE2, ACSS_DATA})
        EXPECT_NE(core_run(kKey, mode, 1, zeros), base) << mode;
}

TEST(Acss, DataModeRoundTripsInAnyPieces) {
    Data plain(257, '\0');
    // 31 is odd, so the first 256 bytes take every value once; byte 256 wraps round to 0.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 31);
    auto enc = keyed(1);
    const Data sealed = evp_run(enc.get(), plain);
    EXPECT_NE(sealed, plain);
    // Data mode is not its own inverse: the direction matters.
    EXPECT_NE(evp_run(keyed(1).get(), sealed), plain);

    auto dec = keyed(0);
    Data opened;
    size_t at = 0;
    // The pieces add up to 257; the last, 26, fills what the first ten, 231 bytes together, leave.
    for (size_t piece : {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 26}) {
        opened += evp_run(dec.get(), sealed.substr(at, piece));
        at += piece;
    }
    ASSERT_EQ(at, plain.size());
    EXPECT_EQ(opened, plain);
}

TEST(Acss, ControlCodesSetModeAndSubkey) {
    const Data zeros(24, '\0');
    const Data data_mode = evp_run(keyed(1).get(), zeros);

    auto ctx = keyed(1);
    // The mode is set before any data passes, so the output can be compared from the first
    // keystream byte.
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_SET_ACSS_MODE, ACSS_MODE0, nullptr), 1);
    EXPECT_EQ(evp_run(ctx.get(), zeros), core_run(kKey, ACSS_MODE0, 1, zeros));

    // A sub-key restarts the keystream from key XOR sub-key.
    const Data subkey = unhex("a5a5a5a5a5");
    ctx = keyed(1);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_SET_ACSS_SUBKEY, 0,
                                  const_cast<char*>(subkey.data())),
              1);
    // The expected key is worked out by hand, first byte 0x01 ^ 0xa5 = 0xa4, and run in data mode,
    // the mode a context has when none is set.
    Data mixed = kKey;
    for (size_t i = 0; i < ACSS_KEYLEN; ++i) mixed[i] = static_cast<char>(mixed[i] ^ subkey[i]);
    const Data with_subkey = evp_run(ctx.get(), zeros);
    EXPECT_EQ(with_subkey, core_run(mixed, ACSS_DATA, 1, zeros));
    EXPECT_NE(with_subkey, data_mode);

    // Other codes are not ours.
    auto hook = EVP_CIPHER_meth_get_ctrl(evp_acss());
    // The handler is called directly, so its own -1 is what the test sees.
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(hook(ctx.get(), EVP_CTRL_INIT, 0, nullptr), -1);
    EXPECT_EQ(hook(ctx.get(), 0xff08, 0, nullptr), -1);
}

}  // namespace
