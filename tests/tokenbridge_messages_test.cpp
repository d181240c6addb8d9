// tokenbridge driven as the agent drives it: framed requests on a socket
// pair that is its standard input and output, against a SoftHSM2 store;
// signatures checked independently. Also the message loop on its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "agentproto.h"
#include "agenttest.h"
#include "fakeprovider.h"
#include "keyfixtures.h"
#include "keyoracle.h"
#include "memscan.h"
#include "messages.h"
#include "signatureoracle.h"
#include "signatures.h"
#include "softhsm.h"
#include "testutil.h"

namespace {

// A running tokenbridge, killed if still alive when the object goes.
class Bridge {
public:
    explicit Bridge(const std::map<std::string, std::string>& env) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
        const std::string path = program_path("tokenbridge");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(ends[1], STDIN_FILENO);
            dup2(ends[1], STDOUT_FILENO);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ends[1]);
        agent_ = std::make_unique<AgentClient>(ends[0]);
    }
    ~Bridge() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait_for_exit(pid_, 10);
        }
    }
    AgentClient& agent() { return *agent_; }
    pid_t pid() const { return pid_; }
    std::string request(const std::string& body) { return agent_->request(body).value_or("<none>"); }
    // Closes the agent's end (or leaves it open) and waits for the status.
    int exit_status(bool close_input) {
        if (close_input) agent_.reset();
        const int status = wait_for_exit(pid_, 60);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    std::unique_ptr<AgentClient> agent_;
};

std::string byte(int b) { return std::string(1, static_cast<char>(b)); }

// The agent hands the helper the resolved path of a provider; the SoftHSM2
// module's usual path is a link.
const std::string SOFTHSM = std::filesystem::canonical(SOFTHSM_MODULE).string();

std::string add_request(const std::string& provider, const std::string& pin) {
    return byte(SSH_AGENTC_ADD_SMARTCARD_KEY) + wire_string(provider) + wire_string(pin);
}
std::string del_request(const std::string& provider) {
    return byte(SSH_AGENTC_REMOVE_SMARTCARD_KEY) + wire_string(provider) + wire_string("");
}
std::string sign_request(const std::string& blob, const std::string& data) {
    return byte(SSH_AGENTC_SIGN_REQUEST) + wire_string(blob) + wire_string(data) + wire_u32(0);
}
const std::string FAILURE = byte(SSH_AGENT_FAILURE);
const std::string SUCCESS = byte(SSH_AGENT_SUCCESS);

// Reads u32 and string fields off the front of `at`.
uint32_t take_u32(std::string& at) {
    if (at.size() < 4) throw std::runtime_error("short u32");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(at[i]);
    at.erase(0, 4);
    return v;
}
std::string take_string(std::string& at) {
    const uint32_t len = take_u32(at);
    if (at.size() < len) throw std::runtime_error("short string");
    std::string s = at.substr(0, len);
    at.erase(0, len);
    return s;
}

struct KeyEntry {
    std::string blob;
    std::string comment;
};
// The entries of an identities answer, sorted by blob; a test failure when
// the answer is something else.
std::vector<KeyEntry> key_list(std::string answer) {
    std::vector<KeyEntry> entries;
    if (answer.empty() || answer[0] != SSH_AGENT_IDENTITIES_ANSWER) {
        ADD_FAILURE() << "not a key list: " << hex(answer);
        return entries;
    }
    answer.erase(0, 1);
    for (uint32_t n = take_u32(answer); n > 0; --n) {
        std::string blob = take_string(answer);
        entries.push_back({blob, take_string(answer)});
    }
    EXPECT_EQ(answer, "");
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.blob < b.blob; });
    return entries;
}

// The PKCS#1 DigestInfo of SHA-256 of the data: what the agent hands over.
std::string sha256_digest_info(const std::string& data) {
    unsigned char digest[32];
    EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_sha256(), nullptr);
    return unhex("3031300d060960864801650304020105000420") +
           std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

bool signature_valid(const TokenKeyFile& key, const std::string& data, const std::string& value) {
    Bytes blob = signature_blob("rsa-sha2-256", {reinterpret_cast<const uint8_t*>(value.data()), value.size()});
    return oracle_signature_valid("rsa", key.pem_path, data, std::string(blob.begin(), blob.end()), false,
                                  "rsa-sha2-256");
}

