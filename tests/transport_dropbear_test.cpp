// Whole exchanges against Dropbear, an implementation written elsewhere:
// its encrypted service accept after new-keys proves the key derivation,
// the cipher, the MAC and the sequence numbers.
#include <gtest/gtest.h>

#include "dropbearservers.h"
#include "testutil.h"
#include "transportdrive.h"

namespace {

TEST(TransportDropbear, ServiceAcceptUnderTheNewKeys) {
    TempDir dir;
    DropbearServers servers({"127.0.0.61"}, "rsa", dir.path());
    struct Case {
        const char* kex;
        const char* hostkey;
    };
    const Case cases[] = {
        {"diffie-hellman-group14-sha1", "ssh-rsa"},
        {"diffie-hellman-group14-sha256", "rsa-sha2-256"},
        {"curve25519-sha256", "rsa-sha2-256"},
        {"ecdh-sha2-nistp256", "ssh-rsa"},
        {"ecdh-sha2-nistp384", "rsa-sha2-256"},
        {"ecdh-sha2-nistp521", "ssh-rsa"},
    };
    for (const auto& c : cases) {
        KexProposal p = kex_default_proposal(c.hostkey, false);
        p[SLOT_KEX] = c.kex;
        p[SLOT_ENC_C2S] = p[SLOT_ENC_S2C] = "aes128-ctr";
        p[SLOT_MAC_C2S] = p[SLOT_MAC_S2C] = "hmac-sha1";
        p[SLOT_COMP_C2S] = p[SLOT_COMP_S2C] = "none";
        const PeerExchange out = exchange_with_peer("127.0.0.61", servers.port(), p);
        ASSERT_EQ(out.status, TransportStatus::ESTABLISHED) << c.kex;
        EXPECT_EQ(out.hostkey_algorithm, c.hostkey);
        EXPECT_EQ(out.key_line, servers.key_line(0));
        EXPECT_TRUE(out.service_accepted) << c.kex;
    }
}

}  // namespace
