#include "shellout.h"

#include <cstdio>

namespace {

void print_setting(bool c_shell, const char* name, const char* value) {
    if (c_shell)
        std::printf("setenv %s %s;\n", name, value);
    else
        std::printf("%s=%s; export %s;\n", name, value, name);
}

void print_unsetting(bool c_shell, const char* name) {
    std::printf(c_shell ? "unsetenv %s;\n" : "unset %s;\n", name);
}

}  // namespace

PidText format_pid(long pid) {
    PidText out;
    std::snprintf(out.text, sizeof out.text, "%ld", pid);
    return out;
}

void print_start_lines(bool c_shell, const char* socket_path, const PidText& pid,
                       bool with_pid_variable) {
    print_setting(c_shell, SSH_AUTHSOCKET_ENV_NAME, socket_path);
    if (with_pid_variable) print_setting(c_shell, SSH_AGENTPID_ENV_NAME, pid.text);
    std::printf("echo Agent pid %s;\n", pid.text);
    std::fflush(stdout);
}

void print_kill_lines(bool c_shell, long pid) {
    print_unsetting(c_shell, SSH_AUTHSOCKET_ENV_NAME);
    print_unsetting(c_shell, SSH_AGENTPID_ENV_NAME);
    std::printf("echo Agent pid %ld killed;\n", pid);
    std::fflush(stdout);
}
