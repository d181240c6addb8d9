// Providers loaded in process against a real SoftHSM2 store: which keys each
// PIN opens slot by slot, signing by the token (checked independently), and
// what happens to keys whose provider goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include "fakeprovider.h"
#include "keyfixtures.h"
#include "keyoracle.h"
#include "logcapture.h"
#include "logging.h"
#include "pkcs11.h"
#include "signatureoracle.h"
#include "signatures.h"
#include "softhsm.h"
#include "tokenprovider.h"
#include "testutil.h"

namespace {

class Pkcs11Test : public ::testing::Test {
protected:
    void SetUp() override {
        tokens.hsm.use_in_process();
        log_init("pkcs11_test", LOG_LEVEL_DEBUG1, LOG_FACILITY_AUTH, 1);
        ASSERT_EQ(pkcs11_setup(), 0);
    }
    void TearDown() override { pkcs11_shutdown(); }

    // The blobs of the keys, sorted (the slot order is the provider's).
    static std::vector<std::string> blobs(const std::vector<KeyPtr>& keys) {
        std::vector<std::string> out;
        for (const auto& k : keys) out.push_back(test_key_blob(*k));
        std::sort(out.begin(), out.end());
        return out;
    }
    // The key of the imported key file.
    static const Key& key_of(const std::vector<KeyPtr>& keys, const TokenKeyFile& file) {
        const std::string blob = oracle_public_blob(file.pem_path);
        for (const auto& k : keys)
            if (test_key_blob(*k) == blob) return *k;
        throw std::runtime_error("no key for " + file.label);
    }
    std::string locked_blob() { return oracle_public_blob(tokens.locked_key.pem_path); }
    std::string open_blob() { return oracle_public_blob(tokens.open_key.pem_path); }

    TwoTokens tokens{1024};
};

// The raw PKCS#1 v1.5 value of `data` under `nid`, made by RSA_sign with the
// key (for a token key: by the token); empty when signing fails.
std::string rsa_sign_with(const Key& key, int nid, const std::string& data) {
    const EVP_MD* md = EVP_get_digestbynid(nid);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digest_len = 0;
    EVP_Digest(data.data(), data.size(), digest, &digest_len, md, nullptr);
    std::string sig(RSA_size(key.rsa.get()), '\0');
    unsigned len = 0;
    if (RSA_sign(nid, digest, digest_len, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 key.rsa.get()) != 1)
        return {};
    sig.resize(len);
    return sig;
}

// Whether the oracle accepts the bare value as the RSA signature algorithm
// of that digest ("sha1", "sha256", "sha512").
bool value_valid(const TokenKeyFile& file, const std::string& digest, const std::string& data,
                 const std::string& value) {
    const std::string algorithm = digest == "sha1" ? "ssh-rsa" : "rsa-sha2-" + digest.substr(3);
    Bytes blob = signature_blob(algorithm.c_str(), {reinterpret_cast<const uint8_t*>(value.data()), value.size()});
    return oracle_signature_valid("rsa", file.pem_path, data, std::string(blob.begin(), blob.end()),
                                  false, algorithm);
}

}  // namespace

