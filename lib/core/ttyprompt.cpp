#include "ttyprompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "prompts.h"
#include "unique_fd.h"

namespace {

constexpr const char* TTY_PATH = "/dev/tty";
// One flag per signal number 0 to 64.
constexpr int SIGNAL_FLAGS = 65;
volatile sig_atomic_t pending_signals[SIGNAL_FLAGS];

constexpr int CAUGHT_SIGNALS[] = {SIGALRM, SIGHUP,  SIGINT,  SIGPIPE, SIGQUIT,
                                  SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU};
constexpr size_t CAUGHT_COUNT = sizeof CAUGHT_SIGNALS / sizeof CAUGHT_SIGNALS[0];

void note_signal(int signo) {
    if (signo >= 0 && signo < SIGNAL_FLAGS) pending_signals[signo] = 1;
}

// The catchers of the signals above for as long as the object lives.
class CaughtSignals {
public:
    CaughtSignals() {
        struct sigaction catcher {};
        sigemptyset(&catcher.sa_mask);
        catcher.sa_handler = note_signal;
        for (size_t i = 0; i < CAUGHT_COUNT; i++) ::sigaction(CAUGHT_SIGNALS[i], &catcher, &saved_[i]);
    }
    ~CaughtSignals() {
        for (size_t i = 0; i < CAUGHT_COUNT; i++) ::sigaction(CAUGHT_SIGNALS[i], &saved_[i], nullptr);
    }
    CaughtSignals(const CaughtSignals&) = delete;
    CaughtSignals& operator=(const CaughtSignals&) = delete;

private:
    struct sigaction saved_[CAUGHT_COUNT] {};
};

struct LineRead {
    ssize_t last = -1;  // what the last read returned; -1 also when nothing was read
    bool line_ended = false;
    int saved_errno = 0;
};

// One pass: the prompt, the answer up to its line end, and the terminal put
// back as it was. Catches the signals only while it runs.
LineRead read_once(const char* prompt, char* buf, size_t size, int flags, int input, int output) {
    LineRead result;
    CaughtSignals caught;
    termios saved {}, working {};
    if (input != STDIN_FILENO && ::tcgetattr(input, &saved) == 0) {
        working = saved;
        if (!(flags & TTY_ECHO_ON)) working.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        ::tcsetattr(input, TCSAFLUSH, &working);
    } else {
        // Nothing is changed, restored or ended with a line feed.
        working.c_lflag = ECHO;
        saved = working;
    }

    // A stop signal already pending means the process runs in the background.
    if (!pending_signals[SIGTTOU] && !pending_signals[SIGTTIN]) {
        if (!(flags & TTY_USE_STDIN)) {
            ssize_t ignored = ::write(output, prompt, std::strlen(prompt));
            (void)ignored;
        }
        size_t len = 0;
        char ch;
        while ((result.last = ::read(input, &ch, 1)) == 1) {
            if (ch == '\n' || ch == '\r') {
                result.line_ended = true;
                break;
            }
            if (len + 1 >= size) continue;  // read and dropped
            if (flags & TTY_SEVEN_BIT) ch &= 0x7f;
            if (std::isalpha(static_cast<unsigned char>(ch))) {
                if (flags & TTY_FORCE_LOWER) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (flags & TTY_FORCE_UPPER) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            }
            buf[len++] = ch;
        }
        buf[len] = '\0';
        result.saved_errno = errno;
        if (!(working.c_lflag & ECHO)) {
            ssize_t ignored = ::write(output, "\n", 1);
            (void)ignored;
        }
    }

    if (std::memcmp(&working, &saved, sizeof working) != 0) {
        // A background process gets SIGTTOU here; it must not retry forever.
        const sig_atomic_t had_ttou = pending_signals[SIGTTOU];
        while (::tcsetattr(input, TCSAFLUSH, &saved) == -1 && errno == EINTR && !pending_signals[SIGTTOU]) {
        }
        pending_signals[SIGTTOU] = had_ttou;
    }
    return result;
}

}  // namespace

char* read_tty_line(const char* prompt, char* buf, size_t size, int flags, bool* line_ended) {
    *line_ended = false;
    if (size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    for (;;) {
        for (auto& flag : pending_signals) flag = 0;
        UniqueFd tty;
        if (!(flags & TTY_USE_STDIN)) tty.reset(::open(TTY_PATH, O_RDWR | O_CLOEXEC));
        if (!tty && (flags & TTY_REQUIRE_TTY)) {
            errno = ENOTTY;
            return nullptr;
        }
        const int input = tty ? tty.get() : STDIN_FILENO;
        const int output = tty ? tty.get() : STDERR_FILENO;
        const LineRead result = read_once(prompt, buf, size, flags, input, output);
        tty.reset();

        // Signals that came in meanwhile arrive now, as they would have; after
        // a stop the prompt is shown again.
        bool restart = false;
        for (int signo = 0; signo < SIGNAL_FLAGS; signo++) {
            if (!pending_signals[signo]) continue;
            ::kill(::getpid(), signo);
            if (signo == SIGTSTP || signo == SIGTTIN || signo == SIGTTOU) restart = true;
        }
        if (restart) continue;
        if (result.saved_errno != 0) errno = result.saved_errno;
        *line_ended = result.line_ended;
        return result.last == -1 ? nullptr : buf;
    }
}
