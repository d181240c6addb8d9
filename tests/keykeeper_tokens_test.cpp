// Token keys in the agent as a user works with them: keyfeed -s with the PIN
// typed on a terminal or given by the askpass program, keyfeed -l showing
// the provider as comment, a client signing in every RSA form (checked by
// an independent implementation), keyfeed -e, lifetimes, wrong and missing
// PINs, a second add, a helper killed between requests, and the provider
// allow-list. Each test has its own SoftHSM2 store with two tokens:
// "locked" needs a login, "open" is shown without the login flag by the
// test provider.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agenttest.h"
#include "fakeprovider.h"
#include "feedhome.h"
#include "ptyrun.h"
#include "signatureoracle.h"
#include "softhsm.h"
#include "testutil.h"

namespace {

const std::string SUCCESS = "\x06";
const std::string FAILURE = "\x05";

std::string byte(int value) { return std::string(1, static_cast<char>(value)); }

std::string dir_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Reads the fields of an agent reply.
struct Reader {
    std::string bytes;
    size_t at = 0;
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes.at(at++));
        return v;
    }
    std::string string() {
        const uint32_t len = u32();
        std::string s = bytes.substr(at, len);
        at += len;
        return s;
    }
};

struct Listed {
    std::string blob, comment;
};

class TokensInAgent : public testing::Test {
protected:
    // The agent sees the token store; the test provider's folder is allowed
    // beside the system folders unless a test says otherwise.
    void start(std::vector<std::string> args = {}, bool allow_test_provider = true,
               std::vector<std::string> env = {}) {
        for (const auto& [name, value] : tokens_.hsm.env()) env.push_back(name + "=" + value);
        if (allow_test_provider)
            args.insert(args.end(), {"-P", "/usr/lib/*," + dir_of(OPEN_TOKEN_MODULE) + "/*"});
        // A log of its own for each agent, which announces its socket there.
        agent_.emplace(start_foreground_agent(home_.file("agent" + std::to_string(++agents_) + ".log"), args, env));
        ASSERT_FALSE(agent_->socket().empty());
    }

    RunResult keyfeed(const std::vector<std::string>& args, const std::vector<std::string>& answers = {}) {
        home_.set_askpass_answers(answers);
        return run_keyfeed(args, home_.options(agent_->socket()));
    }

    std::vector<Listed> listed() {
        AgentClient client(agent_->socket());
        const auto reply = client.request(byte(11));
        EXPECT_TRUE(reply);
        Reader r {*reply, 1};
        std::vector<Listed> out;
        for (uint32_t n = r.u32(); n > 0; --n) {
            Listed entry;
            entry.blob = r.string();
            entry.comment = r.string();
            out.push_back(entry);
        }
        return out;
    }

    std::optional<std::string> sign(const std::string& blob, const std::string& data, uint32_t flags = 0) {
        AgentClient client(agent_->socket());
        const auto reply = client.request(byte(13) + wire_string(blob) + wire_string(data) + wire_u32(flags));
        if (!reply || reply->empty() || (*reply)[0] != 14) return std::nullopt;
        Reader r {*reply, 1};
        return r.string();
    }

    // The helper is the agent's only child (started by whichever of its
    // threads talks to it).
    std::vector<pid_t> helpers() const {
        const std::string tasks = "/proc/" + std::to_string(agent_->pid()) + "/task";
        std::vector<pid_t> pids;
        for (const auto& task : std::filesystem::directory_iterator(tasks))
            for (const std::string& word : words_of(read_file(task.path().string() + "/children")))
                pids.push_back(std::stoi(word));
        return pids;
    }

    TwoTokens tokens_;
    FeedHome home_;
    int agents_ = 0;
    std::optional<AgentProcess> agent_;
};

