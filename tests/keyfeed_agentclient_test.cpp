// The agent client library against a scripted agent: the bytes of every
// request, the handling of every kind of reply, the framing limits and the
// transport errors. Expected request bodies are built here from the key
// numbers with the independent encoders of agenttest.h.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdlib>
#include <functional>

#include "agentclient.h"
#include "agentproto.h"
#include "agenttest.h"
#include "buildconfig.h"
#include "certificates.h"
#include "compatibility.h"
#include "fakeagent.h"
#include "fatalcheck.h"
#include "feedhome.h"
#include "gost.h"
#include "keyfixtures.h"
#include "logcapture.h"
#include "testutil.h"

namespace {

// mp2 gives the protocol-2 form of a number and mp1 the protocol-1 form; the request layouts below
// differ in which one they use.
std::string mp2(const BIGNUM* n) { return wire_mpint2(bignum_bytes(n)); }
std::string mp1(const BIGNUM* n) { return wire_mpint1(bignum_bytes(n)); }

// A private certificate key, as keyfeed builds it from a key file and the
// certificate beside it.
KeyPtr private_certificate(KeyPtr key, const Key& ca) {
    // Takes over `key` and hands it back changed. key_to_certified gives it a certificate type
    // without contents, so key_cert_copy has to follow; stopping between the two leaves the state
    // that CertificateWithoutItsBlobIsFatal tests.
    const KeyPtr cert = test_certificate(*key, ca);
    EXPECT_EQ(key_to_certified(key.get()), 0);
    key_cert_copy(cert.get(), key.get());
    return key;
}

// Points SSH_AUTH_SOCK at a path in a fresh directory but starts no agent. Each test creates its
// own FakeAgent there before calling agent_open, with the replies it needs.
class AgentClient : public testing::Test {
protected:
    void SetUp() override {
        socket_ = dir_.file("agent.sock");
        setenv("SSH_AUTH_SOCK", socket_.c_str(), 1);
        // A global that SignRequestsAndAnswers changes; without this reset its last value would
        // reach the tests that follow.
        datafellows = 0;
    }
    void TearDown() override { unsetenv("SSH_AUTH_SOCK"); }

    // Opens a connection to `agent`, runs `work` on it and returns the one
    // request the agent received.
    template <typename Work>
    std::string one_request(FakeAgent& agent, Work&& work) {
        // agent_open sends nothing by itself, so the one request counted below comes from `work`.
        AgentConnectionPtr c = agent_open();
        EXPECT_TRUE(c);
        if (!c) return {};
        work(*c);
        const std::vector<std::string> requests = agent.requests();
        EXPECT_EQ(requests.size(), 1u);
        // front() on an empty vector is undefined, and the EXPECT above does not stop the
        // function.
        return requests.empty() ? std::string() : requests.front();
    }

