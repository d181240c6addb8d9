// A scripted stand-in for the agent, for tests of clients: it listens on a
// UNIX-domain socket in a thread of the test, records the body of every
// framed request it receives, and answers each with the bytes that the
// test's responder returns for it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A message number as the one-byte body it starts, the two status replies,
// and the line the client library logs for a refusal.
inline std::string message_byte(int number) { return std::string(1, static_cast<char>(number)); }
inline const std::string REPLY_SUCCESS = message_byte(6);
inline const std::string REPLY_FAILURE = message_byte(5);
inline const std::string REFUSED_LOG = "agent refused the request\n";

// The message numbers of request bodies.
std::vector<int> request_numbers(const std::vector<std::string>& requests);

// What the agent sends back for one request: raw bytes (usually a framed
// reply body), after which it may close the connection.
struct FakeReply {
    std::string bytes;
    bool then_close = false;
};

class FakeAgent {
public:
    using Responder = std::function<FakeReply(const std::string& request)>;

    FakeAgent(std::string socket_path, Responder responder);
    // An agent that answers every request with `reply_body`.
    FakeAgent(std::string socket_path, const std::string& reply_body);
    ~FakeAgent();
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    const std::string& socket_path() const { return path_; }
    // The request bodies received so far, in order.
    std::vector<std::string> requests() const;

private:
    void serve();
    void serve_connection(int fd);

    std::string path_;
    Responder responder_;
    int listener_ = -1;
    int stop_pipe_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};