// Each slot follows its own rules: a token that needs login is opened only
// with its PIN (a wrong one fails that slot alone, an empty one is refused
// before any session), no PIN at all reads the public keys without login,
// and a token that needs no login is always opened.
TEST_F(Pkcs11Test, KeysPerSlotByPin) {
    struct Case {
        const char* name;
        const char* module;
        std::optional<std::string> pin;
        std::vector<std::string> keys;  // "locked", "open"
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"no PIN reads every public key", SOFTHSM_MODULE, std::nullopt, {"locked", "open"}, {}},
        {"one PIN opens its token, the other refuses it", SOFTHSM_MODULE, LOCKED_PIN, {"locked"},
         {"C_Login failed: 160"}},
        {"an empty PIN opens no token that needs login", SOFTHSM_MODULE, "", {},
         {"pin required", "no keys"}},
        {"an empty PIN still opens a token without login", OPEN_TOKEN_MODULE, "", {"open"},
         {"pin required"}},
        {"a PIN opens both kinds", OPEN_TOKEN_MODULE, LOCKED_PIN, {"locked", "open"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StderrCapture capture;
        std::vector<KeyPtr> keys;
        SecureString pin(c.pin.value_or(""));
        int n = pkcs11_load_provider(c.module, c.pin ? &pin : nullptr, keys);
        const std::string log = capture.take();
        std::vector<std::string> want;
        for (const auto& k : c.keys) want.push_back(k == "locked" ? locked_blob() : open_blob());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(n, want.empty() ? -1 : static_cast<int>(want.size())) << log;
        EXPECT_EQ(blobs(keys), want);
        for (const auto& k : keys) {
            EXPECT_EQ(k->type, KEY_RSA);
            EXPECT_EQ(k->flags & KEY_FLAG_EXTERNAL, KEY_FLAG_EXTERNAL);
        }
        for (const auto& line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << log;
        keys.clear();
        EXPECT_EQ(pkcs11_del_provider(c.module), want.empty() ? -1 : 0);
    }
}

TEST_F(Pkcs11Test, LibrariesThatAreNoProvider) {
    struct Case {
        std::string path;
        std::string logged;
    };
    const Case cases[] = {
        {NOT_A_PROVIDER_MODULE, "dlsym(C_GetFunctionList) failed"},
        {tokens.hsm.dir() + "/missing.so", "dlopen " + tokens.hsm.dir() + "/missing.so failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        StderrCapture capture;
        std::vector<KeyPtr> keys;
        EXPECT_EQ(pkcs11_load_provider(c.path, nullptr, keys), -1);
        EXPECT_NE(capture.take().find(c.logged), std::string::npos);
        EXPECT_TRUE(keys.empty());
        EXPECT_EQ(pkcs11_del_provider(c.path), -1);
    }
}

// A store whose tokens hold no key: the provider is finalised again and not
// registered, so that it loads anew once keys are there.
TEST(Pkcs11Store, TokensWithoutKeysAreNotRegistered) {
    SoftHsm hsm;
    hsm.init_token("empty", "1234");
    hsm.use_in_process();
    log_init("pkcs11_test", LOG_LEVEL_ERROR, LOG_FACILITY_AUTH, 1);
    pkcs11_setup();
    std::vector<KeyPtr> keys;
    StderrCapture capture;
    EXPECT_EQ(pkcs11_load_provider(SOFTHSM_MODULE, nullptr, keys), -1);
    EXPECT_NE(capture.take().find("no keys"), std::string::npos);
    EXPECT_EQ(pkcs11_del_provider(SOFTHSM_MODULE), -1);
    TokenKeyFile key = hsm.import_rsa_key("empty", "late", "07", "1234", 1024);
    SecureString pin("1234");
    ASSERT_EQ(pkcs11_load_provider(SOFTHSM_MODULE, &pin, keys), 1);
    EXPECT_EQ(test_key_blob(*keys[0]), oracle_public_blob(key.pem_path));
    pkcs11_shutdown();
}

// The token signs whatever DigestInfo OpenSSL hands it, so every digest of
// the RSA signature algorithms works; the values verify independently.
TEST_F(Pkcs11Test, TokenSignsEveryDigest) {
    std::vector<KeyPtr> keys;
    SecureString pin(LOCKED_PIN);
    ASSERT_EQ(pkcs11_load_provider(OPEN_TOKEN_MODULE, &pin, keys), 2);
    const std::string data = "data to sign\n";
    const TokenKeyFile* files[] = {&tokens.locked_key, &tokens.open_key};
    for (const TokenKeyFile* file : files) {
        for (auto [nid, name] : {std::pair{NID_sha1, "sha1"}, {NID_sha256, "sha256"}, {NID_sha512, "sha512"}}) {
            SCOPED_TRACE(file->label + " " + name);
            std::string sig = rsa_sign_with(key_of(keys, *file), nid, data);
            ASSERT_EQ(sig.size(), 128u);
            EXPECT_TRUE(value_valid(*file, name, data, sig));
        }
    }
    // The ordinary signature path, and its own verification.
    const Key& locked = key_of(keys, tokens.locked_key);
    Bytes blob;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    ASSERT_EQ(key_sign(&locked, &blob, bytes), 0);
    EXPECT_TRUE(oracle_signature_valid("rsa", tokens.locked_key.pem_path, data,
                                       std::string(blob.begin(), blob.end())));
    EXPECT_EQ(key_verify(&locked, blob, bytes), 1);
}

TEST_F(Pkcs11Test, TokenNeedingLoginOpenedWithoutPinCannotSign) {
    std::vector<KeyPtr> keys;
    ASSERT_EQ(pkcs11_load_provider(SOFTHSM_MODULE, nullptr, keys), 2);
    StderrCapture capture;
    EXPECT_EQ(rsa_sign_with(key_of(keys, tokens.locked_key), NID_sha256, "data"), "");
    EXPECT_NE(capture.take().find("need pin"), std::string::npos);
}

// A second load of a registered path is refused and changes nothing: the
// first registration's keys still sign.
TEST_F(Pkcs11Test, SecondLoadOfTheSamePath) {
    std::vector<KeyPtr> first, second;
    SecureString pin(LOCKED_PIN);
    ASSERT_EQ(pkcs11_load_provider(SOFTHSM_MODULE, &pin, first), 1);
    StderrCapture capture;
    EXPECT_EQ(pkcs11_load_provider(SOFTHSM_MODULE, &pin, second), -1);
    EXPECT_NE(capture.take().find(std::string("provider already registered: ") + SOFTHSM_MODULE),
              std::string::npos);
    EXPECT_TRUE(second.empty());
    EXPECT_TRUE(value_valid(tokens.locked_key, "sha256", "x", rsa_sign_with(*first[0], NID_sha256, "x")));
}

// Keys outlive their provider as public keys; signing with them fails, and
// the last of them releases the provider's record.
TEST_F(Pkcs11Test, KeysOfARemovedProvider) {
    for (bool by_shutdown : {false, true}) {
        SCOPED_TRACE(by_shutdown ? "shutdown" : "delete");
        std::vector<KeyPtr> keys;
        SecureString pin(LOCKED_PIN);
        ASSERT_EQ(pkcs11_load_provider(OPEN_TOKEN_MODULE, &pin, keys), 2);
        if (by_shutdown)
            pkcs11_shutdown();
        else
            ASSERT_EQ(pkcs11_del_provider(OPEN_TOKEN_MODULE), 0);
        EXPECT_EQ(pkcs11_del_provider(OPEN_TOKEN_MODULE), -1);
        StderrCapture capture;
        EXPECT_EQ(rsa_sign_with(key_of(keys, tokens.open_key), NID_sha1, "data"), "");
        EXPECT_NE(capture.take().find("no pkcs11 (valid) provider for rsa"), std::string::npos);
        keys.pop_back();
        EXPECT_NE(capture.take().find("refcount 2"), std::string::npos);
        keys.pop_back();
        const std::string last = capture.take();
        EXPECT_NE(last.find("refcount 1"), std::string::npos) << last;
        EXPECT_EQ(last.find("still valid"), std::string::npos) << last;
        // The path loads again.
        ASSERT_EQ(pkcs11_load_provider(OPEN_TOKEN_MODULE, &pin, keys), 2);
        ASSERT_EQ(pkcs11_del_provider(OPEN_TOKEN_MODULE), 0);
    }
}

TEST(Pkcs11Store, LabelOfAllThirtyTwoCharactersLosesItsLast) {
    SoftHsm hsm;
    const std::string label = "abcdefghijklmnopqrstuvwxyz012345";
    hsm.init_token(label, "1234");
    hsm.import_rsa_key(label, "k", "01", "1234", 1024);
    hsm.use_in_process();
    log_init("pkcs11_test", LOG_LEVEL_DEBUG1, LOG_FACILITY_AUTH, 1);
    pkcs11_setup();
    std::vector<KeyPtr> keys;
    StderrCapture capture;
    ASSERT_EQ(pkcs11_load_provider(SOFTHSM_MODULE, nullptr, keys), 1);
    const std::string log = capture.take();
    EXPECT_NE(log.find("label <" + label.substr(0, 31) + "> manufacturerID <SoftHSM project> model <SoftHSM v2>"),
              std::string::npos)
        << log;
    keys.clear();
    pkcs11_shutdown();
}

// Libraries are loaded through the descriptor they were opened on. A
// library that stays mapped after its unload (here: held by the test) keeps
// that descriptor's name with the loader: the next provider opened on the
// same number is still the new file.
TEST_F(Pkcs11Test, NextProviderOnTheSameDescriptorIsItself) {
    DlHandle held(dlopen(FAKE_PROVIDER_MODULE, RTLD_NOW));
    ASSERT_TRUE(held);
    std::vector<KeyPtr> keys;
    SecureString pin(LOCKED_PIN);
    ASSERT_EQ(pkcs11_load_provider(FAKE_PROVIDER_MODULE, &pin, keys), 1);
    keys.clear();
    ASSERT_EQ(pkcs11_del_provider(FAKE_PROVIDER_MODULE), 0);
    ASSERT_EQ(pkcs11_load_provider(SOFTHSM_MODULE, &pin, keys), 1);
    EXPECT_EQ(test_key_blob(*keys[0]), locked_blob());
}
