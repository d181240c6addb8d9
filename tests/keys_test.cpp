/*
 * Turns keys of each type into blobs and text lines, reads them back, and checks that key, type,
 * label and signature survive. Keys come from fixed fixtures or are generated on the spot, and the
 * expected bytes from an independent encoder, the openssl program or literals in the tests.
 * Refusals are checked by their exact log line, caught through a capture that has to exist before
 * the call under test. Three outcomes are kept apart: an empty or null result, a key of type
 * KEY_UNSPEC, and misuse that ends the process with status 255.
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include "buildconfig.h"
#include "certificates.h"
#include "keyfixtures.h"
#include "keyoracle.h"
#include "keys.h"
#include "keytext.h"
#include "logcapture.h"
#include "logging.h"
#include "signatures.h"
#include "testutil.h"
#include "wirebuffer.h"

namespace {

// The span borrows the string's memory, so the string must outlive every use of the result.
std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The public key blob of the key, through the oracle on its PEM form.
std::string oracle_blob(const Key& key) {
    // The directory object has to stay alive until the oracle has read the file, so it is a local
    // of this function and not of the write step.
    TempDir dir;
    write_file(dir.file("key.pem"), test_key_private_pem(key));
    return oracle_public_blob(dir.file("key.pem"));
}

// Callers rely on which types are here: PublicCopiesHoldNoPrivateParts treats whatever is neither
// RSA nor DSA as an EC key, and the encoder test skips only GOST. A new type in this list needs
// both looked at.
std::vector<KeyPtr> fixed_keys() {
    std::vector<KeyPtr> keys;
    keys.push_back(test_rsa_key());
    keys.push_back(test_dsa_key());
    keys.push_back(test_gost_key());
    return keys;
}

// Every key type as users meet it: named by its protocol name and its short
// name, its blob and its text line read back to the same key, and its
// signatures verified by the public copy (not over other data).
TEST(KeyTypes, EveryTypeRoundTripsThroughBlobTextAndSignature) {
    struct Case {
        KeyPtr key;
        const char* label;
        const char* short_name;
    };
    // The short name "ecdsa" leads to the P-256 type only, so the two larger curves have a null
    // short name and skip that check.
    Case cases[] = {
        {test_rsa_key(), "RSA", "rsa"},
        {test_dsa_key(), "DSA", "dsa"},
        {test_gost_key(), "GOST2001", "gost2001"},
        {test_ed25519_key(), "ED25519", "ed25519"},
        {key_generate(KEY_ECDSA_P256, 256), "ECDSA", "ecdsa"},
        {key_generate(KEY_ECDSA_P384, 384), "ECDSA", nullptr},
        {key_generate(KEY_ECDSA_P521, 521), "ECDSA", nullptr},
    };
    const std::string data = "data to sign", other = "other data";
    for (const Case& c : cases) {
        const Key& key = *c.key;
        const std::string name = key_protocol_name(&key);
        SCOPED_TRACE(name);
        EXPECT_STREQ(key_type_label(&key), c.label);
        EXPECT_EQ(key_type_from_name(name), key.type);
        if (c.short_name) {
            EXPECT_EQ(key_type_from_name(c.short_name), key.type);
        }

        const std::string blob = test_key_blob(key);
        // A blob opens with its protocol name as a length-prefixed string: for "ssh-rsa" that is
        // 00 00 00 07 and seven letters, so 4 + 7 = 11 bytes are compared.
        EXPECT_EQ(blob.substr(0, 4 + name.size()), string_field(name));
        KeyPtr from_blob = key_from_blob(blob);
        ASSERT_TRUE(from_blob);
        EXPECT_EQ(from_blob->type, key.type);
        EXPECT_EQ(key_equal(from_blob.get(), &key), 1);
        EXPECT_EQ(test_key_blob(*from_blob), blob);

        const std::optional<std::string> text = key_text(&key);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->substr(0, name.size() + 1), name + " ");
        const std::string line = *text + " comment";
        const char* cursor = line.c_str();
        // KEY_UNSPEC lets key_read take the type from the line itself; the type check below shows
        // that it filled it in.
        KeyPtr from_text = key_new(KEY_UNSPEC);
        ASSERT_EQ(key_read(from_text.get(), &cursor), 1);
        // The cursor must stop right behind the key text, on the space before the comment, so that
        // a caller can go on parsing from there.
        EXPECT_EQ(cursor, line.c_str() + text->size());
        EXPECT_EQ(from_text->type, key.type);
        EXPECT_EQ(key_equal(from_text.get(), &key), 1);

        Bytes sig;
        ASSERT_EQ(key_sign(&key, &sig, bytes(data)), 0);
        KeyPtr pub = key_from_private(&key);
        EXPECT_EQ(key_verify(pub.get(), sig, bytes(data)), 1);
        // Exactly 0 is wanted for a signature over other data; a different failure code would not
        // pass.
        EXPECT_EQ(key_verify(pub.get(), sig, bytes(other)), 0);
    }
}

TEST(KeyTypes, ProtocolOneKeysHaveTextButNoBlob) {
    KeyPtr rsa1 = key_generate(KEY_RSA1, 768);
    EXPECT_STREQ(key_type_label(rsa1.get()), "RSA1");
    EXPECT_EQ(key_type_version(KEY_RSA1), 1);
    const std::optional<std::string> text = key_text(rsa1.get());
    ASSERT_TRUE(text);
    const char* cursor = text->c_str();
    KeyPtr back = key_new(KEY_RSA1);
    ASSERT_EQ(key_read(back.get(), &cursor), 1);
    EXPECT_EQ(key_equal(back.get(), rsa1.get()), 1);
    // Any protocol-2 type is not read from protocol-1 text.
    cursor = text->c_str();
    // The first read moved the cursor, hence the reset. The temporary key lives until the end of
    // the whole expression, so the raw pointer stays valid during the call.
    EXPECT_EQ(key_read(key_new(KEY_UNSPEC).get(), &cursor), -1);
}

TEST(KeyNames, TypeFromNameIsExactAndCaseSensitive) {
    const std::pair<const char*, int> cases[] = {
        {"ssh-rsa-cert-v00@" EXT_DOMAIN, KEY_RSA_CERT},
        {"ssh-dss-cert-v00@" EXT_DOMAIN, KEY_DSA_CERT},
        {"RSA", KEY_UNSPEC},        {"SSH-RSA", KEY_UNSPEC},
        {"ssh-rsa ", KEY_UNSPEC},   {"", KEY_UNSPEC},
        {"ssh-foo", KEY_UNSPEC},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(key_type_from_name(name), type) << name;
}

TEST(KeyNames, CertificatesNameTheirPlainType) {
    for (int type : {KEY_RSA_CERT, KEY_DSA_CERT}) {
        KeyPtr cert = key_new(type);
        EXPECT_EQ(key_is_certificate(cert.get()), 1);
        ASSERT_NE(cert->cert, nullptr);
        EXPECT_EQ(std::string(key_type_label(cert.get())),
                  std::string(type == KEY_RSA_CERT ? "RSA" : "DSA") + "-CERT");
        // A certificate type cannot be certified once more; only the plain type behind it can.
        EXPECT_FALSE(key_type_certifiable(type));
        EXPECT_TRUE(key_type_certifiable(key_plain_type(type)));
    }
    // Set up by hand because key_new ends the process for a type above KEY_UNSPEC. The naming
    // functions must still answer such a value with a fallback text.
    Key odd;
    odd.type = static_cast<KeyType>(KEY_UNSPEC + 3);
    EXPECT_STREQ(key_type_label(&odd), "unknown");
    EXPECT_STREQ(key_protocol_name(&odd), "ssh-unknown");
    EXPECT_EQ(key_is_certificate(nullptr), 0);
}

TEST(KeyNames, GenerationSizesAndHostKeyAlgorithms) {
    struct Case {
        const char* name;
        unsigned asked;
        int type;  // KEY_UNSPEC: refused
        unsigned bits;
        const char* fault;
    };
    const Case cases[] = {
        {"rsa", 0, KEY_RSA, 2048, ""},
        {"rsa", 3072, KEY_RSA, 3072, ""},
        {"dsa", 0, KEY_DSA, 1024, ""},
        {"dsa", 2048, KEY_UNSPEC, 2048, "DSA keys must be 1024 bits"},
        {"ecdsa", 0, KEY_ECDSA_P256, 256, ""},
        {"ecdsa", 521, KEY_ECDSA_P521, 521, ""},  // the size picks the curve's row
        {"ecdsa", 512, KEY_UNSPEC, 512, "ECDSA keys must be 256, 384 or 521 bits"},
    };
    for (const Case& c : cases) {
        // Goes in as the size asked for and comes out as the size to use: 0 becomes the type's
        // default, such as 2048 for RSA, while another value stays as it is even when refused, as
        // with DSA and 2048.
        unsigned bits = c.asked;
        std::string fault;
        // For "ecdsa" with 521 the name first gives the P-256 type, and the size then moves it to
        // P-521. A refusal returns KEY_UNSPEC and fills in the fault text, which stays empty on
        // success.
        EXPECT_EQ(key_type_for_size(key_type_from_name(c.name), &bits, &fault), c.type) << c.name;
        EXPECT_EQ(bits, c.bits) << c.name;
        EXPECT_EQ(fault, c.fault) << c.name;
    }
    // The flag adds the SHA-2 signature names, for RSA alone. The whole string is compared, so the
    // order of the names counts too.
    EXPECT_EQ(key_hostkey_algorithms(KEY_RSA, true), "rsa-sha2-512,rsa-sha2-256,ssh-rsa");
    EXPECT_EQ(key_hostkey_algorithms(KEY_RSA, false), "ssh-rsa");
    EXPECT_EQ(key_hostkey_algorithms(KEY_DSA, true), "ssh-dss");
    EXPECT_EQ(key_hostkey_algorithms(KEY_RSA1, true), "");
    EXPECT_EQ(key_type_from_hostkey_algorithm("rsa-sha2-512"), KEY_RSA);
    EXPECT_EQ(key_type_from_hostkey_algorithm("ssh-gost2001"), KEY_GOST2001);
    // A mere beginning of an algorithm name must not match.
    EXPECT_EQ(key_type_from_hostkey_algorithm("rsa-sha2"), KEY_UNSPEC);
}

TEST(KeyNames, NameListValidation) {
    const std::pair<const char*, int> cases[] = {
        {"ssh-rsa", 1},
        {"ssh-rsa,ssh-dss,ssh-gost2001", 1},
        {"rsa,dsa,gost2001", 1},  // the short names pass
        {"ssh-rsa,,rsa1", 1},     // the empty element ends the check
        {"ssh-rsa,rsa1", 0},
        {"ssh-rsa,bogus", 0},
        {"ssh-rsa-cert-v00@" EXT_DOMAIN, 1},
        {"", 0},
    };
    for (const auto& [names, valid] : cases) EXPECT_EQ(key_names_valid(names), valid) << names;
    // Null is answered like an empty list: not valid, and no crash.
    EXPECT_EQ(key_names_valid(nullptr), 0);
}

TEST(KeyBlob, RsaAndDsaBlobsMatchAnIndependentEncoder) {
    for (const KeyPtr& key : fixed_keys()) {
        if (key->type == KEY_GOST2001) continue;  // not a format Python knows
        EXPECT_EQ(hex(test_key_blob(*key)), hex(oracle_blob(*key))) << key_type_label(key.get());
    }
    // e = 65537 comes right after the name.
    EXPECT_EQ(hex(test_key_blob(*test_rsa_key()).substr(0, 18)),
              "000000077373682d727361000000030100" "01");
}

TEST(KeyBlob, GostBlobCarriesTheEnginePublicPoint) {
    KeyPtr key = test_gost_key();
    std::string blob = test_key_blob(*key);
    // 4 + 12 bytes for the name, 4 for the point's length and 65 for the point make 85.
    ASSERT_EQ(blob.size(), 85u);
    EXPECT_EQ(blob.substr(0, 16), string_field("ssh-gost2001"));
    // The length 0x41 is 65, and 04 marks an uncompressed point. The coordinates therefore start
    // at 16 + 5 = 21, 32 bytes each, x before y.
    EXPECT_EQ(hex(blob.substr(16, 5)), "0000004104");
    // openssl's SubjectPublicKeyInfo carries the same point as two 32-byte
    // little-endian coordinates at its end.
    RunResult r = run_program({"openssl", "pkey", "-engine", "gost", "-in",
                               TEST_DATA_DIR "/gost2001.pem", "-pubout", "-outform", "DER"});
    // Must stop the test here: with little or no output, size() - 64 below would wrap around.
    ASSERT_EQ(r.status, 0) << r.err;
    std::string le = r.out.substr(r.out.size() - 64);
    // Reading backwards turns both numbers big-endian. The last 32 bytes, reversed, are y; the 32
    // before them, reversed, are x.
    std::string x(le.rbegin() + 32, le.rend()), y(le.rbegin(), le.rbegin() + 32);
    EXPECT_EQ(hex(blob.substr(21)), hex(x + y));
}

TEST(KeyBlob, TrailingBytesAreReportedButTolerated) {
    StderrCapture capture;
    KeyPtr key = key_from_blob(test_key_blob(*test_rsa_key()) + "x");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->type, KEY_RSA);
    EXPECT_EQ(capture.take(), "key_from_blob: remaining bytes in key blob 1\n");
}

TEST(KeyBlob, UnknownNameGivesUnspecifiedKeyAndRsa1GivesNone) {
    StderrCapture capture;
    // An unknown name is no error: the caller gets a key object, not null, and has to look at its
    // type. Nothing is logged.
    KeyPtr unknown = key_from_blob(string_field("ssh-foo"));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->type, KEY_UNSPEC);
    EXPECT_EQ(capture.take(), "");
    EXPECT_FALSE(key_from_blob(string_field("rsa1") + string_field("x")));
    EXPECT_EQ(capture.take(), "key_from_blob: cannot handle type rsa1\n");
}

TEST(KeyBlob, MalformedBlobsAreRefusedWithOneErrorLine) {
    std::string rsa = test_key_blob(*test_rsa_key());
    std::string dsa = test_key_blob(*test_dsa_key());
    std::string gost = test_key_blob(*test_gost_key());
    std::string off_curve = gost;
    // Index 84 is the last byte of the 85, the low end of y. Changing one bit keeps the length and
    // the 04 mark right, so only a check of the curve equation can refuse it.
    off_curve[84] ^= 1;
    struct Case {
        std::string blob;
        const char* message;
    };
    // Strings with zero bytes are given an explicit length, or they would end at the first zero.
    // The second row promises 7 bytes and holds 3; the first RSA row is cut after the 11-byte
    // name; "\x80" has its top bit set and so reads as a negative number. 65 bytes of 04 have the
    // right length and mark but lie off the curve, and a single zero byte encodes the point at
    // infinity. In the last row 11 + 1048576 gives the 1048587 of the message.
    const Case cases[] = {
        {"", "key_from_blob: can't read key type"},
        {std::string("\0\0\0\x07ssh", 7), "key_from_blob: can't read key type"},
        {rsa.substr(0, 11), "key_from_blob: can't read rsa key"},
        {rsa.substr(0, rsa.size() - 1), "key_from_blob: can't read rsa key"},
        {string_field("ssh-rsa") + string_field("\x80"), "key_from_blob: can't read rsa key"},
        {string_field("ssh-rsa") + std::string("\x7f\xff\xff\xff", 4), "key_from_blob: can't read rsa key"},
        {dsa.substr(0, dsa.size() - 20), "key_from_blob: can't read dsa key"},
        {gost.substr(0, 84), "key_from_blob: can't read gost2001 key"},
        {string_field("ssh-gost2001") + string_field(""), "key_from_blob: can't read gost2001 key"},
        {off_curve, "key_from_blob: can't read gost2001 key"},
        {string_field("ssh-gost2001") + string_field(std::string(65, '\x04')), "key_from_blob: can't read gost2001 key"},
        {string_field("ssh-gost2001") + string_field(std::string(1, '\0')), "key_from_blob: can't read gost2001 key"},
        {string_field("ssh-rsa") + std::string(0x100000, 'A'), "key_from_blob: key blob too large 1048587"},
    };
    for (const auto& c : cases) {
        StderrCapture capture;
        // Bad input must come back as a null key and not end the run, so the lambda has to reach
        // its end.
        bool completed = run_recoverable([&] { EXPECT_FALSE(key_from_blob(c.blob)) << hex(c.blob); });
        EXPECT_TRUE(completed) << hex(c.blob);
        std::string log = capture.take();
        // Cuts out the last line. The search starts at size - 3 to pass over the closing line
        // feed: in "a\nbc\n" it finds index 1 and leaves "bc\n". With a single line rfind gives
        // npos, and npos + 1 is 0, so the whole log is taken. Earlier lines are not compared.
        std::string last = log.substr(log.rfind('\n', log.size() - 3) + 1);
        EXPECT_EQ(last, std::string(c.message) + "\n") << hex(c.blob);
    }
}

TEST(KeyBlob, NullAndBloblessTypesAreRefused) {
    StderrCapture capture;
    EXPECT_TRUE(key_to_blob(nullptr).empty());
    EXPECT_EQ(capture.take(), "key_to_blob: key == NULL\n");
    EXPECT_TRUE(key_to_blob(key_new(KEY_RSA1).get()).empty());
    // The 0 is the value of KEY_RSA1, so renumbering the key types changes this text. The capture
    // hands out only what was written since the previous take.
    EXPECT_EQ(capture.take(), "key_to_blob: unsupported key type 0\n");
    EXPECT_TRUE(key_to_blob(key_new(KEY_UNSPEC).get()).empty());
    EXPECT_EQ(capture.take(),
              "key_to_blob: unsupported key type " + std::to_string(KEY_UNSPEC) + "\n");
}

TEST(KeyLifeCycle, GenerationOfEveryType) {
    KeyPtr rsa = key_generate(KEY_RSA, 1024);
    EXPECT_EQ(key_size_bits(rsa.get()), 1024u);
    EXPECT_TRUE(BN_is_word(RSA_get0_e(rsa->rsa.get()), 65537));
    EXPECT_NE(RSA_get0_d(rsa->rsa.get()), nullptr);
    KeyPtr rsa1 = key_generate(KEY_RSA1, 768);
    EXPECT_EQ(rsa1->type, KEY_RSA1);
    EXPECT_EQ(key_size_bits(rsa1.get()), 768u);
    KeyPtr dsa = key_generate(KEY_DSA, 1024);
    EXPECT_EQ(key_size_bits(dsa.get()), 1024u);
    EXPECT_EQ(BN_num_bits(DSA_get0_q(dsa->dsa.get())), 160);
    EXPECT_NE(DSA_get0_priv_key(dsa->dsa.get()), nullptr);
    // The size asked for has no effect on GOST keys: 0, 1024 and 4096 all give 512 bits.
    for (unsigned bits : {0u, 1024u, 4096u}) {
        KeyPtr gost = key_generate(KEY_GOST2001, bits);
        EXPECT_EQ(gost->type, KEY_GOST2001);
        EXPECT_EQ(key_size_bits(gost.get()), 512u);
        EXPECT_EQ(test_key_blob(*gost).size(), 85u);
    }
    EXPECT_EQ(key_equal(rsa.get(), key_generate(KEY_RSA, 1024).get()), 0);
}

TEST(KeyLifeCycle, NewKeysHaveEmptyNumbers) {
    // The numbers are allocated but zero, unlike the null private parts of a public copy, so code
    // that fills in a key can rely on their being there.
    KeyPtr rsa = key_new_private(KEY_RSA);
    EXPECT_TRUE(BN_is_zero(RSA_get0_n(rsa->rsa.get())));
    EXPECT_TRUE(BN_is_zero(RSA_get0_iqmp(rsa->rsa.get())));
    KeyPtr dsa = key_new_private(KEY_DSA_CERT);
    EXPECT_TRUE(BN_is_zero(DSA_get0_g(dsa->dsa.get())));
    EXPECT_TRUE(BN_is_zero(DSA_get0_priv_key(dsa->dsa.get())));
    EXPECT_EQ(key_size_bits(key_new(KEY_UNSPEC).get()), 0u);
}

TEST(KeyLifeCycle, PublicCopiesHoldNoPrivateParts) {
    for (const KeyPtr& key : fixed_keys()) {
        KeyPtr pub = key_from_private(key.get());
        EXPECT_EQ(key_equal(pub.get(), key.get()), 1) << key_type_label(key.get());
        EXPECT_EQ(test_key_blob(*pub), test_key_blob(*key));
        if (pub->rsa) {
            EXPECT_EQ(RSA_get0_d(pub->rsa.get()), nullptr);
        } else if (pub->dsa) {
            EXPECT_EQ(DSA_get0_priv_key(pub->dsa.get()), nullptr);
        } else {
            // EVP_PKEY_get0 lends its pointer, which must not be freed here. The cast holds
            // because only the GOST key of fixed_keys reaches this branch.
            auto* ec = static_cast<EC_KEY*>(EVP_PKEY_get0(pub->pkey.get()));
            EXPECT_EQ(EC_KEY_get0_private_key(ec), nullptr);
        }
    }
}

TEST(KeyLifeCycle, EqualityAcrossTypesAndCertificates) {
    KeyPtr rsa = test_rsa_key();
    KeyPtr dsa = test_dsa_key();
    KeyPtr gost = test_gost_key();
    EXPECT_EQ(key_equal_public(rsa.get(), dsa.get()), 0);
    EXPECT_EQ(key_equal_public(gost.get(), key_generate(KEY_GOST2001, 0).get()), 0);
    EXPECT_EQ(key_equal(rsa.get(), nullptr), 0);
    KeyPtr rsa1 = key_from_private(rsa.get());
    // Only the type is changed, the numbers stay the same, so the type alone must make the two
    // unequal.
    rsa1->type = KEY_RSA1;
    EXPECT_EQ(key_equal_public(rsa.get(), rsa1.get()), 0);  // different plain types

    KeyPtr cert = key_from_private(rsa.get());
    // Changes the copy in place into a certificate type. From then on key_equal tells it from the
    // plain key, while key_equal_public looks past the certificate.
    ASSERT_EQ(key_to_certified(cert.get()), 0);
    EXPECT_EQ(key_equal(cert.get(), rsa.get()), 0);
    EXPECT_EQ(key_equal_public(cert.get(), rsa.get()), 1);
    // Certificates of the same key differ by their blobs.
    KeyPtr other = key_from_private(cert.get());
    EXPECT_EQ(key_equal(cert.get(), other.get()), 1);
    // One extra byte in one blob is enough. It also shows that the copy has a buffer of its own,
    // since a shared one would leave the two equal.
    buffer_put_char(other->cert->signed_blob, 1);
    EXPECT_EQ(key_equal(cert.get(), other.get()), 0);
}

TEST(KeyLifeCycleDeath, MisuseIsFatal) {
    const std::string unspec = std::to_string(KEY_UNSPEC);
    // EXPECT_EXIT runs the statement in a child process, so the fatal exit does not end the test
    // program. KEY_UNSPEC itself is accepted by key_new; the value after it is the first one
    // refused.
    EXPECT_EXIT(key_new(KEY_UNSPEC + 1), testing::ExitedWithCode(255),
                "key_new: bad key type " + std::to_string(KEY_UNSPEC + 1));
    EXPECT_EXIT(key_generate(KEY_RSA_CERT, 1024), testing::ExitedWithCode(255),
                "key_generate: cert keys cannot be generated directly");
    EXPECT_EXIT(key_generate(KEY_UNSPEC, 1024), testing::ExitedWithCode(255),
                "key_generate: unknown type " + unspec);
    EXPECT_EXIT(key_from_private(key_new(KEY_UNSPEC).get()), testing::ExitedWithCode(255),
                "key_from_private: unknown type " + unspec);
    // A fresh GOST key has no key material yet, so copying it, or making a blob of it below, is
    // fatal, whereas a blob of an RSA1 key merely comes back empty.
    EXPECT_EXIT(key_from_private(key_new(KEY_GOST2001).get()), testing::ExitedWithCode(255),
                "key_from_private: no GOST2001 key");
    EXPECT_EXIT(key_to_blob(key_new(KEY_GOST2001).get()), testing::ExitedWithCode(255),
                "key_to_blob: no GOST2001 public key");
    // Both sides need the same type: differing types are simply unequal and return 0 before the
    // unsupported type matters.
    EXPECT_EXIT(static_cast<void>(key_equal_public(key_new(KEY_UNSPEC).get(), key_new(KEY_UNSPEC).get())),
                testing::ExitedWithCode(255), "key_equal: bad key type " + unspec);
}

}  // namespace
