// A set-user-id root copy of a built program for tests that run it as an
// unprivileged user. The copy lives in a directory only root may enter, so
// that no other user of the machine can start it; the test reaches it
// through a descriptor it opened as root (exec of /proc/self/fd/N).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "testutil.h"
#include "unique_fd.h"

class SetuidProgram {
public:
    // `set_user_id` false installs the copy without the set-user-id bit.
    explicit SetuidProgram(const std::string& name, bool set_user_id = true);
    // The path under which the test process and its children execute it.
    std::string exec_path() const;
    // Runs it as the unprivileged user (nobody), like run_program.
    RunResult run_unprivileged(const std::vector<std::string>& args, RunOptions options = {}) const;

private:
    TempDir dir_;
    UniqueFd fd_;
};