    TempDir dir_;
    std::string socket_;
};

TEST_F(AgentClient, OpenNeedsAReachableSocket) {
    // Goes through three states in turn: no variable, a variable naming a socket that does not
    // exist, and a listening agent.
    unsetenv("SSH_AUTH_SOCK");
    EXPECT_FALSE(agent_open());
    setenv("SSH_AUTH_SOCK", socket_.c_str(), 1);
    EXPECT_FALSE(agent_open()) << "nothing listens there yet";
    FakeAgent agent(socket_, message_byte(SSH_AGENT_SUCCESS));
    AgentConnectionPtr c = agent_open();
    ASSERT_TRUE(c);
    EXPECT_EQ(agent_is_present(), 1);
    // Close-on-exec keeps the agent connection from leaking into programs that this process runs.
    EXPECT_NE(fcntl(c->fd.get(), F_GETFD) & FD_CLOEXEC, 0);
}

// A socket path of the 107 characters that fit the address connects; a
// longer one is refused, never cut to a name that may be another socket.
TEST_F(AgentClient, LongSocketPathFitsOrIsRefused) {
    std::string path = dir_.path() + "/";
    // Pads the path with 's' to exactly 107 characters. The directory's path must be shorter than
    // that, as the subtraction is unsigned.
    path += std::string(107 - path.size(), 's');
    ASSERT_EQ(path.size(), 107u);
    FakeAgent agent(path, message_byte(SSH_AGENT_SUCCESS));
    setenv("SSH_AUTH_SOCK", path.c_str(), 1);
    AgentConnectionPtr c = agent_open();
    ASSERT_TRUE(c);
    EXPECT_EQ(agent_remove_all(*c, 2), 1);
    c.reset();
    // The tail has 23 characters, which makes 107 + 23 = 130. The agent still listens at the first
    // 107, so a client that cut the path would connect to it and not fail.
    setenv("SSH_AUTH_SOCK", (path + "tail-beyond-the-address").c_str(), 1);
    StderrCapture capture;
    EXPECT_FALSE(agent_open());
    EXPECT_NE(capture.take().find("SSH_AUTH_SOCK is 130 bytes long, a socket address holds at most 107"),
              std::string::npos);
    // The one request is the removal sent over the fitting path; the refused open added none.
    EXPECT_EQ(agent.requests().size(), 1u);
}

TEST_F(AgentClient, AddRequestLayouts) {
    const KeyPtr rsa = test_rsa_key(), dsa = test_dsa_key(), gost = test_gost_key();
    const KeyPtr rsa1 = test_rsa1_key();
    // Each certificate is signed by the other fixture key, so the two CA keys are of different
    // types.
    const KeyPtr rsa_cert = private_certificate(test_rsa_key(), *dsa);
    const KeyPtr dsa_cert = private_certificate(test_dsa_key(), *rsa);
    // The protocol-1 fixture shares these RSA numbers, so r serves the "rsa1" row as well.
    const RSA* r = rsa->rsa.get();
    const DSA* d = dsa->dsa.get();
    // In a certificate request the public numbers are inside the blob, so just the private ones
    // follow it, in the order d, iqmp, p, q.
    const std::string rsa_private = mp2(RSA_get0_d(r)) + mp2(RSA_get0_iqmp(r)) +
                                    mp2(RSA_get0_p(r)) + mp2(RSA_get0_q(r));
    // A GOST key travels as two strings, the public point and then the private key in DER form,
    // not as separate numbers.
    const Bytes point = gost2001_public_octets(gost->pkey.get());
    const SecureBytes der = gost2001_private_der(gost->pkey.get());

    // plain_number is the message number used when there are no constraints, and fields holds what
    // lies between that number and the comment. Mind the order of the primes: the protocol-1 row
    // ends with q, p, the protocol-2 row with p, q. Swapped primes would still be well-formed
    // numbers.
    struct Case {
        const char* what;
        const Key* key;
        int plain_number;
        std::string fields;
    } cases[] = {
        {"rsa", rsa.get(), 17,
         wire_string("ssh-rsa") + mp2(RSA_get0_n(r)) + mp2(RSA_get0_e(r)) + mp2(RSA_get0_d(r)) +
             mp2(RSA_get0_iqmp(r)) + mp2(RSA_get0_p(r)) + mp2(RSA_get0_q(r))},
        {"dsa", dsa.get(), 17,
         wire_string("ssh-dss") + mp2(DSA_get0_p(d)) + mp2(DSA_get0_q(d)) + mp2(DSA_get0_g(d)) +
             mp2(DSA_get0_pub_key(d)) + mp2(DSA_get0_priv_key(d))},
        {"rsa1", rsa1.get(), 7,
         wire_u32(1024) + mp1(RSA_get0_n(r)) + mp1(RSA_get0_e(r)) + mp1(RSA_get0_d(r)) +
             mp1(RSA_get0_iqmp(r)) + mp1(RSA_get0_q(r)) + mp1(RSA_get0_p(r))},
        {"rsa cert", rsa_cert.get(), 17,
         wire_string("ssh-rsa-cert-v00@" EXT_DOMAIN) + wire_string(test_key_blob(*rsa_cert)) + rsa_private},
        {"dsa cert", dsa_cert.get(), 17,
         wire_string("ssh-dss-cert-v00@" EXT_DOMAIN) + wire_string(test_key_blob(*dsa_cert)) +
             mp2(DSA_get0_priv_key(d))},
        {"gost", gost.get(), 17,
         wire_string("ssh-gost2001") + wire_string(std::string(point.begin(), point.end())) +
             wire_string(std::string(der.begin(), der.end()))},
    };
    // The constraints follow the comment, lifetime before confirmation. Lifetime 60 with
    // confirmation is 01 00 00 00 3c 02; a lifetime of 0 adds no bytes at all.
    struct Constraints {
        uint32_t lifetime;
        int confirm;
        std::string bytes;
    } constraints[] = {
        {0, 0, ""},
        {60, 1, "\x01" + wire_u32(60) + "\x02"},
        {60, 0, "\x01" + wire_u32(60)},
        {0, 1, "\x02"},
    };
    for (const Case& c : cases) {
        for (const Constraints& k : constraints) {
            // A new agent for each of the 6 x 4 combinations keeps the count in one_request at
            // one. The previous agent is gone by the end of its round, which frees the socket
            // path.
            FakeAgent agent(socket_, message_byte(SSH_AGENT_SUCCESS));
            const std::string request = one_request(agent, [&](AgentConnection& conn) {
                EXPECT_EQ(agent_add_identity(conn, c.key, "my comment", k.lifetime, k.confirm), 1);
            });
            // The constrained numbers are 24 (protocol 1) and 25.
            const int number = k.bytes.empty() ? c.plain_number : (c.plain_number == 7 ? 24 : 25);
            // Compared in hex so that a failure shows readable text. For a GOST key with lifetime
            // 60 the message starts with 25 and ends with 01 00 00 00 3c.
            EXPECT_EQ(hex(request), hex(message_byte(number) + c.fields + wire_string("my comment") + k.bytes))
                << c.what << " lifetime " << k.lifetime << " confirm " << k.confirm;
        }
    }
}

// The DER form that carries a GOST key is one that OpenSSL itself reads back
// as the same key.
TEST_F(AgentClient, GostPrivateFormIsReadableByOpenssl) {
    const KeyPtr gost = test_gost_key();
    const SecureBytes der = gost2001_private_der(gost->pkey.get());
    write_file(dir_.file("key.der"), std::string(der.begin(), der.end()));
    // Runs the openssl program with its gost engine, so both must be installed. -pubout derives
    // the public key from the private one, and equal PEM text shows that it is the same key.
    RunResult r = run_program({"openssl", "pkey", "-engine", "gost", "-inform", "DER", "-in",
                               dir_.file("key.der"), "-pubout"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, test_key_public_pem(*gost));
}

TEST_F(AgentClient, CertificateWithoutItsBlobIsFatal) {
    KeyPtr key = test_rsa_key();
    // Changes the key's type but adds no certificate, so there is no blob to encode.
    ASSERT_EQ(key_to_certified(key.get()), 0);
    FakeAgent agent(socket_, message_byte(SSH_AGENT_SUCCESS));
    AgentConnectionPtr c = agent_open();
    ASSERT_TRUE(c);
    EXPECT_EQ(fatal_message([&] { agent_add_identity(*c, key.get(), "c", 0, 0); }),
              "ssh_encode_identity_ssh2: no cert/certblob");
    // The fatal error comes while the request is still being encoded, so no partial message
    // reaches the agent.
    EXPECT_TRUE(agent.requests().empty());
}

TEST_F(AgentClient, OtherRequestLayouts) {
    const KeyPtr rsa = test_rsa_key(), dsa = test_dsa_key(), gost = test_gost_key();
    const KeyPtr rsa1 = test_rsa1_key();
    const KeyPtr dsa_cert = private_certificate(test_dsa_key(), *rsa);
    const RSA* r = rsa->rsa.get();
    // Each row pairs a client call with the full message expected from it. Removing a protocol-1
    // key sends the bit count, then e, then n, the reverse of the n, e order used when adding it.
    struct Case {
        const char* what;
        std::function<int(AgentConnection&)> call;
        std::string body;
    } cases[] = {
        {"remove rsa1", [&](AgentConnection& c) { return agent_remove_identity(c, rsa1.get()); },
         message_byte(8) + wire_u32(1024) + mp1(RSA_get0_e(r)) + mp1(RSA_get0_n(r))},
        {"remove rsa", [&](AgentConnection& c) { return agent_remove_identity(c, rsa.get()); },
         message_byte(18) + wire_string(test_key_blob(*rsa))},
        {"remove gost", [&](AgentConnection& c) { return agent_remove_identity(c, gost.get()); },
         message_byte(18) + wire_string(test_key_blob(*gost))},
        {"remove cert", [&](AgentConnection& c) { return agent_remove_identity(c, dsa_cert.get()); },
         message_byte(18) + wire_string(test_key_blob(*dsa_cert))},
        {"remove all 1", [](AgentConnection& c) { return agent_remove_all(c, 1); }, message_byte(9)},
        {"remove all 2", [](AgentConnection& c) { return agent_remove_all(c, 2); }, message_byte(19)},
        {"lock", [](AgentConnection& c) { return agent_lock(c, 1, "pw"); },
         message_byte(22) + wire_string("pw")},
        {"unlock", [](AgentConnection& c) { return agent_lock(c, 0, "pw"); },
         message_byte(23) + wire_string("pw")},
        {"add provider", [](AgentConnection& c) { return agent_update_provider(c, 1, "/p.so", "1234", 0, 0); },
         message_byte(20) + wire_string("/p.so") + wire_string("1234")},
        {"add provider constrained",
         [](AgentConnection& c) { return agent_update_provider(c, 1, "/p.so", "1234", 0, 1); },
         message_byte(26) + wire_string("/p.so") + wire_string("1234") + "\x02"},
        // Removal keeps its own number even with a lifetime, which the agent ignores.
        {"remove provider",
         [](AgentConnection& c) { return agent_update_provider(c, 0, "/p.so", "", 60, 0); },
         message_byte(21) + wire_string("/p.so") + wire_string("") + "\x01" + wire_u32(60)},
    };
    for (const Case& c : cases) {
        FakeAgent agent(socket_, message_byte(SSH_AGENT_SUCCESS));
        const std::string request = one_request(agent, [&](AgentConnection& conn) {
            // The agent answers success to everything, so each call must return 1, whatever the
            // request.
            EXPECT_EQ(c.call(conn), 1) << c.what;
        });
        EXPECT_EQ(hex(request), hex(c.body)) << c.what;
    }
}

// agent_lock serves as the sample of a call that expects a bare status. Three different failure
// numbers mean the same refusal and return 0, while a reply that is no status at all is fatal.
TEST_F(AgentClient, StatusReplies) {
    struct Case {
        int reply;
        int result;  // -1: fatal
        std::string log;
    } cases[] = {
        {SSH_AGENT_SUCCESS, 1, ""},
        {SSH_AGENT_FAILURE, 0, "agent refused the request\n"},
        {SSH_AGENT_FAILURE_ALT, 0, "agent refused the request\n"},
        {SSH_AGENT_FAILURE_VENDOR, 0, "agent refused the request\n"},
        {SSH_AGENT_SIGN_RESPONSE, -1, "Bad response from authentication agent: 14"},
    };
    for (const Case& c : cases) {
        FakeAgent agent(socket_, message_byte(c.reply));
        AgentConnectionPtr conn = agent_open();
        ASSERT_TRUE(conn);
        // Starts after the connection is open, so that the log compared below belongs to the
        // agent_lock call alone.
        StderrCapture capture;
        // -1 is a marker of this table, not a return value: a fatal error does not return, so
        // fatal_message catches its text instead.
        if (c.result == -1) {
            EXPECT_EQ(fatal_message([&] { agent_lock(*conn, 1, "pw"); }), c.log);
        } else {
            EXPECT_EQ(agent_lock(*conn, 1, "pw"), c.result) << c.reply;
            EXPECT_EQ(capture.take(), c.log) << c.reply;
        }
    }
}

TEST_F(AgentClient, ReplyLengthLimit) {
    // The limit is inclusive: 262144 bytes are accepted and 262145, one more, are fatal.
    for (const uint32_t length : {AGENT_MAX_MESSAGE, AGENT_MAX_MESSAGE + 1}) {
        // The reply is a run of equal bytes because agent_exchange hands back the body without
        // interpreting it.
        FakeAgent agent(socket_, std::string(length, '\x06'));
        AgentConnectionPtr conn = agent_open();
        ASSERT_TRUE(conn);
        WireBuffer b;
        buffer_put_char(b, SSH_AGENTC_REQUEST_IDENTITIES);
        if (length == AGENT_MAX_MESSAGE) {
            // One buffer serves as request and reply. The length checked next shows that the reply
            // replaces the one request byte; appended to it, the result would be one byte longer.
            EXPECT_EQ(agent_exchange(*conn, b, b), 1);
            EXPECT_EQ(buffer_len(b), length);
        } else {
            EXPECT_EQ(fatal_message([&] { agent_exchange(*conn, b, b); }),
                      "Authentication response too long: 262145");
        }
    }
}

// An agent that closes the connection before its reply is complete.
TEST_F(AgentClient, BrokenRepliesAreTransportErrors) {
    const std::string length_error = "Error reading response length from authentication socket.\n";
    const std::string body_error = "Error reading response from authentication socket.\n";
    // The rows break off ever later: before the length, after two of its four bytes, after 5 of 10
    // body bytes, and after 2500 of 3000.
    struct Case {
        std::string raw;
        std::string log;
    } cases[] = {
        {"", length_error},
        {std::string("\0\0", 2), length_error},
        {wire_u32(10) + "short", body_error},
        {wire_u32(3000) + std::string(2500, 'x'), body_error},
    };
    for (const Case& c : cases) {
        // FakeReply sends these bytes as they are, with no length added in front, and then closes
        // the connection, so the client sees the end of the stream in mid-message.
        FakeAgent agent(socket_, [&](const std::string&) { return FakeReply{c.raw, true}; });
        AgentConnectionPtr conn = agent_open();
        ASSERT_TRUE(conn);
        StderrCapture capture;
        // A broken transport makes the call return 0 with a log line; it is not fatal, unlike a
        // complete reply of the wrong type.
        EXPECT_EQ(agent_remove_all(*conn, 2), 0) << hex(c.raw);
        EXPECT_EQ(capture.take(), c.log) << hex(c.raw);
    }
}

// The count is given apart from the entries, so a reply can announce identities that it does not
// contain.
std::string identities_answer(uint32_t count, const std::string& entries = "") {
    return message_byte(SSH_AGENT_IDENTITIES_ANSWER) + wire_u32(count) + entries;
}

TEST_F(AgentClient, IdentityCountLimitsAndFailures) {
    // The limit is inclusive here too: 1024 identities are accepted and 1025 are fatal. Each
    // protocol version has its own answer type, and the other version's type is fatal even with a
    // count of 0.
    struct Case {
        int version;
        std::string reply;
        int count;  // -1: fatal
        std::string fatal;
    } cases[] = {
        {2, identities_answer(1024), 1024, ""},
        {2, identities_answer(1025), -1, "Too many identities in authentication reply: 1025"},
        {2, message_byte(SSH_AGENT_FAILURE), 0, ""},
        {2, message_byte(SSH_AGENT_FAILURE_VENDOR), 0, ""},
        {2, message_byte(SSH_AGENT_RSA1_LIST_ANSWER) + wire_u32(0), -1,
         "Bad authentication reply message type: 2"},
        {1, message_byte(SSH_AGENT_RSA1_LIST_ANSWER) + wire_u32(3), 3, ""},
        {1, identities_answer(0), -1, "Bad authentication reply message type: 12"},
    };
    for (const Case& c : cases) {
        FakeAgent agent(socket_, c.reply);
        AgentConnectionPtr conn = agent_open();
        ASSERT_TRUE(conn);
        StderrCapture capture;
        if (c.count == -1) {
            EXPECT_EQ(fatal_message([&] { agent_count_identities(*conn, c.version); }), c.fatal);
        } else {
            // The reply announcing 1024 identities holds no entries, so counting must not try to
            // read them.
            EXPECT_EQ(agent_count_identities(*conn, c.version), c.count) << hex(c.reply);
            EXPECT_EQ(capture.take(), "") << "a refused list is no error";
        }
        ASSERT_EQ(agent.requests().size(), 1u);
        // The list is requested with message 1 for protocol 1 and message 11 for protocol 2.
        EXPECT_EQ(agent.requests()[0], message_byte(c.version == 1 ? 1 : 11));
    }
    FakeAgent agent(socket_, identities_answer(1));
    AgentConnectionPtr conn = agent_open();
    // A version other than 1 or 2 counts as having no identities, and nothing is sent for it.
    EXPECT_EQ(agent_count_identities(*conn, 3), 0);
    EXPECT_TRUE(agent.requests().empty());
}

// Every entry read counts, also one whose blob does not parse; the entries
// after it are still read.
TEST_F(AgentClient, IdentityListEntries) {
    const KeyPtr rsa = test_rsa_key(), dsa = test_dsa_key();
    // Well framed but of an unknown type, so the blob fails to parse without upsetting the
    // position of the entry after it.
    const std::string unknown = wire_string("ssh-foo") + wire_string(std::string(32, 'k'));
    FakeAgent agent(socket_, identities_answer(3, wire_string(test_key_blob(*rsa)) + wire_string("first") +
                                                      wire_string(unknown) + wire_string("odd") +
                                                      wire_string(test_key_blob(*dsa)) + wire_string("third")));
    AgentConnectionPtr conn = agent_open();
    ASSERT_TRUE(conn);
    std::string comment;
    KeyPtr key = agent_first_identity(*conn, &comment, 2);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key_equal(key.get(), rsa.get()));
    EXPECT_EQ(comment, "first");
    // agent_first_identity both asks for the list and reads its first entry, so 3 announced leaves
    // 2.
    EXPECT_EQ(conn->remaining, 2);
    // A null key does not mean the end of the list. A caller has to look at `remaining`, here
    // still 1, to decide whether to go on.
    EXPECT_FALSE(agent_next_identity(*conn, &comment, 2));
    EXPECT_EQ(conn->remaining, 1);
    key = agent_next_identity(*conn, &comment, 2);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key_equal(key.get(), dsa.get()));
    EXPECT_EQ(comment, "third");
    // Past the end the result is null as well, and the counter stays at 0 without dropping below
    // it.
    EXPECT_FALSE(agent_next_identity(*conn, &comment, 2));
    EXPECT_EQ(conn->remaining, 0);
}

