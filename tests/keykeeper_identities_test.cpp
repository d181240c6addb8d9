// The agent's identities as its clients see them: adding keys of every kind,
// listing, signing (checked by independent oracles), the protocol-1
// challenge, removal, lifetimes, confirmation, locking, and bad requests
// that get a failure reply while the agent keeps its keys and goes on.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <memory>
#include <utility>

#include "agentkeys.h"
#include "agentrequests.h"
#include "certificates.h"
#include "agenttest.h"
#include "keyfixtures.h"
#include "keys.h"
#include "testutil.h"

namespace {

const std::string& SUCCESS = AGENT_SUCCESS;
const std::string& FAILURE = AGENT_FAILURE;

class AgentIdentities : public AgentFixture {};

const std::string DATA = "session id and request to be signed";

TEST_F(AgentIdentities, AddListSignRemoveEveryKind) {
    start();
    std::vector<AgentTestKey> keys = {agent_test_key("rsa"), agent_test_key("dsa"),
                                      agent_test_key("gost")};
    for (const AgentTestKey& key : keys)
        ASSERT_EQ(client().request(add_request(key, key.kind + " key")), SUCCESS) << key.kind;

    Listing expected;
    for (const AgentTestKey& key : keys) expected.emplace_back(key.blob, key.kind + " key");
    EXPECT_EQ(list(client()), expected);

    for (const AgentTestKey& key : keys) {
        const std::string signature = sign(client(), key.blob, DATA);
        EXPECT_TRUE(oracle_accepts(key, DATA, signature)) << key.kind << ": " << hex(signature);
        EXPECT_FALSE(oracle_accepts(key, DATA + "!", signature)) << key.kind;
    }
    // A blob that differs in its bytes but decodes to a held key names that key.
    EXPECT_TRUE(oracle_accepts(keys[0], DATA, sign(client(), keys[0].blob + "x", DATA)));
    // Flag 0x1 asks for the raw 40-byte DSA value; other keys ignore it.
    const std::string raw = sign(client(), keys[1].blob, DATA, 1);
    EXPECT_EQ(raw.size(), 40u);
    EXPECT_TRUE(oracle_accepts(keys[1], DATA, raw, true));
    EXPECT_TRUE(oracle_accepts(keys[0], DATA, sign(client(), keys[0].blob, DATA, 1)));
    // ... and the next request without it gets the standard blob again.
    EXPECT_TRUE(oracle_accepts(keys[1], DATA, sign(client(), keys[1].blob, DATA)));

    // Removal by blob; a key no longer held can be neither removed nor used.
    EXPECT_EQ(client().request(byte(18) + wire_string(keys[1].blob)), SUCCESS);
    EXPECT_EQ(client().request(byte(18) + wire_string(keys[1].blob)), FAILURE);
    EXPECT_EQ(sign(client(), keys[1].blob, DATA), "failure");
    EXPECT_EQ(list(client()), (Listing {expected[0], expected[2]}));
    EXPECT_EQ(client().request(byte(19)), SUCCESS);
    EXPECT_EQ(list(client()), Listing {});
    EXPECT_EQ(client().request(byte(19)), SUCCESS);
}

// RFC 8332: sign flag 2 asks for "rsa-sha2-256", 4 for "rsa-sha2-512"; a
// client that sets both asked for SHA-2 and gets "rsa-sha2-512"; without
// either "ssh-rsa" stays, and keys of other types ignore both.
TEST_F(AgentIdentities, RsaSha2SignaturesOnRequest) {
    start();
    const AgentTestKey rsa = agent_test_key("rsa");
    const AgentTestKey dsa = agent_test_key("dsa");
    ASSERT_EQ(client().request(add_request(rsa, "rsa")), SUCCESS);
    ASSERT_EQ(client().request(add_request(dsa, "dsa")), SUCCESS);
    const std::pair<uint32_t, std::string> cases[] = {
        {0, "ssh-rsa"},      {1, "ssh-rsa"},      {2, "rsa-sha2-256"}, {3, "rsa-sha2-256"},
        {4, "rsa-sha2-512"}, {5, "rsa-sha2-512"}, {6, "rsa-sha2-512"}, {7, "rsa-sha2-512"},
        {8, "ssh-rsa"},
    };
    for (const auto& [flags, algorithm] : cases) {
        const std::string signature = sign(client(), rsa.blob, DATA, flags);
        EXPECT_EQ(signature.substr(0, 4 + algorithm.size()), wire_string(algorithm)) << flags;
        EXPECT_TRUE(oracle_accepts(rsa, DATA, signature, false, algorithm)) << flags;
        EXPECT_FALSE(oracle_accepts(rsa, DATA + "!", signature, false, algorithm)) << flags;
    }
    EXPECT_TRUE(oracle_accepts(dsa, DATA, sign(client(), dsa.blob, DATA, 2)));
    EXPECT_TRUE(oracle_accepts(dsa, DATA, sign(client(), dsa.blob, DATA, 4)));

    // A client of today asks for them through its agent interface and checks
    // what it gets with its own verifier.
    RunOptions options;
    options.env["SSH_AUTH_SOCK"] = agent_->socket();
    RunResult r = run_python(
        "import paramiko\n"
        "data = b'session data'\n"
        "key = [k for k in paramiko.Agent().get_keys() if k.get_name() == 'ssh-rsa'][0]\n"
        "public = paramiko.RSAKey(data=key.asbytes())\n"
        "for algorithm in ('rsa-sha2-256', 'rsa-sha2-512', None):\n"
        "    blob = key.sign_ssh_data(data, algorithm)\n"
        "    name = paramiko.Message(blob).get_text()\n"
        "    print(name, public.verify_ssh_sig(data, paramiko.Message(blob)))\n",
        {}, options);
    EXPECT_EQ(r.out, "rsa-sha2-256 True\nrsa-sha2-512 True\nssh-rsa True\n") << r.err;
}

TEST_F(AgentIdentities, AddingAHeldKeyReplacesItsCommentAndConstraints) {
    start({}, {"DISPLAY=:0", "SSH_ASKPASS=/bin/false"});
    const AgentTestKey key = agent_test_key("rsa");
    ASSERT_EQ(client().request(add_request(key, "first", CONFIRM)), SUCCESS);
    EXPECT_EQ(sign(client(), key.blob, DATA), "failure");  // the refusing askpass
    ASSERT_EQ(client().request(add_request(key, "second")), SUCCESS);
    EXPECT_EQ(list(client()), (Listing {{key.blob, "second"}}));
    EXPECT_TRUE(oracle_accepts(key, DATA, sign(client(), key.blob, DATA)));
}

TEST_F(AgentIdentities, ProtocolOneKeys) {
    start();
    ASSERT_EQ(client().request(byte(7) + rsa1_add_fields() + wire_string("rsa1 key")), SUCCESS);
    EXPECT_EQ(list(client()), Listing {}) << "protocol-1 keys live in their own table";

    auto listing = client().request(byte(1));
    ASSERT_TRUE(listing);
    EXPECT_EQ(*listing, byte(2) + wire_u32(1) + rsa1_public_fields() + wire_string("rsa1 key"));

    // The challenge: the agent decrypts it and answers MD5(32-byte value || session id).
    struct Challenge {
        std::string secret_hex;  // encrypted for the key by Python
        bool answered;
    };
    const Challenge challenges[] = {
        {"00" + std::string(62, 'a'), true},  // a leading zero byte is right-aligned back
        {std::string(64, '7'), true},
        {std::string(66, '5'), false},  // 33 bytes: "bad challenge length"
    };
    const std::string session_id = "0123456789abcdef";
    for (const Challenge& c : challenges) {
        RunResult r = run_python(R"(
import hashlib, sys
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding
key = serialization.load_pem_private_key(open(sys.argv[1], "rb").read(), None)
secret = bytes.fromhex(sys.argv[2])
print(key.public_key().encrypt(secret, padding.PKCS1v15()).hex())
print(hashlib.md5(secret.rjust(32, b"\0")[-32:] + sys.argv[3].encode()).hexdigest())
)",
                                 {rsa_pem_path(), c.secret_hex, session_id});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string cipher = unhex(r.out.substr(0, r.out.find('\n')));
        const std::string digest = unhex(r.out.substr(r.out.find('\n') + 1, 32));
        const std::string request = byte(3) + rsa1_public_fields() + wire_mpint1(cipher) +
                                    session_id + wire_u32(1);
        EXPECT_EQ(client().request(request), c.answered ? byte(4) + digest : FAILURE) << c.secret_hex;
        // Response type 0 (protocol 1.0) is refused.
        EXPECT_EQ(client().request(request.substr(0, request.size() - 4) + wire_u32(0)), FAILURE);
    }
    EXPECT_NE(log().find("process_authentication_challenge: bad challenge length 33"),
              std::string::npos);

