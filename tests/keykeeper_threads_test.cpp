// Signatures on the agent's signing threads while other clients remove and
// add the key and lock and unlock the agent, all at once. Every reply must
// be a failure or the one right signature (RSA PKCS#1 v1.5 signatures do not
// vary), each connection gets its replies in request order, and the agent
// serves on afterwards. The sanitizer suite runs it under AddressSanitizer,
// which finds memory errors of the threads on the way.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "agentrequests.h"

namespace {

const std::string DATA = "data signed on many threads";

class SigningThreads : public AgentFixture {};

TEST_F(SigningThreads, SignaturesWhileKeysComeAndGoAndTheAgentLocks) {
    start({"-w", "4"});
    const AgentTestKey rsa = agent_test_key("rsa");
    ASSERT_EQ(client().request(add_request(rsa, "rsa")), AGENT_SUCCESS);
    const std::string expected = sign(client(), rsa.blob, DATA);
    ASSERT_TRUE(oracle_accepts(rsa, DATA, expected));
    const std::string signed_reply = byte(14) + wire_string(expected);

    constexpr int SIGNERS = 6, DEPTH = 8, ROUNDS = 30;
    // Each burst alternates signatures and list requests: the replies must
    // alternate the same way.
    std::string burst;
    for (int i = 0; i < DEPTH; ++i) burst += frame(sign_request(rsa.blob, DATA)) + frame(byte(11));
    std::atomic<int> good {0}, refused {0}, wrong {0};
    std::vector<std::thread> signers;
    for (int s = 0; s < SIGNERS; ++s)
        signers.emplace_back([&] {
            AgentClient c(agent_->socket());
            for (int round = 0; round < ROUNDS; ++round) {
                c.send_raw(burst);
                for (int i = 0; i < DEPTH; ++i) {
                    const auto signature = c.read_reply(), listing = c.read_reply();
                    if (!signature || !listing) {
                        ++wrong;
                        return;
                    }
                    if (*signature == AGENT_FAILURE)
                        ++refused;
                    else if (*signature == signed_reply)
                        ++good;
                    else
                        ++wrong;
                    if (listing->empty() || (*listing)[0] != 12) ++wrong;
                }
            }
        });
    std::atomic<bool> running {true};
    std::thread changer([&] {
        AgentClient c(agent_->socket());
        while (running) {
            if (!c.request(byte(18) + wire_string(rsa.blob)) || !c.request(add_request(rsa, "rsa"))) ++wrong;
        }
    });
    std::thread locker([&] {
        AgentClient c(agent_->socket());
        while (running) {
            if (c.request(byte(22) + wire_string("pw")) != AGENT_SUCCESS ||
                c.request(byte(23) + wire_string("pw")) != AGENT_SUCCESS)
                ++wrong;
        }
    });
    for (std::thread& t : signers) t.join();
    running = false;
    changer.join();
    locker.join();
    std::printf("%d signatures, %d refusals\n", good.load(), refused.load());
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(good + refused, SIGNERS * DEPTH * ROUNDS);

    // The agent still works: unlocked, and the key back in place.
    EXPECT_EQ(client().request(add_request(rsa, "rsa")), AGENT_SUCCESS);
    EXPECT_EQ(sign(client(), rsa.blob, DATA), expected);
}

}  // namespace
