// The agent's select loop over the socket table: accepting clients of the
// agent's own user, reading and writing their connections, finishing the
// requests whose work ran on other threads (deferred.h), and the liveness
// check of the process that started the agent. Only this loop's thread
// touches the socket table and the identity store.
#pragma once

#include <sys/types.h>

struct LoopSettings {
    pid_t watched_pid = -1;            // the process that started the agent
    unsigned parent_check_period = 0;  // seconds; 0 = no liveness check
};

[[noreturn]] void agent_serve(const LoopSettings& settings);
