// keyfeed and keykeeper together, as a user runs them in a home of their
// own: keys of every type added from files (passphrases through the askpass
// program and through a terminal), listed, used, removed; certificates
// beside key files; lifetimes; confirmation; locking.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <optional>

#include "agentclient.h"
#include "agentkeys.h"
#include "agenttest.h"
#include "buildconfig.h"
#include "feedhome.h"
#include "keyfixtures.h"
#include "keytext.h"
#include "oracle.h"
#include "ptyrun.h"

namespace {

// Gives each test a home and a running agent of its own. The agent sits in an optional because it
// can start only in SetUp, with options taken from the home.
class KeyfeedWithAgent : public testing::Test {
protected:
    void SetUp() override {
        home_.set_askpass_answers({});
        // The socket argument is empty because no agent exists yet; later runs pass the socket
        // this one reports.
        agent_.emplace(start_agent({}, home_.options("")));
        // A fatal failure in SetUp keeps the test body from running, so the tests can count on
        // agent_ being reachable.
        ASSERT_FALSE(agent_->socket().empty());
    }

    RunResult keyfeed(const std::vector<std::string>& args) {
        return run_keyfeed(args, home_.options(agent_->socket()));
    }

    // The agent's signature over `data` with the held key whose public half
    // is `key`; empty when the agent refuses.
    std::string agent_signature(const Key& key, const std::string& data) {
        // agent_open finds the agent through this variable of the test's own process. It is set
        // just for the call and removed again, so that it does not linger for later tests or for
        // programs they start.
        setenv("SSH_AUTH_SOCK", agent_->socket().c_str(), 1);
        AgentConnectionPtr connection = agent_open();
        unsetenv("SSH_AUTH_SOCK");
        EXPECT_TRUE(connection);
        // The ASSERT macros need a function returning void, so this one records the failure with
        // EXPECT and leaves by hand.
        if (!connection) return {};
        Bytes signature;
        if (agent_sign(*connection, &key, &signature,
                       {reinterpret_cast<const uint8_t*>(data.data()), data.size()}) != 0)
            return {};
        return std::string(signature.begin(), signature.end());
    }

