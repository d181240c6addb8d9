// Negotiation, key derivation and the group operations of the exchanges.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include "fatalcheck.h"
#include "kexclient.h"
#include "kexdh.h"
#include "keyfixtures.h"
#include "logcapture.h"
#include "kexec.h"
#include "kexecdh.h"
#include "kexnegotiate.h"
#include "peerflags.h"

namespace {

// The payload ends with the one-byte first_kex_packet_follows flag and a four-byte reserved word,
// so the flag sits five bytes before the end. It is patched after building, which holds only while
// nothing follows those two fields.
WireBuffer kexinit_of(const KexProposal& p, bool first_kex_follows = false) {
    WireBuffer b = kex_build_kexinit(p);
    if (first_kex_follows) buffer_mutable_ptr(b)[buffer_len(b) - 5] = 1;
    return b;
}

// Stands in for the client's proposal as well as the server's. Tests that need the two sides to
// differ change a copy of it.
KexProposal gost_server() { return kex_default_proposal("ssh-gost2001", false); }

TEST(KexNegotiate, ChoosesTheClientsFirstNameTheServerHas) {
    KexProposal server = gost_server();
    // gost89, the client's first name, is missing here, so the search goes on to gost89-cnt.
    // aes128-ctr leads the server's list and still loses, because the order of the client's list
    // decides.
    server[SLOT_ENC_C2S] = server[SLOT_ENC_S2C] = "aes128-ctr,gost89-cnt";
    const KexChoice c =
        kex_negotiate(kexinit_of(gost_server()), kexinit_of(server), false);
    EXPECT_EQ(c.keys[DIR_OUT]->cipher_name, "gost89-cnt");
    EXPECT_EQ(c.keys[DIR_IN]->cipher_name, "gost89-cnt");
    EXPECT_STREQ(c.method->name, "diffie-hellman-ec-gost94");
    EXPECT_EQ(c.hostkey_type, KEY_GOST2001);
    EXPECT_EQ(c.key_bytes_needed, 32u);  // cipher key 32, block 8, MAC key 32
}

TEST(KexNegotiate, CipherFailureComesBeforeTheMethodIsLookedAt) {
    KexProposal server = gost_server();
    // Neither the method nor the cipher has a match, so the message tells which of the two is
    // compared first. Swapping the order inside kex_negotiate would change the text expected
    // below.
    server[SLOT_KEX] = "no-such-method";
    server[SLOT_ENC_C2S] = server[SLOT_ENC_S2C] = "aes128-ctr";
    EXPECT_EQ(fatal_message([&] {
                  (void)kex_negotiate(kexinit_of(gost_server()), kexinit_of(server), false);
              }),
              "no matching cipher found: client gost89,gost89-cnt server aes128-ctr");
}

TEST(KexNegotiate, StandardAlgorithmsFollowTheGostOnes) {
    const KexProposal p = kex_default_proposal("rsa-sha2-512,rsa-sha2-256,ssh-rsa", true);
    // rfind with position 0 can match only at the very start, which makes this a prefix test that
    // leaves the rest of the list free. The comma at the end makes the last name match as a whole.
    EXPECT_EQ(p[SLOT_KEX].rfind("curve25519-sha256,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
                                "ecdh-sha2-nistp521,diffie-hellman-group16-sha512,"
                                "diffie-hellman-ec-gost94,diffie-hellman-group-exchange-sha256,"
                                "diffie-hellman-group14-sha256,",
                                0),
              0u);
    EXPECT_EQ(p[SLOT_ENC_C2S].rfind("gost89,gost89-cnt,aes128-ctr,", 0), 0u);
    EXPECT_EQ(p[SLOT_MAC_S2C].rfind("hmac-gosthash,hmac-sha1,hmac-md5,", 0), 0u);
    // With false the GOST names stand alone, so these lists can be compared in full instead of by
    // prefix.
    const KexProposal plain = kex_default_proposal("ssh-gost2001", false);
    EXPECT_EQ(plain[SLOT_KEX], "diffie-hellman-ec-gost94");
    EXPECT_EQ(plain[SLOT_ENC_S2C], "gost89,gost89-cnt");
    EXPECT_EQ(plain[SLOT_MAC_C2S], "hmac-gosthash");
    EXPECT_EQ(plain[SLOT_COMP_C2S], "none,zlib@brenvix.example,zlib");
    EXPECT_EQ(plain[SLOT_LANG_C2S], "");
    // The name of an RSA signature algorithm differs from the name of the key type, yet it has to
    // lead back to the same kind of key.
    EXPECT_EQ(kex_hostkey_type("rsa-sha2-256"), KEY_RSA);
}

TEST(KexNegotiate, AWrongGuessDropsOnePacketUnlessThePeerSkipsNothing) {
    KexProposal server = gost_server();
    // The chosen method is still diffie-hellman-ec-gost94, the client's only one. The server's
    // first name differs from it, so a packet the server sent on a guess belongs to the wrong
    // method and has to be dropped.
    server[SLOT_KEX] = "diffie-hellman-group14-sha1,diffie-hellman-ec-gost94";
    KexProposal same = gost_server();
    struct Case {
        const KexProposal* peer;
        uint32_t flags;
        bool skip;
    };
    // The wrong guess is skipped in the first case. The same guess is kept when the peer carries
    // PEER_NO_FIRST_KEX_SKIP, and a right guess is kept without any flag.
    const Case cases[] = {{&server, 0, true}, {&server, PEER_NO_FIRST_KEX_SKIP, false},
                          {&same, 0, false}};
    for (const auto& c : cases) {
        // kex_negotiate takes no flags argument and reads the peer's quirks from this global, so
        // it has to be set before the call.
        datafellows = c.flags;
        const KexChoice choice = kex_negotiate(kexinit_of(gost_server()), kexinit_of(*c.peer, true), false);
        EXPECT_EQ(choice.skip_guessed_packet, c.skip);
    }
    // The global outlives the test, and a flag left set would change what later tests in the same
    // process negotiate.
    datafellows = 0;
}

// Client and server negotiate separately from equal proposals and then derive from the same secret
// and hash. Only the role flag differs, so keys that agree crosswise show that each side maps its
// directions correctly.
TEST(KexDerive, SixKeysFromTheHashAndSecret) {
    KexProposal p = gost_server();
    p[SLOT_KEX] = "diffie-hellman-group14-sha1";
    KexChoice client = kex_negotiate(kexinit_of(p), kexinit_of(p), false);
    KexChoice server = kex_negotiate(kexinit_of(p), kexinit_of(p), true);
    BignumPtr k = bn_new();
    BN_set_word(k.get(), 0x1234567);
    // Twenty bytes is the size of a SHA-1 digest, which fits the group14-sha1 method. The same
    // bytes are passed for both hash arguments.
    const Bytes hash(20, 0xab);
    kex_derive_keys(client, false, hash, k.get(), hash);
    kex_derive_keys(server, true, hash, k.get(), hash);
    // A SHA-1 key of 32 bytes takes two hash blocks.
    EXPECT_EQ(client.keys[DIR_OUT]->key.size(), 40u);
    // What the client sends with, the server receives with, hence DIR_OUT on one side is compared
    // with DIR_IN on the other.
    EXPECT_EQ(client.keys[DIR_OUT]->key, server.keys[DIR_IN]->key);
    EXPECT_EQ(client.keys[DIR_IN]->iv, server.keys[DIR_OUT]->iv);
    EXPECT_EQ(client.keys[DIR_OUT]->mac_key, server.keys[DIR_IN]->mac_key);
    // Direction and purpose both enter the derivation. Equal values here would mean that two of
    // the six keys came from the same input.
    EXPECT_NE(client.keys[DIR_OUT]->key, client.keys[DIR_IN]->key);
    EXPECT_NE(client.keys[DIR_OUT]->key, client.keys[DIR_OUT]->mac_key);
}

// A public value must lie strictly between 1 and p-1, and it must have more than one bit set.
// 2^300 is well inside the range and fails only the second rule; 3, with two bits set, is the
// smallest value that passes both.
TEST(DiffieHellman, PublicValueChecks) {
    DhPtr dh = dh_group1();
    BignumPtr p(BN_dup(DH_get0_p(dh.get())));
    BignumPtr pm1(BN_dup(p.get()));
    BN_sub_word(pm1.get(), 1);
    BignumPtr v = bn_new();
    struct Case {
        const char* name;
        const BIGNUM* value;
        bool valid;
    };
    // A new BIGNUM starts at zero, so the first of these needs no further setting.
    BignumPtr zero = bn_new(), one = bn_new(), three = bn_new(), pow2 = bn_new();
    BN_set_word(one.get(), 1);
    BN_set_word(three.get(), 3);
    BN_set_bit(pow2.get(), 300);
    const Case cases[] = {{"0", zero.get(), false}, {"1", one.get(), false},
                          {"p-1", pm1.get(), false}, {"p", p.get(), false},
                          {"2^300", pow2.get(), false}, {"3", three.get(), true}};
    for (const auto& c : cases) EXPECT_EQ(dh_pub_is_valid(dh.get(), c.value), c.valid) << c.name;
}

TEST(DiffieHellman, GroupsAreTheRfcPrimes) {
    BignumPtr one(BN_get_rfc2409_prime_1024(nullptr));
    BignumPtr fourteen(BN_get_rfc3526_prime_2048(nullptr));
    // DH_get0_p lends a pointer into the group. The temporary returned by dh_group1 lives until
    // the end of the full expression, so the pointer may be used inside this comparison but must
    // not be stored.
    EXPECT_EQ(BN_cmp(DH_get0_p(dh_group1().get()), one.get()), 0);
    EXPECT_EQ(BN_cmp(DH_get0_p(dh_group14().get()), fourteen.get()), 0);
    EXPECT_EQ(BN_num_bits(DH_get0_p(dh_group16().get())), 4096);
    EXPECT_TRUE(BN_is_word(DH_get0_g(dh_group16().get()), 2));
    EXPECT_TRUE(BN_is_word(DH_get0_g(dh_group14().get()), 2));
}

TEST(DiffieHellman, KeySizesAndPreferredGroups) {
    DhPtr dh = dh_group1();
    // The group must have more bits than twice the need. For 512 that is 1024 against a 1024-bit
    // group, so equality is already refused.
    EXPECT_EQ(fatal_message([&] { dh_gen_key(dh.get(), 512); }),
              "dh_gen_key: group too small: 1024 (2*need 1024)");
    dh_gen_key(dh.get(), 256);
    // The private key gets twice the needed bits, 2 * 256 = 512. An exact count from BN_num_bits
    // also requires the top bit to be set.
    EXPECT_EQ(BN_num_bits(DH_get0_priv_key(dh.get())), 512);
    // Each pair of neighbours marks a step: 128 still fits the 1024-bit group and 129 does not,
    // 192 still fits 2048 and 193 goes on to 4096.
    const int needs[][2] = {{128, 1024}, {129, 2048}, {192, 2048}, {193, 4096}};
    for (const auto& n : needs) EXPECT_EQ(dh_bits_for_need(n[0]), n[1]);
}

TEST(DiffieHellman, OldGroupExchangeHashesOnlyThePreferredSize) {
    const KexHashInput in{"c", "s", {}, {}, {}};
    BignumPtr n = bn_new();
    BN_set_word(n.get(), 5);
    const Bytes with = kex_hash_gex(EVP_sha1(), in, 1024, 2048, 8192, n.get(), n.get(), n.get(),
                                    n.get(), n.get());
    // A minimum and maximum of -1 select the old form of the request, in which the client names a
    // single size. Those two numbers are then left out of the hash instead of being hashed as -1.
    const Bytes old = kex_hash_gex(EVP_sha1(), in, -1, 2048, -1, n.get(), n.get(), n.get(),
                                   n.get(), n.get());
    EXPECT_NE(with, old);
    // Rebuilds the old form by hand: the common start, one 32-bit size, then five numbers. All
    // five are the same value, so this pins their count and encoding.
    WireBuffer b = kex_hash_start(in);
    buffer_put_int(b, 2048);
    for (int i = 0; i < 5; ++i) buffer_put_bignum2(b, n.get());
    EXPECT_EQ(old, kex_hash_finish(EVP_sha1(), b));
}

TEST(GostExchange, PointsAndSecretOfTheCurve) {
    EXPECT_EQ(fatal_message([] { EcExchangeKey none(-1); }), "kexec_client: Unknown EC nid");
    EcExchangeKey a(KEX_EC_GOST_NID), b(KEX_EC_GOST_NID);
    // An uncompressed point is one format byte and two 32-byte coordinates, 1 + 2 * 32 = 65.
    const Bytes qa = a.public_octets();
    EXPECT_EQ(qa.size(), 65u);
    BignumPtr ka = a.shared_secret(a.decode_point(b.public_octets()).get());
    BignumPtr kb = b.shared_secret(b.decode_point(qa).get());
    EXPECT_EQ(BN_cmp(ka.get(), kb.get()), 0);
    // Leading zero bytes are not counted, so a secret may come out shorter than 32 bytes. Testing
    // for equality would fail now and then.
    EXPECT_LE(BN_num_bytes(ka.get()), 32);

    BignumPtr x1 = bn_new(), y1 = bn_new(), x2 = bn_new(), y2 = bn_new();
    a.coordinates(a.public_point(), x1.get(), y1.get());
    b.coordinates(b.public_point(), x2.get(), y2.get());
    const KexHashInput in{"c", "s", {}, {}, {}};
    const Bytes h = kex_hash_ec_gost(in, x1.get(), y1.get(), x2.get(), y2.get(), ka.get());
    EXPECT_EQ(h.size(), 32u);
    // Swapping the two public points must change the hash, because it binds each point to the side
    // that sent it.
    EXPECT_NE(h, kex_hash_ec_gost(in, x2.get(), y2.get(), x1.get(), y1.get(), ka.get()));
}

// A client exchange of `method` with host key algorithm `hostkey` fed the
// server's init and a reply of host key blob, public value and signature;
// the message of the fatal end it comes to.
std::optional<std::string> crafted_reply(const char* method, const char* hostkey, const Key& key,
                                         std::span<const uint8_t> server_public,
                                         KexPhase* phase = nullptr) {
    // Descriptor -1 means that no socket is involved. The server is only a packet builder whose
    // output is fed to the client by hand.
    PacketLayer client(-1, false), server(-1, true);
    KexProposal p = kex_default_proposal(hostkey, false);
    p[SLOT_KEX] = method;
    // The callback accepts every host key, so a fatal end seen by the caller cannot come from the
    // user's decision about the key.
    KexClient kex(client, {"SSH-2.0-a", "SSH-2.0-b", p}, [](const Key&) { return true; });
    kex.start();
    const WireBuffer init = kex_build_kexinit(p);
    server.send(SSH2_MSG_KEXINIT, std::span(buffer_ptr(init), buffer_len(init)));
    const Bytes blob = key_to_blob(&key);
    // The reply number 31 is shared by the plain and the elliptic-curve exchanges, so this one
    // constant serves whichever method the caller names.
    server.begin(SSH2_MSG_KEX_ECDH_REPLY);
    buffer_put_string(server.outgoing(), blob.data(), static_cast<uint32_t>(blob.size()));
    buffer_put_string(server.outgoing(), server_public.data(),
                      static_cast<uint32_t>(server_public.size()));
    // These bytes are no real signature. A case built on this helper must fail before the
    // signature is checked, or it would test something else.
    buffer_put_string(server.outgoing(), std::string_view("signature"));
    server.submit();
    client.feed(server.take_output());
    // Each message goes to the exchange as it is polled, until poll_next returns 0 or a fatal end
    // breaks out of the loop. Without a fatal end the result is empty.
    auto message = fatal_message([&] {
        for (int type; (type = client.poll_next()) != 0;) kex.on_packet(type, 0);
    });
    if (phase) *phase = kex.phase();
    return message;
}

TEST(GostExchange, AReplyWithAnotherKeyTypeThanNegotiatedIsRefused) {
    // Starts at a value the exchange must not reach, so the later check also shows that
    // crafted_reply filled it in.
    KexPhase phase = KexPhase::DONE;
    // Not a valid point encoding. The message about the key type therefore shows that the host key
    // is judged before the public value is decoded.
    const std::string point = "point";
    EXPECT_EQ(crafted_reply("diffie-hellman-ec-gost94", "ssh-gost2001", *test_rsa_key(),
                            std::span(reinterpret_cast<const uint8_t*>(point.data()), point.size()),
                            &phase),
              "type mismatch for decoded server_host_key_blob");
    EXPECT_EQ(phase, KexPhase::METHOD);
    // An ECDSA key of another curve than the negotiated algorithm's.
    EXPECT_EQ(crafted_reply("ecdh-sha2-nistp256", "ecdsa-sha2-nistp384",
                            *key_generate(KEY_ECDSA_P256, 0), EcdhExchangeKey("P-256").public_octets()),
              "type mismatch for decoded server_host_key_blob");
}

TEST(EcdhExchange, BothSidesAgreeOnEveryCurve) {
    // X25519 sends a bare 32-byte value. The NIST curves send a format byte and two coordinates,
    // so P-521 with 66-byte coordinates gives 1 + 2 * 66 = 133.
    const struct {
        const char* curve;
        size_t public_len;
        int secret_len;
    } cases[] = {{"X25519", 32, 32}, {"P-256", 65, 32}, {"P-384", 97, 48}, {"P-521", 133, 66}};
    for (const auto& c : cases) {
        EcdhExchangeKey a(c.curve), b(c.curve);
        const Bytes qa = a.public_octets(), qb = b.public_octets();
        EXPECT_EQ(qa.size(), c.public_len) << c.curve;
        BignumPtr ka = a.shared_secret(qb), kb = b.shared_secret(qa);
        // A refused public value comes back as null, and the comparisons below would dereference
        // it, so this check has to stop the test.
        ASSERT_TRUE(ka && kb) << c.curve;
        EXPECT_EQ(BN_cmp(ka.get(), kb.get()), 0) << c.curve;
        EXPECT_LE(BN_num_bytes(ka.get()), c.secret_len) << c.curve;
        const KexHashInput in{"c", "s", {}, {}, {}};
        EXPECT_NE(kex_hash_ecdh(EVP_sha256(), in, qa, qb, ka.get()),
                  kex_hash_ecdh(EVP_sha256(), in, qb, qa, ka.get()));
    }
}

// Public values that must never give a shared secret: X25519 points of small
// order (whose secret is all zero) and values of the wrong length; NIST
// values off the curve, the point at infinity, compressed garbage.
TEST(EcdhExchange, HostilePublicValuesAreRefused) {
    EcdhExchangeKey x25519("X25519"), p256("P-256");
    Bytes zero(32, 0), one(32, 0), low_order(32, 0);
    one[0] = 1;
    // The point of order 8 of RFC 7748's list of small-order points.
    const uint8_t order8[] = {0xe0, 0xeb, 0x7a, 0x7c, 0x3b, 0x41, 0xb8, 0xae, 0x16, 0x56, 0xe3,
                              0xfa, 0xf1, 0x9f, 0xc4, 0x6a, 0xda, 0x09, 0x8d, 0xeb, 0x9c, 0x32,
                              0xb1, 0xfd, 0x86, 0x62, 0x05, 0x16, 0x5f, 0x49, 0xb8, 0x00};
    low_order.assign(std::begin(order8), std::end(order8));
    Bytes off_curve = p256.public_octets();
    // For one x only two values of y lie on the curve, so changing the lowest bit of y moves the
    // point off it while length and format byte stay right.
    off_curve.back() ^= 1;
    Bytes short_point = p256.public_octets();
    short_point.pop_back();
    const struct {
        const char* what;
        // A reference, so that cases of the same curve share one key pair.
        const EcdhExchangeKey& key;
        Bytes value;
    } cases[] = {
        {"X25519 zero", x25519, zero},
        {"X25519 one", x25519, one},
        {"X25519 order 8", x25519, low_order},
        {"X25519 31 bytes", x25519, Bytes(31, 9)},
        {"P-256 off the curve", p256, off_curve},
        {"P-256 short", p256, short_point},
        {"P-256 infinity", p256, Bytes(1, 0)},
        {"P-256 empty", p256, {}},
    };
    // The refusal is a null result and not a fatal end, which leaves it to the caller to close the
    // connection.
    for (const auto& c : cases) EXPECT_FALSE(c.key.shared_secret(c.value)) << c.what;

    // In an exchange the refusal ends the connection.
    for (const auto& [method, value] : {std::pair{"curve25519-sha256", zero},
                                        std::pair{"ecdh-sha2-nistp256", off_curve}}) {
        StderrCapture capture;
        // The host key matches the negotiated ssh-rsa, so the type check passes and the public
        // value is what stops the exchange.
        EXPECT_TRUE(crafted_reply(method, "ssh-rsa", *test_rsa_key(), value).has_value());
        EXPECT_NE(capture.take().find("Disconnecting: bad server public ECDH value"), std::string::npos)
            << method;
    }
}

}  // namespace