    EXPECT_EQ(client().request(byte(8) + rsa1_public_fields()), SUCCESS);
    EXPECT_EQ(client().request(byte(8) + rsa1_public_fields()), FAILURE);
    EXPECT_EQ(client().request(byte(24) + rsa1_add_fields() + wire_string("again") + lifetime(600)),
              SUCCESS);
    EXPECT_EQ(client().request(byte(9)), SUCCESS);
    EXPECT_EQ(client().request(byte(1)), byte(2) + wire_u32(0));
}

// A certificate for the test key's public half, signed by a fresh CA key.
std::string certificate_for(const AgentTestKey& key) {
    KeyPtr cert = key_from_private(test_key_from_pem_file(key.pem_path).get());
    EXPECT_EQ(key_to_certified(cert.get()), 0);
    cert->cert->cert_type = CERT_TYPE_USER;
    cert->cert->key_identity = "agent test";
    cert->cert->principal_list = {"someone"};
    cert->cert->valid_to = ~uint64_t {0};
    cert->cert->ca_key = key_generate(KEY_RSA, 1024);
    EXPECT_EQ(key_certify(cert.get(), cert->cert->ca_key.get()), 0);
    const Bytes blob = key_to_blob(cert.get());
    return std::string(blob.begin(), blob.end());
}

