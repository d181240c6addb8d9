#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "logging.h"
#include "prompts.h"
#include "ptysession.h"
#include "testutil.h"

namespace {

// How a child reports an answer on its terminal: "answer=<hex>;" or
// "answer=none;".
std::string answer_report(const std::optional<SecureString>& answer) {
    return "answer=" + (answer ? hex(std::string(answer->view())) : std::string("none")) + ";";
}

void say(const std::string& text) {
    if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) ::_exit(120);
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The child's part of a terminal prompt: ask, then report the answer and
// whether the terminal settings came back as they were.
int ask_on_terminal(const char* prompt, int flags) {
    ::unsetenv("DISPLAY");
    termios before{}, after{};
    ::tcgetattr(STDIN_FILENO, &before);
    const auto answer = read_passphrase(prompt, flags);
    ::tcgetattr(STDIN_FILENO, &after);
    say(answer_report(answer) + (same_settings(before, after) ? "restored;" : "changed;"));
    return 0;
}

TEST(TerminalPrompt, EchoOffAnswerAndSettingsRestored) {
    PtySession tty([] { return ask_on_terminal("Passphrase: ", 0); });
    ASSERT_TRUE(tty.wait_for("Passphrase: "));
    EXPECT_FALSE(tty.echo_enabled());
    tty.type("hunter2\n");
    ASSERT_TRUE(tty.wait_for(answer_report(SecureString("hunter2"))));
    // Nothing typed was shown; the prompt ends with the reader's own line feed.
    EXPECT_EQ(tty.before_match(), "\r\n");
    ASSERT_TRUE(tty.wait_for("restored;"));
    EXPECT_TRUE(tty.echo_enabled());
    EXPECT_EQ(tty.wait(), 0);
}

TEST(TerminalPrompt, EchoFlagShowsTheTyping) {
    PtySession tty([] { return ask_on_terminal("Name: ", PROMPT_ECHO); });
    ASSERT_TRUE(tty.wait_for("Name: "));
    EXPECT_TRUE(tty.echo_enabled());
    tty.type("alice\r");
    ASSERT_TRUE(tty.wait_for(answer_report(SecureString("alice"))));
    EXPECT_EQ(tty.before_match(), "alice\r\n");
    EXPECT_EQ(tty.wait(), 0);
}

// Ctrl-D at the prompt (alone or after some typing) ends the input without
// an answer: none where the caller allows it, the empty answer otherwise.
// An empty line is the empty answer either way.
TEST(TerminalPrompt, EndOfInputIsNoAnswer) {
    const struct {
        const char* typed;
        int flags;
        std::optional<SecureString> answer;
    } cases[] = {
        {"\x04", PROMPT_ALLOW_EOF, std::nullopt},
        {"abc\x04\x04", PROMPT_ALLOW_EOF, std::nullopt},
        {"\x04", 0, SecureString("")},
        {"\n", PROMPT_ALLOW_EOF, SecureString("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const int flags = c.flags;
        PtySession tty([flags] { return ask_on_terminal("Passphrase: ", flags); });
        ASSERT_TRUE(tty.wait_for("Passphrase: "));
        tty.type(c.typed);
        ASSERT_TRUE(tty.wait_for(answer_report(c.answer)));
        ASSERT_TRUE(tty.wait_for("restored;"));
        EXPECT_EQ(tty.wait(), 0);
    }
}

TEST(TerminalPrompt, KeepsTheFirst1023Characters) {
    PtySession tty([] { return ask_on_terminal("Passphrase: ", 0); });
    ASSERT_TRUE(tty.wait_for("Passphrase: "));
    tty.type(std::string(1023, 'a') + std::string(977, 'b') + "\n");
    ASSERT_TRUE(tty.wait_for(answer_report(SecureString(std::string(1023, 'a')))));
    EXPECT_EQ(tty.wait(), 0);
}

// Waits (with a safety limit) until the process is blocked in read(2), so
// that a signal sent now interrupts the read instead of arriving before it.
bool wait_until_reading(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    const std::string reading = std::to_string(SYS_read) + " ";
    for (int i = 0; i < 3000; ++i) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        if (line.rfind(reading, 0) == 0) return true;
        ::usleep(10000);
    }
    return false;
}

TEST(TerminalPrompt, SuspendStopsAndTheContinuedPromptHidesTypingAgain) {
    // The child acts as a job-control shell: the prompt runs in its own
    // foreground process group, so the stop signal really stops it; the shell
    // reports the stop and continues it.
    PtySession tty([] {
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            ::signal(SIGTTOU, SIG_IGN);
            ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
            ::signal(SIGTTOU, SIG_DFL);
            say("job " + std::to_string(::getpid()) + ";");
            ::_exit(ask_on_terminal("Passphrase: ", 0));
        }
        ::setpgid(job, job);
        int status = 0;
        while (::waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status)) {
            say(std::string("stopped by ") + (WSTOPSIG(status) == SIGTSTP ? "SIGTSTP" : "other") + ";");
            ::kill(job, SIGCONT);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    });
    ASSERT_TRUE(tty.wait_for("job "));
    ASSERT_TRUE(tty.wait_for(";"));
    const pid_t job = std::stoi(tty.before_match());
    ASSERT_TRUE(tty.wait_for("Passphrase: "));
    ASSERT_FALSE(tty.echo_enabled());
    tty.type("par");
    ASSERT_TRUE(wait_until_reading(job));
    tty.type("\x1a");  // the suspend key
    ASSERT_TRUE(tty.wait_for("stopped by SIGTSTP;"));
    ASSERT_TRUE(tty.wait_for("Passphrase: "));
    EXPECT_FALSE(tty.echo_enabled());
    tty.type("secret\n");
    // What was typed before the stop was flushed with the old line.
    ASSERT_TRUE(tty.wait_for(answer_report(SecureString("secret"))));
    ASSERT_TRUE(tty.wait_for("restored;"));
    EXPECT_EQ(tty.wait(), 0);
}

TEST(TerminalPrompt, StdinPipeStillUsesTheTerminal) {
    // Standard input is not a terminal and there is no DISPLAY: the
    // controlling terminal is used for the prompt and the answer.
    PtySession tty([] {
        int fds[2];
        if (::pipe(fds) != 0 || ::write(fds[1], "from-stdin\n", 11) != 11) return 1;
        ::close(fds[1]);
        ::dup2(fds[0], STDIN_FILENO);
        ::unsetenv("DISPLAY");
        say(answer_report(read_passphrase("Passphrase: ", PROMPT_ALLOW_STDIN)));
        return 0;
    });
    ASSERT_TRUE(tty.wait_for("Passphrase: "));
    tty.type("from-tty\n");
    ASSERT_TRUE(tty.wait_for(answer_report(SecureString("from-tty"))));
    EXPECT_EQ(tty.wait(), 0);
}

// Runs `body` in a child without a controlling terminal (a new session) with
// `input` on standard input; returns what it wrote to standard output and
// standard error.
RunResult without_terminal(const std::string& input, const std::function<void()>& body) {
    TempDir dir;
    const std::string out = dir.file("out"), err = dir.file("err");
    write_file(dir.file("in"), input);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::dup2(::open(dir.file("in").c_str(), O_RDONLY), STDIN_FILENO);
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        ::unsetenv("DISPLAY");
        body();
        ::_exit(0);
    }
    RunResult result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out);
    result.err = read_file(err);
    return result;
}

