// Running a program on a pseudo-terminal that is its controlling terminal,
// as a user at a shell would: wait for each prompt, type the answer.
#pragma once

#include <string>
#include <vector>

#include "testutil.h"

struct PtyStep {
    std::string expect;  // text to wait for (after the previous step's match)
    std::string send;    // then typed, e.g. "secret\n"
};

struct PtyResult {
    int status = -1;         // exit status, 128 + signal number, or -1 when it had to be killed
    std::string transcript;  // everything the program wrote to the terminal
    bool all_steps_seen = false;
};

// Runs argv with the terminal as standard input, output and error. Steps
// whose prompt never appears end the dialogue (all_steps_seen is then
// false); the program is killed after options.timeout_seconds.
// options.input, uid, gid and no_terminal are not used.
PtyResult run_on_pty(const std::vector<std::string>& argv, const std::vector<PtyStep>& steps,
                     const RunOptions& options = {});
