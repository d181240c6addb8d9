#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <openssl/md5.h>

#include "buildconfig.h"
#include "ciphers.h"
#include "fatalcheck.h"
#include "logcapture.h"
#include "logging.h"
#include "startup.h"
#include "testutil.h"

namespace {

using Data = std::string;

Data pattern(size_t len, int seed = 1) {
    Data d(len, '\0');
    for (size_t i = 0; i < len; ++i) d[i] = static_cast<char>((i * 7 + seed * 13) & 0xff);
    return d;
}

const uint8_t* u8(const Data& d) { return reinterpret_cast<const uint8_t*>(d.data()); }
std::span<const uint8_t> bytes(const Data& d) { return {u8(d), d.size()}; }
std::span<uint8_t> bytes(Data& d) { return {reinterpret_cast<uint8_t*>(d.data()), d.size()}; }

// Keys `name` and runs the data through it in one call.
Data run(const char* name, const Data& key, const Data& data, int direction,
         const Data& iv = {}) {
    const CipherDesc* c = cipher_find_by_name(name);
    EXPECT_NE(c, nullptr) << name;
    CipherCtx cc;
    cipher_init(&cc, c, bytes(key), bytes(iv), direction);
    Data out(data.size(), '\0');
    cipher_encrypt(&cc, bytes(out), bytes(data));
    cipher_cleanup(&cc);
    return out;
}

// OpenSSL's own EVP cipher over the data, no padding.
Data evp_run(const EVP_CIPHER* cipher, const Data& key, const Data& iv, const Data& data,
             int enc = 1) {
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, enc), 1);
    EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size()));
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, u8(key), iv.empty() ? nullptr : u8(iv),
                                enc),
              1);
    Data out(data.size() + 32, '\0');
    int n = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), reinterpret_cast<uint8_t*>(out.data()), &n, u8(data),
                               static_cast<int>(data.size())),
              1);
    out.resize(static_cast<size_t>(n));
    return out;
}