class TokenBridgeTest : public ::testing::Test {
protected:
    TwoTokens tokens{1024};
    Bridge bridge{tokens.hsm.env()};
    std::string locked_blob = oracle_public_blob(tokens.locked_key.pem_path);
    std::string open_blob = oracle_public_blob(tokens.open_key.pem_path);
};

}  // namespace

// The key list follows the PIN slot by slot; each key comes with the
// provider path as its comment, and deleting the provider answers success.
TEST_F(TokenBridgeTest, AddListsTheKeysThePinOpens) {
    struct Case {
        const char* name;
        std::string pin;
        std::vector<std::string> blobs;
    };
    const Case cases[] = {
        {"without PIN: the token that needs no login", "", {open_blob}},
        {"with the PIN: both tokens", LOCKED_PIN, {locked_blob, open_blob}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> want = c.blobs;
        std::sort(want.begin(), want.end());
        std::vector<KeyEntry> entries = key_list(bridge.request(add_request(OPEN_TOKEN_MODULE, c.pin)));
        ASSERT_EQ(entries.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(entries[i].blob, want[i]);
            EXPECT_EQ(entries[i].comment, OPEN_TOKEN_MODULE);
        }
        EXPECT_EQ(bridge.request(del_request(OPEN_TOKEN_MODULE)), SUCCESS);
    }
}

// Both tokens sign (one logged in with the PIN, one without login); the
// signatures verify with the key files the tokens were given.
TEST_F(TokenBridgeTest, SignaturesVerifyIndependently) {
    ASSERT_EQ(key_list(bridge.request(add_request(OPEN_TOKEN_MODULE, LOCKED_PIN))).size(), 2u);
    const std::string data = "session identifier and request";
    for (const TokenKeyFile* key : {&tokens.locked_key, &tokens.open_key}) {
        SCOPED_TRACE(key->label);
        std::string answer = bridge.request(sign_request(oracle_public_blob(key->pem_path), sha256_digest_info(data)));
        ASSERT_FALSE(answer.empty());
        ASSERT_EQ(answer[0], SSH_AGENT_SIGN_RESPONSE) << hex(answer);
        answer.erase(0, 1);
        const std::string value = take_string(answer);
        EXPECT_EQ(answer, "");
        EXPECT_EQ(value.size(), 128u);
        EXPECT_TRUE(signature_valid(*key, data, value));
    }
}

// Requests that fail answer failure and leave the helper serving: the keys
// already added still sign afterwards.
TEST_F(TokenBridgeTest, FailuresAnswerFailureAndChangeNothing) {
    ASSERT_EQ(key_list(bridge.request(add_request(SOFTHSM, LOCKED_PIN))).size(), 1u);
    const std::string other_blob = test_key_blob(*test_rsa_key());
    struct Case {
        const char* name;
        std::string request;
    };
    const Case cases[] = {
        {"an unknown provider", add_request(tokens.hsm.dir() + "/none.so", LOCKED_PIN)},
        {"no provider at all", add_request(NOT_A_PROVIDER_MODULE, LOCKED_PIN)},
        {"a provider already loaded", add_request(SOFTHSM, LOCKED_PIN)},
        {"deleting a provider never added", del_request(OPEN_TOKEN_MODULE)},
        {"signing with a key never added", sign_request(other_blob, sha256_digest_info("x"))},
        {"signing with a blob that does not parse", sign_request("junk", sha256_digest_info("x"))},
        {"an add without its PIN", byte(SSH_AGENTC_ADD_SMARTCARD_KEY) + wire_string(SOFTHSM)},
        {"a delete whose path overruns the message", byte(SSH_AGENTC_REMOVE_SMARTCARD_KEY) + wire_u32(99) + "ab"},
        {"a sign without its flags", byte(SSH_AGENTC_SIGN_REQUEST) + wire_string(locked_blob) + wire_string("x")},
        {"more to sign than the modulus holds", sign_request(locked_blob, std::string(200, 'x'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bridge.request(c.request), FAILURE);
    }
    std::string answer = bridge.request(sign_request(locked_blob, sha256_digest_info("still")));
    ASSERT_EQ(answer[0], SSH_AGENT_SIGN_RESPONSE);
    answer.erase(0, 1);
    EXPECT_TRUE(signature_valid(tokens.locked_key, "still", take_string(answer)));
}

// A wrong PIN opens no token that needs it, and leaves nothing loaded: the
// right PIN then opens the token.
TEST_F(TokenBridgeTest, WrongPin) {
    EXPECT_EQ(bridge.request(add_request(SOFTHSM, "9999")), FAILURE);
    std::vector<KeyEntry> entries = key_list(bridge.request(add_request(SOFTHSM, LOCKED_PIN)));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].blob, locked_blob);
}

TEST_F(TokenBridgeTest, KeysOfADeletedProviderNoLongerSign) {
    ASSERT_EQ(key_list(bridge.request(add_request(SOFTHSM, LOCKED_PIN))).size(), 1u);
    EXPECT_EQ(bridge.request(del_request(SOFTHSM)), SUCCESS);
    EXPECT_EQ(bridge.request(sign_request(locked_blob, sha256_digest_info("x"))), FAILURE);
    EXPECT_EQ(bridge.request(del_request(SOFTHSM)), FAILURE);
    // The provider loads again, and its keys sign again.
    ASSERT_EQ(key_list(bridge.request(add_request(SOFTHSM, LOCKED_PIN))).size(), 1u);
    EXPECT_EQ(bridge.request(sign_request(locked_blob, sha256_digest_info("x")))[0], SSH_AGENT_SIGN_RESPONSE);
}

// An answer the agent could not take (above its message limit) is never
// sent: one key more than fits is refused, and the provider is not left
// loaded; one key less is answered.
TEST(TokenBridgeAnswers, KeyListAboveTheAgentLimitIsRefused) {
    SoftHsm hsm;
    // Each entry: the blob of the 1024-bit key and the path as its comment.
    const size_t entry = 4 + 151 + 4 + std::string(FAKE_PROVIDER_MODULE).size();
    for (size_t keys : {AGENT_MAX_MESSAGE / entry + 1, AGENT_MAX_MESSAGE / entry - 1}) {
        SCOPED_TRACE(keys);
        auto env = hsm.env();
        env["FAKE_PROVIDER_OBJECTS"] = std::to_string(keys);
        Bridge bridge(env);
        const std::string answer = bridge.request(add_request(FAKE_PROVIDER_MODULE, "1234"));
        if (keys * entry > AGENT_MAX_MESSAGE) {
            EXPECT_EQ(answer, FAILURE);
            EXPECT_EQ(bridge.request(del_request(FAKE_PROVIDER_MODULE)), FAILURE);
        } else {
            EXPECT_EQ(key_list(answer).size(), keys);
            EXPECT_EQ(bridge.request(del_request(FAKE_PROVIDER_MODULE)), SUCCESS);
        }
    }
}

// A provider that reports absurd sizes, never runs out of objects or
// returns more signature than the key holds fails its request, and the
// helper goes on serving.
TEST(TokenBridgeHostileProvider, FailsTheRequestNotTheHelper) {
    struct Case {
        const char* behaviour;
        bool loads;  // the add succeeds, the signature fails
    };
    const Case cases[] = {
        {"huge-slot-list", false},
        {"huge-attribute", false},
        {"endless-objects", false},
        {"long-signature", true},
    };
    SoftHsm hsm;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        auto env = hsm.env();
        env["FAKE_PROVIDER_BEHAVIOUR"] = c.behaviour;
        Bridge bridge(env);
        const std::string answer = bridge.request(add_request(FAKE_PROVIDER_MODULE, "1234"));
        if (c.loads) {
            std::vector<KeyEntry> keys = key_list(answer);
            ASSERT_EQ(keys.size(), 1u);
            EXPECT_EQ(bridge.request(sign_request(keys[0].blob, sha256_digest_info("x"))), FAILURE);
        } else {
            EXPECT_EQ(answer, FAILURE);
        }
        EXPECT_EQ(bridge.request(del_request(FAKE_PROVIDER_MODULE)), c.loads ? SUCCESS : FAILURE);
    }
}

