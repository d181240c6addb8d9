#include "ptysession.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

PtySession::PtySession(const std::function<int()>& body) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == -1) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) ::_exit(body());
}

PtySession::~PtySession() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
}

bool PtySession::read_some(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r <= 0) return r == 0 || errno == EINTR;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO once the child has closed the terminal
    output_.append(buf, static_cast<size_t>(n));
    return true;
}

bool PtySession::wait_for(const std::string& text, int timeout_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    for (;;) {
        const size_t at = output_.find(text, consumed_);
        if (at != std::string::npos) {
            before_ = output_.substr(consumed_, at - consumed_);
            consumed_ = at + text.size();
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline || !read_some(100)) return false;
    }
}

bool PtySession::read_to_end(int timeout_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (read_some(100))
        if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
}

void PtySession::type(const std::string& keys) {
    size_t done = 0;
    while (done < keys.size()) {
        ssize_t w = ::write(master_, keys.data() + done, keys.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw std::runtime_error("writing to the terminal failed");
        done += static_cast<size_t>(w);
    }
}

bool PtySession::echo_enabled() const {
    termios t{};
    if (::tcgetattr(master_, &t) != 0) throw std::runtime_error("tcgetattr failed");
    return (t.c_lflag & ECHO) != 0;
}

int PtySession::wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