// A key added with its certificate is listed and used under the certificate's
// blob, beside the same key added plain.
TEST_F(AgentIdentities, CertificatesAreHeldWithTheirKeys) {
    start();
    for (const std::string kind : {"rsa", "dsa"}) {
        const AgentTestKey key = agent_test_key(kind);
        const std::string cert = certificate_for(key);
        const std::string type = kind == "rsa" ? "ssh-rsa-cert-v00@brenvix.example"
                                               : "ssh-dss-cert-v00@brenvix.example";
        ASSERT_EQ(client().request(byte(17) + wire_string(type) + wire_string(cert) +
                                   key.private_fields + wire_string("certified")),
                  SUCCESS)
            << kind;
        ASSERT_EQ(client().request(add_request(key, "plain")), SUCCESS);
        EXPECT_EQ(list(client()), (Listing {{cert, "certified"}, {key.blob, "plain"}}));
        EXPECT_TRUE(oracle_accepts(key, DATA, sign(client(), cert, DATA))) << kind;

        EXPECT_EQ(client().request(byte(18) + wire_string(cert)), SUCCESS);
        EXPECT_EQ(list(client()), (Listing {{key.blob, "plain"}}));
        EXPECT_EQ(client().request(byte(19)), SUCCESS);
    }
}

// Requests that are malformed or ask for what the agent does not do get the
// failure reply; the keys stay and every client is still served.
TEST_F(AgentIdentities, BadRequestsFailAlone) {
    start();
    const AgentTestKey rsa = agent_test_key("rsa");
    const AgentTestKey dsa = agent_test_key("dsa");
    const AgentTestKey gost = agent_test_key("gost");
    ASSERT_EQ(client().request(add_request(rsa, "rsa")), SUCCESS);
    ASSERT_EQ(client().request(add_request(gost, "gost")), SUCCESS);
    const Listing held = list(client());

    const std::string good_add = add_request(dsa, "dsa");
    struct Case {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"truncated add", good_add.substr(0, good_add.size() - 9)},
        {"truncated key number", good_add.substr(0, 60)},
        {"garbage after the comment", good_add + "\x07garbage"},
        {"unknown constraint", add_request(dsa, "dsa", byte(3))},
        {"constraint without its value", add_request(dsa, "dsa", byte(1) + "\x00\x00")},
        {"unknown key type", byte(17) + wire_string("ssh-foo") + wire_string("x") + wire_string("c")},
        {"protocol-1 type name", byte(17) + wire_string("rsa1") + wire_string("c")},
        {"corrupt certificate",
         byte(17) + wire_string("ssh-rsa-cert-v00@brenvix.example") +
             wire_string(wire_string("ssh-rsa-cert-v00@brenvix.example") + "\x00\x00\x00\x01") +
             wire_string("d") + wire_string("c")},
        {"certificate field holding a plain key",
         byte(17) + wire_string("ssh-dss-cert-v00@brenvix.example") + wire_string(dsa.blob) +
             wire_string("\x01") + wire_string("c")},
        {"gost key whose private part is not DER",
         byte(17) + wire_string("ssh-gost2001") + wire_string(gost.blob.substr(20)) +
             wire_string("not der") + wire_string("c")},
        {"truncated sign", sign_request(rsa.blob, DATA).substr(0, 30)},
        {"sign with an unparsable blob", sign_request("garbage", DATA)},
        {"sign with an unknown key", sign_request(dsa.blob, DATA)},
        {"remove with a truncated blob", byte(18) + wire_u32(100) + "abc"},
        {"truncated protocol-1 add", byte(7) + rsa1_add_fields().substr(0, 50)},
        {"truncated challenge", byte(3) + rsa1_public_fields().substr(0, 10)},
        {"truncated lock", byte(22) + wire_u32(8) + "pw"},
        {"smartcard add", byte(20) + wire_string("/usr/lib/softhsm/libsofthsm2.so") + wire_string("1234")},
        {"smartcard remove", byte(21) + wire_string("/usr/lib/softhsm/libsofthsm2.so") + wire_string("")},
        {"message 0", byte(0)},
        {"message 200", byte(200)},
    };
    AgentClient other(agent_->socket());
    for (const Case& c : cases) {
        EXPECT_EQ(client().request(c.body), FAILURE) << c.what;
        EXPECT_EQ(list(other), held) << c.what;
    }
    EXPECT_TRUE(oracle_accepts(rsa, DATA, sign(client(), rsa.blob, DATA)));
    EXPECT_NE(log().find("Unknown message 200"), std::string::npos);
    EXPECT_NE(log().find("process_add_identity: Unknown constraint type 3"), std::string::npos);
    EXPECT_NE(log().find("Certificate parse failed"), std::string::npos);
}

