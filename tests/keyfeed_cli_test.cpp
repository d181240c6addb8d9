// keyfeed as a user runs it, against a scripted agent that records every
// request: the options, every message and exit status, the passphrase
// dialogue and its cache, certificates beside key files, the default
// identity files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/un.h>

#include <map>
#include <optional>

#include "agentproto.h"
#include "agenttest.h"
#include "buildconfig.h"
#include "fakeagent.h"
#include "feedhome.h"
#include "keyfixtures.h"
#include "oracle.h"

namespace {

// Answers by request number; numbers without an entry get success.
FakeAgent::Responder by_number(std::map<int, std::string> replies) {
    // The map is captured by value because the responder outlives the call that built it. An empty
    // string in the map is still an entry and is sent as it stands, not turned into success.
    return [replies](const std::string& request) {
        const int number = request_numbers({request})[0];
        const auto it = replies.find(number);
        return FakeReply{frame(it == replies.end() ? REPLY_SUCCESS : it->second)};
    };
}

class Keyfeed : public testing::Test {
protected:
    RunResult run(const std::vector<std::string>& args) {
        return run_keyfeed(args, home_.options(home_.socket()));
    }
    FeedHome home_;
};

TEST_F(Keyfeed, WithoutAnAgentEveryValidRunEndsWithStatus2) {
    const std::string message = "Could not open a connection to your authentication agent.\n";
    // The first element names its type so that the whole list has one; the bare braces after it
    // could not supply it. The last row names a key file, yet only the connection is complained
    // of: the agent is tried before any file is read.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-l"}, {"-D"}, {"-t", "1", "key"}}) {
        RunOptions unset = home_.options("");
        // Dropping the variable from the settings is not enough: one inherited from the shell that
        // runs the tests could still lead to a real agent, so it is listed for unsetting too.
        unset.env.erase("SSH_AUTH_SOCK");
        unset.unset_env.push_back("SSH_AUTH_SOCK");
        RunResult r = run_keyfeed(args, unset);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, message);
        r = run(args);  // set, but nothing listens there
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, message);
    }
}

// An SSH_AUTH_SOCK longer than a socket address holds is refused, not cut:
// the cut name may be another program's socket.
TEST_F(Keyfeed, OverlongSocketNameIsRefused) {
    // One byte of sun_path is kept for the terminating zero. On Linux the array has 108 bytes, so
    // the longest name is 107.
    const size_t longest = sizeof(sockaddr_un::sun_path) - 1;
    const std::string prefix = home_.file("");
    // The sizes are unsigned: with a longer prefix the subtraction below would wrap to a huge
    // padding length, so the test stops here instead.
    ASSERT_LT(prefix.size(), longest);
    const std::string cut = prefix + std::string(longest - prefix.size(), 's');
    // This agent listens on exactly the name that cutting would produce, so a keyfeed that cut the
    // path would connect here and leave a request behind.
    FakeAgent other(cut, REPLY_SUCCESS);
    RunOptions options = home_.options(cut + "-the-real-one");
    RunResult r = run_keyfeed({"-l"}, options);
    EXPECT_EQ(r.status, 2);
    // The suffix has 13 characters, so with a limit of 107 the message reports 120 bytes. The
    // usual connection error still follows it.
    EXPECT_EQ(r.err, "SSH_AUTH_SOCK is " + std::to_string(cut.size() + 13) +
                         " bytes long, a socket address holds at most " + std::to_string(longest) + ": " +
                         cut + "-the-real-one\n"
                         "Could not open a connection to your authentication agent.\n");
    EXPECT_TRUE(other.requests().empty());
}

