// The agent's command line: options, the optional command, and the choice
// between Bourne-shell and C-shell output.
#pragma once

struct AgentOptions {
    bool c_shell = false;        // -c, or chosen by SHELL
    bool debug = false;          // -d: foreground, debug log to standard error
    bool foreground = false;     // -d or -D: no fork, log to standard error
    bool kill = false;           // -k: stop the agent named by SSH_AGENT_PID
    const char* bind_path = nullptr;  // -a socket
    unsigned default_lifetime = 0;    // -t life, in seconds; 0 = no limit
    const char* provider_patterns = nullptr;  // -P patterns: the PKCS#11 allow-list
    unsigned signing_threads = 0;     // -w threads; 0 = one per core
    char** command = nullptr;    // the command and its arguments, or null
};

#include <cstdio>

// The usage text, for usage errors and --help.
void write_agent_usage(std::FILE* out, const char* program);

// Parses argv; a usage error prints the usage text and exits with status 1.
AgentOptions parse_agent_options(int argc, char** argv);