TEST_F(AgentClient, ProtocolOneEntriesWarnOfAWrongSize) {
    const KeyPtr rsa = test_rsa_key();
    const RSA* r = rsa->rsa.get();
    const std::string entry_tail = mp1(RSA_get0_e(r)) + mp1(RSA_get0_n(r));
    // All three entries carry the same 1024-bit key and differ in the announced size. The last,
    // 0x80000400, has the top bit set and would be negative as a signed number.
    FakeAgent agent(socket_, message_byte(SSH_AGENT_RSA1_LIST_ANSWER) + wire_u32(3) + wire_u32(1024) +
                                 entry_tail + wire_string("right") + wire_u32(1000) + entry_tail +
                                 wire_string("wrong") + wire_u32(0x80000400) + entry_tail +
                                 wire_string("negative"));
    AgentConnectionPtr conn = agent_open();
    ASSERT_TRUE(conn);
    StderrCapture capture;
    std::string comment;
    KeyPtr key = agent_first_identity(*conn, &comment, 1);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->type, KEY_RSA1);
    EXPECT_EQ(BN_cmp(RSA_get0_n(key->rsa.get()), RSA_get0_n(r)), 0);
    EXPECT_EQ(comment, "right");
    EXPECT_EQ(capture.take(), "");
    // A mismatch only warns; the key is still returned, with its size taken from the modulus.
    ASSERT_TRUE(agent_next_identity(*conn, &comment, 1));
    EXPECT_EQ(comment, "wrong");
    EXPECT_EQ(capture.take(), "Warning: identity keysize mismatch: actual 1024, announced 1000\n");
    ASSERT_TRUE(agent_next_identity(*conn, &comment, 1));
    // The announced size is printed as unsigned: 0x80000400 is 2147483648 + 1024 = 2147484672.
    EXPECT_EQ(capture.take(),
              "Warning: identity keysize mismatch: actual 1024, announced 2147484672\n");
}