TEST(TerminalPrompt, WithoutATerminalAllowStdinReadsStandardInput) {
    const RunResult r = without_terminal("piped answer\nrest\n", [] {
        say(answer_report(read_passphrase("Passphrase: ", PROMPT_ALLOW_STDIN)));
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, answer_report(SecureString("piped answer")));
    EXPECT_EQ(r.err, "Passphrase: ");
}

TEST(TerminalPrompt, ReadSecretTellsEndOfInputFromAnEmptyLine) {
    const std::pair<std::string, std::optional<SecureString>> cases[] = {
        {"", std::nullopt}, {"half", std::nullopt}, {"\n", SecureString("")}, {"pin\n", SecureString("pin")}};
    for (const auto& [input, answer] : cases) {
        const RunResult r = without_terminal(input, [] { say(answer_report(read_secret("PIN: "))); });
        EXPECT_EQ(r.out, answer_report(answer)) << input;
    }
}

TEST(TerminalPrompt, WithoutATerminalTheDefaultFailsWithEnotty) {
    const RunResult r = without_terminal("never read\n", [] {
        say(answer_report(read_passphrase("Passphrase: ", 0)));
        say(answer_report(read_passphrase("Passphrase: ", PROMPT_ALLOW_EOF)));
        char buf[16];
        errno = 0;
        const bool failed = read_tty_passphrase("x", buf, sizeof buf, TTY_REQUIRE_TTY) == nullptr;
        say(failed && errno == ENOTTY ? "enotty;" : "other;");
    });
    EXPECT_EQ(r.out, answer_report(SecureString("")) + answer_report(std::nullopt) + "enotty;");
    EXPECT_EQ(r.err, "");
}

// A directory with askpass scripts and the environment that selects them.
class Askpass : public testing::Test {
protected:
    void SetUp() override {
        log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_AUTH, 1);
        ::setenv("DISPLAY", ":0", 1);
    }
    void TearDown() override {
        ::unsetenv("DISPLAY");
        ::unsetenv("SSH_ASKPASS");
    }
    // Installs a shell script as the askpass program; it also records its
    // arguments in the file "args".
    void use_script(const std::string& body) {
        const std::string path = dir_.file("askpass");
        write_file(path, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > " + dir_.file("args") + "\n" + body + "\n",
                   0755);
        ::setenv("SSH_ASKPASS", path.c_str(), 1);
    }
    std::string recorded_args() {
        return ::access(dir_.file("args").c_str(), F_OK) == 0 ? read_file(dir_.file("args")) : "<not run>";
    }
    TempDir dir_;
};

