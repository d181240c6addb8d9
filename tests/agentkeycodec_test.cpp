// The private keys and constraints of add requests: every key type and every
// constraint written by the client's encoder reads back through the agent's
// decoder as the same key and the same constraints, with nothing left over;
// a cut-short key part never reads as a key.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "agentkeycodec.h"
#include "certificates.h"
#include "feedhome.h"
#include "keycheck.h"
#include "keyfixtures.h"
#include "logging.h"
#include "logcapture.h"

namespace {

// A private certificate key, as keyfeed builds it from a key file and the
// certificate beside it.
KeyPtr private_certificate(KeyPtr key, const Key& ca) {
    // The certificate is made while the key still has its plain type. Then the key is converted
    // and the certificate's data copied in, so the result holds both the private numbers and the
    // certificate.
    const KeyPtr cert = test_certificate(*key, ca);
    EXPECT_EQ(key_to_certified(key.get()), 0);
    key_cert_copy(cert.get(), key.get());
    return key;
}

// Also used to compare private numbers: two keys with the same encoding agree in every field the
// encoder writes.
std::string encoding_of(const Key& key) {
    WireBuffer b;
    EXPECT_TRUE(agent_put_private_key(b, key));
    return std::string(buffer_view(b));
}

// Takes the bytes as they are, zero bytes included, and adds no length in front.
WireBuffer buffer_of(const std::string& bytes) {
    WireBuffer b;
    buffer_append(b, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return b;
}

TEST(AgentKeyCodec, EveryKeyTypeReadsBackAsTheSameKey) {
    // These two act as the CAs of the certificate cases, each signing a key of the other type.
    const KeyPtr rsa = test_rsa_key();
    const KeyPtr dsa = test_dsa_key();
    struct Case {
        const char* what;
        KeyPtr key;
        int version;
    };
    Case cases[] = {
        {"rsa1", test_rsa1_key(), 1},
        {"rsa", test_rsa_key(), 2},
        {"dsa", test_dsa_key(), 2},
        {"gost2001", test_gost_key(), 2},
        {"ed25519", test_ed25519_key(), 2},
        {"rsa cert", private_certificate(test_rsa_key(), *dsa), 2},
        {"dsa cert", private_certificate(test_dsa_key(), *rsa), 2},
        {"ecdsa p256", key_generate(KEY_ECDSA_P256, 256), 2},
        {"ecdsa p384", key_generate(KEY_ECDSA_P384, 384), 2},
        {"ecdsa p521", key_generate(KEY_ECDSA_P521, 521), 2},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(agent_key_version(c.key->type), c.version) << c.what;
        const std::string encoded = encoding_of(*c.key);
        WireBuffer b = buffer_of(encoded);
        KeyPtr back;
        // run_recoverable gives false when a fatal error cut the call short, so the key is handed
        // out through a captured variable.
        ASSERT_TRUE(run_recoverable([&] { back = agent_get_private_key(b, c.version); })) << c.what;
        ASSERT_TRUE(back) << c.what;
        // In an add request the constraints follow the key, so the decoder must stop exactly at
        // its end.
        EXPECT_EQ(buffer_len(b), 0u) << c.what;
        EXPECT_EQ(back->type, c.key->type) << c.what;
        EXPECT_EQ(key_equal(back.get(), c.key.get()), 1) << c.what;
        // The private numbers too, with the CRT values derived from them.
        EXPECT_EQ(encoding_of(*back), encoded) << c.what;
        std::string fault;
        EXPECT_TRUE(key_private_consistent(*back, &fault)) << c.what << ": " << fault;

        // Cut short anywhere, the key part is a fatal error or no key.
        StderrCapture quiet;
        // Nothing at all, a cut inside the first four bytes, half the encoding, and all but the
        // last byte.
        for (size_t cut : {size_t{0}, size_t{3}, encoded.size() / 2, encoded.size() - 1}) {
            WireBuffer shorter = buffer_of(encoded.substr(0, cut));
            KeyPtr partial;
            // Both outcomes are accepted, a fatal error or a normal return, but after a normal
            // return the pointer must be empty.
            if (run_recoverable([&] { partial = agent_get_private_key(shorter, c.version); })) {
                EXPECT_FALSE(partial) << c.what << " cut at " << cut;
            }
        }
    }
}

TEST(AgentKeyCodec, AProtocol2NameWithoutAProtocol2FormIsNoKey) {
    for (const std::string name : {"rsa1", "ssh-unknown", "ssh-foo"}) {
        WireBuffer b;
        buffer_put_string(b, name);
        buffer_put_int(b, 1024);
        KeyPtr key;
        // Unlike a cut-short key, a name that has no protocol 2 form must come back without a
        // fatal error.
        ASSERT_TRUE(run_recoverable([&] { key = agent_get_private_key(b, 2); })) << name;
        EXPECT_FALSE(key) << name;
    }
    // 0 stands for a type that belongs to neither protocol version.
    EXPECT_EQ(agent_key_version(KEY_UNSPEC), 0);
    KeyPtr unspec = key_new(KEY_UNSPEC);
    WireBuffer b;
    EXPECT_FALSE(agent_put_private_key(b, *unspec));
}

TEST(AgentKeyCodec, EveryConstraintReadsBackAsWritten) {
    struct Case {
        const char* what;
        AgentConstraints constraints;
        // The expected encoding: code 1 with a four-byte big-endian number of seconds, code 2 with
        // nothing after it. 3600 is 0x0e10, hence 00 00 0e 10. Strings with zero bytes in them are
        // given their length, or they would end at the first one.
        std::string bytes;
    };
    const Case cases[] = {
        {"none", {}, ""},
        {"lifetime", {3600u, false}, std::string("\x01\0\0\x0e\x10", 5)},
        {"zero lifetime", {0u, false}, std::string("\x01\0\0\0\0", 5)},
        {"confirm", {std::nullopt, true}, "\x02"},
        {"both", {60u, true}, std::string("\x01\0\0\0\x3c\x02", 6)},
    };
    for (const Case& c : cases) {
        // The lifetime is tested for being present, not for its value, so a lifetime of 0 still
        // counts as a constraint.
        EXPECT_EQ(agent_constrained(c.constraints), c.constraints.lifetime || c.constraints.confirm)
            << c.what;
        WireBuffer b;
        agent_put_constraints(b, c.constraints);
        EXPECT_EQ(std::string(buffer_view(b)), c.bytes) << c.what;
        AgentConstraints back;
        int unknown = -1;
        ASSERT_TRUE(agent_get_constraints(b, back, unknown)) << c.what;
        EXPECT_EQ(back.lifetime, c.constraints.lifetime) << c.what;
        EXPECT_EQ(back.confirm, c.constraints.confirm) << c.what;
        EXPECT_EQ(buffer_len(b), 0u) << c.what;
    }
}

TEST(AgentKeyCodec, ConstraintsStopAtAnUnknownCodeAndTakeTheLastLifetime) {
    // Lifetime 10, lifetime 20, then confirm: 5 + 5 + 1 bytes.
    WireBuffer b = buffer_of(std::string("\x01\0\0\0\x0a\x01\0\0\0\x14\x02", 11));
    AgentConstraints read;
    int unknown = -1;
    ASSERT_TRUE(agent_get_constraints(b, read, unknown));
    EXPECT_EQ(read.lifetime, 20u);
    EXPECT_TRUE(read.confirm);

    // Confirm, the unknown code 7, then a lifetime code without its number, which is not reached.
    b = buffer_of(std::string("\x02\x07\x01", 3));
    // Cleared so that the confirm flag checked below comes from this buffer and not from the one
    // before.
    read = {};
    EXPECT_FALSE(agent_get_constraints(b, read, unknown));
    EXPECT_EQ(unknown, 7);
    EXPECT_TRUE(read.confirm);
}

}  // namespace