// A client that sends requests and never reads the replies is no longer
// served once they pile up, and no longer read; the agent keeps its keys and
// serves everyone else, and the replies it owes wait for the client in order.
TEST_F(AgentIdentities, ClientThatNeverReadsHoldsUpOnlyItself) {
    start();
    for (const std::string kind : {"rsa", "dsa", "gost"})
        ASSERT_EQ(client().request(add_request(agent_test_key(kind), std::string(200, 'c'))), SUCCESS);
    const Listing held = list(client());
    AgentClient hoarder(agent_->socket());
    std::string requests;
    for (int i = 0; i < 200000; ++i) requests += frame(byte(11));  // about 250 MiB of answers
    EXPECT_LT(hoarder.send_some(requests), requests.size()) << "the agent stopped reading";
    EXPECT_EQ(list(client()), held);
    AgentClient newcomer(agent_->socket());
    EXPECT_EQ(list(newcomer), held);
    for (int i = 0; i < 100; ++i) {
        auto reply = hoarder.read_reply();
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(reply->substr(0, 5), byte(12) + wire_u32(3)) << i;
    }
}

// Clients whose requests arrive together each get their own replies, in
// order; one that hung up before its reply loses only its own connection.
TEST_F(AgentIdentities, ClientsAskingAtOnceEachGetTheirReplies) {
    start();
    const AgentTestKey gost = agent_test_key("gost");
    ASSERT_EQ(client().request(add_request(gost, "gost")), SUCCESS);
    std::optional<AgentClient> quitter(std::in_place, agent_->socket());
    std::vector<std::unique_ptr<AgentClient>> clients;
    for (int i = 0; i < 6; ++i) clients.push_back(std::make_unique<AgentClient>(agent_->socket()));
    quitter->send_raw(frame(sign_request(gost.blob, DATA)));
    quitter.reset();
    for (size_t i = 0; i < clients.size(); ++i)
        clients[i]->send_raw(frame(sign_request(gost.blob, DATA + std::to_string(i))) + frame(byte(11)) +
                             frame(sign_request(gost.blob, DATA)));
    for (size_t i = 0; i < clients.size(); ++i) {
        for (const std::string& data : {DATA + std::to_string(i), std::string("list"), DATA}) {
            auto reply = clients[i]->read_reply();
            ASSERT_TRUE(reply) << i;
            if (data == "list") {
                EXPECT_EQ(reply->substr(0, 1), byte(12)) << i;
                continue;
            }
            Reader r {*reply};
            ASSERT_EQ(r.take(1), byte(14)) << i;
            EXPECT_TRUE(oracle_accepts(gost, data, r.string())) << i;
        }
    }
    EXPECT_EQ(list(client()).size(), 1u);
}

TEST_F(AgentIdentities, LifetimesExpire) {
    start({"-t", "1"});
    const AgentTestKey rsa = agent_test_key("rsa");
    const AgentTestKey dsa = agent_test_key("dsa");
    const AgentTestKey gost = agent_test_key("gost");
    ASSERT_EQ(client().request(add_request(gost, "gone at once", lifetime(0))), SUCCESS);
    EXPECT_EQ(list(client()), Listing {}) << "a lifetime of 0 ends with the next expiry pass";

    // The default lifetime of -t applies to requests without one; a lifetime
    // in the request overrides it.
    ASSERT_EQ(client().request(add_request(rsa, "default lifetime")), SUCCESS);
    ASSERT_EQ(client().request(add_request(dsa, "an hour", lifetime(3600))), SUCCESS);
    // The longest lifetime is long, not wrapped around into the past.
    ASSERT_EQ(client().request(add_request(gost, "for good", lifetime(0xffffffff))), SUCCESS);
    // The loop wakes by itself for the expiry: no request is needed for it.
    EXPECT_TRUE(eventually([&] { return log().find("expiring key 'default lifetime'") != std::string::npos; }));
    EXPECT_EQ(list(client()), (Listing {{dsa.blob, "an hour"}, {gost.blob, "for good"}}));
}

