// Ed25519 keys: the published known answer (RFC 8032, test 1) through the
// blob, the signature and the agent's add form; refusals of malformed blobs,
// signatures and secrets that do not give their public key; private key
// files as other tools write and read them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <span>
#include <string>

#include "agentkeycodec.h"
#include "key_ed25519.h"
#include "keycheck.h"
#include "keyfiles.h"
#include "keyfixtures.h"
#include "keyoracle.h"
#include "keys.h"
#include "keytext.h"
#include "logcapture.h"
#include "logging.h"
#include "signatures.h"
#include "startup.h"
#include "testutil.h"
#include "wirebuffer.h"

namespace {

// RFC 8032, section 7.1, test 1: the secret, its public key, and the
// signature of the empty message.
const std::string SECRET =
    unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const std::string PUBLIC =
    unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const std::string SIGNATURE = unhex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
    "b46bd25bf5f0595bbe24655141438e7a100b");

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

KeyPtr rfc_key() {
    return ed25519_key_from_secret(bytes(SECRET).data(), bytes(PUBLIC));
}

class Ed25519 : public testing::Test {
protected:
    static void SetUpTestSuite() { crypto_init(); }
    void SetUp() override { log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_AUTH, 1); }
    TempDir dir;
};

TEST_F(Ed25519, KnownAnswerThroughBlobAndSignature) {
    KeyPtr key = rfc_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->type, KEY_ED25519);
    EXPECT_EQ(key_size_bits(key.get()), 256u);
    EXPECT_STREQ(key_type_label(key.get()), "ED25519");
    const std::string blob = string_field("ssh-ed25519") + string_field(PUBLIC);
    EXPECT_EQ(test_key_blob(*key), blob);
    EXPECT_EQ(blob.size(), 51u);

    Bytes sig;
    ASSERT_EQ(key_sign(key.get(), &sig, {}), 0);
    const std::string framed = string_field("ssh-ed25519") + string_field(SIGNATURE);
    EXPECT_EQ(hex(std::string(sig.begin(), sig.end())), hex(framed));

    // The public key from the blob verifies it, and nothing else.
    KeyPtr pub = key_from_blob(blob);
    ASSERT_TRUE(pub);
    EXPECT_EQ(key_equal(pub.get(), key.get()), 1);
    EXPECT_EQ(key_verify(pub.get(), bytes(framed), {}), 1);
    EXPECT_EQ(key_verify(pub.get(), bytes(framed), bytes(std::string("x"))), 0);
    std::string flipped = framed;
    flipped.back() ^= 1;
    EXPECT_EQ(key_verify(pub.get(), bytes(flipped), {}), 0);
}

TEST_F(Ed25519, MalformedBlobsAndSignaturesAreRefused) {
    StderrCapture quiet;
    for (const std::string& body : {std::string(), PUBLIC.substr(1), PUBLIC + "x"}) {
        const std::string blob = string_field("ssh-ed25519") + string_field(body);
        EXPECT_FALSE(key_from_blob(blob)) << body.size();
    }
    KeyPtr pub = key_from_blob(string_field("ssh-ed25519") + string_field(PUBLIC));
    ASSERT_TRUE(pub);
    const std::string refused[] = {
        SIGNATURE,                                                         // unframed
        string_field("ssh-ed25519") + string_field(SIGNATURE.substr(1)),   // short value
        string_field("ssh-ed25519") + string_field(SIGNATURE + "x"),       // long value
        string_field("ssh-rsa") + string_field(SIGNATURE),                 // another name
        string_field("ssh-ed25519") + string_field(SIGNATURE) + "x",       // trailing byte
    };
    for (const std::string& sig : refused)
        EXPECT_EQ(key_verify(pub.get(), bytes(sig), {}), -1) << hex(sig);
}

