#include "options.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "startup.h"

extern "C" char* __progname;

namespace {

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: %s [options] [command [arg ...]]\n", __progname);
    std::fprintf(stderr, "Options:\n");
    std::fprintf(stderr, "  -c          Generate C-shell commands on stdout.\n");
    std::fprintf(stderr, "  -s          Generate Bourne shell commands on stdout.\n");
    std::fprintf(stderr, "  -k          Kill the current agent.\n");
    std::fprintf(stderr, "  -d          Debug mode.\n");
    std::fprintf(stderr, "  -a socket   Bind agent socket to given name.\n");
    std::fprintf(stderr, "  -t life     Default identity lifetime (seconds).\n");
    std::exit(1);
}

// SHELL names a C shell when it is longer than two characters and ends in "csh".
bool shell_is_csh() {
    const char* shell = std::getenv("SHELL");
    if (!shell) return false;
    const size_t len = std::strlen(shell);
    return len > 2 && std::strcmp(shell + len - 3, "csh") == 0;
}

}  // namespace

AgentOptions parse_agent_options(int argc, char** argv) {
    AgentOptions options;
    bool c_flag = false, s_flag = false;
    int ch;
    // The leading "+" stops at the first non-option: the rest is the command.
    while ((ch = getopt(argc, argv, "+cdksa:t:")) != -1) {
        switch (ch) {
        case 'c':
            if (s_flag) usage();
            c_flag = true;
            break;
        case 's':
            if (c_flag) usage();
            s_flag = true;
            break;
        case 'k':
            options.kill = true;
            break;
        case 'd':
            if (options.debug) usage();
            options.debug = true;
            break;
        case 'a':
            options.bind_path = optarg;
            break;
        case 't': {
            const long life = parse_time_interval(optarg);
            if (life == -1) {
                std::fprintf(stderr, "Invalid lifetime\n");
                usage();
            }
            options.default_lifetime = static_cast<unsigned>(life);
            break;
        }
        default:
            usage();
        }
    }
    if (optind < argc) {
        if (c_flag || s_flag || options.kill || options.debug) usage();
        options.command = argv + optind;
    }
    options.c_shell = c_flag || (!s_flag && !options.command && shell_is_csh());
    return options;
}