// Options are read before the agent is reached: their refusals are the same
// with an agent and without one.
TEST_F(Keyfeed, BadOptionsAndLifetimes) {
    const std::string usage = read_file(TEST_DATA_DIR "/keyfeed_usage.txt");
    for (bool with_agent : {true, false}) {
        std::optional<FakeAgent> agent;
        if (with_agent) agent.emplace(home_.socket(), REPLY_SUCCESS);
        RunResult r = run({"-z"});
        EXPECT_EQ(r.status, 1);
        // Guards the subtraction in the next check. Only the tail is compared, so whatever is
        // printed ahead of the usage text is free to differ.
        ASSERT_GE(r.err.size(), usage.size());
        EXPECT_EQ(r.err.substr(r.err.size() - usage.size()), usage);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-E", "sha1", "-l"}, std::vector<std::string>{"-l", "-E", "SHA256"}}) {
            r = run(args);
            EXPECT_EQ(r.status, 1);
            // Picks the value that follows -E: args[1], "sha1", in the first row and args[2],
            // "SHA256", in the second.
            EXPECT_EQ(r.err, "Invalid hash algorithm \"" + args[args[0] == "-E" ? 1 : 2] + "\"\n");
        }
        // An unknown unit, no digits at all, a negative number, and a value above 4294967295, the
        // most that the 32-bit lifetime in a request can hold.
        for (const char* life : {"5x", "", "-1", "99999999999"}) {
            // The key file does not exist and its absence is not reported: the lifetime is refused
            // before any file is looked at.
            r = run({"-t", life, home_.file("none")});
            EXPECT_EQ(r.status, 1) << life;
            EXPECT_EQ(r.err, "Invalid lifetime\n") << life;
        }
        if (agent) {
            EXPECT_TRUE(agent->requests().empty());
        }
    }
}

std::string list_answer(int number, const std::vector<std::string>& entries);

