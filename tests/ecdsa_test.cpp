// ECDSA keys on the three NIST curves: blobs, signatures and private key
// files checked both ways against Python's cryptography package and the
// openssl command, and the key check of keys from outside.
#include <gtest/gtest.h>

#include <string>

#include "key_ecdsa.h"
#include "keycheck.h"
#include "keyfiles.h"
#include "keys.h"
#include "logcapture.h"
#include "signatures.h"
#include "testutil.h"

namespace {

struct Curve {
    int type;
    unsigned bits;
    const char* name;
};

constexpr Curve CURVES[] = {
    {KEY_ECDSA_P256, 256, "nistp256"},
    {KEY_ECDSA_P384, 384, "nistp384"},
    {KEY_ECDSA_P521, 521, "nistp521"},
};

const std::string ORACLE = TEST_DATA_DIR "/ecdsa_oracle.py";
const std::string DATA = "data to be signed";

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string oracle(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {PYTHON, ORACLE};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run_program(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
}

std::string wire_string(const std::string& s) {
    const uint32_t n = static_cast<uint32_t>(s.size());
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + s;
}

KeyPtr blob_key(const std::string& blob) { return key_from_blob(std::string_view(blob)); }

class Ecdsa : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(Ecdsa, SizesPickTheCurve) {
    for (const Curve& c : CURVES) {
        unsigned bits = c.bits;
        EXPECT_EQ(key_type_for_size(key_type_from_name("ecdsa"), &bits, nullptr), c.type);
        EXPECT_EQ(key_type_from_name(std::string("ecdsa-sha2-") + c.name), c.type);
    }
    unsigned bits = 0;
    EXPECT_EQ(key_type_for_size(key_type_from_name("ecdsa"), &bits, nullptr), KEY_ECDSA_P256);
    EXPECT_EQ(bits, 256u);
    bits = 512;
    std::string fault;
    EXPECT_EQ(key_type_for_size(key_type_from_name("ecdsa"), &bits, &fault), KEY_UNSPEC);
    EXPECT_EQ(fault, "ECDSA keys must be 256, 384 or 521 bits");
}

// One key per curve: its files read by the oracles with and without a
// passphrase and read back here, its blob as the oracle writes it, and
// signatures both ways.
TEST_F(Ecdsa, KeysFilesAndSignaturesAgreeWithTheOracles) {
    for (const Curve& c : CURVES) {
        SCOPED_TRACE(c.name);
        KeyPtr key = key_generate(c.type, c.bits);
        ASSERT_TRUE(key);
        EXPECT_EQ(key_size_bits(key.get()), c.bits);
        EXPECT_STREQ(key_type_label(key.get()), "ECDSA");
        const Bytes blob = key_to_blob(key.get());
        const Bytes point = key_ecdsa_point(*key);

        for (const std::string passphrase : {"", "a passphrase"}) {
            const std::string path = dir.file(std::string("id_") + c.name);
            ASSERT_EQ(key_save_private(key.get(), path.c_str(), passphrase, "comment"), 1);
            const std::string pem = read_file(path);
            EXPECT_EQ(pem.rfind("-----BEGIN EC PRIVATE KEY-----\n", 0), 0u);
            EXPECT_EQ(pem.find("Proc-Type: 4,ENCRYPTED") != std::string::npos, !passphrase.empty());
            EXPECT_EQ(oracle({"blob", path, passphrase}), hex(text_of(blob)));
            const RunResult spki = run_program({"openssl", "pkey", "-in", path, "-passin",
                                                "pass:" + passphrase, "-pubout", "-outform", "DER"});
            ASSERT_EQ(spki.status, 0) << spki.err;
            EXPECT_EQ(spki.out.substr(spki.out.size() - point.size()), text_of(point));
            KeyPtr back = key_load_private(path.c_str(), passphrase, nullptr);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->type, c.type);
            EXPECT_TRUE(key_equal(back.get(), key.get()));
            if (!passphrase.empty()) {
                EXPECT_FALSE(key_load_private(path.c_str(), "wrong passphrase", nullptr));
            }
        }
        const std::string path = dir.file("plain");
        ASSERT_EQ(key_save_private(key.get(), path.c_str(), "", ""), 1);

        Bytes sig;
        const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(DATA.data()), DATA.size());
        ASSERT_EQ(key_sign(key.get(), &sig, data), 0);
        EXPECT_EQ(oracle({"verify", path, hex(DATA), hex(text_of(sig))}), "ok");
        EXPECT_EQ(oracle({"verify", path, hex(DATA + "!"), hex(text_of(sig))}), "bad");
        const std::string theirs = unhex(oracle({"sign", path, hex(DATA)}));
        KeyPtr pub = blob_key(text_of(blob));
        ASSERT_TRUE(pub);
        const std::span<const uint8_t> signature(reinterpret_cast<const uint8_t*>(theirs.data()), theirs.size());
        EXPECT_EQ(key_verify(pub.get(), signature, data), 1);
        EXPECT_EQ(key_verify(pub.get(), signature, data.first(3)), 0);
    }
}

