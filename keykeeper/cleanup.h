// What the agent leaves in the file system and how it takes it away again:
// the socket path, its private directory, the agent's exit hook and the
// termination signals. Everything here is safe to run in a signal handler.
#pragma once

#include <signal.h>
#include <sys/types.h>

constexpr int AGENT_PATH_MAX = 4096;

// The path of the listening socket; empty when there is nothing to unlink.
extern char socket_name[AGENT_PATH_MAX];
// The private directory made for the socket; empty when -a was given.
extern char socket_dir[AGENT_PATH_MAX];

// The process that owns the socket; only it ever removes the socket, never a
// child it forks (for example the one that runs the confirmation program).
void set_cleanup_owner(pid_t pid);

// Unlinks the socket and removes its directory, in the owner process only.
void remove_socket_file();
// The exit hook of the agent: clean up, then end with the status.
[[noreturn]] void agent_exit(int status);

// SIGHUP and SIGTERM stay blocked from before the socket exists until the
// agent's handlers are in place, so that a stop request that comes early
// still removes the socket. Returns the mask to restore.
sigset_t block_termination_signals();
void restore_signal_mask(const sigset_t& mask);

// SIGHUP and SIGTERM clean up and end the agent with status 2; SIGPIPE is
// ignored, and so is SIGINT unless the agent runs in the foreground.
void install_agent_signals(bool foreground);
