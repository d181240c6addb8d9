// The agent's listening socket: its private directory (or the path given
// with -a), created owner-only and listening before the agent forks.
#pragma once

#include <sys/types.h>

#include "unique_fd.h"

// Fills socket_dir and socket_name, binds and listens. Every failure prints
// its reason and ends the process with status 1, removing what it made.
UniqueFd open_agent_socket(const char* bind_path, pid_t watched_pid);
