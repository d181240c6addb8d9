// The framing of requests on one connection of the agent's socket table:
// every message gets one framed reply in order, and no byte of a request
// stays behind in the connection's buffers once it ran, whether it
// succeeded, failed half way or grew the buffers.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "agenttest.h"
#include "identities.h"
#include "requestframes.h"

namespace {

std::string byte(int value) { return std::string(1, static_cast<char>(value)); }

// Whether the bytes of `secret` appear anywhere in the buffer's allocation.
bool holds(const WireBuffer& b, const std::string& secret) {
    const WireBufferLayout layout = buffer_layout(b);
    const std::string all(reinterpret_cast<const char*>(layout.storage), layout.alloc);
    return all.find(secret) != std::string::npos;
}

class AgentSocketTable : public testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        peer_ = fds[1];
        idtable_init();
        add_socket(AUTH_PEER, fds[0]);
        for (AgentSocket& e : socket_table)
            if (e.fd.get() == fds[0]) entry_ = &e;
    }
    void TearDown() override {
        close_agent_socket(*entry_);
        close(peer_);
    }
    // Frames the bodies as a client sends them and runs what is complete.
    void receive(const std::string& bytes) {
        buffer_append(entry_->input, bytes.data(), static_cast<uint32_t>(bytes.size()));
        frame_requests(*entry_);
    }
    std::string output() const { return std::string(buffer_view(entry_->output)); }

    int peer_ = -1;
    AgentSocket* entry_ = nullptr;
};

TEST_F(AgentSocketTable, RequestBytesAreWipedAfterEveryRequest) {
    const std::string password = "lock password 7f3a9c";
    const std::string large(6000, 'L');  // grows the request buffer past its first block
    struct Case {
        const char* what;
        std::string message;
        std::string secret;
        std::string reply;
    };
    const Case cases[] = {
        {"lock", frame(byte(22) + wire_string(password)), password, frame("\x06")},
        {"unlock", frame(byte(23) + wire_string(password)), password, frame("\x06")},
        {"truncated lock", frame(byte(22) + wire_u32(200) + password), password, frame("\x05")},
        {"large lock", frame(byte(22) + wire_string(large)), large.substr(0, 64), frame("\x06")},
        {"large unlock", frame(byte(23) + wire_string(large)), large.substr(0, 64), frame("\x06")},
        // Last: a failed unlock delays the next one.
        {"large lock again", frame(byte(22) + wire_string(large)), large.substr(0, 64), frame("\x06")},
        {"large unlock with the wrong password", frame(byte(23) + wire_string(large + "x")),
         large.substr(0, 64), frame("\x05")},
    };
    for (const Case& c : cases) {
        buffer_clear(entry_->output);
        receive(c.message);
        EXPECT_EQ(output(), c.reply) << c.what;
        EXPECT_FALSE(holds(entry_->request, c.secret)) << c.what;
        EXPECT_FALSE(holds(entry_->input, c.secret)) << c.what;
        EXPECT_EQ(buffer_len(entry_->request), 0u) << c.what;
        EXPECT_EQ(buffer_len(entry_->input), 0u) << c.what;
    }
    // Once the delay after the failure is over the right password unlocks,
    // leaving the agent unlocked as the next test finds it.
    ::usleep(300 * 1000);
    buffer_clear(entry_->output);
    receive(frame(byte(23) + wire_string(large)));
    EXPECT_EQ(output(), frame("\x06"));
}

TEST_F(AgentSocketTable, MessagesInOneBurstAreAnsweredInOrder) {
    const std::string lock = frame(byte(22) + wire_string("pw"));
    const std::string list = frame(byte(11));
    const std::string unlock = frame(byte(23) + wire_string("pw"));
    // The last message is incomplete and waits for the rest of its bytes.
    receive(lock + list + lock + unlock + list + unlock.substr(0, 7));
    const std::string empty_list = frame(byte(12) + wire_u32(0));
    EXPECT_EQ(output(), frame("\x06") + empty_list + frame("\x05") + frame("\x06") + empty_list);
    EXPECT_EQ(buffer_len(entry_->input), 7u);
    receive(unlock.substr(7));
    EXPECT_EQ(output(), frame("\x06") + empty_list + frame("\x05") + frame("\x06") + empty_list +
                            frame("\x05"));
}

}  // namespace
