// Servers that misbehave end their own transport only, with the message
// of what they did, while exchanges beside them go on; the host key
// callback's verdicts; the peer flags of each transport in force during its
// steps only.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <stdexcept>

#include "keyfixtures.h"
#include "logcapture.h"
#include "logging.h"
#include "peerflags.h"
#include "transportdrive.h"

namespace {

// A client transport and a scripted server joined by a socket pair. The constructor goes as far as
// start(), and the exchange then advances only when the test drives it. The host key callback
// captures this, so an object must stay where it was built.
struct HostileLink {
    // The order of the members matters: they are destroyed in reverse, so the client goes before
    // the descriptor it uses, and the server before the keys it only borrows.
    KeyPtr gost = test_gost_key();
    KeyPtr rsa = test_rsa_key();
    UniqueFd fd;
    std::unique_ptr<TestSshServer> server;
    std::unique_ptr<ClientTransport> client;
    int callbacks = 0;
    // Looked up when the callback runs, so a test may set it after construction, before settle().
    // Left empty, it is skipped.
    std::function<void()> in_callback;  // runs inside the host key callback

    HostileLink(ServerScript script, HostKeyVerdict verdict = HostKeyVerdict::ACCEPT,
                TransportSettings ts = {}, std::optional<KexProposal> proposal = std::nullopt) {
        TestServerSettings settings;
        settings.keys = {{KEY_GOST2001, gost.get()}, {KEY_RSA, rsa.get()}};
        settings.script = script;
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        fd.reset(sv[0]);
        server = std::make_unique<TestSshServer>(std::move(settings));
        server->adopt(UniqueFd(sv[1]));
        // A server that gives no version line does not fail the test here; a placeholder version
        // lets the transport be built all the same.
        const std::string version = exchange_versions(fd.get(), server.get()).value_or("SSH-2.0-none");
        client = std::make_unique<ClientTransport>(fd.get(), TEST_CLIENT_VERSION, version, ts,
                                                   [this, verdict](const Key&) {
                                                       // Counted before in_callback runs, so a call that
                                                       // ends in an exception is counted too.
                                                       ++callbacks;
                                                       if (in_callback) in_callback();
                                                       return verdict;
                                                   });
        if (proposal) client->use_proposal(*proposal);
        client->start();
    }
    // The number of rounds bounds the wait, so a test whose transport is meant to stay RUNNING
    // still comes to an end.
    void settle(int rounds = 400) { drive_until_settled(*client, fd.get(), server.get(), rounds); }
};

// Each case must end in FAILED and also log its own message, so a transport that fails for some
// other reason does not pass.
TEST(TransportHostile, MisbehaviourEndsTheTransportWithItsMessage) {
    struct Case {
        ServerStep step;
        ServerAction action;
        const char* message;
    };
    // In the wrong-type messages, 25 is the type the script sends, while the expected type follows
    // the step: 31 for the reply, 21 for new-keys.
    const Case cases[] = {
        // The server is gone before our init goes out.
        {ServerStep::KEXINIT, ServerAction::CLOSE, "Write failed: Broken pipe"},
        {ServerStep::KEXINIT, ServerAction::GARBAGE, "Disconnecting: Packet corrupt"},
        {ServerStep::KEXINIT, ServerAction::HIGH_TYPE, "Disconnecting: protocol error: rcvd type 60"},
        {ServerStep::KEXINIT, ServerAction::DISCONNECT_MESSAGE,
         "Received disconnect from UNKNOWN: 2: test server says goodbye"},
        {ServerStep::REPLY, ServerAction::WRONG_TYPE,
         "Disconnecting: Protocol error: expected packet type 31, got 25"},
        {ServerStep::REPLY, ServerAction::CLOSE, "Connection closed by UNKNOWN"},
        {ServerStep::REPLY, ServerAction::DISCONNECT_MESSAGE, "Received disconnect from UNKNOWN: 2:"},
        {ServerStep::NEWKEYS, ServerAction::WRONG_TYPE,
         "Disconnecting: Protocol error: expected packet type 21, got 25"},
        // Our new-keys meets a closed socket.
        {ServerStep::NEWKEYS, ServerAction::CLOSE, "Write failed: Broken pipe"},
    };
    for (const auto& c : cases) {
        // The capture starts before the link is built, because the constructor already runs the
        // version exchange and start(), and what they log belongs to the case.
        StderrCapture capture;
        HostileLink link({c.step, c.action, 0});
        link.settle();
        const std::string log = capture.take();
        EXPECT_EQ(link.client->status(), TransportStatus::FAILED) << c.message;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.message << "\n" << log;
    }
}

// The same stray type that is fatal at the reply and new-keys steps is only logged here. The
// transport stays RUNNING because the server's init never came; seq 0 marks the first packet
// received.
TEST(TransportHostile, AnUnexpectedTransportMessageBeforeTheInitIsLoggedAndIgnored) {
    StderrCapture capture;
    HostileLink link({ServerStep::KEXINIT, ServerAction::WRONG_TYPE, 0});
    link.settle(100);
    EXPECT_EQ(link.client->status(), TransportStatus::RUNNING);
    EXPECT_NE(capture.take().find("Hm, kex protocol error: type 25 seq 0"), std::string::npos);
}

TEST(TransportHostile, SilenceAtAnyStepLeavesTheTransportWaiting) {
    // The version step is not in the list: that line is exchanged in the constructor, before a
    // transport exists.
    for (ServerStep step : {ServerStep::KEXINIT, ServerStep::REPLY, ServerStep::NEWKEYS}) {
        HostileLink link({step, ServerAction::SILENCE, 0});
        link.settle(100);
        EXPECT_EQ(link.client->status(), TransportStatus::RUNNING);
    }
}

TEST(TransportHostile, ADelayedServerStillCompletes) {
    // With step NONE the script interferes nowhere, so SILENCE has no effect and only the delay of
    // 20 ms counts.
    HostileLink link({ServerStep::NONE, ServerAction::SILENCE, 20});
    link.settle();
    EXPECT_EQ(link.client->status(), TransportStatus::ESTABLISHED);
}

TEST(TransportHostile, AHostileServerEndsOnlyItsOwnExchange) {
    StderrCapture capture;
    HostileLink good({ServerStep::NONE, ServerAction::SILENCE, 0});
    HostileLink bad({ServerStep::REPLY, ServerAction::GARBAGE, 0});
    // The loop goes on while either transport is RUNNING, and each round drives both in turn. The
    // good exchange is thus still under way beside the bad one, and the cap of 400 rounds stops a
    // hang.
    for (int i = 0; i < 400 && (good.client->status() == TransportStatus::RUNNING ||
                                bad.client->status() == TransportStatus::RUNNING);
         ++i) {
        drive_round(*good.client, good.fd.get(), good.server.get());
        drive_round(*bad.client, bad.fd.get(), bad.server.get());
    }
    EXPECT_EQ(bad.client->status(), TransportStatus::FAILED);
    EXPECT_EQ(good.client->status(), TransportStatus::ESTABLISHED);
}

// STOP and REJECT both end the exchange at the host key but must stay distinguishable: STOP gives
// STOPPED with the key still available from the transport, REJECT gives FAILED and a logged error.
TEST(TransportHostile, HostKeyVerdicts) {
    {
        HostileLink link({}, HostKeyVerdict::STOP);
        link.settle();
        EXPECT_EQ(link.client->status(), TransportStatus::STOPPED);
        ASSERT_NE(link.client->host_key(), nullptr);
        // The server holds an RSA key too; with no proposal given, the GOST key is the one
        // expected.
        EXPECT_EQ(key_equal_public(link.client->host_key(), link.gost.get()), 1);
    }
    {
        StderrCapture capture;
        HostileLink link({}, HostKeyVerdict::REJECT);
        link.settle();
        EXPECT_EQ(link.client->status(), TransportStatus::FAILED);
        EXPECT_NE(capture.take().find("server_host_key verification failed"), std::string::npos);
    }
    // The temporary has been started but never settled, and it lives until the end of this
    // statement, so its counter can still be read.
    EXPECT_EQ(HostileLink({}).callbacks, 0);  // nothing is called before the reply arrives
}

TEST(TransportHostile, NegotiationFailuresEndTheTransport) {
    struct Case {
        int slot;
        const char* list;
        const char* message;
    };
    // The messages stop after "server " so that the test does not depend on the server's own list,
    // which would follow.
    const Case cases[] = {
        {SLOT_ENC_C2S, "twofish-cbc", "no matching cipher found: client twofish-cbc server "},
        {SLOT_MAC_S2C, "none-such", "no matching mac found: client none-such server "},
        {SLOT_COMP_C2S, "zstd", "no matching comp found: client zstd server "},
        {SLOT_KEX, "curve-only", "Unable to negotiate a key exchange method"},
        {SLOT_HOSTKEY, "ssh-ed-only", "no hostkey alg"},
    };
    for (const auto& c : cases) {
        StderrCapture capture;
        KexProposal mine = kex_default_proposal("ssh-gost2001", false);
        // Only one slot is replaced, and for cipher, MAC and compression only one direction, so
        // everything else still matches and the failure can come only from this name.
        mine[c.slot] = c.list;
        HostileLink link({}, HostKeyVerdict::ACCEPT, {}, mine);
        link.settle();
        const std::string log = capture.take();
        EXPECT_EQ(link.client->status(), TransportStatus::FAILED) << c.message;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.message << "\n" << log;
    }
}

TEST(TransportHostile, PeerFlagsAreInForceOnlyDuringTheTransportsSteps) {
    // The flags are a global shared by all transports in the process. Starting from zero lets the
    // last check show that nothing was left behind.
    datafellows = 0;
    // Log settings are global as well, so the level is raised for this run only and put back to
    // INFO before the checks.
    log_init("transport_hostile_test", LOG_LEVEL_DEBUG1, LOG_FACILITY_USER, 1);
    StderrCapture capture;
    TransportSettings ts;
    ts.peer_flags = PEER_OLD_GEX_REQUEST;
    KexProposal gex = kex_default_proposal("ssh-gost2001", false);
    // The flag shows only in a group exchange request, so the proposal forces that method; the
    // logged old-style request then proves the flag was in force during the step.
    gex[SLOT_KEX] = "diffie-hellman-group-exchange-sha1";
    HostileLink link({}, HostKeyVerdict::ACCEPT, ts, gex);
    link.settle();
    log_init("transport_hostile_test", LOG_LEVEL_INFO, LOG_FACILITY_USER, 1);
    EXPECT_EQ(link.client->status(), TransportStatus::ESTABLISHED);
    EXPECT_NE(capture.take().find("SSH2_MSG_KEX_DH_GEX_REQUEST_OLD(4096) sent"), std::string::npos);
    EXPECT_EQ(datafellows, 0u);
}

// The exception starts in the host key callback, inside a transport step, and passes out through
// settle(). The flags must therefore be restored during unwinding, not only on a normal return.
TEST(TransportHostile, PeerFlagsAreRestoredWhenAnyExceptionLeavesAStep) {
    datafellows = 0;
    TransportSettings ts;
    ts.peer_flags = PEER_OLD_GEX_REQUEST;
    HostileLink link({}, HostKeyVerdict::ACCEPT, ts);
    link.in_callback = [] { throw std::runtime_error("the caller gives up"); };
    EXPECT_THROW(link.settle(), std::runtime_error);
    // One call proves that the exception came from within the step, so the check of the flags
    // below is a real one.
    EXPECT_EQ(link.callbacks, 1);
    EXPECT_EQ(datafellows, 0u);
}

}  // namespace