// `openssl enc` over the data with a hex key and IV, no padding.
Data openssl_enc(const std::string& cipher, const Data& key, const Data& iv, const Data& data,
                 bool decrypt) {
    std::vector<std::string> argv = {"openssl", "enc", decrypt ? "-d" : "-e", "-" + cipher,
                                     "-K", hex(key), "-iv", hex(iv), "-nopad",
                                     "-provider", "legacy", "-provider", "default"};
    RunOptions options;
    options.input = data;
    RunResult r = run_program(argv, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

class Ciphers : public testing::Test {
protected:
    static void SetUpTestSuite() { crypto_init(); }
    void SetUp() override { log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_AUTH, 1); }
};

TEST_F(Ciphers, LookupsByNameAndNumber) {
    ASSERT_NE(cipher_find_by_name("aes128-ctr"), nullptr);
    EXPECT_EQ(cipher_find_by_name("AES128-CTR"), nullptr);
    EXPECT_EQ(cipher_number_of("AES128-CTR"), CIPHER_PROTO2_ONLY);
    EXPECT_EQ(cipher_number_of("BlowFish"), SSH_CIPHER_BLOWFISH);
    EXPECT_EQ(cipher_number_of("nosuch"), -1);
    EXPECT_EQ(cipher_number_of(nullptr), -1);
    EXPECT_EQ(cipher_find_by_name(nullptr), nullptr);

    ASSERT_NE(cipher_find_by_number(SSH_CIPHER_3DES), nullptr);
    EXPECT_STREQ(cipher_find_by_number(SSH_CIPHER_3DES)->name, "3des");
    EXPECT_STREQ(cipher_find_by_number(SSH_CIPHER_NONE)->name, "none");
    EXPECT_EQ(cipher_find_by_number(1), nullptr);
    EXPECT_STREQ(cipher_find_by_number(CIPHER_PROTO2_ONLY)->name, "3des-cbc");

    const CipherDesc* gost = cipher_find_by_name("gost89-cnt");
    ASSERT_NE(gost, nullptr);
    EXPECT_EQ(cipher_block_size(gost), 8u);
    EXPECT_EQ(cipher_key_length(gost), 32u);
    EXPECT_EQ(cipher_protocol1_number(gost), CIPHER_PROTO2_ONLY);
    EXPECT_EQ(cipher_cbc_mode(cipher_find_by_name("aes192-cbc")), 1u);
    EXPECT_EQ(cipher_cbc_mode(cipher_find_by_name("aes192-ctr")), 0u);
    EXPECT_EQ(cipher_key_length(cipher_find_by_name("acss@" EXT_DOMAIN_ORG)), 5u);
    EXPECT_EQ(cipher_key_length(cipher_find_by_name("rijndael-cbc@lysator.liu.se")), 32u);
}

TEST_F(Ciphers, ListValidation) {
    struct Case {
        const char* list;
        int valid;
    };
    const Case cases[] = {
        {"aes128-ctr,3des", 0},     // protocol-1 only
        {"", 0},
        {nullptr, 0},
        {"gost89,gost89-cnt", 1},
        {"aes128-ctr,aes256-cbc,arcfour256,acss@" EXT_DOMAIN_ORG, 1},
        {"aes128-ctr,bogus", 0},
        {"AES128-CTR", 0},
        {"des", 0},
        {"none", 0},
        {",bogus", 1},              // an empty name ends the list
        {"aes128-ctr,,bogus", 1},
        {"aes128-ctr,", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cipher_list_valid(c.list), c.valid) << (c.list ? c.list : "(null)");
}

TEST_F(Ciphers, ListValidationLogsTheBadName) {
    log_init("test", LOG_LEVEL_DEBUG3, LOG_FACILITY_AUTH, 1);
    StderrCapture capture;
    EXPECT_EQ(cipher_list_valid("aes128-ctr,blowfish"), 0);
    EXPECT_EQ(capture.take(),
              "debug3: cipher ok: aes128-ctr [aes128-ctr,blowfish]\n"
              "debug1: bad cipher blowfish [aes128-ctr,blowfish]\n");
    EXPECT_EQ(cipher_list_valid("gost89"), 1);
    EXPECT_EQ(capture.take(), "debug3: cipher ok: gost89 [gost89]\ndebug3: ciphers ok: [gost89]\n");
}

TEST_F(Ciphers, KeyingAndRunErrorsAreFatal) {
    const Data key16 = pattern(16);
    struct Case {
        const char* name;
        Data key;
        Data iv;
        size_t len;
        const char* message;
    };
    const Case cases[] = {
        {"aes256-ctr", key16, {}, 16, "cipher_init: key length 16 is insufficient for aes256-ctr."},
        {"aes128-cbc", key16, pattern(8), 16, "cipher_init: iv length 8 is insufficient for aes128-cbc."},
        {"3des-cbc", key16, {}, 8, "cipher_init: key length 16 is insufficient for 3des-cbc."},
        {"blowfish", key16, {}, 8, "cipher_init: key length 16 is insufficient for blowfish."},
        {"3des", key16, {}, 12, "cipher_encrypt: bad plaintext length 12"},
        {"aes128-ctr", key16, {}, 20, "cipher_encrypt: bad plaintext length 20"},
        // A fixed-length cipher refuses a longer key.
        {"aes128-cbc", pattern(32), {}, 16, "cipher_init: set keylen failed (16 -> 32)"},
    };
    for (const auto& c : cases) {
        auto message = fatal_message([&] { run(c.name, c.key, pattern(c.len), CIPHER_DIR_ENCRYPT, c.iv); });
        EXPECT_EQ(message, std::optional<std::string>(c.message)) << c.name;
    }
}

TEST_F(Ciphers, EveryRowRoundTrips) {
    const char* names[] = {"none", "3des", "blowfish", "3des-cbc", "blowfish-cbc", "cast128-cbc",
                           "arcfour", "arcfour128", "arcfour256", "aes128-cbc", "aes192-cbc",
                           "aes256-cbc", "rijndael-cbc@lysator.liu.se", "aes128-ctr",
                           "aes192-ctr", "aes256-ctr", "acss@" EXT_DOMAIN_ORG, "gost89",
                           "gost89-cnt"};
    const Data plain = pattern(64);
    for (const char* name : names) {
        const CipherDesc* c = cipher_find_by_name(name);
        ASSERT_NE(c, nullptr) << name;
        const Data key = pattern(c->key_length, 3);
        const Data iv = pattern(c->block_size, 5);
        const Data sealed = run(name, key, plain, CIPHER_DIR_ENCRYPT, iv);
        if (std::strcmp(name, "none") == 0)
            EXPECT_EQ(sealed, plain);
        else
            EXPECT_NE(sealed, plain) << name;
        EXPECT_EQ(run(name, key, sealed, CIPHER_DIR_DECRYPT, iv), plain) << name;
    }
}

TEST_F(Ciphers, PlaintextFlagFollowsTheNoneCipher) {
    CipherCtx cc;
    cipher_init(&cc, cipher_find_by_name("none"), {}, {}, CIPHER_DIR_ENCRYPT);
    EXPECT_EQ(cc.is_plaintext, 1);
    cipher_cleanup(&cc);
    const Data key = pattern(16);
    cipher_init(&cc, cipher_find_by_name("aes128-cbc"), bytes(key), {}, CIPHER_DIR_ENCRYPT);
    EXPECT_EQ(cc.is_plaintext, 0);
    EXPECT_STREQ(cc.desc->name, "aes128-cbc");
    cipher_cleanup(&cc);
}

TEST_F(Ciphers, OpenSslRowsMatchOpenSslDirectly) {
    struct Case {
        const char* name;
        const EVP_CIPHER* evp;
        size_t keylen;
    };
    const Case cases[] = {
        {"3des-cbc", EVP_des_ede3_cbc(), 24},
        {"cast128-cbc", EVP_cast5_cbc(), 16},
        {"aes192-cbc", EVP_aes_192_cbc(), 24},
        {"rijndael-cbc@lysator.liu.se", EVP_aes_256_cbc(), 32},
        {"arcfour", EVP_rc4(), 16},
        // A key longer than the minimum is used whole where the cipher allows it.
        {"blowfish-cbc", EVP_bf_cbc(), 32},
    };
    const Data plain = pattern(48);
    for (const auto& c : cases) {
        const Data key = pattern(c.keylen, 9);
        const Data iv = pattern(EVP_CIPHER_iv_length(c.evp), 11);
        EXPECT_EQ(run(c.name, key, plain, CIPHER_DIR_ENCRYPT, iv), evp_run(c.evp, key, iv, plain))
            << c.name;
    }
}

TEST_F(Ciphers, LongerKeyIsAnnouncedWhenSet) {
    log_init("test", LOG_LEVEL_DEBUG2, LOG_FACILITY_AUTH, 1);
    StderrCapture capture;
    run("arcfour", pattern(24), pattern(8), CIPHER_DIR_ENCRYPT);
    EXPECT_EQ(capture.take(), "debug2: cipher_init: set keylen (16 -> 24)\n");
}

TEST_F(Ciphers, ArcfourWithDiscardSkipsTheFirstKeystream) {
    for (size_t keylen : {16, 32}) {
        const Data key = pattern(keylen, 2);
        const Data zeros(1536 + 32, '\0');
        const Data stream = evp_run(EVP_rc4(), key, {}, zeros);
        const char* name = keylen == 16 ? "arcfour128" : "arcfour256";
        EXPECT_EQ(run(name, key, Data(32, '\0'), CIPHER_DIR_ENCRYPT), stream.substr(1536)) << name;
        EXPECT_EQ(run("arcfour", key, Data(32, '\0'), CIPHER_DIR_ENCRYPT), stream.substr(0, 32));
    }
}

TEST_F(Ciphers, DesWarnsOnceAndUsesEightKeyBytes) {
    // The only test in this program that keys "des": the warning flag is
    // process-wide.
    const Data key = pattern(16, 4);
    const Data plain = pattern(32);
    StderrCapture capture;
    const Data first = run("des", key, plain, CIPHER_DIR_ENCRYPT);
    const Data second = run("des", key.substr(0, 8), plain, CIPHER_DIR_ENCRYPT);
    EXPECT_EQ(capture.take(),
              "Warning: use of DES is strongly discouraged due to cryptographic weaknesses\n");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, evp_run(EVP_des_cbc(), key.substr(0, 8), Data(8, '\0'), plain));
}

// Protocol-1 triple DES against three `openssl enc` DES-CBC passes with
// their own zero IVs: encrypt k1, decrypt k2, encrypt k3.
TEST_F(Ciphers, Ssh1TripleDesIsThreeSeparateCbcPasses) {
    const Data zero_iv(8, '\0');
    const Data plain = pattern(40);
    const Data key32 = pattern(32, 6);
    const Data k1 = key32.substr(0, 8), k2 = key32.substr(8, 8), k3 = key32.substr(16, 8);
    auto passes = [&](const Data& a, const Data& b, const Data& c) {
        Data x = openssl_enc("des-cbc", a, zero_iv, plain, false);
        x = openssl_enc("des-cbc", b, zero_iv, x, true);
        return openssl_enc("des-cbc", c, zero_iv, x, false);
    };
    // A 16-byte key is two-key: k3 = k1.
    const Data two_key = passes(k1, k2, k1);
    EXPECT_EQ(run("3des", key32.substr(0, 16), plain, CIPHER_DIR_ENCRYPT), two_key);
    EXPECT_EQ(run("3des", key32.substr(0, 16), two_key, CIPHER_DIR_DECRYPT), plain);
    // With 32 bytes, k3 is bytes 16-23 and the rest is ignored.
    const Data three_key = passes(k1, k2, k3);
    EXPECT_EQ(run("3des", key32, plain, CIPHER_DIR_ENCRYPT), three_key);
    EXPECT_EQ(run("3des", key32.substr(0, 24), plain, CIPHER_DIR_ENCRYPT), three_key);
    EXPECT_EQ(run("3des", key32, three_key, CIPHER_DIR_DECRYPT), plain);
}

TEST_F(Ciphers, Ssh1TripleDesChainsAcrossCalls) {
    const Data key = pattern(16, 8);
    const Data plain = pattern(48);
    CipherCtx cc;
    cipher_init(&cc, cipher_find_by_name("3des"), bytes(key), {}, CIPHER_DIR_ENCRYPT);
    Data out = plain;
    const std::span<uint8_t> p = bytes(out);
    cipher_encrypt(&cc, p.first(16), p.first(16));  // in place
    cipher_encrypt(&cc, p.subspan(16), p.subspan(16));
    cipher_cleanup(&cc);
    EXPECT_EQ(out, run("3des", key, plain, CIPHER_DIR_ENCRYPT));
}

TEST_F(Ciphers, Ssh1BlowfishSwapsWordsAroundBlowfishCbc) {
    const Data key = pattern(32, 7);
    const Data plain = pattern(32);
    auto swapped = [](Data d) {
        for (size_t i = 0; i + 4 <= d.size(); i += 4) {
            std::swap(d[i], d[i + 3]);
            std::swap(d[i + 1], d[i + 2]);
        }
        return d;
    };
    RunResult r = run_python(R"(
import sys, warnings
warnings.simplefilter("ignore")
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
key, data = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2])
enc = Cipher(algorithms.Blowfish(key), modes.CBC(bytes(8))).encryptor()
sys.stdout.write((enc.update(data) + enc.finalize()).hex())
)", {hex(key), hex(swapped(plain))});
    ASSERT_EQ(r.status, 0) << r.err;
    const Data expected = swapped(unhex(r.out));
    EXPECT_EQ(run("blowfish", key, plain, CIPHER_DIR_ENCRYPT), expected);
    EXPECT_EQ(run("blowfish", key, expected, CIPHER_DIR_DECRYPT), plain);
}

