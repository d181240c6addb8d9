#include "tokenhelper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "framing.h"
#include "logging.h"
#include "unique_fd.h"

HelperSettings helper_settings;

namespace {

// Replies from the helper above this length break the connection.
constexpr uint32_t HELPER_REPLY_MAX = 256 * 1024;
constexpr uint32_t READ_PIECE = 1024;

UniqueFd helper_fd;
pid_t helper_pid = -1;
bool helper_was_started = false;

using Clock = std::chrono::steady_clock;

enum class Wait { ready, timed_out, failed };

// Waits until the connection can take or give bytes, at most until the deadline.
Wait wait_for(short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Wait::timed_out;
        pollfd p {helper_fd.get(), events, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready > 0) return Wait::ready;
        if (ready == 0) return Wait::timed_out;
        if (errno != EINTR) return Wait::failed;
    }
}

void log_timeout() {
    error("tokenbridge did not answer within %d seconds", helper_settings.timeout_seconds);
}

bool helper_send(const WireBuffer& request, Clock::time_point deadline) {
    WireBuffer out;
    {
        OutgoingFrame frame(out);
        buffer_append(frame.body(), buffer_ptr(request), buffer_len(request));
    }
    while (buffer_len(out) > 0) {
        const ssize_t written = write(helper_fd.get(), buffer_ptr(out), buffer_len(out));
        if (written > 0) {
            buffer_consume(out, static_cast<uint32_t>(written));
            continue;
        }
        if (written == -1 && (errno == EAGAIN || errno == EINTR)) {
            const Wait wait = wait_for(POLLOUT, deadline);
            if (wait == Wait::ready) continue;
            if (wait == Wait::timed_out) {
                log_timeout();
                return false;
            }
        }
        error("write to helper failed");
        return false;
    }
    return true;
}

// Reads exactly as many bytes as the front message still needs, so that
// nothing of a later message is ever taken.
int helper_receive(WireBuffer& reply, Clock::time_point deadline) {
    WireBuffer input;
    for (;;) {
        const FramePeek peek = frame_peek(input, HELPER_REPLY_MAX);
        if (peek.state == FrameState::too_long) {
            error("response too long: %u", peek.length);
            return 0;
        }
        if (peek.state == FrameState::complete) {
            buffer_clear(reply);
            frame_take(input, peek, reply);
            return buffer_get_char(reply);
        }
        const uint32_t held = buffer_len(input);
        const uint32_t wanted = held < FRAME_LENGTH_SIZE + 1 ? FRAME_LENGTH_SIZE + 1 - held
                                                             : FRAME_LENGTH_SIZE + peek.length - held;
        const uint32_t piece = wanted < READ_PIECE ? wanted : READ_PIECE;
        const ssize_t got = read(helper_fd.get(), buffer_append_space(input, piece), piece);
        if (got > 0) {
            buffer_consume_end(input, piece - static_cast<uint32_t>(got));
            continue;
        }
        buffer_consume_end(input, piece);
        if (got == -1 && (errno == EAGAIN || errno == EINTR)) {
            const Wait wait = wait_for(POLLIN, deadline);
            if (wait == Wait::ready) continue;
            if (wait == Wait::timed_out) {
                log_timeout();
                return 0;
            }
        }
        if (buffer_len(input) < FRAME_LENGTH_SIZE)
            error("read from helper failed: %u", buffer_len(input));
        else
            error("response from helper failed.");
        return 0;
    }
}

// The child: the connection on standard input and output and nothing else
// of the agent's (its listening socket and client connections stay out of
// the provider library's reach), then the helper itself.
[[noreturn]] void exec_helper(int child_end) {
    if (dup2(child_end, STDIN_FILENO) == -1 || dup2(child_end, STDOUT_FILENO) == -1) {
        std::fprintf(stderr, "dup2: %s\n", std::strerror(errno));
        _exit(1);
    }
    close_range(STDERR_FILENO + 1, ~0U, 0);
    const char* path = helper_settings.path.c_str();
    execl(path, path, static_cast<char*>(nullptr));
    std::fprintf(stderr, "exec: %s: %s\n", path, std::strerror(errno));
    _exit(1);
}

}  // namespace

HelperState helper_state() {
    if (helper_fd) {
        // Between exchanges the helper sends nothing: a readable connection
        // means its end closed.
        pollfd p {helper_fd.get(), POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
            error("tokenbridge has ended");
            helper_stop();
        }
    }
    if (helper_fd) return HelperState::running;
    return helper_was_started ? HelperState::lost : HelperState::never_started;
}

bool helper_start() {
    int pair[2];
    // Close-on-exec keeps the agent's end out of the confirmation program;
    // the child's end survives as its standard input and output.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == -1) {
        error("socketpair: %s", std::strerror(errno));
        return false;
    }
    UniqueFd agent_end(pair[0]), child_end(pair[1]);
    const pid_t pid = fork();
    if (pid == -1) {
        error("fork: %s", std::strerror(errno));
        return false;
    }
    if (pid == 0) exec_helper(child_end.get());
    // The agent's end does not block, so that every exchange keeps its deadline.
    fcntl(agent_end.get(), F_SETFL, fcntl(agent_end.get(), F_GETFL) | O_NONBLOCK);
    helper_fd = std::move(agent_end);
    helper_pid = pid;
    helper_was_started = true;
    debug1("started %s, pid %ld", helper_settings.path.c_str(), static_cast<long>(pid));
    return true;
}

void helper_stop() {
    helper_fd.reset();
    if (helper_pid == -1) return;
    // A hung provider may never read the end of its input.
    kill(helper_pid, SIGKILL);
    while (waitpid(helper_pid, nullptr, 0) == -1 && errno == EINTR) {}
    helper_pid = -1;
}

int helper_exchange(const WireBuffer& request, WireBuffer& reply) {
    if (!helper_fd) {
        error("tokenbridge is not running");
        return 0;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(helper_settings.timeout_seconds);
    const int type = helper_send(request, deadline) ? helper_receive(reply, deadline) : 0;
    if (type == 0) helper_stop();
    return type;
}
