// Whole exchanges against asyncssh servers, each restricted to one exchange
// method: the service accept under the new keys shows that the method
// interoperates, with the standard algorithms of every other slot.
#include <gtest/gtest.h>

#include "testsshdprocess.h"
#include "transportdrive.h"

namespace {

TEST(TransportAsyncssh, EachExchangeMethodInteroperates) {
    const char* methods[] = {
        "curve25519-sha256", "ecdh-sha2-nistp256", "ecdh-sha2-nistp384", "ecdh-sha2-nistp521",
        "diffie-hellman-group16-sha512", "diffie-hellman-group14-sha256",
        "diffie-hellman-group-exchange-sha256",
    };
    for (const char* method : methods) {
        AsyncsshServer server("127.0.0.62", method, "ssh-rsa");
        ASSERT_GT(server.port(), 0) << method;
        KexProposal p = kex_default_proposal(key_hostkey_algorithms(KEY_RSA, true), true);
        p[SLOT_KEX] = method;
        const PeerExchange out = exchange_with_peer("127.0.0.62", server.port(), p);
        ASSERT_EQ(out.status, TransportStatus::ESTABLISHED) << method;
        EXPECT_EQ(out.hostkey_algorithm, "rsa-sha2-512");
        EXPECT_EQ(out.key_line, server.key_lines().at(0));
        EXPECT_TRUE(out.service_accepted) << method;
    }
}

// asyncssh's newer host keys verify the exchange signature.
TEST(TransportAsyncssh, NewerHostKeyTypes) {
    struct Case {
        const char* algorithm;
        int key_type;
    };
    const Case cases[] = {
        {"ssh-ed25519", KEY_ED25519},
        {"ecdsa-sha2-nistp256", KEY_ECDSA_P256},
        {"ecdsa-sha2-nistp384", KEY_ECDSA_P384},
        {"ecdsa-sha2-nistp521", KEY_ECDSA_P521},
    };
    for (const auto& c : cases) {
        AsyncsshServer server("127.0.0.64", "curve25519-sha256", c.algorithm);
        ASSERT_GT(server.port(), 0) << c.algorithm;
        const PeerExchange out = exchange_with_peer(
            "127.0.0.64", server.port(), kex_default_proposal(key_hostkey_algorithms(c.key_type, true), true));
        ASSERT_EQ(out.status, TransportStatus::ESTABLISHED) << c.algorithm;
        EXPECT_EQ(out.hostkey_algorithm, c.algorithm);
        EXPECT_EQ(out.key_line, server.key_lines().at(0));
        EXPECT_TRUE(out.service_accepted) << c.algorithm;
    }
}

}  // namespace