TEST_F(Ciphers, PassphraseKeyingUsesTheMd5OfThePassphrase) {
    const std::string passphrase = "correct horse";
    uint8_t digest[16];
    MD5(reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size(), digest);
    const Data plain = pattern(24);
    CipherCtx cc;
    cipher_init_passphrase(&cc, cipher_find_by_number(SSH_CIPHER_3DES), passphrase,
                           CIPHER_DIR_ENCRYPT);
    Data out(plain.size(), '\0');
    cipher_encrypt(&cc, bytes(out), bytes(plain));
    cipher_cleanup(&cc);
    EXPECT_EQ(out, run("3des", Data(reinterpret_cast<char*>(digest), 16), plain, CIPHER_DIR_ENCRYPT));
}

TEST_F(Ciphers, GostWithoutTheEngineIsAKeyingFailure) {
    // The engine is present here; a row whose factory yields no record must
    // still fail the same way.
    const CipherDesc missing = {"gost89", CIPHER_PROTO2_ONLY, 8, 32, 0, 0, [] {
                                    return static_cast<const EVP_CIPHER*>(nullptr);
                                }};
    const Data key = pattern(32);
    CipherCtx cc;
    auto message = fatal_message(
        [&] { cipher_init(&cc, &missing, bytes(key), {}, CIPHER_DIR_ENCRYPT); });
    EXPECT_EQ(message, std::optional<std::string>("cipher_init: EVP_CipherInit failed for gost89"));
}

