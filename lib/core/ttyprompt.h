// The terminal reader behind the passphrase prompts: one line from /dev/tty
// (or standard input) with echo off, the job-control and ending signals
// caught while the terminal is changed and re-sent once it is restored, the
// prompt shown again after the process was stopped and continued. Unlike
// read_tty_passphrase it tells an answer closed by its line end from input
// that ended first.
#pragma once

#include <cstddef>

// Reads at most size - 1 bytes up to a line feed or carriage return into
// `buf`, with the TTY_* flags of prompts.h. Returns `buf`, or nullptr with
// errno set (EINVAL, ENOTTY, or the read error). *line_ended is true only
// when the line end was read: it is false when input ended before it.
char* read_tty_line(const char* prompt, char* buf, size_t size, int flags, bool* line_ended);
