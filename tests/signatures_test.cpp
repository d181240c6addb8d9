#include <gtest/gtest.h>

#include <openssl/rsa.h>

#include <memory>

#include "certificates.h"
#include "compatibility.h"
#include "keyfixtures.h"
#include "keys.h"
#include "logcapture.h"
#include "logging.h"
#include "signatures.h"
#include "testutil.h"
#include "wirebuffer.h"

namespace {

const std::string DATA = "session identifier and request";

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::string sign(const Key& key, const std::string& data = DATA) {
    Bytes sig;
    EXPECT_EQ(key_sign(&key, &sig, bytes(data)), 0);
    return std::string(sig.begin(), sig.end());
}

int verify(const Key& key, const std::string& sig, const std::string& data = DATA) {
    return key_verify(&key, bytes(sig), bytes(data));
}

std::string framed(const std::string& name, const std::string& value) {
    WireBuffer b;
    buffer_put_cstring(b, name.c_str());
    buffer_put_string(b, value);
    return std::string(buffer_view(b));
}

// The signature value inside a framed blob.
std::string value_of(const std::string& blob) {
    WireBuffer b;
    buffer_append(b, blob.data(), static_cast<uint32_t>(blob.size()));
    buffer_get_text(b);
    SecureBytes v = buffer_get_string(b);
    return std::string(v.begin(), v.end());
}

// Runs the Python oracle on a key; returns its output line.
std::string oracle(const std::vector<std::string>& args, const Key& key) {
    TempDir dir;
    write_file(dir.file("key.pem"), test_key_private_pem(key));
    std::vector<std::string> argv = {args[0], dir.file("key.pem")};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    RunResult r = run_python(read_file(TEST_DATA_DIR "/signature_oracle.py"), argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
}

// The peer flags are process-wide; every test starts and ends without them.
class Signatures : public testing::Test {
protected:
    void SetUp() override { datafellows = 0; }
    void TearDown() override { datafellows = 0; }
};

TEST_F(Signatures, RsaAgreesWithAnIndependentImplementation) {
    KeyPtr key = test_rsa_key();
    for (uint32_t flags : {0u, PEER_RSA_MD5_SIGNATURE}) {
        datafellows = flags;
        const char* digest = flags ? "md5" : "sha1";
        std::string blob = sign(*key);
        ASSERT_EQ(blob.size(), 4u + 7 + 4 + 128);
        EXPECT_EQ(blob.substr(0, 11), std::string("\0\0\0\x07ssh-rsa", 11));
        EXPECT_EQ(oracle({"verify", digest, hex(DATA), hex(value_of(blob))}, *key), "ok");
        std::string theirs = unhex(oracle({"sign", digest, hex(DATA)}, *key));
        EXPECT_EQ(verify(*key, framed("ssh-rsa", theirs)), 1) << digest;
        EXPECT_EQ(verify(*key, framed("ssh-rsa", theirs), DATA + "!"), 0) << digest;
    }
}

// The digest of `data` in hexadecimal, by Python's hashlib.
std::string oracle_digest_hex(const std::string& name, const std::string& data) {
    RunResult r = run_python("import hashlib, sys\n"
                             "print(hashlib.new(sys.argv[1], bytes.fromhex(sys.argv[2])).hexdigest(), end='')\n",
                             {name, hex(data)});
    return r.out;
}

// What a redirected RSA private operation (a token's) was last given.
std::string redirected_input;

int recording_private_encrypt(int len, const unsigned char* from, unsigned char* to, RSA* rsa,
                              int padding) {
    redirected_input.assign(reinterpret_cast<const char*>(from), static_cast<size_t>(len));
    return RSA_meth_get_priv_enc(RSA_PKCS1_OpenSSL())(len, from, to, rsa, padding);
}

// "rsa-sha2-256" and "rsa-sha2-512" (RFC 8332): the private operation gets
// the DigestInfo of that digest, so a key whose operation is redirected
// signs them alike, and the values verify independently.
TEST_F(Signatures, RsaSha2ThroughARedirectedPrivateOperation) {
    std::unique_ptr<RSA_METHOD, void (*)(RSA_METHOD*)> method(RSA_meth_dup(RSA_PKCS1_OpenSSL()),
                                                               RSA_meth_free);
    RSA_meth_set_priv_enc(method.get(), recording_private_encrypt);
    // The fixed key's numbers in an RSA object that has the method from the start.
    KeyPtr key = test_rsa_key();
    RsaPtr redirected(RSA_new());
    RSA_set_method(redirected.get(), method.get());
    const BIGNUM *n, *e, *d, *p, *q, *dmp1, *dmq1, *iqmp;
    RSA_get0_key(key->rsa.get(), &n, &e, &d);
    RSA_get0_factors(key->rsa.get(), &p, &q);
    RSA_get0_crt_params(key->rsa.get(), &dmp1, &dmq1, &iqmp);
    RSA_set0_key(redirected.get(), BN_dup(n), BN_dup(e), BN_dup(d));
    RSA_set0_factors(redirected.get(), BN_dup(p), BN_dup(q));
    RSA_set0_crt_params(redirected.get(), BN_dup(dmp1), BN_dup(dmq1), BN_dup(iqmp));
    key->rsa = std::move(redirected);
    struct Case {
        RsaSignatureHash hash;
        const char* name;
        const char* digest;
        const char* digest_info_prefix;
    };
    const Case cases[] = {
        {RsaSignatureHash::sha256, "rsa-sha2-256", "sha256", "3031300d060960864801650304020105000420"},
        {RsaSignatureHash::sha512, "rsa-sha2-512", "sha512", "3051300d060960864801650304020305000440"},
    };
    for (const Case& c : cases) {
        Bytes sig;
        ASSERT_EQ(key_sign(key.get(), &sig, bytes(DATA), c.hash), 0);
        const std::string blob(sig.begin(), sig.end());
        EXPECT_EQ(blob, framed(c.name, value_of(blob)));
        EXPECT_EQ(value_of(blob).size(), 128u);
        EXPECT_EQ(hex(redirected_input), c.digest_info_prefix + oracle_digest_hex(c.digest, DATA))
            << c.name;
        EXPECT_EQ(oracle({"verify", c.digest, hex(DATA), hex(value_of(blob))}, *key), "ok") << c.name;
    }
}

TEST_F(Signatures, RsaValuesAreAlwaysModulusSized) {
    KeyPtr key = test_rsa_key();
    // Find a signature whose value starts with a zero byte; its blob still
    // carries all 128 bytes, and the value without the zero still verifies.
    for (int i = 0; i < 5000; ++i) {
        std::string data = "message " + std::to_string(i);
        std::string value = value_of(sign(*key, data));
        ASSERT_EQ(value.size(), 128u);
        if (value[0] != '\0') continue;
        StderrCapture capture;
        log_init("test", LOG_LEVEL_DEBUG1, LOG_FACILITY_AUTH, 1);
        int result = verify(*key, framed("ssh-rsa", value.substr(1)), data);
        log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_AUTH, 1);
        EXPECT_EQ(result, 1);
        EXPECT_NE(capture.take().find("ssh_rsa_verify: add padding: modlen 128 > len 127"),
                  std::string::npos);
        return;
    }
    FAIL() << "no signature with a leading zero byte";
}

TEST_F(Signatures, RsaDigestMismatchIsReportedAsInvalid) {
    KeyPtr key = test_rsa_key();
    std::string sha1_blob = sign(*key);
    datafellows = PEER_RSA_MD5_SIGNATURE;
    StderrCapture capture;
    EXPECT_EQ(verify(*key, sha1_blob), 0);
    EXPECT_EQ(capture.take(), "bad decrypted len: 35 != 16 + 18\n");
}

TEST_F(Signatures, RsaSmallModulusSignsButNeverVerifies) {
    KeyPtr key = key_generate(KEY_RSA, 767);
    std::string blob = sign(*key);
    StderrCapture capture;
    EXPECT_EQ(verify(*key, blob), -1);
    EXPECT_EQ(capture.take(), "ssh_rsa_verify: RSA modulus too small: 767 < minimum 768 bits\n");
}

TEST_F(Signatures, MalformedRsaBlobsAreErrors) {
    KeyPtr key = test_rsa_key();
    std::string good = sign(*key);
    struct Case {
        std::string blob;
        int result;
        const char* message;
    };
    const Case cases[] = {
        {framed("ssh-dss", value_of(good)), -1, "ssh_rsa_verify: cannot handle type ssh-dss\n"},
        {good + "xy", -1, "ssh_rsa_verify: remaining bytes in signature 2\n"},
        {framed("ssh-rsa", value_of(good) + "z"), -1, "ssh_rsa_verify: len 129 > modlen 128\n"},
        {good.substr(0, 20), -1, "buffer_get_ret: trying to get more bytes 128 than in buffer 5\n"
                                 "buffer_get_string_ret: buffer_get failed\n"},
        {framed("ssh-rsa", std::string(128, '\x01')), 0, nullptr},
    };
    for (const auto& c : cases) {
        StderrCapture capture;
        bool completed = run_recoverable([&] { EXPECT_EQ(verify(*key, c.blob), c.result) << hex(c.blob); });
        EXPECT_TRUE(completed);
        if (c.message) {
            EXPECT_EQ(capture.take(), c.message);
        }
    }
}

TEST_F(Signatures, DsaAgreesWithAnIndependentImplementation) {
    KeyPtr key = test_dsa_key();
    std::string blob = sign(*key);
    ASSERT_EQ(blob.size(), 55u);
    EXPECT_EQ(oracle({"verify", "sha1", hex(DATA), hex(value_of(blob))}, *key), "ok");
    std::string theirs = unhex(oracle({"sign", "sha1", hex(DATA)}, *key));
    EXPECT_EQ(verify(*key, framed("ssh-dss", theirs)), 1);
    EXPECT_EQ(verify(*key, framed("ssh-dss", theirs), "other data"), 0);
}

TEST_F(Signatures, DsaRawFormForOldPeers) {
    KeyPtr key = test_dsa_key();
    datafellows = PEER_RAW_DSA_SIGNATURE;
    std::string raw = sign(*key);
    ASSERT_EQ(raw.size(), 40u);
    EXPECT_EQ(verify(*key, raw), 1);
    datafellows = 0;
    EXPECT_EQ(verify(*key, framed("ssh-dss", raw)), 1);
}

TEST_F(Signatures, DsaValuesOfTheWrongLengthAreRefused) {
    KeyPtr key = test_dsa_key();
    std::string value = value_of(sign(*key));
    for (const std::string& v : {value.substr(0, 39), value + "x"}) {
        StderrCapture capture;
        bool completed = run_recoverable([&] { EXPECT_EQ(verify(*key, framed("ssh-dss", v)), -1); });
        EXPECT_TRUE(completed);
        EXPECT_EQ(capture.take(), "bad sigbloblen " + std::to_string(v.size()) + " != SIGBLOB_LEN\n");
    }
    StderrCapture capture;
    EXPECT_EQ(verify(*key, framed("ssh-rsa", value)), -1);
    EXPECT_EQ(capture.take(), "ssh_dss_verify: cannot handle type ssh-rsa\n");
}

TEST_F(Signatures, GostAgreesWithTheOpensslCommand) {
    KeyPtr key = test_gost_key();
    TempDir dir;
    write_file(dir.file("data"), DATA);
    write_file(dir.file("pub.pem"), test_key_public_pem(*key));
    write_file(dir.file("key.pem"), test_key_private_pem(*key));

    std::string sig = sign(*key);
    ASSERT_EQ(sig.size(), 64u);  // the bare engine value
    write_file(dir.file("sig"), sig);
    RunResult r = run_program({"openssl", "dgst", "-engine", "gost", "-md_gost94", "-verify",
                               dir.file("pub.pem"), "-signature", dir.file("sig"), dir.file("data")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Verified OK"), std::string::npos);

    r = run_program({"openssl", "dgst", "-engine", "gost", "-md_gost94", "-sign", dir.file("key.pem"),
                     "-out", dir.file("theirs"), dir.file("data")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string theirs = read_file(dir.file("theirs"));
    KeyPtr pub = key_from_private(key.get());
    EXPECT_EQ(verify(*pub, theirs), 1);
    EXPECT_EQ(verify(*pub, theirs, DATA + "."), 0);
    EXPECT_NE(verify(*pub, framed("ssh-gost2001", theirs)), 1);
}

TEST_F(Signatures, CertificateKeysSignWithTheirPlainAlgorithm) {
    KeyPtr keys[] = {test_rsa_key(), test_dsa_key()};
    for (KeyPtr& key : keys) {
        KeyPtr plain = key_from_private(key.get());
        ASSERT_EQ(key_to_certified(key.get()), 0);
        EXPECT_EQ(verify(*plain, sign(*key)), 1) << key_type_label(key.get());
    }
}

TEST_F(Signatures, DispatchRefusals) {
    KeyPtr gost = test_gost_key();
    StderrCapture capture;
    EXPECT_EQ(verify(*gost, ""), -1);  // an empty signature, before the key is looked at
    KeyPtr unknown = key_new(KEY_UNSPEC);
    EXPECT_EQ(verify(*unknown, ""), -1);
    EXPECT_EQ(capture.take(), "");
    EXPECT_EQ(verify(*unknown, "x"), -1);
    EXPECT_EQ(capture.take(), "key_verify: invalid key type " + std::to_string(KEY_UNSPEC) + "\n");
    KeyPtr rsa1 = key_generate(KEY_RSA1, 1024);
    Bytes sig;
    EXPECT_EQ(key_sign(rsa1.get(), &sig, bytes(DATA).first(3)), -1);
    EXPECT_EQ(capture.take(), "key_sign: invalid key type 0\n");
    KeyPtr empty_rsa = key_new(KEY_RSA);
    empty_rsa->rsa.reset();
    EXPECT_EQ(ssh_rsa_sign(empty_rsa.get(), &sig, bytes(DATA).first(3)), -1);
    EXPECT_EQ(capture.take(), "ssh_rsa_sign: no RSA key\n");
    EXPECT_EQ(ssh_dss_verify(empty_rsa.get(), bytes(DATA).first(3), bytes(DATA).first(3)), -1);
    EXPECT_EQ(capture.take(), "ssh_dss_verify: no DSA key\n");
}

TEST(SignaturesDeath, GostKeyWithoutMaterialIsFatal) {
    KeyPtr empty = key_new(KEY_GOST2001);
    EXPECT_EXIT(sign(*empty), testing::ExitedWithCode(255), "ssh_gost2001_sign: no GOST key");
}

}  // namespace
