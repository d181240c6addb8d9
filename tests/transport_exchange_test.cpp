// Whole exchanges of the client transport against the test server: every
// method and host key type to the end (host key, signature, keys, new-keys
// both ways), then encrypted packets under every cipher, MAC and
// compression of the table.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "buildconfig.h"
#include "keyfixtures.h"
#include "startup.h"
#include "transportdrive.h"

namespace {

// Holds one key of each host key type, made once per test and shared by its exchanges. The servers
// get only raw pointers to these keys, so a Fixture must outlive each server built from it.
struct Fixture {
    // This member stands first because members are initialised in the order they are declared:
    // crypto_init() has to run before the key makers below it.
    ENGINE* engine = crypto_init();  // the legacy ciphers and the GOST engine
    KeyPtr rsa = test_rsa_key();
    KeyPtr dsa = test_dsa_key();
    KeyPtr gost = test_gost_key();
    KeyPtr ed25519 = test_ed25519_key();
    KeyPtr p256 = key_generate(KEY_ECDSA_P256, 0);
    KeyPtr p384 = key_generate(KEY_ECDSA_P384, 0);
    KeyPtr p521 = key_generate(KEY_ECDSA_P521, 0);
    // The map borrows the keys and can be built afresh for each exchange; ownership stays with the
    // members above.
    HostKeys keys() const {
        return {{KEY_RSA, rsa.get()},         {KEY_DSA, dsa.get()},
                {KEY_GOST2001, gost.get()},   {KEY_ED25519, ed25519.get()},
                {KEY_ECDSA_P256, p256.get()}, {KEY_ECDSA_P384, p384.get()},
                {KEY_ECDSA_P521, p521.get()}};
    }
};

// Both ends of one connection inside one process. The test owns the client's descriptor and the
// server object owns the other, so no port or second process is needed.
struct Link {
    UniqueFd client;
    std::unique_ptr<TestSshServer> server;
};

Link make_link(TestServerSettings settings) {
    int sv[2];
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot
    // stand in a function that returns a Link.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Link link{UniqueFd(sv[0]), std::make_unique<TestSshServer>(std::move(settings))};
    link.server->adopt(UniqueFd(sv[1]));
    return link;
}

// A proposal of exactly one algorithm per slot.
KexProposal single(const std::string& kex, const std::string& hostkey, const std::string& cipher,
                   const std::string& mac, const std::string& comp) {
    // With a single name in each of these slots there is nothing to fall back on: an exchange that
    // completes must have used exactly the algorithms under test, in both directions.
    KexProposal p;
    p[SLOT_KEX] = kex;
    p[SLOT_HOSTKEY] = hostkey;
    p[SLOT_ENC_C2S] = p[SLOT_ENC_S2C] = cipher;
    p[SLOT_MAC_C2S] = p[SLOT_MAC_S2C] = mac;
    p[SLOT_COMP_C2S] = p[SLOT_COMP_S2C] = comp;
    return p;
}

// The host key is owned here because the transport it came from dies when run_exchange returns.
// The echoed flag stays false on every early return.
struct Outcome {
    TransportStatus status;
    std::string hostkey_algorithm;
    KeyPtr host_key;
    bool echoed = false;
};

// Runs one whole exchange with the given client proposal, then a service
// request and an echo.
Outcome run_exchange(const Fixture& f, const KexProposal& proposal) {
    TestServerSettings settings;
    settings.keys = f.keys();
    Link link = make_link(std::move(settings));
    // The version lines are exchanged first because the transport's constructor takes the server's
    // line. Should that fail, the test is already marked as failed and an empty version goes in.
    auto server_version = exchange_versions(link.client.get(), link.server.get());
    EXPECT_TRUE(server_version.has_value());
    TransportSettings ts;
    int callbacks = 0;
    ClientTransport client(link.client.get(), TEST_CLIENT_VERSION, server_version.value_or(""), ts,
                           [&](const Key&) {
                               ++callbacks;
                               return HostKeyVerdict::ACCEPT;
                           });
    client.use_proposal(proposal);
    client.start();
    drive_until_settled(client, link.client.get(), link.server.get());
    // The status is read here, before any encrypted request. A failure in the later round trips
    // therefore shows in echoed and not in status.
    Outcome out{client.status(), client.hostkey_algorithm(), client.take_host_key()};
    // Checked before the early return, so a failed exchange also reports a callback that ran twice
    // or not at all.
    EXPECT_EQ(callbacks, 1);
    if (out.status != TransportStatus::ESTABLISHED) return out;
    // The payload is an SSH string: a four-byte big-endian length, 0x0c for 12, then the 12 bytes
    // of the name, 16 in all. The explicit 16 is needed because a plain C string would end at the
    // first zero byte.
    auto accept = round_trip(client, link.client.get(), link.server.get(), SSH2_MSG_SERVICE_REQUEST,
                             std::string("\0\0\0\x0cssh-userauth", 16));
    EXPECT_TRUE(accept && accept->type == SSH2_MSG_SERVICE_ACCEPT);
    // Authentication success switches delayed compression on.
    auto success = round_trip(client, link.client.get(), link.server.get(), 50, "");
    EXPECT_TRUE(success && success->type == SSH2_MSG_USERAUTH_SUCCESS);
    // Each echo is 5001 bytes, 5000 equal ones and a digit that changes from '0' to '2', so an
    // earlier reply cannot pass for a later one. Three in a row also show that cipher, MAC and
    // compression state carry over from packet to packet.
    std::string big(5000, 'x');
    for (int i = 0; i < 3; ++i) {
        auto echo = round_trip(client, link.client.get(), link.server.get(), 94, big + char('0' + i));
        // No expectation here: the caller sees echoed still false and reports it with the name of
        // its case.
        if (!echo || echo->type != 94 ||
            std::string(echo->payload.begin(), echo->payload.end()) != big + char('0' + i))
            return out;
    }
    out.echoed = true;
    return out;
}

// Varies the method and the host key type while cipher, MAC and compression stay fixed, so a
// failure points at the exchange itself.
TEST(TransportExchange, EveryMethodAndHostKeyTypeRunsToTheEnd) {
    Fixture f;
    struct Case {
        const char* kex;
        const char* hostkey;
        int key_type;
    };
    // The key type has its own column because the algorithm name does not settle it one to one:
    // ssh-rsa, rsa-sha2-256 and rsa-sha2-512 all sign with the same RSA key.
    const Case cases[] = {
        {"diffie-hellman-ec-gost94", "ssh-gost2001", KEY_GOST2001},
        {"diffie-hellman-group1-sha1", "ssh-rsa", KEY_RSA},
        {"diffie-hellman-group14-sha1", "ssh-dss", KEY_DSA},
        {"diffie-hellman-group14-sha256", "rsa-sha2-256", KEY_RSA},
        {"diffie-hellman-group-exchange-sha1", "ssh-gost2001", KEY_GOST2001},
        {"diffie-hellman-group-exchange-sha256", "rsa-sha2-512", KEY_RSA},
        {"curve25519-sha256", "ssh-ed25519", KEY_ED25519},
        {"diffie-hellman-group14-sha256", "ssh-ed25519", KEY_ED25519},
        {"ecdh-sha2-nistp256", "ecdsa-sha2-nistp256", KEY_ECDSA_P256},
        {"ecdh-sha2-nistp384", "ecdsa-sha2-nistp384", KEY_ECDSA_P384},
        {"curve25519-sha256", "ecdsa-sha2-nistp521", KEY_ECDSA_P521},
        {"ecdh-sha2-nistp256", "ssh-gost2001", KEY_GOST2001},
        {"ecdh-sha2-nistp384", "rsa-sha2-256", KEY_RSA},
        {"ecdh-sha2-nistp521", "ssh-dss", KEY_DSA},
        {"diffie-hellman-group16-sha512", "rsa-sha2-512", KEY_RSA},
    };
    for (const auto& c : cases) {
        Outcome out = run_exchange(f, single(c.kex, c.hostkey, "gost89", "hmac-gosthash", "none"));
        EXPECT_EQ(out.status, TransportStatus::ESTABLISHED) << c.kex << " " << c.hostkey;
        EXPECT_EQ(out.hostkey_algorithm, c.hostkey);
        // Without a host key there is nothing to compare, so this ends the test and the remaining
        // cases do not run.
        ASSERT_TRUE(out.host_key) << c.kex;
        const Key* expected = f.keys().at(c.key_type);
        EXPECT_EQ(key_equal_public(out.host_key.get(), expected), 1) << c.kex;
        EXPECT_TRUE(out.echoed) << c.kex << " " << c.hostkey;
    }
}

// Varies one list at a time against fixed partners: 15 ciphers, 8 MACs and 3 compressions make 26
// exchanges, where every combination would take 360.
TEST(TransportExchange, EncryptedPacketsUnderEveryCipherMacAndCompression) {
    Fixture f;
    const char* ciphers[] = {"gost89", "gost89-cnt", "aes128-ctr", "aes192-ctr", "aes256-ctr",
                             "aes128-cbc", "aes192-cbc", "aes256-cbc", "3des-cbc", "blowfish-cbc",
                             "cast128-cbc", "arcfour", "arcfour128", "arcfour256",
                             "acss@" EXT_DOMAIN_ORG};
    const char* macs[] = {"hmac-sha1", "hmac-sha1-96", "hmac-md5", "hmac-md5-96", "hmac-ripemd160",
                          "hmac-ripemd160@" EXT_DOMAIN, "umac-64@" EXT_DOMAIN, "hmac-gosthash"};
    const char* comps[] = {"none", "zlib", "zlib@" EXT_DOMAIN};
    for (const char* cipher : ciphers) {
        Outcome out = run_exchange(f, single("diffie-hellman-ec-gost94", "ssh-gost2001", cipher,
                                             "hmac-sha1", "zlib"));
        // Checking echoed alone is enough, since run_exchange returns before setting it when the
        // exchange was not established.
        EXPECT_TRUE(out.echoed) << cipher;
    }
    for (const char* mac : macs) {
        // No compression here, so the MAC covers the long echo payloads at their full size.
        Outcome out = run_exchange(f, single("diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr",
                                             mac, "none"));
        EXPECT_TRUE(out.echoed) << mac;
    }
    for (const char* comp : comps) {
        // The delayed method starts compressing only after authentication success, which
        // run_exchange obtains before its echoes; those echoes are what exercises it.
        Outcome out = run_exchange(f, single("diffie-hellman-ec-gost94", "ssh-gost2001",
                                             "gost89-cnt", "umac-64@" EXT_DOMAIN, comp));
        EXPECT_TRUE(out.echoed) << comp;
    }
}

}  // namespace