    // Members are destroyed in reverse order, so agent_ goes first while the home it was started
    // with still exists. Keep home_ declared before it.
    FeedHome home_;
    std::optional<AgentProcess> agent_;
};

TEST_F(KeyfeedWithAgent, KeysOfEveryTypeAddedListedUsedAndRemoved) {
    const KeyPtr rsa = test_rsa_key(), dsa = test_dsa_key(), gost = test_gost_key(),
                 rsa1 = test_rsa1_key();
    const std::string rsa_path = home_.file("id_rsa"), dsa_path = home_.file("id_dsa"),
                      gost_path = home_.file("id_gost"), rsa1_path = home_.file("identity");
    write_private_key(rsa_path, *rsa, "");
    write_private_key(dsa_path, *dsa, "dsa secret");
    write_private_key(gost_path, *gost, "gost secret");
    write_private_key(rsa1_path, *rsa1, "rsa1 secret", "old key");
    // Three answers serve four files, since id_rsa has no passphrase. They stand in the order in
    // which the files are named on the command line.
    home_.set_askpass_answers({"dsa secret", "gost secret", "rsa1 secret"});
    RunResult r = keyfeed({rsa_path, dsa_path, gost_path, rsa1_path});
    ASSERT_EQ(r.status, 0) << r.err;

    // Protocol-1 keys are listed first, then the others in the order added.
    r = keyfeed({"-l"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The protocol-1 fixture has the same modulus and exponent as the RSA one, so these numbers
    // give the expected values for both.
    const RSA* n_e = rsa->rsa.get();
    // A protocol-1 fingerprint covers the bare bytes of n followed by those of e, not a key blob
    // with a type name as for the other keys.
    const std::string rsa1_fp =
        oracle_fingerprint("md5", bignum_bytes(RSA_get0_n(n_e)) + bignum_bytes(RSA_get0_e(n_e)), "RSA1", 1024).hex;
    // The protocol-1 key is listed by its path although its file carries the comment "old key". In
    // CommentsAreShownVisibly, where the file has no passphrase, the file's comment is listed
    // instead.
    EXPECT_EQ(lines_of(r.out),
              (std::vector<std::string>{
                  "1024 " + rsa1_fp + " " + rsa1_path + " (RSA1)",
                  "1024 " + oracle_md5_fingerprint(test_key_blob(*rsa)) + " " + rsa_path + " (RSA)",
                  "1024 " + oracle_md5_fingerprint(test_key_blob(*dsa)) + " " + dsa_path + " (DSA)",
                  "512 " + oracle_md5_fingerprint(test_key_blob(*gost)) + " " + gost_path + " (GOST2001)",
              }));

    // The same list with SHA-256 fingerprints; -E may come before or after -l.
    const auto sha256 = [](const std::string& data) {
        // Just the base64 digest is taken from the result, so the type name and bit count can stay
        // blank.
        return oracle_fingerprint("sha256", data, "", 0).base64;
    };
    const std::vector<std::string> sha256_lines = {
        "1024 " + sha256(bignum_bytes(RSA_get0_n(n_e)) + bignum_bytes(RSA_get0_e(n_e))) + " " +
            rsa1_path + " (RSA1)",
        "1024 " + sha256(test_key_blob(*rsa)) + " " + rsa_path + " (RSA)",
        "1024 " + sha256(test_key_blob(*dsa)) + " " + dsa_path + " (DSA)",
        "512 " + sha256(test_key_blob(*gost)) + " " + gost_path + " (GOST2001)",
    };
    for (const auto& args : {std::vector<std::string>{"-l", "-E", "sha256"},
                             std::vector<std::string>{"-E", "sha256", "-l"}}) {
        r = keyfeed(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_of(r.out), sha256_lines);
    }

    r = keyfeed({"-L"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                   *key_text(rsa1.get()) + " " + rsa1_path,
                                   *key_text(rsa.get()) + " " + rsa_path,
                                   *key_text(dsa.get()) + " " + dsa_path,
                                   *key_text(gost.get()) + " " + gost_path,
                               }));

    // The keys the agent got from the files sign as the files' keys.
    for (const auto& [kind, key] : {std::pair{"rsa", rsa.get()}, std::pair{"dsa", dsa.get()},
                                    std::pair{"gost", gost.get()}}) {
        const std::string sig = agent_signature(*key, "data to sign");
        ASSERT_FALSE(sig.empty()) << kind;
        EXPECT_TRUE(oracle_accepts(agent_test_key(kind), "data to sign", sig)) << kind;
    }

    // Written only now, so that the keys were added without it. The removal message then names
    // this file as the source of the DSA key, while the protocol-1 key is identified from its
    // private file, with no askpass answers prepared for either.
    write_public_key(dsa_path + ".pub", *dsa, "dsa key");
    r = keyfeed({"-d", dsa_path, rsa1_path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Identity removed: " + dsa_path + " (" + dsa_path + ".pub)\n" +
                         "Identity removed: " + rsa1_path + " (old key)\n");
    r = keyfeed({"-l"});
    // Four keys less the two removed leaves the RSA and GOST ones.
    EXPECT_EQ(lines_of(r.out).size(), 2u) << r.out;

    r = keyfeed({"-D"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "All identities removed.\n");
    r = keyfeed({"-l"});
    // An empty agent makes -l exit with 1, yet its message goes to standard output, unlike the
    // removal messages on standard error.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "The agent has no identities.\n");
}

// The agent answers a protocol-1 challenge encrypted to a held key with the
// MD5 of the 32-byte challenge and the session id, and refuses it for a key
// it does not hold.
TEST_F(KeyfeedWithAgent, ProtocolOneChallengeAnsweredWithTheHeldKey) {
    const KeyPtr rsa1 = test_rsa1_key();
    const std::string path = home_.file("identity");
    write_private_key(path, *rsa1, "");
    RunResult r = keyfeed({path});
    ASSERT_EQ(r.status, 0) << r.err;

    // PKCS#1 padding takes 11 bytes, so a 1024-bit key can encrypt up to 128 - 11 = 117 bytes; 32
    // fit easily.
    const std::string secret = "thirty-two bytes of a challenge!";
    ASSERT_EQ(secret.size(), 32u);
    RSA* public_rsa = rsa1->rsa.get();
    std::vector<uint8_t> encrypted(static_cast<size_t>(RSA_size(public_rsa)));
    const int len = RSA_public_encrypt(32, reinterpret_cast<const uint8_t*>(secret.data()),
                                       encrypted.data(), public_rsa, RSA_PKCS1_PADDING);
    ASSERT_GT(len, 0);
    // The challenge travels as a number, so the ciphertext is read as a big-endian integer.
    // Leading zero bytes would vanish without changing its value.
    BignumPtr challenge(BN_bin2bn(encrypted.data(), len, nullptr));
    uint8_t session[AGENT_SESSION_ID_LEN];
    // Each byte differs from its neighbours, counting up from 0x50, so a shifted or reordered
    // session id would change the digest.
    for (size_t i = 0; i < sizeof session; i++) session[i] = static_cast<uint8_t>(0x50 + i);
    uint8_t expected[AGENT_RESPONSE_LEN];
    // The secret comes first and the session id second; swapping them would give another digest.
    const std::string digest_input = secret + std::string(reinterpret_cast<char*>(session), sizeof session);
    EVP_Digest(digest_input.data(), digest_input.size(), expected, nullptr, EVP_md5(), nullptr);

    setenv("SSH_AUTH_SOCK", agent_->socket().c_str(), 1);
    AgentConnectionPtr connection = agent_open();
    unsetenv("SSH_AUTH_SOCK");
    ASSERT_TRUE(connection);
    uint8_t response[AGENT_RESPONSE_LEN];
    // Success is 1 here, whereas agent_sign reports it with 0.
    ASSERT_EQ(agent_rsa1_challenge(*connection, rsa1.get(), challenge.get(), session, 1, response), 1);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(response), sizeof response)),
              hex(std::string(reinterpret_cast<char*>(expected), sizeof expected)));

    // A freshly generated key that was not added to the agent, so the same challenge must be
    // refused with 0.
    const KeyPtr other = key_generate(KEY_RSA1, 1024);
    EXPECT_EQ(agent_rsa1_challenge(*connection, other.get(), challenge.get(), session, 1, response), 0);
}

TEST_F(KeyfeedWithAgent, PassphraseTypedOnATerminal) {
    const std::string path = home_.file("id_rsa");
    write_private_key(path, *test_rsa_key(), "typed secret");
    RunOptions options = home_.options(agent_->socket());
    // The variable is dropped both from the values set for the child and from those it would
    // inherit. With no DISPLAY, keyfeed asks on the terminal instead of through askpass.
    options.env.erase("DISPLAY");
    options.unset_env.push_back("DISPLAY");
    // Each step waits for its prompt before typing the answer. The first passphrase is wrong on
    // purpose, which brings up the second prompt with its different wording.
    PtyResult r = run_on_pty({program_path("keyfeed"), path},
                             {{"Enter passphrase for " + path + ": ", "wrong guess\n"},
                              {"Bad passphrase, try again for " + path + ": ", "typed secret\n"}},
                             options);
    EXPECT_TRUE(r.all_steps_seen) << r.transcript;
    EXPECT_EQ(r.status, 0) << r.transcript;
    EXPECT_NE(r.transcript.find("Identity added: " + path + " (" + path + ")"), std::string::npos);
    EXPECT_EQ(r.transcript.find("typed secret"), std::string::npos) << "echo is off";
    EXPECT_EQ(lines_of(keyfeed({"-l"}).out).size(), 1u);
}

// A comment from a key file made by someone else reaches the terminal only
// in the visible-text encoding, never as raw control characters.
TEST_F(KeyfeedWithAgent, CommentsAreShownVisibly) {
    const std::string path = home_.file("identity");
    write_private_key(path, *test_rsa1_key(), "", "esc\x1b[31mred\tand\nmore");
    // The escape byte 0x1b is 27, octal 033, and is shown as a backslash with three digits; tab
    // and newline become \t and \n.
    const std::string shown = "esc\\033[31mred\\tand\\nmore";
    RunResult r = keyfeed({path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Identity added: " + path + " (" + shown + ")\n");
    for (const char* listing : {"-l", "-L"}) {
        r = keyfeed({listing});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" " + shown), std::string::npos) << r.out;
        // The comment contains a newline, so a raw copy of it would split this single key over two
        // lines.
        EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
    }
}

TEST_F(KeyfeedWithAgent, CertificateBesideTheKeySigns) {
    const KeyPtr rsa = test_rsa_key(), dsa = test_dsa_key();
    const std::string path = home_.file("id_rsa");
    write_private_key(path, *rsa, "");
    // The DSA key acts as the certificate authority and is not added to the agent itself.
    const KeyPtr cert = test_certificate(*rsa, *dsa);
    write_public_key(path + "-cert.pub", *cert, "cert");
    RunResult r = keyfeed({path});
    ASSERT_EQ(r.status, 0) << r.err;
    // One run adds two identities, because keyfeed finds the certificate by the key's path plus
    // "-cert.pub". The name in parentheses comes from the certificate, not from the comment "cert"
    // in its file.
    EXPECT_EQ(r.err, "Identity added: " + path + " (" + path + ")\n" + "Certificate added: " + path +
                         "-cert.pub (alice@example)\n");
    r = keyfeed({"-L"});
    // Plain key and certificate are separate entries, both listed under the path of the private
    // key.
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{*key_text(rsa.get()) + " " + path,
                                                         *key_text(cert.get()) + " " + path}));
    const std::string sig = agent_signature(*cert, "certified data");
    ASSERT_FALSE(sig.empty());
    // A certificate signs with the private key it certifies, so the signature is judged with the
    // plain RSA key.
    EXPECT_TRUE(oracle_accepts(agent_test_key("rsa"), "certified data", sig));
}