// -c keys ask the askpass program before every use; only a yes signs.
TEST_F(AgentIdentities, ConfirmedKeysAskBeforeEachUse) {
    const std::string askpass = dir_.file("askpass");
    const std::string answer = dir_.file("answer");
    write_file(askpass,
               "#!/bin/sh\nprintf '%s' \"$1\" > '" + dir_.file("prompt") + "'\ncat '" + answer + "'\n",
               0755);
    start({}, {"DISPLAY=:0", "SSH_ASKPASS=" + askpass});
    const AgentTestKey key = agent_test_key("dsa");
    ASSERT_EQ(client().request(add_request(key, "careful", CONFIRM)), SUCCESS);

    write_file(answer, "no\n");
    EXPECT_EQ(sign(client(), key.blob, DATA), "failure");
    EXPECT_EQ(read_file(dir_.file("prompt")),
              "Allow use of key careful?\nKey fingerprint " + oracle_md5_fingerprint(key.blob) + ".");
    EXPECT_EQ(list(client()), (Listing {{key.blob, "careful"}})) << "listing asks nothing";

    write_file(answer, "YES\n");
    EXPECT_TRUE(oracle_accepts(key, DATA, sign(client(), key.blob, DATA)));
}

// Nobody to ask (no DISPLAY, or an askpass program that cannot run) means
// no permission; the agent itself goes on alone and keeps its socket.
TEST(AgentConfirmation, RefusedWhenNobodyCanAnswer) {
    become_subreaper();
    const std::vector<std::vector<std::string>> environments = {
        {"SSH_ASKPASS=/bin/true"},
        {"DISPLAY=:0", "SSH_ASKPASS=/nonexistent/askpass"},
    };
    const AgentTestKey key = agent_test_key("rsa");
    for (const auto& env : environments) {
        TempDir dir;
        const std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
        unsetenv("DISPLAY");
        AgentProcess agent = start_foreground_agent(dir.file("log"), {}, env);
        if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
        AgentClient client(agent.socket());
        ASSERT_EQ(client.request(add_request(key, "careful", CONFIRM)), SUCCESS);
        EXPECT_EQ(sign(client, key.blob, DATA), "failure") << env.back();
        EXPECT_EQ(list(client), (Listing {{key.blob, "careful"}}));
        EXPECT_TRUE(path_exists(agent.socket()));
        EXPECT_EQ(agent.stop(SIGTERM), 2);
    }
}

TEST_F(AgentIdentities, LockAndUnlock) {
    start();
    const AgentTestKey key = agent_test_key("gost");
    ASSERT_EQ(client().request(add_request(key, "locked away")), SUCCESS);
    EXPECT_EQ(client().request(byte(23) + wire_string("pw")), FAILURE) << "not locked yet";
    ASSERT_EQ(client().request(byte(22) + wire_string("pw")), SUCCESS);

    EXPECT_EQ(client().request(byte(11)), byte(12) + wire_u32(0));
    EXPECT_EQ(client().request(byte(1)), byte(2) + wire_u32(0));
    EXPECT_EQ(sign(client(), key.blob, DATA), "failure");
    EXPECT_EQ(client().request(add_request(agent_test_key("rsa"), "more")), FAILURE);
    EXPECT_EQ(client().request(byte(19)), FAILURE);
    EXPECT_EQ(client().request(byte(22) + wire_string("pw")), FAILURE) << "already locked";
    EXPECT_EQ(client().request(byte(23) + wire_string("wrong")), FAILURE);
    EXPECT_EQ(client().request(byte(23) + wire_string(std::string("pw\0", 3))), FAILURE);
    EXPECT_EQ(client().request(byte(23) + wire_string("p")), FAILURE);

    // Failed attempts delay the next ones (a few tenths of a second here).
    EXPECT_TRUE(eventually([&] { return client().request(byte(23) + wire_string("pw")) == SUCCESS; }));
    EXPECT_EQ(list(client()), (Listing {{key.blob, "locked away"}}));
    EXPECT_TRUE(oracle_accepts(key, DATA, sign(client(), key.blob, DATA)));
}

}  // namespace
