#include <gtest/gtest.h>

#include "compatibility.h"
#include "kexnegotiate.h"
#include "keyfixtures.h"
#include "logcapture.h"
#include "logging.h"
#include "peerflags.h"
#include "signatures.h"
#include "sslhandles.h"

namespace {

TEST(ProtocolList, BitsAndPreference) {
    const std::pair<const char*, int> cases[] = {
        {"1,2", 0x07}, {"2,1", 0x05}, {"2", 0x04}, {"1", 0x03},
        {"2,,1", 0x04},  // an empty entry ends the list
        {" 2", 0x04},    // read as strtol reads it
        {"2x", 0x04},    {"", 0},
    };
    for (const auto& [text, bits] : cases) EXPECT_EQ(parse_protocol_list(text), bits) << text;
    EXPECT_EQ(parse_protocol_list(nullptr), 0);
}

TEST(ProtocolList, BadEntriesAreSkippedWithOneLine) {
    StderrCapture capture;
    EXPECT_EQ(parse_protocol_list("x"), 0);
    EXPECT_EQ(capture.take(), "ignoring bad proto spec: 'x'.\n");
    EXPECT_EQ(parse_protocol_list("3,2"), 0x04);
    EXPECT_EQ(capture.take(), "ignoring bad proto spec: '3'.\n");
}

TEST(ProtocolTwoMode, SwitchesOnce) {
    EXPECT_EQ(compat20, 0);
    StderrCapture capture;
    log_init("test", LOG_LEVEL_DEBUG1, LOG_FACILITY_AUTH, 1);
    enable_protocol2_mode();
    log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_AUTH, 1);
    EXPECT_EQ(compat20, 1);
    EXPECT_EQ(capture.take(), "debug1: Enabling compatibility mode for protocol 2.0\n");
}

}  // namespace

namespace {

std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

WireBuffer kexinit_of(const KexProposal& p, bool first_kex_follows = false) {
    WireBuffer b = kex_build_kexinit(p);
    if (first_kex_follows) buffer_mutable_ptr(b)[buffer_len(b) - 5] = 1;
    return b;
}

// The exchange with a peer that sent a wrong guess of the method, its keys
// derived from a fixed hash and secret.
KexChoice exchange_with_a_wrong_guess() {
    KexProposal mine = kex_default_proposal("ssh-gost2001", false);
    KexProposal peer = mine;
    peer[SLOT_KEX] = "diffie-hellman-group14-sha1,diffie-hellman-ec-gost94";
    KexChoice choice = kex_negotiate(kexinit_of(mine), kexinit_of(peer, true), false);
    BignumPtr secret = bn_new();
    BN_set_word(secret.get(), 0x1234567);
    const Bytes hash(32, 0xab);
    kex_derive_keys(choice, false, hash, secret.get(), hash);
    return choice;
}

// What a session does differently for a peer of each version: the form of
// its DSA signatures, the digest of its RSA ones, its MAC key length, whether
// its wrong guess of the first exchange packet is dropped, whether the shared
// secret goes into the keys, and the flags read by rekeying and the group
// exchange request. The versions are those where an earlier, narrower row
// must win over a later, wider one.
TEST(PeerQuirks, TheVersionDecidesWhatTheSessionDoes) {
    struct Case {
        const char* version;
        bool raw_dsa, md5_rsa, short_mac_key, keeps_guess, keys_without_secret, no_rekey, old_gex;
    };
    const Case cases[] = {
        {"2.0.10", 1, 1, 1, 1, 1, 0, 0},
        {"2.0.12", 1, 1, 1, 1, 0, 0, 0},  // before "2.0.*"
        {"2.1.0 SSH Secure Shell", 1, 1, 1, 1, 0, 0, 0},  // before "2.*"
        {"2.2.0", 0, 1, 1, 1, 0, 0, 0},
        {"2.3.1", 0, 1, 0, 1, 0, 0, 0},
        {"2.4", 0, 0, 0, 0, 0, 0, 0},    // this row has no wildcard:
        {"2.4.1", 0, 0, 0, 1, 0, 0, 0},  // "2.*" takes the rest
        {"Brenvix_2.3.0p1", 0, 0, 0, 0, 0, 1, 1},
        {"Brenvix_2.5.3p2", 0, 0, 0, 0, 0, 1, 0},  // before "Brenvix_2.*"
        {"Brenvix_2.9p2", 0, 0, 0, 0, 0, 0, 0},
        {"Sun_SSH_1.0.1", 0, 0, 0, 0, 0, 1, 0},
        {"Brenvix_5.4", 0, 0, 0, 0, 0, 0, 0},
    };
    const KeyPtr dsa = test_dsa_key(), rsa = test_rsa_key();
    const std::string data = "data";
    datafellows = 0;
    const KexChoice plain = exchange_with_a_wrong_guess();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        datafellows = 0;
        set_peer_quirks(c.version);
        Bytes dsa_sig, rsa_sig;
        ASSERT_EQ(key_sign(dsa.get(), &dsa_sig, bytes(data)), 0);
        EXPECT_EQ(dsa_sig.size(), c.raw_dsa ? 40u : 55u);
        ASSERT_EQ(key_sign(rsa.get(), &rsa_sig, bytes(data)), 0);
        EXPECT_EQ(key_verify(rsa.get(), rsa_sig, bytes(data)), 1);
        const KexChoice choice = exchange_with_a_wrong_guess();
        EXPECT_EQ(choice.keys[DIR_OUT]->mac.key_length, c.short_mac_key ? 16u : 32u);
        EXPECT_EQ(choice.skip_guessed_packet, !c.keeps_guess);
        EXPECT_EQ(choice.keys[DIR_OUT]->key != plain.keys[DIR_OUT]->key, c.keys_without_secret);
        EXPECT_EQ((datafellows & PEER_NO_REKEY) != 0, c.no_rekey);
        EXPECT_EQ((datafellows & PEER_OLD_GEX_REQUEST) != 0, c.old_gex);
        PeerFlagsScope standard(0);
        StderrCapture capture;  // an MD5 signature is reported where SHA-1 is expected
        EXPECT_EQ(key_verify(rsa.get(), rsa_sig, bytes(data)), c.md5_rsa ? 0 : 1);
    }
    datafellows = 0;
}

TEST(PeerQuirks, NoMatchKeepsTheFlagsAndSaysSo) {
    StderrCapture capture;
    log_init("test", LOG_LEVEL_DEBUG1, LOG_FACILITY_AUTH, 1);
    for (const char* version : {"dropbear_0.52", "brenvix_5.4"}) {  // matching is case-sensitive
        datafellows = 0x42;
        set_peer_quirks(version);
        EXPECT_EQ(datafellows, 0x42u) << version;
    }
    set_peer_quirks("Brenvix_3.9p1");
    log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_AUTH, 1);
    EXPECT_EQ(capture.take(),
              "debug1: no match: dropbear_0.52\ndebug1: no match: brenvix_5.4\n"
              "debug1: match: Brenvix_3.9p1 pat Brenvix_3.*\n");
    datafellows = 0;
}

}  // namespace