TEST_F(KeyfeedWithAgent, LifetimesExpire) {
    const std::string brief = home_.file("brief"), lasting = home_.file("lasting");
    write_private_key(brief, *test_dsa_key(), "");
    write_private_key(lasting, *test_rsa_key(), "");
    // The two keys are added in separate runs so that the lifetime applies to this one alone.
    RunResult r = keyfeed({"-t", "1", brief});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Identity added: " + brief + " (" + brief + ")\nLifetime set to 1 seconds\n");
    ASSERT_EQ(keyfeed({lasting}).status, 0);
    // Polls instead of sleeping for a fixed time, since the moment of expiry is not exact. It ends
    // once a single line is left and names the lasting key, so losing both keys would not pass.
    EXPECT_TRUE(eventually([&] {
        const std::vector<std::string> lines = lines_of(keyfeed({"-l"}).out);
        return lines.size() == 1 && lines[0].find(lasting) != std::string::npos;
    }));
}

TEST_F(KeyfeedWithAgent, ConfirmedKeysAskTheAskpassProgram) {
    const KeyPtr rsa = test_rsa_key();
    const std::string path = home_.file("id_rsa");
    write_private_key(path, *rsa, "");
    RunResult r = keyfeed({"-c", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Identity added: " + path + " (" + path + ")\n" +
                         "The user has to confirm each use of the key\n");

    // One answer is used up by each signature request below, so the requests must stay in this
    // order: the first is allowed, the other two are refused.
    home_.set_askpass_answers({"yes", "no", "<refuse>"});
    EXPECT_FALSE(agent_signature(*rsa, "first").empty());
    EXPECT_TRUE(agent_signature(*rsa, "second").empty());
    EXPECT_TRUE(agent_signature(*rsa, "third").empty());
    const std::string question = "Allow use of key " + path + "?\nKey fingerprint " +
                                 oracle_md5_fingerprint(test_key_blob(*rsa)) + ".";
    // Three identical prompts show that the earlier "yes" was not remembered; each use asks again.
    EXPECT_EQ(home_.askpass_prompts(), (std::vector<std::string>{question, question, question}));
    EXPECT_EQ(lines_of(keyfeed({"-l"}).out).size(), 1u) << "a refused key is still listed";
}

TEST_F(KeyfeedWithAgent, LockAndUnlock) {
    const std::string path = home_.file("id_rsa");
    write_private_key(path, *test_rsa_key(), "");
    ASSERT_EQ(keyfeed({path}).status, 0);

    // The steps build on each other and must run in order: lock, a second lock refused, a wrong
    // password refused, the right one accepted, and unlocking refused once the agent is unlocked.
    // Locking takes two equal answers, unlocking takes one.
    struct Step {
        std::string option;
        std::vector<std::string> answers;
        int status;
        std::string err;
        bool listed;  // the key is listed afterwards
        int after_ms = 0;  // first waits out the agent's delay after a failed unlock
    } steps[] = {
        {"-x", {"lock pw", "lock pw"}, 0, "Agent locked.\n", false},
        {"-x", {"other", "other"}, 1, "agent refused the request\nFailed to lock agent.\n", 0},
        {"-X", {"wrong pw"}, 1, "agent refused the request\nFailed to unlock agent.\n", 0},
        {"-X", {"lock pw"}, 0, "Agent unlocked.\n", true, 150},
        {"-X", {"lock pw"}, 1, "agent refused the request\nFailed to unlock agent.\n", 1},
    };
    for (const Step& s : steps) {
        // Only the fourth step waits, 150 ms, because it follows the failed unlock; the others
        // sleep for 0 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(s.after_ms));
        home_.set_askpass_answers(s.answers);
        RunResult r = keyfeed({s.option});
        EXPECT_EQ(r.status, s.status) << s.option << " " << s.answers[0];
        EXPECT_EQ(r.err, s.err) << s.option << " " << s.answers[0];
        // A locked agent lists nothing, and keyfeed says why.
        r = keyfeed({"-l"});
        // The key was added before the first lock and is not added again, so its return after the
        // unlock shows that locking hides keys without dropping them.
        EXPECT_EQ(r.status, s.listed ? 0 : 1);
        if (s.listed)
            EXPECT_NE(r.out.find(path + " (RSA)"), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out, "The agent is locked.\n");
    }
}

}  // namespace
