// Whole exchanges against Dropbear, an implementation written elsewhere:
// its encrypted service accept after new-keys proves the key derivation,
// the cipher, the MAC and the sequence numbers.
#include <gtest/gtest.h>

#include "dropbearservers.h"
#include "testutil.h"
#include "transportdrive.h"

namespace {

// aes128-ctr, hmac-sha1, no compression and the one method and host key
// algorithm.
KexProposal dropbear_proposal(const char* kex, const char* hostkey) {
    KexProposal p = kex_default_proposal(hostkey, false);
    p[SLOT_KEX] = kex;
    p[SLOT_ENC_C2S] = p[SLOT_ENC_S2C] = "aes128-ctr";
    p[SLOT_MAC_C2S] = p[SLOT_MAC_S2C] = "hmac-sha1";
    p[SLOT_COMP_C2S] = p[SLOT_COMP_S2C] = "none";
    return p;
}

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
        const PeerExchange out =
            exchange_with_peer("127.0.0.61", servers.port(), dropbear_proposal(c.kex, c.hostkey));
        ASSERT_EQ(out.status, TransportStatus::ESTABLISHED) << c.kex;
        EXPECT_EQ(out.hostkey_algorithm, c.hostkey);
        EXPECT_EQ(out.key_line, servers.key_line(0));
        EXPECT_TRUE(out.service_accepted) << c.kex;
    }
}

// The exchange signature verified under each of Dropbear's newer host key
// types, the key as dropbearkey prints it.
TEST(TransportDropbear, NewerHostKeyTypes) {
    struct Case {
        const char* type;
        int bits;
        const char* hostkey;
    };
    const Case cases[] = {
        {"ed25519", 0, "ssh-ed25519"},
        {"ecdsa", 256, "ecdsa-sha2-nistp256"},
        {"ecdsa", 384, "ecdsa-sha2-nistp384"},
        {"ecdsa", 521, "ecdsa-sha2-nistp521"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        DropbearServers servers({"127.0.0.63"}, c.type, dir.path(), c.bits);
        const PeerExchange out = exchange_with_peer(
            "127.0.0.63", servers.port(), dropbear_proposal("curve25519-sha256", c.hostkey));
        ASSERT_EQ(out.status, TransportStatus::ESTABLISHED) << c.hostkey;
        EXPECT_EQ(out.hostkey_algorithm, c.hostkey);
        EXPECT_EQ(out.key_line, servers.key_line(0));
        EXPECT_TRUE(out.service_accepted) << c.hostkey;
    }
}

}  // namespace