// The helper loads the file at the path it is given and no other: a path
// that reaches a provider through a link (the folder swapped for a link
// after the agent checked the path) loads nothing.
TEST(TokenBridgePaths, OnlyTheFileAtThePath) {
    SoftHsm hsm;
    TempDir dir;
    const std::filesystem::path fake(FAKE_PROVIDER_MODULE);
    std::filesystem::create_directory_symlink(fake.parent_path(), dir.file("swapped"));
    Bridge bridge(hsm.env());
    for (const std::string& linked : {dir.file("swapped") + "/" + fake.filename().string(), std::string(SOFTHSM_MODULE)}) {
        SCOPED_TRACE(linked);
        EXPECT_EQ(bridge.request(add_request(linked, "1234")), FAILURE);
    }
    EXPECT_EQ(key_list(bridge.request(add_request(FAKE_PROVIDER_MODULE, "1234"))).size(), 1u);
}

// No copy of the PIN, framed or bare, stays in the helper's memory once the
// request is answered.
TEST(TokenBridgeSecrets, PinIsWipedAfterTheRequest) {
    SoftHsm hsm;
    Bridge bridge(hsm.env());
    const std::string pin = "pin-7c31f0a9e4d2";
    ASSERT_EQ(key_list(bridge.request(add_request(FAKE_PROVIDER_MODULE, pin))).size(), 1u);
    EXPECT_EQ(bridge.request(add_request("/nowhere/provider.so", pin)), FAILURE);
    EXPECT_FALSE(process_memory_contains(bridge.pid(), pin));
}

