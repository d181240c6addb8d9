#include "ptyrun.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// Reads what is available within `wait_ms`; false once the terminal is gone.
bool read_some(int fd, std::string& out, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, wait_ms);
    if (r <= 0) return r == 0 || errno == EINTR;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
        return true;
    }
    return n < 0 && errno == EINTR;
}

}  // namespace

PtyResult run_on_pty(const std::vector<std::string>& argv, const std::vector<PtyStep>& steps,
                     const RunOptions& options) {
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == -1) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        for (const auto& name : options.unset_env) ::unsetenv(name.c_str());
        for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        ::execvp(argp[0], argp.data());
        ::_exit(127);
    }

    PtyResult result;
    const auto deadline = Clock::now() + std::chrono::seconds(options.timeout_seconds);
    size_t searched = 0;
    bool open = true;
    size_t step = 0;
    while (open && step < steps.size() && Clock::now() < deadline) {
        size_t at = result.transcript.find(steps[step].expect, searched);
        if (at != std::string::npos) {
            searched = at + steps[step].expect.size();
            const std::string& text = steps[step].send;
            if (::write(master, text.data(), text.size()) != static_cast<ssize_t>(text.size())) break;
            ++step;
            continue;
        }
        open = read_some(master, result.transcript, 100);
    }
    result.all_steps_seen = step == steps.size();
    while (open && Clock::now() < deadline) open = read_some(master, result.transcript, 100);

    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) ::kill(pid, SIGKILL);
        ::usleep(10000);
    }
    ::close(master);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