TEST_F(TokensInAgent, PinTypedOnTerminalAddsListsSignsAndRemoves) {
    start();
    RunOptions options = home_.options(agent_->socket());
    options.unset_env.push_back("DISPLAY");
    options.env.erase("DISPLAY");
    const PtyResult r = run_on_pty({program_path("keyfeed"), "-s", SOFTHSM_MODULE},
                                   {{"Enter passphrase for PKCS#11: ", std::string(LOCKED_PIN) + "\n"}},
                                   options);
    EXPECT_TRUE(r.all_steps_seen) << r.transcript;
    EXPECT_EQ(r.status, 0) << r.transcript;
    EXPECT_NE(r.transcript.find(std::string("Card added: ") + SOFTHSM_MODULE), std::string::npos);
    EXPECT_EQ(r.transcript.find(LOCKED_PIN), std::string::npos) << "echo is off";

    // Only the token the PIN opens gives its key.
    const RunResult list = keyfeed({"-l"});
    EXPECT_EQ(list.status, 0);
    const auto lines = lines_of(list.out);
    ASSERT_EQ(lines.size(), 1u) << list.out;
    const auto words = words_of(lines[0]);
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0], "2048");
    EXPECT_EQ(words[2], SOFTHSM_MODULE);
    EXPECT_EQ(words[3], "(RSA)");

    const auto held = listed();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].comment, SOFTHSM_MODULE);
    const std::string data = "data signed on the token";
    const auto signature = sign(held[0].blob, data);
    ASSERT_TRUE(signature);
    EXPECT_TRUE(oracle_signature_valid("rsa", tokens_.locked_key.pem_path, data, *signature));
    // The SHA-2 forms reach the token with their own DigestInfo.
    for (const auto& [flags, name] : {std::pair {2u, "rsa-sha2-256"}, std::pair {4u, "rsa-sha2-512"},
                                      std::pair {6u, "rsa-sha2-512"}}) {
        SCOPED_TRACE(flags);
        const auto blob = sign(held[0].blob, data, flags);
        ASSERT_TRUE(blob);
        EXPECT_EQ(Reader {*blob}.string(), name);
        EXPECT_TRUE(oracle_signature_valid("rsa", tokens_.locked_key.pem_path, data, *blob, false, name));
    }
    EXPECT_EQ(helpers().size(), 1u);

    const RunResult removed = keyfeed({"-e", SOFTHSM_MODULE}, {""});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.err, std::string("Card removed: ") + SOFTHSM_MODULE + "\n");
    EXPECT_TRUE(listed().empty());
    EXPECT_FALSE(sign(held[0].blob, data));
}

// A second provider is a copy of the SoftHSM2 library: one process cannot
// initialise the same library twice.
TEST_F(TokensInAgent, PinFromAskpassTwoProvidersOneHelper) {
    const TempDir copies;
    const std::string second = copies.file("libsofthsm2-copy.so");
    write_file(second, read_file(SOFTHSM_MODULE), 0755);
    start({"-P", "/usr/lib/*," + copies.path() + "/*"}, false);
    const RunResult added = keyfeed({"-s", SOFTHSM_MODULE}, {LOCKED_PIN});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(home_.askpass_prompts(), std::vector<std::string> {"Enter passphrase for PKCS#11: "});
    const RunResult other = keyfeed({"-s", second}, {OPEN_PIN});
    EXPECT_EQ(other.status, 0) << other.err;

    const auto held = listed();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].comment, SOFTHSM_MODULE);
    EXPECT_EQ(held[1].comment, second);
    const std::string data = "both tokens";
    const auto locked_sig = sign(held[0].blob, data), open_sig = sign(held[1].blob, data);
    ASSERT_TRUE(locked_sig && open_sig);
    EXPECT_TRUE(oracle_signature_valid("rsa", tokens_.locked_key.pem_path, data, *locked_sig));
    EXPECT_TRUE(oracle_signature_valid("rsa", tokens_.open_key.pem_path, data, *open_sig));
    EXPECT_EQ(helpers().size(), 1u) << "one helper serves every provider";

    // Removing one provider leaves the other's keys.
    EXPECT_EQ(keyfeed({"-e", second}, {""}).status, 0);
    const auto left = listed();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].comment, SOFTHSM_MODULE);
    EXPECT_TRUE(sign(left[0].blob, data));
}