TEST_F(Ciphers, AesCtrMatchesOpenSslCtr) {
    const EVP_CIPHER* own[] = {EVP_aes_128_ctr(), EVP_aes_192_ctr(), EVP_aes_256_ctr()};
    const char* names[] = {"aes128-ctr", "aes192-ctr", "aes256-ctr"};
    const Data plain = pattern(16 * 37);
    for (int i = 0; i < 3; ++i) {
        const Data key = pattern(16 + 8 * i, 12);
        Data counter = pattern(16, 13);
        counter[15] = '\xfe';  // a carry into the upper bytes within the run
        counter[14] = '\xff';
        const Data expected = evp_run(own[i], key, counter, plain);
        EXPECT_EQ(run(names[i], key, plain, CIPHER_DIR_ENCRYPT, counter), expected) << names[i];
        EXPECT_EQ(run(names[i], key, expected, CIPHER_DIR_DECRYPT, counter), plain) << names[i];
    }
}

TEST_F(Ciphers, AesCtrCounterWrapsToZero) {
    const Data key = pattern(16, 14);
    const Data ones(16, '\xff');
    const Data out = run("aes128-ctr", key, Data(48, '\0'), CIPHER_DIR_ENCRYPT, ones);
    const Data ecb = evp_run(EVP_aes_128_ecb(), key, {}, ones + Data(16, '\0') + unhex("00000000000000000000000000000001"));
    EXPECT_EQ(out, ecb);
    EXPECT_EQ(out, evp_run(EVP_aes_128_ctr(), key, ones, Data(48, '\0')));
}

