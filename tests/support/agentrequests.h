// Requests to the agent and readers of its replies, built from the protocol
// tables alone, for tests that drive a running agent: add, sign and list
// requests, and the identity list and signature a reply carries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agentkeys.h"
#include "agenttest.h"
#include "testutil.h"

extern const std::string AGENT_SUCCESS;  // the one-byte replies
extern const std::string AGENT_FAILURE;

std::string byte(int value);

std::string add_request(const AgentTestKey& key, const std::string& comment,
                        const std::string& constraints = "");
std::string lifetime(uint32_t seconds);
extern const std::string CONFIRM;
std::string sign_request(const std::string& blob, const std::string& data, uint32_t flags = 0);

// Reads the fields of a reply body; a short body throws std::out_of_range.
struct Reader {
    std::string bytes;
    size_t at = 0;
    uint32_t u32();
    std::string take(size_t n);
    std::string string() { return take(u32()); }
    std::string mpint1();
};

using Listing = std::vector<std::pair<std::string, std::string>>;  // blob, comment

// The protocol-2 identity list.
Listing list(AgentClient& client);
// The signature blob of a sign response, "failure" or "no reply".
std::string sign(AgentClient& client, const std::string& blob, const std::string& data,
                 uint32_t flags = 0);

// A foreground agent of the test's own with one client connected, in a
// temporary folder that also holds the agent's log.
class AgentFixture : public testing::Test {
protected:
    void start(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {}) {
        agent_.emplace(start_foreground_agent(dir_.file("log"), args, env));
        client_.emplace(agent_->socket());
        ASSERT_TRUE(client_->connected());
    }
    void SetUp() override { become_subreaper(); }
    AgentClient& client() { return *client_; }
    std::string log() const { return agent_->log(); }

    TempDir dir_;
    std::optional<AgentProcess> agent_;
    std::optional<AgentClient> client_;
};
