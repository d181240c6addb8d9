// The agent's side of the token helper, against stand-in helpers that
// misbehave on purpose: an over-long answer, no answer at all, a helper
// that ends after one request, an over-long signature. The stand-in signs
// with a key of its own (raw PKCS#1 type-1 padding computed by hand), so the
// redirected RSA private operation is checked for SHA-1, SHA-256 and
// SHA-512 digests without a token.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <signal.h>

#include <string>
#include <vector>

#include "agenttest.h"
#include "logcapture.h"
#include "logging.h"
#include "testutil.h"
#include "tokenclient.h"
#include "tokenhelper.h"

namespace {

// MODE: "normal", "overlong" (a reply length of 262145), "hang" (reads the
// request and never answers), "once" (ends after its first answer),
// "longsig" (signatures one byte longer than the modulus).
const char* FAKE_HELPER = R"(#!/usr/bin/python3
import struct, sys, time
from cryptography.hazmat.primitives.asymmetric import rsa
MODE = "@MODE@"
with open("@LOG@", "a") as log:
    log.write("start\n")
key = rsa.generate_private_key(public_exponent=65537, key_size=1024)
priv = key.private_numbers()
n, e, d = priv.public_numbers.n, priv.public_numbers.e, priv.d
k = (n.bit_length() + 7) // 8
inp, out = sys.stdin.buffer, sys.stdout.buffer

def string(b):
    return struct.pack(">I", len(b)) + b

def mpint(x):
    b = x.to_bytes((x.bit_length() + 8) // 8, "big")
    return string(b)

def read_exact(count):
    data = b""
    while len(data) < count:
        piece = inp.read(count - len(data))
        if not piece:
            sys.exit(0)
        data += piece
    return data

def take_string(body, at):
    length = struct.unpack(">I", body[at:at + 4])[0]
    return body[at + 4:at + 4 + length], at + 4 + length

def send(body):
    out.write(struct.pack(">I", len(body)) + body)
    out.flush()

blob = string(b"ssh-rsa") + mpint(e) + mpint(n)
while True:
    body = read_exact(struct.unpack(">I", read_exact(4))[0])
    if MODE == "hang":
        time.sleep(3600)
    if MODE == "overlong":
        out.write(struct.pack(">I", 262145) + b"\x0c")
        out.flush()
        continue
    if body[0] == 20:
        path, at = take_string(body, 1)
        send(b"\x0c" + struct.pack(">I", 1) + string(blob) + string(path))
    elif body[0] == 13:
        _, at = take_string(body, 1)
        data, at = take_string(body, at)
        em = b"\x00\x01" + b"\xff" * (k - 3 - len(data)) + b"\x00" + data
        sig = pow(int.from_bytes(em, "big"), d, n).to_bytes(k, "big")
        send(b"\x0e" + string(b"\x01" + sig if MODE == "longsig" else sig))
    elif body[0] == 21:
        send(b"\x06")
    if MODE == "once":
        sys.exit(0)
)";

class TokenClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        log_init("test", LOG_LEVEL_ERROR, LOG_FACILITY_AUTH, 1);
    }
    void TearDown() override {
        helper_stop();
        helper_settings = HelperSettings();
    }

    void use_fake(const std::string& mode) {
        std::string script = FAKE_HELPER;
        script.replace(script.find("@MODE@"), 6, mode);
        script.replace(script.find("@LOG@"), 5, dir_.file("starts"));
        write_file(dir_.file("helper"), script, 0700);
        helper_settings.path = dir_.file("helper");
    }
    size_t starts() const { return lines_of(read_file(dir_.file("starts"))).size(); }

    int load(std::vector<KeyPtr>& keys) {
        return tokenclient::pkcs11_load_provider("/usr/lib/provider.so", SecureString("1234"), keys);
    }

    TempDir dir_;
};

TEST_F(TokenClientTest, KeysSignThroughTheHelperForEveryDigest) {
    use_fake("normal");
    std::vector<KeyPtr> keys;
    ASSERT_EQ(load(keys), 1);
    RSA* rsa = keys[0]->rsa.get();
    EXPECT_STREQ(RSA_meth_get0_name(RSA_get_method(rsa)), "tokenbridge");
    for (int nid : {NID_sha1, NID_sha256, NID_sha512}) {
        SCOPED_TRACE(OBJ_nid2sn(nid));
        const std::string digest(EVP_MD_get_size(EVP_get_digestbynid(nid)), '\x5a');
        const auto* m = reinterpret_cast<const uint8_t*>(digest.data());
        std::vector<uint8_t> sig(RSA_size(rsa));
        unsigned len = 0;
        ASSERT_EQ(RSA_sign(nid, m, digest.size(), sig.data(), &len, rsa), 1);
        EXPECT_EQ(len, sig.size());
        EXPECT_EQ(RSA_verify(nid, m, digest.size(), sig.data(), len, rsa), 1);
    }
    EXPECT_EQ(tokenclient::pkcs11_del_provider("/usr/lib/provider.so"), 0);
    EXPECT_EQ(starts(), 1u);  // one helper served every exchange
}

TEST_F(TokenClientTest, OverLongSignatureFails) {
    use_fake("longsig");
    std::vector<KeyPtr> keys;
    ASSERT_EQ(load(keys), 1);
    const uint8_t digest[20] = {};
    std::vector<uint8_t> sig(RSA_size(keys[0]->rsa.get()));
    unsigned len = 0;
    EXPECT_NE(RSA_sign(NID_sha1, digest, sizeof digest, sig.data(), &len, keys[0]->rsa.get()), 1);
}

// Broken exchanges fail the request, log why, and stop the helper; the next
// load starts a fresh one.
TEST_F(TokenClientTest, BrokenExchangesStopTheHelper) {
    // Only the hanging helper runs into the time limit; the over-long reply
    // keeps the usual one, so a slow machine cannot turn it into a time-out.
    struct Case {
        const char* mode;
        int timeout_seconds;
        const char* logged;
    };
    const Case cases[] = {
        {"overlong", 30, "response too long: 262145\n"},
        {"hang", 1, "tokenbridge did not answer within 1 seconds\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        use_fake(c.mode);
        helper_settings.timeout_seconds = c.timeout_seconds;
        StderrCapture capture;
        std::vector<KeyPtr> keys;
        EXPECT_EQ(load(keys), -1);
        EXPECT_TRUE(keys.empty());
        EXPECT_EQ(capture.take(), c.logged);
        EXPECT_EQ(helper_state(), HelperState::lost);
        EXPECT_EQ(load(keys), -1);
        EXPECT_EQ(helper_state(), HelperState::lost);
        helper_stop();
    }
    EXPECT_EQ(starts(), 4u);
}

TEST_F(TokenClientTest, HelperThatEndedIsStartedAgain) {
    use_fake("once");
    std::vector<KeyPtr> keys;
    ASSERT_EQ(load(keys), 1);
    // Its keys cannot sign once it is gone, and nothing restarts it but a load.
    ASSERT_TRUE(eventually([] { return helper_state() == HelperState::lost; }));
    const uint8_t digest[20] = {};
    std::vector<uint8_t> sig(RSA_size(keys[0]->rsa.get()));
    unsigned len = 0;
    EXPECT_NE(RSA_sign(NID_sha1, digest, sizeof digest, sig.data(), &len, keys[0]->rsa.get()), 1);
    EXPECT_EQ(starts(), 1u);
    std::vector<KeyPtr> again;
    EXPECT_EQ(load(again), 1);
    EXPECT_EQ(starts(), 2u);
}

}  // namespace
