// A child process on its own pseudo-terminal, for tests of terminal prompts:
// the test reads what the child shows, types keys, and looks at the
// terminal's settings while the child runs.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

class PtySession {
public:
    // Forks; the child becomes a session leader with the terminal's slave as
    // its controlling terminal and standard descriptors, runs `body` and
    // exits with its result.
    explicit PtySession(const std::function<int()>& body);
    // Kills and reaps the child if it still runs.
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Reads the terminal until `text` appears after the previous match; false
    // at end of output or after the safety time-out.
    bool wait_for(const std::string& text, int timeout_seconds = 30);
    // Everything shown since the previous match (up to what was read).
    std::string pending() const { return output_.substr(consumed_); }
    // The text before the last match, after the one before it.
    const std::string& before_match() const { return before_; }
    // Reads until the child has closed the terminal; false after the safety
    // time-out. pending() then holds the rest of what it showed.
    bool read_to_end(int timeout_seconds = 30);
    void type(const std::string& keys);
    // Whether the terminal currently echoes what is typed.
    bool echo_enabled() const;
    // Waits for the child; its exit status, or 128 + the signal number.
    int wait();
    pid_t pid() const { return pid_; }

private:
    bool read_some(int timeout_ms);

    int master_ = -1;
    pid_t pid_ = -1;
    std::string output_;
    size_t consumed_ = 0;
    std::string before_;
};
