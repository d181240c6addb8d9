// keykeeper: the authentication agent. Holds private keys in memory and
// signs for clients of its own user on a UNIX-domain socket.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <algorithm>

#include "cleanup.h"
#include "deferred.h"
#include "eventloop.h"
#include "identities.h"
#include "listener.h"
#include "logging.h"
#include "options.h"
#include "programinfo.h"
#include "providerpolicy.h"
#include "shellout.h"
#include "sockettable.h"
#include "startup.h"

namespace {

std::string progname;

[[noreturn]] void kill_agent(bool c_shell) {
    const char* value = std::getenv(SSH_AGENTPID_ENV_NAME);
    if (!value) {
        std::fprintf(stderr, "%s not set, cannot kill agent\n", SSH_AGENTPID_ENV_NAME);
        std::exit(1);
    }
    const char* errstr = nullptr;
    const long long pid = parse_bounded_number(value, 2, 2147483647, &errstr);
    if (errstr) {
        std::fprintf(stderr, "%s=\"%s\", which is not a good PID: %s\n", SSH_AGENTPID_ENV_NAME,
                     value, errstr);
        std::exit(1);
    }
    if (kill(static_cast<pid_t>(pid), SIGTERM) == -1) {
        std::perror("kill");
        std::exit(1);
    }
    print_kill_lines(c_shell, static_cast<long>(pid));
    std::exit(0);
}

// The parent after the fork: publish the agent, or run the command under it.
[[noreturn]] void run_parent(const AgentOptions& options, pid_t agent_pid) {
    const PidText pid = format_pid(agent_pid);
    if (!options.command) {
        print_start_lines(options.c_shell, socket_name, pid, true);
        std::exit(0);
    }
    if (setenv(SSH_AUTHSOCKET_ENV_NAME, socket_name, 1) == -1 ||
        setenv(SSH_AGENTPID_ENV_NAME, pid.text, 1) == -1) {
        std::perror("setenv");
        std::exit(1);
    }
    execvp(options.command[0], options.command);
    std::perror(options.command[0]);
    std::exit(1);
}

// The agent after the fork: its own session, no terminal, no core files.
void detach() {
    log_init(progname.c_str(), LOG_LEVEL_INFO, LOG_FACILITY_AUTH, 0);
    if (setsid() == -1) {
        error("setsid: %s", std::strerror(errno));
        agent_exit(1);
    }
    if (chdir("/") == -1) { /* the agent needs no working directory */ }
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd != -1) {
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        if (null_fd > STDERR_FILENO) close(null_fd);
    }
    const rlimit no_core {0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) == -1) {
        error("setrlimit RLIMIT_CORE: %s", std::strerror(errno));
        agent_exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ensure_std_descriptors();
    answer_help_or_version(argc, argv, write_agent_usage);
    if (setegid(getgid()) == -1 || setgid(getgid()) == -1) { /* no set-group-id to drop */ }
    prctl(PR_SET_DUMPABLE, 0);
    crypto_init();
    progname = program_name(argv[0]);
    check_crypto_version();
    check_random_seeded();
    set_cleanup_owner(getpid());
    set_exit_hook(agent_exit);

    const AgentOptions options = parse_agent_options(argc, argv);
    default_lifetime = options.default_lifetime;
    set_signing_threads(options.signing_threads ? options.signing_threads
                                                : std::max(1u, std::thread::hardware_concurrency()));
    if (options.provider_patterns) provider_patterns = options.provider_patterns;
    if (options.kill) kill_agent(options.c_shell);

    const sigset_t previous_mask = block_termination_signals();
    LoopSettings loop;
    loop.watched_pid = getpid();
    UniqueFd listener = open_agent_socket(options.bind_path, loop.watched_pid);

    if (options.foreground) {
        log_init(progname.c_str(), options.debug ? LOG_LEVEL_DEBUG1 : LOG_LEVEL_INFO,
                 LOG_FACILITY_AUTH, 1);
        print_start_lines(options.c_shell, socket_name, format_pid(getpid()), false);
    } else {
        const pid_t pid = fork();
        if (pid == -1) {
            std::perror("fork");
            agent_exit(1);
        }
        set_cleanup_owner(pid ? pid : getpid());
        if (pid != 0) {
            listener.reset();
            restore_signal_mask(previous_mask);
            run_parent(options, pid);
        }
        detach();
    }

    add_socket(AUTH_SOCKET, listener.release());
    if (options.command) loop.parent_check_period = 10;
    idtable_init();
    install_agent_signals(options.foreground);
    restore_signal_mask(previous_mask);
    agent_serve(loop);
}