// A secret that does not give the public key it comes with is no key, in
// an add request as in the checks of keys from elsewhere.
TEST_F(Ed25519, SecretMustGiveItsPublicKey) {
    std::string other = PUBLIC;
    other[0] ^= 1;
    EXPECT_FALSE(ed25519_key_from_secret(bytes(SECRET).data(), bytes(other)));
    EXPECT_FALSE(ed25519_key_from_secret(bytes(SECRET).data(), bytes(PUBLIC).first(PUBLIC.size() - 1)));

    // The add form: the public key, then the secret and the public key.
    WireBuffer good;
    ASSERT_TRUE(agent_put_private_key(good, *rfc_key()));
    EXPECT_EQ(hex(std::string(buffer_view(good))),
              hex(string_field("ssh-ed25519") + string_field(PUBLIC) + string_field(SECRET + PUBLIC)));
    for (const auto& [first, second] : {std::pair{other, SECRET + PUBLIC},
                                        std::pair{PUBLIC, SECRET + other},
                                        std::pair{other, SECRET + other},
                                        std::pair{PUBLIC, SECRET}}) {
        WireBuffer b;
        buffer_put_cstring(b, "ssh-ed25519");
        buffer_put_string(b, first);
        buffer_put_string(b, second);
        StderrCapture capture;
        KeyPtr key;
        ASSERT_TRUE(run_recoverable([&] { key = agent_get_private_key(b, 2); }));
        EXPECT_FALSE(key);
        EXPECT_NE(capture.take().find("process_add_identity: refused key"), std::string::npos);
    }
    std::string fault;
    EXPECT_TRUE(key_private_consistent(*rfc_key(), &fault)) << fault;
}

// Files saved here open in OpenSSL and in Python's cryptography package,
// encrypted as PKCS#8 with PBES2 (PBKDF2 over HMAC-SHA256, AES-256-CBC), and
// files they write load here.
TEST_F(Ed25519, PrivateKeyFilesOtherToolsRead) {
    KeyPtr key = rfc_key();
    const std::string pw = "ed25519 passphrase";
    const std::string plain = dir.file("plain"), encrypted = dir.file("encrypted");
    ASSERT_EQ(key_save_private(key.get(), plain.c_str(), "", ""), 1);
    ASSERT_EQ(key_save_private(key.get(), encrypted.c_str(), pw, ""), 1);
    EXPECT_EQ(read_file(plain).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(read_file(encrypted).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
    RunResult r = run_program({"openssl", "asn1parse", "-in", encrypted});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* part : {":PBES2", ":PBKDF2", ":hmacWithSHA256", ":aes-256-cbc"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;

    const std::string line = *key_text(key.get());
    for (const auto& [path, passphrase] : {std::pair{plain, std::string()}, std::pair{encrypted, pw}}) {
        EXPECT_EQ(oracle_public_line(path, passphrase), line) << path;
        r = run_program({"openssl", "pkey", "-in", path, "-passin", "pass:" + passphrase, "-pubout"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, test_key_public_pem(*key));
    }
    EXPECT_FALSE(oracle_public_line(encrypted, "wrong passphrase"));

    // Python's PKCS#8 forms, plain and with its best encryption.
    r = run_python(R"(
import sys
from cryptography.hazmat.primitives import serialization as s
from cryptography.hazmat.primitives.asymmetric import ed25519
key = ed25519.Ed25519PrivateKey.from_private_bytes(bytes.fromhex(sys.argv[1]))
for name, enc in (('py', s.NoEncryption()), ('py-enc', s.BestAvailableEncryption(sys.argv[3].encode()))):
    with open(sys.argv[2] + name, 'wb') as f:
        f.write(key.private_bytes(s.Encoding.PEM, s.PrivateFormat.PKCS8, enc))
)", {hex(SECRET), dir.file(""), pw});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [name, passphrase] : {std::pair{"py", std::string()}, std::pair{"py-enc", pw}}) {
        ::chmod(dir.file(name).c_str(), 0600);
        KeyPtr back = key_load_private(dir.file(name).c_str(), passphrase, nullptr);
        ASSERT_TRUE(back) << name;
        EXPECT_EQ(key_equal(back.get(), key.get()), 1) << name;
    }
}

}  // namespace