// A token that needs no login is opened with an empty PIN, and its key
// signs; the token that needs one gives nothing without it.
TEST_F(TokensInAgent, TokenWithoutLoginOpenedWithoutPin) {
    start();
    const RunResult open = keyfeed({"-s", OPEN_TOKEN_MODULE}, {""});
    EXPECT_EQ(open.status, 0) << open.err;
    const auto held = listed();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].comment, OPEN_TOKEN_MODULE);
    const auto signature = sign(held[0].blob, "no login");
    ASSERT_TRUE(signature);
    EXPECT_TRUE(oracle_signature_valid("rsa", tokens_.open_key.pem_path, "no login", *signature));
}

TEST_F(TokensInAgent, RefusedAddsLeaveTheAgentAsItWasAndSayWhy) {
    start();
    struct Case {
        const char* what;
        std::string pin;
        const char* logged;
    };
    // A wrong PIN opens no token; an empty one cannot log in where a login
    // is needed.
    for (const Case& c : {Case {"wrong PIN", "9999", "failed: wrong PIN or provider error"},
                          Case {"no PIN", "", "failed: provider error or login needed"}}) {
        SCOPED_TRACE(c.what);
        const RunResult r = keyfeed({"-s", SOFTHSM_MODULE}, {c.pin});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("Could not add card: ") + SOFTHSM_MODULE + "\n"), std::string::npos);
        EXPECT_TRUE(listed().empty());
        EXPECT_NE(agent_->log().find(std::string("PKCS#11 add of \"") + SOFTHSM_MODULE + "\" " + c.logged),
                  std::string::npos) << agent_->log();
    }
    // The right PIN works once the delay after the wrong one is over.
    ASSERT_TRUE(eventually([&] { return keyfeed({"-s", SOFTHSM_MODULE}, {LOCKED_PIN}).status == 0; }));
    // A second add of a provider already loaded fails and keeps its keys.
    EXPECT_EQ(keyfeed({"-s", SOFTHSM_MODULE}, {LOCKED_PIN}).status, 1);
    EXPECT_NE(agent_->log().find(std::string("refusing PKCS#11 add of \"") + SOFTHSM_MODULE +
                                 "\": provider already added"),
              std::string::npos);
    const auto held = listed();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(sign(held[0].blob, "still there"));
}

