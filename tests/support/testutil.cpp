/*
 * Gives tests scratch directories, runs programs with captured output, and reads, writes and
 * converts the data they compare. run_program is the centre: it prepares environment and
 * arguments, forks, lets one poll loop feed standard input and collect both outputs until they
 * close, then reaps the child into a RunResult. run_python goes through it with the interpreter in
 * front. SIGPIPE's action is process-wide state that run_program changes for the length of a call,
 * so calls belong on one thread at a time.
 */
#include "testutil.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/brenvix-test-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    // mkdtemp creates the directory with mode 0700; it is opened to 0755 so that a program run
    // under another uid can enter it.
    path_ = tmpl;
    ::chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    // With an error_code a failed removal is dropped; an exception leaving a destructor would end
    // the test process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string program_path(const std::string& name) { return std::string(BIN_DIR) + "/" + name; }

namespace {

std::vector<std::string> build_environment(const RunOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Splits at the first '=', so "A=b=c" gives name A and value "b=c".
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Removal comes before the additions: a name in both unset_env and env ends up set to the
    // value from env.
    for (const auto& name : options.unset_env) env.erase(name);
    for (const auto& [name, value] : options.env) env[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

// Ignores SIGPIPE while it lives, then puts the previous action back.
class IgnoredSigpipe {
public:
    IgnoredSigpipe() : previous_(::signal(SIGPIPE, SIG_IGN)) {}
    ~IgnoredSigpipe() { ::signal(SIGPIPE, previous_); }
    IgnoredSigpipe(const IgnoredSigpipe&) = delete;
    IgnoredSigpipe& operator=(const IgnoredSigpipe&) = delete;

private:
    // The ignored action would survive exec, which is why the child in run_program sets the
    // default again.
    sighandler_t previous_;
};

}  // namespace

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // The dup2 copies on 0, 1 and 2 lose O_CLOEXEC, while the original ends close at exec. Without
    // the flag the program would itself hold the write end of its input and never see end of file.
    if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    auto env_strings = build_environment(options);
    std::vector<char*> envp;
    // The pointers lead into env_strings, which must stay unchanged until the child has called
    // exec. The same holds for args below.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    // A program may end before it has read all its input: the write then
    // fails with EPIPE instead of killing the test. The program itself starts
    // with the default action.
    const IgnoredSigpipe ignored_sigpipe;
    pid_t pid = ::fork();
    if (pid == -1) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        // Either call makes the child leader of a group numbered pid, so kill(-pid) also reaches
        // processes it started that stayed in the group.
        if (options.no_terminal)
            ::setsid();
        else
            ::setpgid(0, 0);
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        // Done after the dup2 calls, so that listing 0, 1 or 2 really leaves the program without
        // that descriptor.
        for (int fd : options.closed_fds) ::close(fd);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        // Groups and gid change before the uid: once root is given up, the process may no longer
        // change them. Status 126 marks a failed setup step, 127 a failed exec.
        if (options.gid) {
            ::setgroups(0, nullptr);
            if (::setresgid(*options.gid, *options.gid, *options.gid) != 0) ::_exit(126);
        }
        if (options.uid && ::setresuid(*options.uid, *options.uid, *options.uid) != 0) ::_exit(126);
        ::execvpe(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);

    RunResult result;
    size_t written = 0;
    int in_fd = in_pipe[1];
    // With no input the pipe is closed at once and the program reads end of file.
    if (options.input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    int fds[2] = {out_pipe[0], err_pipe[0]};
    std::string* sinks[2] = {&result.out, &result.err};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    bool killed = false;
    // Input and outputs are served together: writing all the input first could deadlock with a
    // program blocked on a full output pipe. The loop runs until both outputs reach end of file,
    // which also waits for descendants that still hold them.
    while (fds[0] != -1 || fds[1] != -1) {
        pollfd p[3];
        int n = 0;
        for (int i = 0; i < 2; ++i)
            if (fds[i] != -1) p[n++] = {fds[i], POLLIN, 0};
        if (in_fd != -1) p[n++] = {in_fd, POLLOUT, 0};
        // Waking after at most 200 ms lets the deadline be checked even when the program is
        // silent.
        int r = ::poll(p, n, 200);
        if (r < 0 && errno != EINTR) break;
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            killed = true;
        }
        for (int k = 0; k < n; ++k) {
            if (!p[k].revents) continue;
            if (p[k].fd == in_fd) {
                ssize_t w = ::write(in_fd, options.input.data() + written, options.input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // On an error such as EPIPE the rest of the input counts as written, so the pipe
                // is closed below and the output is still collected.
                if (w < 0 && errno != EAGAIN) written = options.input.size();
                if (written == options.input.size()) {
                    ::close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if (p[k].fd != fds[i]) continue;
                char buf[65536];
                ssize_t got = ::read(fds[i], buf, sizeof buf);
                if (got > 0) {
                    sinks[i]->append(buf, static_cast<size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    ::close(fds[i]);
                    fds[i] = -1;
                }
            }
        }
    }
    if (in_fd != -1) ::close(in_fd);
    int status = 0;
    // The program may have closed its outputs and still run: keep the deadline.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) ::kill(-pid, SIGKILL);
        ::usleep(10000);
    }
    // A program killed at the deadline by SIGKILL (9) reports 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final line end adds no empty line: "a\n\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

namespace {

struct stat status_of(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so mode and inode are those of the target.
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    return st;
}

}  // namespace

// The mask drops the file type: 0100640 becomes 0640.
mode_t file_mode(const std::string& path) { return status_of(path).st_mode & 07777; }

ino_t inode_of(const std::string& path) { return status_of(path).st_ino; }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string data_path(const std::string& name) { return std::string(TEST_DATA_DIR) + "/" + name; }

std::string read_data(const std::string& name) { return read_file(data_path(name)); }

void write_file(const std::string& path, const std::string& contents, mode_t mode) {
    // The umask can reduce this mode, and an existing file keeps its old one; the fchmod below
    // sets the exact bits in both cases.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) throw std::runtime_error("cannot write " + path);
    size_t done = 0;
    while (done < contents.size()) {
        ssize_t w = ::write(fd, contents.data() + done, contents.size() - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    ::fchmod(fd, mode);
    ::close(fd);
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // unsigned char keeps bytes from 0x80 up from becoming negative indexes; 0x3f gives digits[3]
    // and digits[15], "3f".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string unhex(const std::string& text) {
    std::string out;
    // An odd last digit is ignored: "abc" yields the single byte 0xab. A pair such as "zz" makes
    // stoi throw.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

RunResult run_python(const std::string& script, const std::vector<std::string>& args,
                     const RunOptions& options) {
    // After -c and the script, Python puts args in sys.argv from index 1.
    std::vector<std::string> argv = {PYTHON, "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, options);
}

uid_t unprivileged_uid() {
    const passwd* pw = ::getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}

gid_t unprivileged_gid() {
    const group* gr = ::getgrnam("nogroup");
    return gr ? gr->gr_gid : 65534;
}
