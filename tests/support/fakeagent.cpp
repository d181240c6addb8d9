/*
 * Serves one client at a time from a background thread: it accepts a connection, reads a four-byte
 * length and that many bytes, records the body, asks the responder and sends back its bytes. Every
 * wait for a socket also polls the stop pipe, so one byte from the destructor ends the thread
 * wherever it waits. The recorded requests are shared between the thread and the test, under a
 * mutex.
 */
#include "fakeagent.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "agenttest.h"

namespace {

// Waits until `fd` is ready for `events` or the stop pipe is readable;
// false when the agent is stopping.
bool wait_ready(int fd, short events, int stop_fd) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    while (poll(fds, 2, -1) == -1)
        if (errno != EINTR) return false;
    // A stop wins even when `fd` is ready too. An error or hangup on `fd` counts as ready, and the
    // read or send that follows then reports it.
    return (fds[1].revents & POLLIN) == 0;
}

bool wait_readable(int fd, int stop_fd) { return wait_ready(fd, POLLIN, stop_fd); }

// False on end of stream, error or stop; `out` may then hold part of the data.
bool read_exact(int fd, int stop_fd, std::string& out, size_t n) {
    out.clear();
    while (out.size() < n) {
        if (!wait_readable(fd, stop_fd)) return false;
        char buf[4096];
        // Never asks for more than the rest of this item, so the next request stays in the socket:
        // a body of 5000 bytes is read as at most 4096, then what remains.
        const size_t want = std::min(sizeof buf, n - out.size());
        const ssize_t got = read(fd, buf, want);
        if (got <= 0) return false;
        out.append(buf, static_cast<size_t>(got));
    }
    return true;
}

// A client that stops reading cannot hold the agent up: every send waits
// for room or for the stop pipe.
bool write_all(int fd, int stop_fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (!wait_ready(fd, POLLOUT, stop_fd)) return false;
        // MSG_NOSIGNAL turns a closed client into an error instead of a SIGPIPE that would kill
        // the test.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == -1 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

FakeAgent::FakeAgent(std::string socket_path, Responder responder)
    : path_(std::move(socket_path)), responder_(std::move(responder)) {
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    // A socket file left at this path would make bind fail.
    unlink(path_.c_str());
    if (listener_ == -1 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == -1 ||
        listen(listener_, 16) == -1 || pipe(stop_pipe_) == -1)
        throw std::runtime_error(std::string("fake agent: ") + std::strerror(errno));
    // Started last, when the socket already listens, so a client can connect as soon as the
    // constructor returns.
    thread_ = std::thread([this] { serve(); });
}

FakeAgent::FakeAgent(std::string socket_path, const std::string& reply_body)
    : FakeAgent(std::move(socket_path),
                [reply_body](const std::string&) { return FakeReply{frame(reply_body)}; }) {}

FakeAgent::~FakeAgent() {
    // Nobody reads this byte, so the pipe stays readable and every later wait in the thread stops
    // as well.
    if (write(stop_pipe_[1], "x", 1) != 1) { /* the thread then ends with the test */ }
    thread_.join();
    close(listener_);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
    unlink(path_.c_str());
}

std::vector<std::string> FakeAgent::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void FakeAgent::serve() {
    while (wait_readable(listener_, stop_pipe_[0])) {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd == -1) continue;
        serve_connection(fd);
        close(fd);
    }
}

void FakeAgent::serve_connection(int fd) {
    std::string prefix, body;
    while (read_exact(fd, stop_pipe_[0], prefix, 4)) {
        // The length is big-endian: 00 00 01 02 gives 258. Going through uint8_t keeps bytes from
        // 0x80 up from being sign-extended.
        const uint32_t len = (static_cast<uint32_t>(static_cast<uint8_t>(prefix[0])) << 24) |
                             (static_cast<uint32_t>(static_cast<uint8_t>(prefix[1])) << 16) |
                             (static_cast<uint32_t>(static_cast<uint8_t>(prefix[2])) << 8) |
                             static_cast<uint32_t>(static_cast<uint8_t>(prefix[3]));
        if (!read_exact(fd, stop_pipe_[0], body, len)) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(body);
        }
        // Runs on the agent's thread with the mutex free, so a responder may itself call
        // requests().
        const FakeReply reply = responder_(body);
        if (!write_all(fd, stop_pipe_[0], reply.bytes) || reply.then_close) return;
    }
}

std::vector<int> request_numbers(const std::vector<std::string>& requests) {
    std::vector<int> numbers;
    // An empty body has no message number and is shown as -1, which no byte can give.
    for (const std::string& r : requests) numbers.push_back(r.empty() ? -1 : static_cast<uint8_t>(r[0]));
    return numbers;
}
