// Passphrase and confirmation prompts: the terminal reader with echo off and
// careful signal handling, the external askpass program (SSH_ASKPASS,
// default "/usr/bin/ssh-askpass", used when DISPLAY is set), and the choice
// between them. Answers are SecureStrings; every working buffer is wiped.
#pragma once

#include <cstddef>
#include <optional>

#include "logging.h"
#include "secmem.h"

// read_passphrase flags.
constexpr int PROMPT_ECHO = 0x1;         // show what is typed
constexpr int PROMPT_ALLOW_STDIN = 0x2;  // standard input if it is a terminal, else askpass
constexpr int PROMPT_ALLOW_EOF = 0x4;    // no answer instead of an empty one
constexpr int PROMPT_USE_ASKPASS = 0x8;  // always the askpass program

// read_tty_passphrase flags.
constexpr int TTY_ECHO_ON = 0x01;
constexpr int TTY_REQUIRE_TTY = 0x02;  // fail when /dev/tty cannot be opened
constexpr int TTY_FORCE_LOWER = 0x04;
constexpr int TTY_FORCE_UPPER = 0x08;
constexpr int TTY_SEVEN_BIT = 0x10;
constexpr int TTY_USE_STDIN = 0x20;  // read standard input, show no prompt

// Asks on the terminal or through the askpass program. With PROMPT_ALLOW_EOF
// none means that no answer was given: input ended before the line end, the
// read failed, or the askpass program failed or was cancelled. Without it
// every such failure gives an empty answer, never none.
std::optional<SecureString> read_passphrase(const char* prompt, int flags);
// How the programs ask for a passphrase, PIN or password: the terminal, or
// the askpass program when standard input is no terminal. The answer (an
// empty line typed is the empty answer), or none when the user ended input
// instead: the caller then aborts, changing nothing, after
// report_secret_aborted().
[[nodiscard]] std::optional<SecureString> read_secret(const char* prompt);
// Logs "passphrase entry aborted".
void report_secret_aborted();
// Asks the askpass program a yes/no question: 1 when it exits 0 and prints
// nothing or "yes" (any case), 0 otherwise, also without DISPLAY.
int ask_confirmation(const char* fmt, ...) LOG_PRINTF(1, 2);
// Reads at most size - 1 bytes from /dev/tty (or standard input) up to a line
// feed or carriage return, echo off unless asked. Terminal settings and
// signal actions are restored before returning; signals that arrived
// meanwhile are re-sent, and after a stop the prompt is shown again.
// Returns `buf`, or nullptr with errno set.
char* read_tty_passphrase(const char* prompt, char* buf, size_t size, int flags);
