// keyfeed as a user runs it, against a scripted agent that records every
// request: the options, every message and exit status, the passphrase
// dialogue and its cache, certificates beside key files, the default
// identity files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "agentproto.h"
#include "agenttest.h"
#include "buildconfig.h"
#include "fakeagent.h"
#include "feedhome.h"
#include "keyfixtures.h"
#include "oracle.h"

namespace {

std::string byte(int b) { return std::string(1, static_cast<char>(b)); }
const std::string SUCCESS = byte(SSH_AGENT_SUCCESS);
const std::string FAILURE = byte(SSH_AGENT_FAILURE);
// What the client library logs when the agent refuses.
const std::string REFUSED = "SSH_AGENT_FAILURE\r\n";

std::string blob_of(const Key& key) {
    const Bytes blob = key_to_blob(&key);
    return std::string(blob.begin(), blob.end());
}

// Answers by request number; numbers without an entry get success.
FakeAgent::Responder by_number(std::map<int, std::string> replies) {
    return [replies](const std::string& request) {
        const int number = request.empty() ? -1 : static_cast<uint8_t>(request[0]);
        const auto it = replies.find(number);
        return FakeReply{frame(it == replies.end() ? SUCCESS : it->second)};
    };
}

std::vector<int> numbers_of(const std::vector<std::string>& requests) {
    std::vector<int> numbers;
    for (const std::string& r : requests) numbers.push_back(static_cast<uint8_t>(r.at(0)));
    return numbers;
}

class Keyfeed : public testing::Test {
protected:
    RunResult run(const std::vector<std::string>& args) {
        return run_keyfeed(args, home_.options(home_.socket()));
    }
    FeedHome home_;
};

TEST_F(Keyfeed, WithoutAnAgentEveryRunEndsWithStatus2) {
    const std::string message = "Could not open a connection to your authentication agent.\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-l"}, {"-z"}, {"-D"}, {"-t", "bad", "key"}}) {
        RunOptions unset = home_.options("");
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

TEST_F(Keyfeed, BadOptionsAndLifetimes) {
    FakeAgent agent(home_.socket(), SUCCESS);
    const std::string usage = read_file(TEST_DATA_DIR "/keyfeed_usage.txt");
    RunResult r = run({"-z"});
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.err.size(), usage.size());
    EXPECT_EQ(r.err.substr(r.err.size() - usage.size()), usage);
    for (const char* life : {"5x", "", "-1", "99999999999"}) {
        r = run({"-t", life, home_.file("none")});
        EXPECT_EQ(r.status, 1) << life;
        EXPECT_EQ(r.err, "Invalid lifetime\n") << life;
    }
    EXPECT_TRUE(agent.requests().empty());
}

