#include "ptyrun.h"

#include <unistd.h>

#include <cstdlib>

#include "ptysession.h"

PtyResult run_on_pty(const std::vector<std::string>& argv, const std::vector<PtyStep>& steps,
                     const RunOptions& options) {
    PtySession session([&] {
        for (const auto& name : options.unset_env) ::unsetenv(name.c_str());
        for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) return 126;
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        for (auto& s : args) argp.push_back(s.data());
        argp.push_back(nullptr);
        ::execvp(argp[0], argp.data());
        return 127;
    });
    PtyResult result;
    result.all_steps_seen = true;
    for (const PtyStep& step : steps) {
        if (!session.wait_for(step.expect, options.timeout_seconds)) {
            result.all_steps_seen = false;
            break;
        }
        result.transcript += session.before_match() + step.expect;
        session.type(step.send);
    }
    const bool ended = session.read_to_end(options.timeout_seconds);
    result.transcript += session.pending();
    // A program that never ends is killed when the session goes.
    if (ended) result.status = session.wait();
    return result;
}