TEST_F(AgentClient, SignRequestsAndAnswers) {
    const KeyPtr dsa = test_dsa_key();
    const std::string data = "data to sign";
    // The part common to all requests: number 13, the key blob and the data. The flags word that
    // follows depends on the case.
    const std::string request_start = message_byte(13) + wire_string(test_key_blob(*dsa)) + wire_string(data);
    struct Case {
        uint32_t datafellows;
        std::string reply;
        int result;  // -2: fatal
        std::string log;
    } cases[] = {
        {0, message_byte(SSH_AGENT_SIGN_RESPONSE) + wire_string("signature blob"), 0, ""},
        {PEER_RAW_DSA_SIGNATURE | PEER_RSA_MD5_SIGNATURE,
         message_byte(SSH_AGENT_SIGN_RESPONSE) + wire_string("raw"), 0, ""},
        {0, message_byte(SSH_AGENT_FAILURE_ALT), -1, "Agent admitted failure to sign using the key.\n"},
        {0, message_byte(SSH_AGENT_SUCCESS), -2, "Bad authentication response: 6"},
    };
    for (const Case& c : cases) {
        // Set before signing, because agent_sign reads this global when it builds the flags.
        datafellows = c.datafellows;
        FakeAgent agent(socket_, c.reply);
        AgentConnectionPtr conn = agent_open();
        ASSERT_TRUE(conn);
        Bytes signature;
        // Kept as a lambda so that the fatal case and the returning cases make the very same call.
        auto sign = [&] {
            return agent_sign(*conn, dsa.get(), &signature,
                              {reinterpret_cast<const uint8_t*>(data.data()), data.size()});
        };
        StderrCapture capture;
        if (c.result == -2) {
            EXPECT_EQ(fatal_message(sign), c.log);
        } else {
            EXPECT_EQ(sign(), c.result);
            EXPECT_EQ(capture.take(), c.log);
        }
        if (c.result == 0) {
            // Skips the type byte and the four-byte length, 1 + 4 = 5, which leaves the blob. It
            // must come back unchanged, as "raw" does although it is no real signature.
            EXPECT_EQ(std::string(signature.begin(), signature.end()), c.reply.substr(5));
        }
        ASSERT_EQ(agent.requests().size(), 1u);
        // Only the raw-DSA bit of the peer flags travels.
        EXPECT_EQ(hex(agent.requests()[0]),
                  hex(request_start + wire_u32(c.datafellows & PEER_RAW_DSA_SIGNATURE)));
    }
}