TEST_F(Ecdsa, BlobsWithAnotherCurveOrAPointOffTheCurveAreRefused) {
    KeyPtr p256 = key_generate(KEY_ECDSA_P256, 256);
    const std::string point = text_of(key_ecdsa_point(*p256));
    std::string off = point;
    off.back() ^= 1;
    const std::string name = wire_string("ecdsa-sha2-nistp256");
    StderrCapture capture;
    EXPECT_TRUE(blob_key(name + wire_string("nistp256") + wire_string(point)));
    EXPECT_FALSE(blob_key(name + wire_string("nistp384") + wire_string(point)));
    EXPECT_FALSE(blob_key(name + wire_string("nistp256") + wire_string(off)));
    EXPECT_FALSE(blob_key(name + wire_string("nistp256") + wire_string(point.substr(0, 33))));
    EXPECT_FALSE(blob_key(name + wire_string("nistp256") + wire_string(std::string(1, '\0'))));
    EXPECT_NE(capture.take().find("key_from_blob: can't read ecdsa key"), std::string::npos);
}

// A point and scalar that do not belong together are refused by the key
// check, so at agent add and, saved to a file, at load.
TEST_F(Ecdsa, ScalarsThatDoNotGiveThePointAreRefused) {
    KeyPtr key = key_generate(KEY_ECDSA_P384, 384), other = key_generate(KEY_ECDSA_P384, 384);
    const Bytes point = key_ecdsa_point(*key);
    BignumPtr zero(BN_new());
    BN_zero(zero.get());
    struct Case {
        const char* what;
        const BIGNUM* scalar;
        const char* fault;  // empty: consistent
    };
    const Case cases[] = {
        {"own scalar", key_ecdsa_scalar(*key), ""},
        {"another key's scalar", key_ecdsa_scalar(*other), "public point does not belong to the private scalar"},
        {"zero", zero.get(), "private scalar outside the group order"},
    };
    StderrCapture capture;
    for (const Case& c : cases) {
        KeyPtr made = key_ecdsa_from_parts(KEY_ECDSA_P384, point, c.scalar);
        std::string fault;
        if (!made) {  // the library may refuse the scalar itself
            EXPECT_NE(*c.fault, '\0') << c.what;
            continue;
        }
        EXPECT_EQ(key_private_consistent(*made, &fault), *c.fault == '\0') << c.what;
        EXPECT_EQ(fault, c.fault) << c.what;
        const std::string path = dir.file("key");
        if (key_save_private(made.get(), path.c_str(), "", "") != 1) continue;
        EXPECT_EQ(key_load_private(path.c_str(), "", nullptr) != nullptr, *c.fault == '\0') << c.what;
    }
}

}  // namespace