TEST_F(Keyfeed, DeleteAllReportsTheProtocolOneResult) {
    struct Case {
        std::string v1_reply, v2_reply;
        int status;
        std::string message;
    } cases[] = {
        {SUCCESS, SUCCESS, 0, "All identities removed.\n"},
        {SUCCESS, FAILURE, 0, REFUSED + "All identities removed.\n"},
        {FAILURE, SUCCESS, 1, REFUSED + "Failed to remove all identities.\n"},
    };
    for (const Case& c : cases) {
        FakeAgent agent(home_.socket(), by_number({{9, c.v1_reply}, {19, c.v2_reply}}));
        RunResult r = run({"-D", "-l"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(numbers_of(agent.requests()), (std::vector<int>{9, 19})) << "-l after -D is not read";
    }
}

std::string list_answer(int number, const std::vector<std::string>& entries) {
    std::string body = byte(number) + wire_u32(static_cast<uint32_t>(entries.size()));
    for (const std::string& e : entries) body += e;
    return body;
}

TEST_F(Keyfeed, ListingHeldKeys) {
    const KeyPtr rsa = test_rsa_key(), dsa = test_dsa_key(), gost = test_gost_key();
    const KeyPtr cert = test_certificate(*rsa, *dsa);
    FakeAgent agent(home_.socket(),
                    by_number({{1, list_answer(2, {})},
                               {11, list_answer(12, {wire_string(blob_of(*rsa)) + wire_string("rsa key"),
                                                     wire_string(blob_of(*gost)) + wire_string("gost key"),
                                                     wire_string(blob_of(*cert)) + wire_string("cert")})}}));
    RunResult r = run({"-l"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto md5 = [](const Key& key, const char* label, unsigned bits) {
        return oracle_fingerprint("md5", blob_of(key), label, bits).hex;
    };
    // A certificate has the fingerprint of its plain key.
    EXPECT_EQ(r.out, "1024 " + md5(*rsa, "RSA", 1024) + " rsa key (RSA)\n" +
                         "512 " + md5(*gost, "GOST2001", 512) + " gost key (GOST2001)\n" +
                         "1024 " + md5(*rsa, "RSA", 1024) + " cert (RSA-CERT)\n");
    EXPECT_EQ(numbers_of(agent.requests()), (std::vector<int>{1, 11}));

    r = run({"-L"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string rsa_text = read_file(TEST_DATA_DIR "/rsa1024.pub");
    const std::string rsa_key_text = rsa_text.substr(0, rsa_text.find('\n'));
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), rsa_key_text + " rsa key\n");
    EXPECT_NE(r.out.find("\nssh-gost2001 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nssh-rsa-cert-v00@" EXT_DOMAIN " "), std::string::npos) << r.out;
}

TEST_F(Keyfeed, EmptyAgentHasNoIdentities) {
    for (const char* option : {"-l", "-L"}) {
        FakeAgent agent(home_.socket(),
                        by_number({{1, FAILURE}, {11, list_answer(12, {})}}));
        RunResult r = run({option});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "The agent has no identities.\n");
    }
}

TEST_F(Keyfeed, LockAndUnlock) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> answers;
        std::string reply;
        int status;
        std::string err;
        std::vector<std::string> requests;
    } cases[] = {
        {{"-x"}, {"pw", "pw"}, SUCCESS, 0, "Agent locked.\n", {byte(22) + wire_string("pw")}},
        {{"-x"}, {"pw", "other"}, SUCCESS, 1, "Passwords do not match.\nFailed to lock agent.\n", {}},
        {{"-x"}, {"pw", "pw"}, FAILURE, 1, REFUSED + "Failed to lock agent.\n", {byte(22) + wire_string("pw")}},
        {{"-X"}, {"pw"}, SUCCESS, 0, "Agent unlocked.\n", {byte(23) + wire_string("pw")}},
        {{"-X"}, {"bad"}, FAILURE, 1, REFUSED + "Failed to unlock agent.\n", {byte(23) + wire_string("bad")}},
    };
    for (const Case& c : cases) {
        home_.set_askpass_answers(c.answers);
        FakeAgent agent(home_.socket(), c.reply);
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.answers.back();
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(agent.requests(), c.requests);
        std::vector<std::string> prompts = {"Enter lock password: "};
        if (c.args[0] == "-x") prompts.push_back("Again: ");
        EXPECT_EQ(home_.askpass_prompts(), prompts);
    }
}

TEST_F(Keyfeed, Providers) {
    const std::string provider = "/usr/lib/provider.so";
    struct Case {
        std::vector<std::string> args;
        std::string reply;
        int status;
        std::string err;
        std::string request;
    } cases[] = {
        {{"-s", provider, "ignored-file"}, SUCCESS, 0, "Card added: " + provider + "\n",
         byte(20) + wire_string(provider) + wire_string("1234")},
        {{"-c", "-s", provider}, FAILURE, 1, REFUSED + "Could not add card: " + provider + "\n",
         byte(26) + wire_string(provider) + wire_string("1234") + "\x02"},
        {{"-e", provider, "-t", "60"}, SUCCESS, 0, "Card removed: " + provider + "\n",
         byte(21) + wire_string(provider) + wire_string("1234") + "\x01" + wire_u32(60)},
        {{"-e", provider}, FAILURE, 1, REFUSED + "Could not remove card: " + provider + "\n",
         byte(21) + wire_string(provider) + wire_string("1234")},
    };
    for (const Case& c : cases) {
        home_.set_askpass_answers({"1234"});
        FakeAgent agent(home_.socket(), c.reply);
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(agent.requests(), std::vector<std::string>{c.request});
        EXPECT_EQ(home_.askpass_prompts(), std::vector<std::string>{"Enter passphrase for PKCS#11: "});
    }
}

}  // namespace