TEST_F(AgentClient, ProtocolOneChallenge) {
    const KeyPtr rsa1 = test_rsa1_key();
    const RSA* r = rsa1->rsa.get();
    BignumPtr challenge = bn_new();
    // The scripted agent decrypts nothing, so a small plain number will do as the challenge.
    BN_set_word(challenge.get(), 0x12345678);
    uint8_t session[AGENT_SESSION_ID_LEN];
    for (size_t i = 0; i < sizeof session; i++) session[i] = static_cast<uint8_t>(0xa0 + i);
    // Sixteen characters, the size of the response buffer; they are sent bare, with no length in
    // front.
    const std::string response = "0123456789abcdef";
    FakeAgent agent(socket_, message_byte(SSH_AGENT_RSA1_RESPONSE) + response);
    AgentConnectionPtr conn = agent_open();
    ASSERT_TRUE(conn);
    uint8_t out[AGENT_RESPONSE_LEN];
    EXPECT_EQ(agent_rsa1_challenge(*conn, rsa1.get(), challenge.get(), session, 1, out), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), response);
    ASSERT_EQ(agent.requests().size(), 1u);
    // e comes before n, as in the removal request. The session id is sent as 16 raw bytes without
    // a length, and the last word is the response type.
    EXPECT_EQ(hex(agent.requests()[0]),
              hex(message_byte(3) + wire_u32(1024) + mp1(RSA_get0_e(r)) + mp1(RSA_get0_n(r)) +
                  mp1(challenge.get()) + std::string(reinterpret_cast<char*>(session), 16) +
                  wire_u32(1)));

    // Nothing is sent for response type 0 or for a key of another type.
    StderrCapture capture;
    EXPECT_EQ(agent_rsa1_challenge(*conn, rsa1.get(), challenge.get(), session, 0, out), 0);
    EXPECT_EQ(capture.take(), "Compatibility with ssh protocol version 1.0 no longer supported.\n");
    const KeyPtr rsa = test_rsa_key();
    EXPECT_EQ(agent_rsa1_challenge(*conn, rsa.get(), challenge.get(), session, 1, out), 0);
    // Still the one request from the first call, so both refusals happened before anything was
    // written to the connection.
    EXPECT_EQ(agent.requests().size(), 1u);
}