// The protocol-1 removal counts only when the agent held protocol-1 keys;
// an agent that refuses protocol-1 requests (as gpg-agent does) is judged
// by the protocol-2 removal.
TEST_F(Keyfeed, DeleteAllJudgedByTheKeysHeld) {
    // One entry as it stands in a protocol-1 list, ending in the comment "k". The 128 bytes of
    // 0x9d have their top bit set and so make up the 1024 bits announced in front.
    const std::string v1_key = wire_u32(1024) + wire_mpint1("\x01\x00\x01") + wire_mpint1(std::string(128, '\x9d')) + wire_string("k");
    // v1_list answers request 1, v1_reply request 9 and v2_reply request 19. Where v1_reply is
    // empty, request 9 must not be sent at all, which the expected request list checks. A refused
    // request 9 does not stop the run: 19 still follows, and only the message and status tell of
    // the failure.
    struct Case {
        std::string v1_list, v1_reply, v2_reply;
        int status;
        std::string message;
        std::vector<int> requests;
    } cases[] = {
        {REPLY_FAILURE, "", REPLY_SUCCESS, 0, "All identities removed.\n", {1, 19}},
        {list_answer(2, {}), "", REPLY_SUCCESS, 0, "All identities removed.\n", {1, 19}},
        {REPLY_FAILURE, "", REPLY_FAILURE, 1, REFUSED_LOG + "Failed to remove all identities.\n", {1, 19}},
        {list_answer(2, {v1_key}), REPLY_SUCCESS, REPLY_SUCCESS, 0, "All identities removed.\n", {1, 9, 19}},
        {list_answer(2, {v1_key}), REPLY_FAILURE, REPLY_SUCCESS, 1, REFUSED_LOG + "Failed to remove all identities.\n", {1, 9, 19}},
        {list_answer(2, {v1_key}), REPLY_SUCCESS, REPLY_FAILURE, 1, REFUSED_LOG + "Failed to remove all identities.\n", {1, 9, 19}},
    };
    for (const Case& c : cases) {
        FakeAgent agent(home_.socket(), by_number({{1, c.v1_list}, {9, c.v1_reply}, {19, c.v2_reply}}));
        RunResult r = run({"-D", "-l"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(request_numbers(agent.requests()), c.requests) << "-l after -D is not read";
    }
}

std::string list_answer(int number, const std::vector<std::string>& entries) {
    // The entries come already encoded and are joined without separators, so the count in front
    // has to match them. list_answer(12, {}) is the message number 12 followed by a zero count.
    std::string body = message_byte(number) + wire_u32(static_cast<uint32_t>(entries.size()));
    for (const std::string& e : entries) body += e;
    return body;
}

TEST_F(Keyfeed, ListingHeldKeys) {
    const KeyPtr rsa = test_rsa_key(), dsa = test_dsa_key(), gost = test_gost_key();
    const KeyPtr cert = test_certificate(*rsa, *dsa);
    FakeAgent agent(home_.socket(),
                    by_number({{1, list_answer(2, {})},
                               {11, list_answer(12, {wire_string(test_key_blob(*rsa)) + wire_string("rsa key"),
                                                     wire_string(test_key_blob(*gost)) + wire_string("gost key"),
                                                     wire_string(test_key_blob(*cert)) + wire_string("cert")})}}));
    RunResult r = run({"-l"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The expected hash is computed from the key blob by the oracle, not by keyfeed. Without -E
    // the listing uses MD5.
    auto md5 = [](const Key& key, const char* label, unsigned bits) {
        return oracle_fingerprint("md5", test_key_blob(key), label, bits).hex;
    };
    // A certificate has the fingerprint of its plain key.
    EXPECT_EQ(r.out, "1024 " + md5(*rsa, "RSA", 1024) + " rsa key (RSA)\n" +
                         "512 " + md5(*gost, "GOST2001", 512) + " gost key (GOST2001)\n" +
                         "1024 " + md5(*rsa, "RSA", 1024) + " cert (RSA-CERT)\n");
    // Checked before the second run, because the agent goes on adding to the same record.
    EXPECT_EQ(request_numbers(agent.requests()), (std::vector<int>{1, 11}));

    r = run({"-L"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string rsa_text = read_file(TEST_DATA_DIR "/rsa1024.pub");
    const std::string rsa_key_text = rsa_text.substr(0, rsa_text.find('\n'));
    // If the output had no newline, npos + 1 would wrap to 0 and the left side would be empty, so
    // the check would fail rather than throw. The comment printed is the one the agent gave.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), rsa_key_text + " rsa key\n");
    // The leading newline ties the type name to the start of a line, so that it cannot match
    // inside another entry.
    EXPECT_NE(r.out.find("\nssh-gost2001 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nssh-rsa-cert-v00@" EXT_DOMAIN " "), std::string::npos) << r.out;
}

TEST_F(Keyfeed, EmptyAgentHasNoIdentities) {
    for (const char* option : {"-l", "-L"}) {
        // Request 1 is refused outright and request 11 yields a count of zero. Together they mean
        // "no identities", which goes to standard output with status 1, not to the error stream.
        FakeAgent agent(home_.socket(),
                        by_number({{1, REPLY_FAILURE}, {11, list_answer(12, {})}}));
        RunResult r = run({option});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "The agent has no identities.\n");
    }
}

TEST_F(Keyfeed, LockAndUnlock) {
    // The reply is what the agent would give to anything sent. In the rows that stop early it is
    // success, so the failure there can only come from keyfeed itself.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> answers;
        std::string reply;
        int status;
        std::string err;
        std::vector<std::string> requests;
    } cases[] = {
        {{"-x"}, {"pw", "pw"}, REPLY_SUCCESS, 0, "Agent locked.\n", {message_byte(22) + wire_string("pw")}},
        {{"-x"}, {"pw", "other"}, REPLY_SUCCESS, 1, "Passwords do not match.\nFailed to lock agent.\n", {}},
        {{"-x"}, {"pw", "pw"}, REPLY_FAILURE, 1, REFUSED_LOG + "Failed to lock agent.\n", {message_byte(22) + wire_string("pw")}},
        {{"-X"}, {"pw"}, REPLY_SUCCESS, 0, "Agent unlocked.\n", {message_byte(23) + wire_string("pw")}},
        {{"-X"}, {"bad"}, REPLY_FAILURE, 1, REFUSED_LOG + "Failed to unlock agent.\n", {message_byte(23) + wire_string("bad")}},
        // A cancelled askpass ends the input: nothing is sent, at either prompt.
        {{"-x"}, {"<refuse>"}, REPLY_SUCCESS, 1, "passphrase entry aborted\n", {}},
        {{"-x"}, {"pw", "<refuse>"}, REPLY_SUCCESS, 1, "passphrase entry aborted\n", {}},
        {{"-X"}, {"<refuse>"}, REPLY_SUCCESS, 1, "passphrase entry aborted\n", {}},
        // An empty password typed is a password.
        {{"-x"}, {"", ""}, REPLY_SUCCESS, 0, "Agent locked.\n", {message_byte(22) + wire_string("")}},
    };
    for (const Case& c : cases) {
        // Each row gives at least one answer, which answers.back() below relies on. The prompts
        // are compared with those of a single run, so their record has to start afresh with each
        // row.
        home_.set_askpass_answers(c.answers);
        FakeAgent agent(home_.socket(), c.reply);
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.answers.back();
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(agent.requests(), c.requests);
        std::vector<std::string> prompts = {"Enter lock password: "};
        // -X never repeats the question, and a refusal at the first prompt leaves no second one.
        // With "pw" and then "<refuse>" both prompts are still shown.
        if (c.args[0] == "-x" && c.answers[0] != "<refuse>") prompts.push_back("Again: ");
        EXPECT_EQ(home_.askpass_prompts(), prompts);
    }
}

// An add asks for the PIN of an existing provider path; a removal sends an
// empty PIN without asking; a path that does not exist is refused before
// the prompt.
TEST_F(Keyfeed, Providers) {
    const std::string provider = home_.file("provider.so");
    // An empty file is enough: keyfeed needs the path to exist and passes it on to the agent by
    // name.
    write_file(provider, "");
    const std::string missing = home_.file("missing.so");
    const std::vector<std::string> pin_prompt = {"Enter passphrase for PKCS#11: "};
    // Request 20 adds, 26 adds with constraints and 21 removes. Constraints follow the PIN: byte 1
    // with the seconds in 32 bits, or byte 2 alone for confirmation. The removal with "-t 60"
    // therefore ends in an empty PIN, byte 1 and 60, but keeps the number 21.
    struct Case {
        std::vector<std::string> args;
        std::string reply;
        int status;
        std::string err;
        std::vector<std::string> requests;
        std::vector<std::string> prompts;
    } cases[] = {
        {{"-s", provider, "ignored-file"}, REPLY_SUCCESS, 0, "Card added: " + provider + "\n",
         {message_byte(20) + wire_string(provider) + wire_string("1234")}, pin_prompt},
        {{"-c", "-s", provider}, REPLY_FAILURE, 1, REFUSED_LOG + "Could not add card: " + provider + "\n",
         {message_byte(26) + wire_string(provider) + wire_string("1234") + "\x02"}, pin_prompt},
        {{"-e", provider, "-t", "60"}, REPLY_SUCCESS, 0, "Card removed: " + provider + "\n",
         {message_byte(21) + wire_string(provider) + wire_string("") + "\x01" + wire_u32(60)}, {}},
        {{"-e", missing}, REPLY_FAILURE, 1, REFUSED_LOG + "Could not remove card: " + missing + "\n",
         {message_byte(21) + wire_string(missing) + wire_string("")}, {}},
        {{"-s", missing}, REPLY_SUCCESS, 1,
         missing + ": No such file or directory\nCould not add card: " + missing + "\n", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        // The answer is ready even in rows that expect no prompt, so that an unexpected question
        // is recorded and fails the comparison below.
        home_.set_askpass_answers({"1234"});
        FakeAgent agent(home_.socket(), c.reply);
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(agent.requests(), c.requests);
        EXPECT_EQ(home_.askpass_prompts(), c.prompts);
    }
}

}  // namespace

namespace {

TEST_F(Keyfeed, AnAgentThatHangsUpGivesAnErrorNotASignal) {
    // The agent answers the first add and closes the connection, so the
    // second add meets a closed socket.
    FakeAgent agent(home_.socket(), [](const std::string&) { return FakeReply{frame(REPLY_SUCCESS), true}; });
    write_private_key(home_.file("one"), *test_rsa_key(), "");
    write_private_key(home_.file("two"), *test_dsa_key(), "");
    RunResult r = run({home_.file("one"), home_.file("two")});
    // A death by signal shows as 128 plus the signal number, 141 for SIGPIPE on Linux. Writing to
    // a closed socket raises that signal by default and would end keyfeed without a message.
    EXPECT_NE(r.status, 128 + SIGPIPE) << r.err;
    EXPECT_NE(r.err.find("Identity added: " + home_.file("one")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error"), std::string::npos) << r.err;
}

}  // namespace