// PIN guessing: after a wrong PIN the next attempts are refused unheard for
// a doubling delay, so a burst of guesses reaches the token only a few
// times, while other clients are served as usual.
TEST_F(TokensInAgent, WrongPinsAreThrottled) {
    start();
    constexpr int GUESSES = 20;
    std::string burst;
    for (int i = 0; i < GUESSES; ++i)
        burst += frame(byte(20) + wire_string(SOFTHSM_MODULE) + wire_string("guess" + std::to_string(i)));
    AgentClient guesser(agent_->socket());
    guesser.send_raw(burst);
    for (int i = 0; i < GUESSES; ++i) EXPECT_EQ(guesser.read_reply(), FAILURE);
    EXPECT_TRUE(listed().empty());
    const auto count = [&](const std::string& text) {
        const std::string log = agent_->log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    const size_t tried = count("failed: wrong PIN or provider error");
    EXPECT_GE(tried, 1u);
    EXPECT_LT(tried, 5u) << "the delays of five failures add up to 3 s";
    EXPECT_EQ(count("PIN attempts refused for another"), GUESSES - tried);
    ASSERT_TRUE(eventually([&] { return keyfeed({"-s", SOFTHSM_MODULE}, {LOCKED_PIN}).status == 0; }));
    EXPECT_EQ(listed().size(), 1u);
}

TEST_F(TokensInAgent, Lifetimes) {
    start({"-t", "3600"});
    // A lifetime of 0 in the request: gone at the next expiry pass.
    {
        AgentClient client(agent_->socket());
        const std::string request = byte(26) + wire_string(SOFTHSM_MODULE) + wire_string(LOCKED_PIN) +
                                    byte(1) + wire_u32(0);
        EXPECT_EQ(client.request(request), SUCCESS);
    }
    EXPECT_TRUE(listed().empty());
    // Its last key gone, the provider was unloaded and can be added again,
    // here with the agent's default lifetime (the key stays for now).
    EXPECT_EQ(keyfeed({"-s", SOFTHSM_MODULE}, {LOCKED_PIN}).status, 0);
    EXPECT_EQ(listed().size(), 1u);
    // So can the keys of a provider that was removed.
    EXPECT_EQ(keyfeed({"-e", SOFTHSM_MODULE}, {""}).status, 0);
    EXPECT_EQ(keyfeed({"-s", SOFTHSM_MODULE}, {LOCKED_PIN}).status, 0);
    EXPECT_EQ(listed().size(), 1u);
    // An unknown constraint refuses the add before the provider is loaded.
    AgentClient client(agent_->socket());
    EXPECT_EQ(client.request(byte(26) + wire_string(OPEN_TOKEN_MODULE) + wire_string("") + byte(3)),
              FAILURE);
    EXPECT_NE(agent_->log().find("process_add_smartcard_key: Unknown constraint type 3"), std::string::npos);
    EXPECT_EQ(listed().size(), 1u);
}

TEST_F(TokensInAgent, HelperKilledBetweenRequestsIsStartedAgain) {
    start();
    ASSERT_EQ(keyfeed({"-s", SOFTHSM_MODULE}, {LOCKED_PIN}).status, 0);
    const auto before = helpers();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(kill(before[0], SIGKILL), 0);
    // Dead, and not yet reaped: the agent has not looked at it since.
    const std::string stat = "/proc/" + std::to_string(before[0]) + "/stat";
    ASSERT_TRUE(eventually([&] { return words_of(read_file(stat)).at(2) == "Z"; }));

    // Its keys no longer sign, and the agent serves its other requests.
    const auto held = listed();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_FALSE(sign(held[0].blob, "helper gone"));

    // The next add starts a new helper; the old helper's keys are dropped
    // and come back from the new one.
    const RunResult again = keyfeed({"-s", SOFTHSM_MODULE}, {LOCKED_PIN});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(agent_->log().find("tokenbridge was restarted: dropped 1 token keys"), std::string::npos)
        << agent_->log();
    const auto now = helpers();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], before[0]);
    const auto back = listed();
    ASSERT_EQ(back.size(), 1u);
    const auto signature = sign(back[0].blob, "new helper");
    ASSERT_TRUE(signature);
    EXPECT_TRUE(oracle_signature_valid("rsa", tokens_.locked_key.pem_path, "new helper", *signature));
}

