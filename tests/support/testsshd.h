// A test SSH server: the server side of the version exchange, the key
// exchanges and an echo service for established connections, serving many
// connections at once from one poll loop, with scriptable misbehaviour and
// a delay before each reply. Used in process by the transport tests and as
// the standalone test_sshd by the scanner's tests and benchmarks.
//
// Established connections answer a service request with its service
// accept, a user authentication request (50) with success (52, which starts
// delayed compression), and echo every other message of type 50 and above.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testkexserver.h"
#include "unique_fd.h"

// Where the script misbehaves: in place of the version line, the key
// exchange init, the method's (first) reply, or new-keys.
enum class ServerStep { NONE, VERSION, KEXINIT, REPLY, NEWKEYS };
enum class ServerAction {
    SILENCE,             // send nothing more, keep the connection open
    CLOSE,               // close the connection
    GARBAGE,             // bytes that are no packet
    WRONG_TYPE,          // a packet of type 25, which no step expects
    HIGH_TYPE,           // a packet of type 60, outside the transport range
    DISCONNECT_MESSAGE,  // a disconnect message, then silence
};

struct ServerScript {
    ServerStep step = ServerStep::NONE;
    ServerAction action = ServerAction::SILENCE;
    int delay_ms = 0;  // before each reply
};

struct TestServerSettings {
    HostKeys keys;
    KexProposal proposal;  // empty kex slot: test_server_full_proposal(keys)
    ServerScript script;
    std::string version = "SSH-2.0-TestServer_1.0";
};

class TestSshServer {
public:
    explicit TestSshServer(TestServerSettings settings);
    ~TestSshServer();
    TestSshServer(const TestSshServer&) = delete;
    TestSshServer& operator=(const TestSshServer&) = delete;

    // Listens on a numeric address; port 0 picks one. Returns the port, or
    // -1 when the address cannot be bound.
    int listen_on(const char* address, int port);
    // Serves an already connected socket (one end of a socket pair).
    void adopt(UniqueFd fd);
    // One round of the loop: waits at most `timeout_ms` for any event.
    void run_once(int timeout_ms);
    [[nodiscard]] size_t connection_count() const;

    struct Connection;

private:
    void accept_from(int listener);
    void serve(Connection& c);
    int next_timeout(int timeout_ms) const;

    TestServerSettings settings_;
    std::vector<UniqueFd> listeners_;
    std::vector<std::unique_ptr<Connection>> connections_;
};
