// Helpers for tests that run the agent as a user would: starting keykeeper
// (in the background as it daemonises itself, or in the foreground with -d),
// stopping it and collecting its exit status, and a small client that speaks
// the agent's framing, written from the protocol tables alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testutil.h"

// Makes this test process the reaper of orphaned descendants, so that the
// daemonised agent's exit status can be collected with waitpid.
void become_subreaper();

// Waits for the process (a child or an adopted descendant; -1: any of them); returns its exit
// status, 128 + signal, or -1 when it did not end within the time.
int wait_for_exit(pid_t pid, int timeout_seconds = 60);

void sleep_milliseconds(int milliseconds);

// Waits until `predicate` holds, checking every 50 ms; false after the time.
template <typename Predicate>
bool eventually(Predicate predicate, int timeout_seconds = 60);

bool path_exists(const std::string& path);

// The environment lines that keykeeper printed.
struct AgentLines {
    std::string socket;  // SSH_AUTH_SOCK
    pid_t pid = -1;      // SSH_AGENT_PID, or the "echo Agent pid" value
};
std::optional<AgentLines> parse_agent_lines(const std::string& out);

// A running agent owned by the test: killed and reaped if still alive when
// the object goes, and its private directory removed.
class AgentProcess {
public:
    AgentProcess() = default;
    AgentProcess(pid_t pid, std::string socket, std::string log_path = {})
        : pid_(pid), socket_(std::move(socket)), log_path_(std::move(log_path)) {}
    ~AgentProcess();
    AgentProcess(AgentProcess&& other) noexcept;
    AgentProcess& operator=(AgentProcess&&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& socket() const { return socket_; }
    // What a foreground agent has logged on standard error so far.
    std::string log() const;
    // Sends the signal and waits for the exit status.
    int stop(int signo);

private:
    pid_t pid_ = -1;
    std::string socket_;
    std::string log_path_;
};

// Starts the agent as a daemon (it prints its lines and the parent exits).
// Fails the calling test when the lines are missing.
AgentProcess start_agent(const std::vector<std::string>& args = {}, const RunOptions& options = {});
// Starts `keykeeper MODE args...` in the foreground (MODE -d: with debug
// logging, -D: without) with its standard error in `log_path`, and waits
// for its socket line. A non-zero `descriptor_limit` is its limit of open
// descriptors (as `ulimit -n` sets it), and it then starts with only 0, 1
// and 2 open.
AgentProcess start_foreground_agent(const std::string& log_path,
                                    const std::vector<std::string>& args = {},
                                    const std::vector<std::string>& env = {},
                                    const std::string& mode = "-d", int descriptor_limit = 0);

// Wire encodings of the agent protocol, built independently of the library.
std::string wire_u32(uint32_t value);
std::string wire_string(const std::string& bytes);
// A protocol-2 multiple-precision integer from big-endian magnitude bytes.
std::string wire_mpint2(const std::string& magnitude);
// A protocol-1 multiple-precision integer from big-endian magnitude bytes.
std::string wire_mpint1(const std::string& magnitude);
// The length prefix and the body.
std::string frame(const std::string& body);

// A client connection to the agent's socket.
class AgentClient {
public:
    explicit AgentClient(const std::string& socket_path);
    // Speaks the same framing on a descriptor already connected (a socket
    // pair's end), which it then owns.
    explicit AgentClient(int connected_fd) : fd_(connected_fd) {}
    ~AgentClient();
    AgentClient(const AgentClient&) = delete;
    AgentClient& operator=(const AgentClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    void send_raw(const std::string& bytes);
    // Sends what the connection takes without waiting; the count sent.
    size_t send_some(const std::string& bytes);
    // The body of the next reply; none when the agent closed the connection
    // (or nothing came within the time).
    std::optional<std::string> read_reply(int timeout_seconds = 60);
    // Sends one framed request and reads its reply.
    std::optional<std::string> request(const std::string& body);
    // True when the agent has closed its end of the connection.
    bool closed_by_agent(int timeout_seconds = 60);

private:
    bool read_exact(std::string& out, size_t n, int timeout_seconds);
    int fd_ = -1;
};

template <typename Predicate>
bool eventually(Predicate predicate, int timeout_seconds) {
    for (int i = 0; i < timeout_seconds * 20; ++i) {
        if (predicate()) return true;
        sleep_milliseconds(50);
    }
    return predicate();
}
