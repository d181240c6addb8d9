// Whole exchanges against Dropbear, an implementation written elsewhere:
// its encrypted service accept after new-keys proves the key derivation,
// the cipher, the MAC and the sequence numbers.
#include <gtest/gtest.h>

#include "dropbearservers.h"
#include "keytext.h"
#include "testsshdprocess.h"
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
    };
    for (const auto& c : cases) {
        UniqueFd fd(connect_loopback("127.0.0.61", servers.port()));
        ASSERT_TRUE(fd.valid());
        const auto version = exchange_versions(fd.get(), nullptr);
        ASSERT_TRUE(version.has_value());
        KexProposal p = kex_default_proposal(c.hostkey, false);
        p[SLOT_KEX] = c.kex;
        p[SLOT_ENC_C2S] = p[SLOT_ENC_S2C] = "aes128-ctr";
        p[SLOT_MAC_C2S] = p[SLOT_MAC_S2C] = "hmac-sha1";
        p[SLOT_COMP_C2S] = p[SLOT_COMP_S2C] = "none";
        ClientTransport client(fd.get(), TEST_CLIENT_VERSION, *version, {},
                               [](const Key&) { return HostKeyVerdict::ACCEPT; });
        client.use_proposal(p);
        client.start();
        drive_until_settled(client, fd.get(), nullptr);
        ASSERT_EQ(client.status(), TransportStatus::ESTABLISHED) << c.kex;
        EXPECT_EQ(client.hostkey_algorithm(), c.hostkey);
        ASSERT_NE(client.host_key(), nullptr);
        EXPECT_EQ(key_text(client.host_key()).value_or(""), servers.key_line(0));

        auto accept = round_trip(client, fd.get(), nullptr, SSH2_MSG_SERVICE_REQUEST,
                                 std::string("\0\0\0\x0cssh-userauth", 16));
        ASSERT_TRUE(accept.has_value()) << c.kex;
        EXPECT_EQ(accept->type, SSH2_MSG_SERVICE_ACCEPT);
        EXPECT_EQ(std::string(accept->payload.begin(), accept->payload.end()),
                  std::string("\0\0\0\x0cssh-userauth", 16));
    }
}

}  // namespace
