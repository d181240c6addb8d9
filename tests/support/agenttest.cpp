/*
 * Starts and stops keykeeper processes for tests, encodes wire values, and talks to the agent over
 * its Unix socket. Both start functions learn the socket path by parsing the lines the agent
 * prints, then hand process and path to an AgentProcess, whose destructor cleans up. AgentClient
 * frames each body with a four-byte length and reads replies back by the same rule. Waiting is
 * bounded by polling or timeouts, so a silent agent shows up as -1, false or an empty optional
 * instead of a hung test.
 */
#include "agenttest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>

extern char** environ;

void become_subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

// nanosleep writes the unslept time back into pause, so a signal only splits the wait. For 1500
// the first call asks for 1 s and 500000000 ns.
void sleep_milliseconds(int milliseconds) {
    timespec pause {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) == -1 && errno == EINTR) {}
}

// Polls with WNOHANG every 50 ms, 1201 times for the default 60 seconds. A process ended by
// SIGTERM (15) gives 143. When there is nothing to wait for, waitpid fails and -1 comes back at
// once, so -1 does not always mean that time ran out.
int wait_for_exit(pid_t pid, int timeout_seconds) {
    int status = 0;
    for (int i = 0; i <= timeout_seconds * 20; ++i) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r > 0 && (pid == -1 || r == pid)) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r == -1 && errno != EINTR) return -1;
        sleep_milliseconds(50);
    }
    return -1;
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool path_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::optional<AgentLines> parse_agent_lines(const std::string& out) {
    std::smatch m;
    AgentLines lines;
    // Accepts the Bourne shell form in group 1 and the csh form in group 2; only one of them
    // matches. The closing semicolon here and in the pid pattern keeps a half-written value from
    // being accepted while the output file is still growing.
    static const std::regex socket_line(R"((?:SSH_AUTH_SOCK=([^;]+); export SSH_AUTH_SOCK;|setenv SSH_AUTH_SOCK ([^;]+);))");
    static const std::regex pid_line(R"(echo Agent pid (\d+);)");
    if (!std::regex_search(out, m, socket_line)) return std::nullopt;
    lines.socket = m[1].matched ? m[1].str() : m[2].str();
    if (!std::regex_search(out, m, pid_line)) return std::nullopt;
    lines.pid = static_cast<pid_t>(std::stol(m[1].str()));
    return lines;
}

AgentProcess::~AgentProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        wait_for_exit(pid_, 10);
    }
    // A killed agent leaves its private directory behind.
    const std::string dir = std::filesystem::path(socket_).parent_path();
    // Only a directory with the agent's own prefix is deleted: /tmp/ssh-abc/agent.1 removes
    // /tmp/ssh-abc, while a socket placed elsewhere leaves its folder alone. The error_code
    // overload reports failures without throwing filesystem_error from the destructor.
    if (dir.rfind("/tmp/ssh-", 0) == 0) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