TEST_F(Askpass, ConfirmationAnswers) {
    const std::pair<const char*, int> cases[] = {
        {"echo YES", 1},
        {"echo yes", 1},
        {"echo no", 0},
        {"echo yess", 0},
        {"exit 0", 1},
        {"exit 1", 0},
        {"echo yes; exit 2", 0},
        {"kill -9 $$", 0},
    };
    for (const auto& [script, allowed] : cases) {
        use_script(script);
        EXPECT_EQ(ask_confirmation("Allow use of key %s?\nKey fingerprint %s.", "k", "aa:bb"), allowed)
            << script;
    }
    EXPECT_EQ(recorded_args(), "1|Allow use of key k?\nKey fingerprint aa:bb.|");
}

TEST_F(Askpass, NoDisplayRefusesWithoutRunningAnything) {
    use_script("echo yes");
    ::unsetenv("DISPLAY");
    EXPECT_EQ(ask_confirmation("Allow?"), 0);
    EXPECT_FALSE(read_passphrase("Passphrase: ", PROMPT_USE_ASKPASS | PROMPT_ALLOW_EOF));
    EXPECT_EQ(read_passphrase("Passphrase: ", PROMPT_USE_ASKPASS), SecureString(""));
    EXPECT_EQ(recorded_args(), "<not run>");
}

TEST_F(Askpass, AnswersAreCutAtTheLineEndAndAt1023Characters) {
    use_script("printf 'word\\r\\nmore text\\n'");
    EXPECT_EQ(read_passphrase("Passphrase: ", PROMPT_USE_ASKPASS), SecureString("word"));
    use_script("head -c 2000 /dev/zero | tr '\\0' z");
    EXPECT_EQ(read_passphrase("Passphrase: ", PROMPT_USE_ASKPASS), SecureString(std::string(1023, 'z')));
    // An askpass that never stops writing is cut off, not waited for forever.
    use_script("yes z");
    EXPECT_EQ(read_passphrase("Passphrase: ", PROMPT_USE_ASKPASS), SecureString(""));
    use_script("exit 3");
    EXPECT_FALSE(read_passphrase("Passphrase: ", PROMPT_USE_ASKPASS | PROMPT_ALLOW_EOF));
    EXPECT_EQ(read_passphrase("Passphrase: ", PROMPT_USE_ASKPASS), SecureString(""));
}

TEST_F(Askpass, StdinNotATerminalFallsBackToAskpass) {
    use_script("echo from-askpass");
    const RunResult r = without_terminal("from-stdin\n", [] {
        ::setenv("DISPLAY", ":0", 1);
        say(answer_report(read_passphrase("Passphrase: ", PROMPT_ALLOW_STDIN)));
    });
    EXPECT_EQ(r.out, answer_report(SecureString("from-askpass")));
}

TEST_F(Askpass, RunsWithTheRealUserIdOnly) {
    // A set-user-id caller: real, effective and saved user ids of the askpass
    // are all the caller's real one.
    ::chmod(dir_.path().c_str(), 0777);
    use_script("awk '/^Uid:/ { print $2 \":\" $3 \":\" $4 }' /proc/self/status");
    const uid_t nobody = unprivileged_uid();
    const RunResult r = without_terminal("", [nobody] {
        ::setenv("DISPLAY", ":0", 1);
        if (::setresuid(nobody, 0, 0) != 0) ::_exit(1);
        say(answer_report(read_passphrase("p", PROMPT_USE_ASKPASS)));
    });
    const std::string id = std::to_string(nobody);
    EXPECT_EQ(r.out, answer_report(SecureString(id + ":" + id + ":" + id)));
    EXPECT_EQ(r.err, "");
}

// The exit hook below leaves this file behind if a fatal error ran it.
std::string exit_hook_marker;
void marking_exit_hook(int) { write_file(exit_hook_marker, "exit hook ran"); }

TEST_F(Askpass, UnrunnableProgramEndsOnlyTheChild) {
    // With an exit hook installed (as in the agent) and with or without a
    // recoverable scope around the call, a failing exec must neither return
    // into the caller nor run the hook; the caller sees a refusal.
    ::setenv("SSH_ASKPASS", dir_.file("missing").c_str(), 1);
    exit_hook_marker = dir_.file("hook");
    const pid_t self = ::getpid();
    const std::string escaped = dir_.file("escaped");
    set_exit_hook(marking_exit_hook);
    for (const bool recoverable : {true, false}) {
        int allowed = -1;
        try {
            std::optional<RecoverableScope> scope;
            if (recoverable) scope.emplace();
            allowed = ask_confirmation("Allow?");
        } catch (const FatalError&) {
        }
        if (::getpid() != self) {
            write_file(escaped, "child returned");
            ::_exit(0);
        }
        EXPECT_EQ(allowed, 0) << recoverable;
    }
    set_exit_hook(nullptr);
    EXPECT_NE(::access(exit_hook_marker.c_str(), F_OK), 0);
    EXPECT_NE(::access(escaped.c_str(), F_OK), 0);
}

}  // namespace