TEST_F(TokensInAgent, ProvidersOutsideTheAllowListAreRefused) {
    start({}, false);  // the default list: the system library folders
    const TempDir elsewhere;
    // The resolved path counts: a library in the build tree, a path that
    // climbs out of an allowed folder, or one that resolves to nothing is
    // refused without starting the helper; a link to an allowed library is
    // taken. keyfeed itself refuses a path that does not exist, before the
    // PIN; the agent refuses it to any other client.
    for (const std::string& path : {std::string(OPEN_TOKEN_MODULE), std::string("/usr/lib/../../tmp/none.so"),
                                    elsewhere.file("missing.so")}) {
        SCOPED_TRACE(path);
        const RunResult r = keyfeed({"-s", path}, {""});
        EXPECT_EQ(r.status, 1);
        const bool exists = access(path.c_str(), F_OK) == 0;
        EXPECT_EQ(r.err.find(path + ": No such file or directory") != std::string::npos, !exists) << r.err;
        if (!exists) {
            AgentClient client(agent_->socket());
            EXPECT_EQ(client.request(byte(20) + wire_string(path) + wire_string("")), FAILURE);
        }
        EXPECT_NE(agent_->log().find("refusing PKCS#11 add of \"" + path + "\": provider not allowed"),
                  std::string::npos);
    }
    // A path holding a line feed cannot forge a line of the debug log.
    AgentClient client(agent_->socket());
    EXPECT_EQ(client.request(byte(20) + wire_string("/tmp/x\ndebug1: forged") + wire_string("")), FAILURE);
    EXPECT_NE(agent_->log().find("ndebug1: forged\": provider not allowed"), std::string::npos);
    EXPECT_EQ(agent_->log().find("\ndebug1: forged"), std::string::npos);
    EXPECT_TRUE(helpers().empty());
    const std::string link = elsewhere.file("libsofthsm2.so");
    ASSERT_EQ(symlink(SOFTHSM_MODULE, link.c_str()), 0);
    EXPECT_EQ(keyfeed({"-s", link}, {LOCKED_PIN}).status, 0);
    const auto held = listed();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].comment, link);
    // The library is loaded once, by its resolved path, whichever name asks.
    EXPECT_EQ(keyfeed({"-s", SOFTHSM_MODULE}, {LOCKED_PIN}).status, 1);
    EXPECT_EQ(keyfeed({"-e", link}, {""}).status, 0);
    EXPECT_TRUE(listed().empty());
}

// A provider that hangs in the helper holds back only the request that
// reached it: another client's list is answered meanwhile, and the hung
// client's later request is answered after the hung one, in order, once the
// helper is gone.
TEST_F(TokensInAgent, HungProviderHoldsBackOnlyItsOwnRequest) {
    const std::string add = byte(20) + wire_string(FAKE_PROVIDER_MODULE) + wire_string("1234");
    struct Case {
        const char* behaviour;
        bool add_first;  // the hang is in the signature of a key added before
    };
    for (const Case& c : {Case {"hang-initialize", false}, Case {"hang-sign", true}}) {
        SCOPED_TRACE(c.behaviour);
        start({}, true, {std::string("FAKE_PROVIDER_BEHAVIOUR=") + c.behaviour});
        std::string hanging = add;
        if (c.add_first) {
            AgentClient adder(agent_->socket());
            ASSERT_EQ(adder.request(add), SUCCESS);
            const auto held = listed();
            ASSERT_EQ(held.size(), 1u);
            hanging = byte(13) + wire_string(held[0].blob) + wire_string("data") + wire_u32(0);
        }
        const auto log_count = [&](const std::string& line) {
            const std::string log = agent_->log();
            size_t n = 0;
            for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
            return n;
        };
        // The debug log shows when the agent has taken the request.
        const std::string taken = "type " + std::to_string(hanging[0]) + "\n";
        const size_t before_hang = log_count(taken);
        AgentClient hung(agent_->socket());
        hung.send_raw(frame(hanging) + frame(byte(11)));
        ASSERT_TRUE(eventually([&] { return log_count(taken) > before_hang; }));

        timespec before {}, after {};
        clock_gettime(CLOCK_MONOTONIC, &before);
        AgentClient other(agent_->socket());
        const auto list = other.request(byte(11));
        clock_gettime(CLOCK_MONOTONIC, &after);
        ASSERT_TRUE(list);
        EXPECT_EQ((*list)[0], 12);
        std::printf("list answered in %.2f ms while the token request hangs\n",
                    (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6);
        EXPECT_FALSE(hung.read_reply(0)) << "nothing for the hung client yet";

        const auto children = helpers();
        ASSERT_EQ(children.size(), 1u);
        ASSERT_EQ(kill(children[0], SIGKILL), 0);
        EXPECT_EQ(hung.read_reply(), FAILURE);
        const auto second = hung.read_reply();
        ASSERT_TRUE(second);
        EXPECT_EQ((*second)[0], 12);
        agent_.reset();
    }
}

}  // namespace