// The source gives up its pid, so its destructor does not kill the agent that now belongs to the
// new object.
AgentProcess::AgentProcess(AgentProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      socket_(std::move(other.socket_)),
      log_path_(std::move(other.log_path_)) {}

std::string AgentProcess::log() const {
    if (log_path_.empty() || !path_exists(log_path_)) return {};
    return read_file(log_path_);
}

int AgentProcess::stop(int signo) {
    kill(pid_, signo);
    const int status = wait_for_exit(pid_);
    // Once reaped, the pid may be reused by the system, so it is forgotten. After a timeout it is
    // kept, and the destructor still ends the process with SIGKILL.
    if (status != -1) pid_ = -1;
    return status;
}

AgentProcess start_agent(const std::vector<std::string>& args, const RunOptions& options) {
    become_subreaper();
    std::vector<std::string> argv = {program_path("keykeeper")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run_program(argv, options);
    auto lines = parse_agent_lines(r.out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(lines) << "no agent lines in: " << r.out;
    if (!lines) return {};
    // The process that run_program started has already exited, so the pid to own is the printed
    // one. With no log path, log() returns an empty string.
    return AgentProcess(lines->pid, lines->socket);
}

AgentProcess start_foreground_agent(const std::string& log_path, const std::vector<std::string>& args,
                                    const std::vector<std::string>& env,
                                    const std::string& mode, int descriptor_limit) {
    const std::string out_path = log_path + ".out";
    std::vector<std::string> argv = {program_path("keykeeper"), mode};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());

    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (descriptor_limit > 0) {
            // The agent counts its descriptors from 3 up, whatever the test
            // process had open.
            close_range(3, ~0U, 0);
            // The limit is lowered in the child after its files are open, which leaves the test
            // process with its own limit.
            const rlimit limit {static_cast<rlim_t>(descriptor_limit), static_cast<rlim_t>(descriptor_limit)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : envs) e.push_back(s.data());
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers that the
        // child copied from the test process.
        _exit(127);
    }
    std::optional<AgentLines> lines;
    // The file may be absent or incomplete at first, so it is read afresh on each try until both
    // lines parse.
    eventually([&] {
        if (path_exists(out_path)) lines = parse_agent_lines(read_file(out_path));
        return lines.has_value();
    });
    EXPECT_TRUE(lines) << "the foreground agent printed no lines";
    return AgentProcess(pid, lines ? lines->socket : std::string(), log_path);
}

std::string wire_u32(uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (24 - 8 * i));
    return out;
}

std::string wire_string(const std::string& bytes) {
    return wire_u32(static_cast<uint32_t>(bytes.size())) + bytes;
}

namespace {
std::string strip_leading_zeros(const std::string& magnitude) {
    size_t i = 0;
    while (i < magnitude.size() && magnitude[i] == '\0') ++i;
    return magnitude.substr(i);
}
}  // namespace

// The number is signed on the wire, so a leading byte with its top bit set gets a zero in front:
// 80 becomes 00 00 00 02 00 80. Zero is encoded as an empty string.
std::string wire_mpint2(const std::string& magnitude) {
    std::string m = strip_leading_zeros(magnitude);
    if (!m.empty() && (static_cast<unsigned char>(m[0]) & 0x80)) m.insert(m.begin(), '\0');
    return wire_string(m);
}

// The two-byte prefix counts significant bits, not bytes. For 01 00 01 the two lower bytes give 16
// and the top byte adds 1, so the result is 00 11 01 00 01.
std::string wire_mpint1(const std::string& magnitude) {
    const std::string m = strip_leading_zeros(magnitude);
    unsigned bits = 0;
    if (!m.empty()) {
        bits = static_cast<unsigned>(m.size() - 1) * 8;
        for (unsigned char top = static_cast<unsigned char>(m[0]); top; top >>= 1) ++bits;
    }
    return std::string{static_cast<char>(bits >> 8), static_cast<char>(bits & 0xff)} + m;
}

std::string frame(const std::string& body) {
    return wire_u32(static_cast<uint32_t>(body.size())) + body;
}

AgentClient::AgentClient(const std::string& socket_path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the array keeps the zero terminator from the initialiser.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == -1) {
        close(fd_);
        fd_ = -1;
    }
}

AgentClient::~AgentClient() {
    if (fd_ >= 0) close(fd_);
}

// MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that would
// end the test. The error is not reported here; the caller notices it when no reply arrives.
void AgentClient::send_raw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (w <= 0) {
            if (w == -1 && errno == EINTR) continue;
            return;
        }
        done += static_cast<size_t>(w);
    }
}

size_t AgentClient::send_some(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w <= 0) {
            if (w == -1 && errno == EINTR) continue;
            // With MSG_DONTWAIT a full socket buffer ends the loop here, and the count tells how
            // much was accepted.
            break;
        }
        done += static_cast<size_t>(w);
    }
    return done;
}

// The timeout restarts with each poll, so it limits the gap between pieces and not the whole read.
// Reading no more than the missing bytes leaves the next reply in the socket. On false, `out` may
// hold a partial result.
bool AgentClient::read_exact(std::string& out, size_t n, int timeout_seconds) {
    out.clear();
    while (out.size() < n) {
        pollfd p {fd_, POLLIN, 0};
        const int r = poll(&p, 1, timeout_seconds * 1000);
        if (r == -1 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[65536];
        const ssize_t got = read(fd_, buf, std::min(sizeof buf, n - out.size()));
        if (got == -1 && errno == EINTR) continue;
        if (got <= 0) return false;
        out.append(buf, static_cast<size_t>(got));
    }
    return true;
}

std::optional<std::string> AgentClient::read_reply(int timeout_seconds) {
    std::string prefix, body;
    if (fd_ < 0 || !read_exact(prefix, 4, timeout_seconds)) return std::nullopt;
    uint32_t length = 0;
    for (unsigned char c : prefix) length = length << 8 | c;
    // A length of zero succeeds without touching the socket, so an empty body differs from no
    // reply.
    if (!read_exact(body, length, timeout_seconds)) return std::nullopt;
    return body;
}

std::optional<std::string> AgentClient::request(const std::string& body) {
    send_raw(frame(body));
    return read_reply();
}

bool AgentClient::closed_by_agent(int timeout_seconds) {
    // The agent's end is closed even when replies it sent are still unread.
    pollfd p {fd_, POLLRDHUP, 0};
    int r;
    while ((r = poll(&p, 1, timeout_seconds * 1000)) == -1 && errno == EINTR) {}
    return r > 0 && (p.revents & (POLLRDHUP | POLLHUP));
}
