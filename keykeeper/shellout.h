// The shell commands the agent prints so that the user's shell learns (or
// forgets) SSH_AUTH_SOCK and SSH_AGENT_PID, in Bourne or C-shell syntax.
#pragma once

constexpr const char* SSH_AUTHSOCKET_ENV_NAME = "SSH_AUTH_SOCK";
constexpr const char* SSH_AGENTPID_ENV_NAME = "SSH_AGENT_PID";

// The agent's pid as it is printed and exported.
struct PidText {
    char text[13];
};
PidText format_pid(long pid);

// The socket line, the pid line unless `with_pid_variable` is false (the
// foreground agent), and the "echo Agent pid" line.
void print_start_lines(bool c_shell, const char* socket_path, const PidText& pid,
                       bool with_pid_variable);
void print_kill_lines(bool c_shell, long pid);