TEST_F(Ciphers, AesCtrStartsAFreshBlockOnEveryCall) {
    const Data key = pattern(32, 15);
    const Data counter = pattern(16, 16);
    const Data stream = evp_run(EVP_aes_256_ctr(), key, counter, Data(64, '\0'));
    const CipherDesc* c = cipher_find_by_name("aes256-ctr");
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    ASSERT_EQ(EVP_CipherInit(ctx.get(), evp_aes_128_ctr(), nullptr, u8(counter), 1), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_set_key_length(ctx.get(), 32), 1);
    ASSERT_EQ(EVP_CipherInit(ctx.get(), nullptr, u8(key), nullptr, -1), 1);
    Data out(64, '\0');
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    // Whole blocks in place, then a partial block whose rest is dropped.
    ASSERT_GT(EVP_Cipher(ctx.get(), p, p, 16), 0);
    ASSERT_GT(EVP_Cipher(ctx.get(), p + 16, p + 16, 8), 0);
    ASSERT_GT(EVP_Cipher(ctx.get(), p + 24, p + 24, 16), 0);
    EXPECT_EQ(hex(out.substr(0, 24)), hex(stream.substr(0, 24)));
    EXPECT_EQ(hex(out.substr(24, 16)), hex(stream.substr(32, 16)));
    EXPECT_EQ(cipher_block_size(c), 16u);
}

}  // namespace