TEST_F(AgentClient, ProtocolOneChallengeRefusals) {
    const KeyPtr rsa1 = test_rsa1_key();
    BignumPtr challenge = bn_new();
    // The value does not matter, since the scripted replies do not depend on it.
    BN_set_word(challenge.get(), 7);
    uint8_t session[AGENT_SESSION_ID_LEN] = {};
    uint8_t out[AGENT_RESPONSE_LEN];
    {
        // The enclosing block ends this agent, its connection and the log capture before the next
        // agent takes the same socket path.
        FakeAgent agent(socket_, message_byte(SSH_AGENT_FAILURE));
        AgentConnectionPtr conn = agent_open();
        StderrCapture capture;
        EXPECT_EQ(agent_rsa1_challenge(*conn, rsa1.get(), challenge.get(), session, 1, out), 0);
        EXPECT_EQ(capture.take(), "Agent admitted failure to authenticate using the key.\n");
    }
    // A failure reply is an ordinary refusal that returns 0, but a reply type that does not belong
    // to this exchange is fatal.
    FakeAgent agent(socket_, message_byte(SSH_AGENT_SIGN_RESPONSE));
    AgentConnectionPtr conn = agent_open();
    EXPECT_EQ(fatal_message([&] {
                  agent_rsa1_challenge(*conn, rsa1.get(), challenge.get(), session, 1, out);
              }),
              "Bad authentication response: 14");
}

}  // namespace