// Requests that arrive together are answered in order; a message of an
// unknown number gets no answer and does not hold up the ones after it.
TEST_F(TokenBridgeTest, RequestsInOneWriteAnsweredInOrder) {
    bridge.agent().send_raw(frame(byte(99) + "unknown") + frame(add_request(SOFTHSM, LOCKED_PIN)) +
                            frame(sign_request(locked_blob, sha256_digest_info("x"))) +
                            frame(del_request(SOFTHSM)));
    EXPECT_EQ(key_list(bridge.agent().read_reply().value_or("")).size(), 1u);
    EXPECT_EQ(bridge.agent().read_reply().value_or("").substr(0, 1), byte(SSH_AGENT_SIGN_RESPONSE));
    EXPECT_EQ(bridge.agent().read_reply(), SUCCESS);
}

TEST(TokenBridgeExit, StatusByHowTheInputEnds) {
    struct Case {
        const char* name;
        std::string input;
        bool close_input;
        int status;
    };
    const Case cases[] = {
        {"end of input", "", true, 0},
        {"end of input after a whole request", frame(del_request("/nowhere")), true, 0},
        {"a request of 10241 bytes", frame(byte(99) + std::string(10240, 'x')), false, 11},
        {"an empty message", wire_u32(0) + frame(byte(99)), false, 255},
    };
    SoftHsm hsm;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bridge bridge(hsm.env());
        bridge.agent().send_raw(c.input);
        EXPECT_EQ(bridge.exit_status(c.close_input), c.status);
    }
}

// The largest request is taken, and answered, like any other.
TEST(TokenBridgeExit, RequestOfTheLimitIsServed) {
    SoftHsm hsm;
    Bridge bridge(hsm.env());
    const std::string path = "/" + std::string(HELPER_MAX_REQUEST - 1 - 4 - 4 - 1, 'p');
    ASSERT_EQ(del_request(path).size(), HELPER_MAX_REQUEST);
    EXPECT_EQ(bridge.request(del_request(path)), FAILURE);
}

// The loop without the process: only whole messages are handled, each once,
// and the remainder waits for its bytes.
TEST(HelperInput, WholeMessagesOnly) {
    static std::vector<int> seen;
    seen.clear();
    WireBuffer input, output;
    const std::string bytes = frame(byte(SSH_AGENTC_SIGN_REQUEST) + wire_string("b") + wire_string("d") + wire_u32(7)) +
                              frame(byte(SSH_AGENTC_ADD_SMARTCARD_KEY) + wire_string("p")) + wire_u32(20) + "par";
    buffer_append(input, bytes.data(), static_cast<uint32_t>(bytes.size()));
    auto handle = [](const HelperRequest& r, WireBuffer& out) {
        seen.push_back(r.number * 10 + (r.well_formed ? 1 : 0));
        if (r.number == SSH_AGENTC_SIGN_REQUEST) {
            EXPECT_EQ(std::string(r.blob.begin(), r.blob.end()), "b");
            EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "d");
            EXPECT_EQ(r.flags, 7u);
        }
        helper_put_failure(out);
    };
    EXPECT_EQ(helper_process_input(input, output, handle), 0);
    EXPECT_EQ(seen, (std::vector<int>{SSH_AGENTC_SIGN_REQUEST * 10 + 1, SSH_AGENTC_ADD_SMARTCARD_KEY * 10}));
    EXPECT_EQ(buffer_view(output), frame(FAILURE) + frame(FAILURE));
    EXPECT_EQ(buffer_view(input), wire_u32(20) + "par");
}
