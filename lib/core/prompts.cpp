/*
 * Gets a secret or a yes/no answer from the user, at the terminal or from a child process whose
 * standard output is read over a pipe. read_passphrase picks the route from its flags, the state
 * of the terminal and DISPLAY; read_secret and ask_confirmation are that call with fixed flags. On
 * either route it collects the answer in a fixed stack buffer, overwritten on the way out, and
 * returns a SecureString without the line end.
 */
#include "prompts.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>

#include "ttyprompt.h"
#include "unique_fd.h"
#include "utilities.h"

namespace {

constexpr size_t ANSWER_SIZE = 1024;
constexpr const char* TTY_PATH = "/dev/tty";
constexpr const char* DEFAULT_ASKPASS = "/usr/bin/ssh-askpass";

// An answer buffer on the stack, overwritten with `fill` however the caller leaves.
class AnswerBuffer {
public:
    explicit AnswerBuffer(char fill) : fill_(fill) {}
    ~AnswerBuffer() {
        std::memset(data_, fill_, sizeof data_);
        asm volatile("" : : "r"(data_) : "memory");  // keep the overwrite
    }
    AnswerBuffer(const AnswerBuffer&) = delete;
    AnswerBuffer& operator=(const AnswerBuffer&) = delete;
    char* data() { return data_; }
    static constexpr size_t size() { return ANSWER_SIZE; }

private:
    char data_[ANSWER_SIZE] = {};
    char fill_;
};

// The askpass child: never returns into the caller's code (where a
// recoverable scope would turn fatal() into an exception) and never runs
// the caller's exit hook (the agent's would remove its socket).
[[noreturn]] void run_askpass_child(const char* program, const char* prompt, int read_end,
                                    int write_end) {
    set_exit_hook(nullptr);
    // Catching FatalError here makes a failure end in _exit, which runs no exit handlers and
    // flushes no stdio buffers inherited from the parent.
    try {
        permanently_drop_suid(::getuid());
        ::close(read_end);
        // Both pipe ends are close-on-exec; the copy that dup2 makes is not, so it stays open in
        // the new program.
        if (::dup2(write_end, STDOUT_FILENO) == -1) fatal("ssh_askpass: dup2: %s", std::strerror(errno));
        ::execlp(program, program, prompt, static_cast<char*>(nullptr));
        fatal("ssh_askpass: exec(%s): %s", program, std::strerror(errno));
    } catch (const FatalError&) {
    }
    ::_exit(255);
}

std::optional<SecureString> ssh_askpass(const char* program, const char* prompt) {
    // Text still buffered at the fork would exist in both processes.
    if (std::fflush(stdout) != 0) error("ssh_askpass: fflush: %s", std::strerror(errno));
    if (program == nullptr) fatal("internal error: askpass undefined");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == -1) {
        error("ssh_askpass: pipe: %s", std::strerror(errno));
        return std::nullopt;
    }
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    const pid_t pid = ::fork();
    if (pid == -1) {
        error("ssh_askpass: fork: %s", std::strerror(errno));
        return std::nullopt;
    }
    if (pid == 0) run_askpass_child(program, prompt, read_end.get(), write_end.get());

    // While the parent holds a write end, the read below cannot reach end of file.
    write_end.reset();
    AnswerBuffer answer('\0');
    const size_t len = full_read(read_end.get(), answer.data(), answer.size() - 1);
    answer.data()[len] = '\0';
    read_end.reset();  // an askpass that keeps writing gets SIGPIPE instead of blocking us

    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &status, 0)) == -1 && errno == EINTR) {
    }
    // A child killed by a signal or ending with a nonzero status gives no answer, even if it
    // printed one.
    if (waited == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    // Cuts at the first line end: "abc\r\nxyz" becomes "abc", and a lone "\n" the empty answer.
    answer.data()[std::strcspn(answer.data(), "\r\n")] = '\0';
    return SecureString(std::string_view(answer.data()));
}

}  // namespace

char* read_tty_passphrase(const char* prompt, char* buf, size_t size, int flags) {
    // The line_ended result is dropped, so input that ends early still returns buf with what was
    // read.
    bool line_ended;
    return read_tty_line(prompt, buf, size, flags, &line_ended);
}

std::optional<SecureString> read_passphrase(const char* prompt, int flags) {
    int tty_flags = (flags & PROMPT_ECHO) ? TTY_ECHO_ON : 0;
    bool use_askpass = false;
    // PROMPT_USE_ASKPASS outranks PROMPT_ALLOW_STDIN; with neither, /dev/tty is wanted.
    if (flags & PROMPT_USE_ASKPASS) {
        use_askpass = true;
    } else if (flags & PROMPT_ALLOW_STDIN) {
        if (!::isatty(STDIN_FILENO)) {
            debug1("read_passphrase: stdin is not a tty");
            use_askpass = true;
        }
    } else {
        tty_flags |= TTY_REQUIRE_TTY;
        // This open only probes whether there is a terminal; read_tty_line opens it again for the
        // prompt.
        UniqueFd tty(::open(TTY_PATH, O_RDWR | O_CLOEXEC));
        if (!tty) {
            debug1("read_passphrase: can't open %s: %s", TTY_PATH, std::strerror(errno));
            use_askpass = true;
        }
    }

    const auto no_answer = [flags]() -> std::optional<SecureString> {
        if (flags & PROMPT_ALLOW_EOF) return std::nullopt;
        return SecureString();
    };
    const char* display = std::getenv("DISPLAY");
    if ((flags & PROMPT_USE_ASKPASS) && display == nullptr) return no_answer();
    // Without DISPLAY the terminal read below is still tried, even when the checks above chose
    // askpass.
    if (use_askpass && display != nullptr) {
        const char* program = std::getenv("SSH_ASKPASS");
        auto answer = ssh_askpass(program ? program : DEFAULT_ASKPASS, prompt);
        return answer ? std::move(answer) : no_answer();
    }

    // Input that ends before the line end is no answer: only a typed line
    // (an empty one too) is one.
    AnswerBuffer typed('x');
    bool line_ended;
    if (read_tty_line(prompt, typed.data(), typed.size(), tty_flags, &line_ended) == nullptr ||
        !line_ended)
        return no_answer();
    return SecureString(std::string_view(typed.data()));
}

std::optional<SecureString> read_secret(const char* prompt) {
    return read_passphrase(prompt, PROMPT_ALLOW_STDIN | PROMPT_ALLOW_EOF);
}

void report_secret_aborted() { error("passphrase entry aborted"); }

int ask_confirmation(const char* fmt, ...) {
    char prompt[ANSWER_SIZE];
    va_list args;
    va_start(args, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // A question longer than 1023 bytes is cut there and still terminated.
    std::vsnprintf(prompt, sizeof prompt, fmt, args);
#pragma GCC diagnostic pop
    va_end(args);
    const auto answer = read_passphrase(prompt, PROMPT_USE_ASKPASS | PROMPT_ALLOW_EOF);
    if (!answer) return 0;
    const std::string_view text = answer->view();
    // "YES" gives 1; "no", "y" and "yes " with a trailing space give 0.
    return text.empty() || (text.size() == 3 && ::strncasecmp(text.data(), "yes", 3) == 0);
}
