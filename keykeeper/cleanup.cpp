/*
 * Keeps the socket's two paths in fixed global arrays, so that removal, whether from the
 * termination handler or from agent_exit, allocates nothing and uses plain system calls.
 */
#include "cleanup.h"

#include <signal.h>
#include <unistd.h>

#include "utilities.h"

char socket_name[AGENT_PATH_MAX];
char socket_dir[AGENT_PATH_MAX];

namespace {

// Starts at 0, which getpid() never returns, so nothing is removed until an owner is set.
volatile pid_t cleanup_owner = 0;

void termination_handler(int) {
    remove_socket_file();
    _exit(2);
}

}  // namespace

void set_cleanup_owner(pid_t pid) { cleanup_owner = pid; }

void remove_socket_file() {
    if (cleanup_owner != getpid()) return;
    if (socket_name[0]) unlink(socket_name);
    // rmdir takes only an empty directory, so the socket has to be unlinked first.
    if (socket_dir[0]) rmdir(socket_dir);
}

void agent_exit(int status) {
    remove_socket_file();
    _exit(status);
}

void install_agent_signals(bool foreground) {
    if (!foreground) set_signal_handler(SIGINT, SIG_IGN);
    set_signal_handler(SIGPIPE, SIG_IGN);
    set_signal_handler(SIGHUP, termination_handler);
    set_signal_handler(SIGTERM, termination_handler);
}

sigset_t block_termination_signals() {
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGHUP);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &previous);
    return previous;
}

void restore_signal_mask(const sigset_t& mask) { sigprocmask(SIG_SETMASK, &mask, nullptr); }
