#include "options.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "startup.h"

extern "C" char* __progname;

void write_agent_usage(std::FILE* out, const char* program) {
    std::fprintf(out, "usage: %s [options] [command [arg ...]]\n", program);
    std::fprintf(out, "Options:\n");
    std::fprintf(out, "  -c          Generate C-shell commands on stdout.\n");
    std::fprintf(out, "  -s          Generate Bourne shell commands on stdout.\n");
    std::fprintf(out, "  -k          Kill the current agent.\n");
    std::fprintf(out, "  -d          Debug mode.\n");
    std::fprintf(out, "  -D          Foreground mode.\n");
    std::fprintf(out, "  -a socket   Bind agent socket to given name.\n");
    std::fprintf(out, "  -t life     Default identity lifetime (seconds).\n");
    std::fprintf(out, "  -P patterns Allowed PKCS#11 provider paths (pattern list).\n");
    std::fprintf(out, "  -w threads  Signing threads (default: one per core; 1 signs inline).\n");
}

namespace {

[[noreturn]] void usage() {
    write_agent_usage(stderr, __progname);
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
    while ((ch = getopt(argc, argv, "+cdDksa:t:P:w:")) != -1) {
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
            if (options.debug || options.foreground) usage();
            options.debug = true;
            options.foreground = true;
            break;
        case 'D':
            if (options.foreground) usage();
            options.foreground = true;
            break;
        case 'a':
            options.bind_path = optarg;
            break;
        case 'P':
            options.provider_patterns = optarg;
            break;
        case 'w': {
            const char* errstr = nullptr;
            options.signing_threads = static_cast<unsigned>(parse_bounded_number(optarg, 1, 1024, &errstr));
            if (errstr) {
                std::fprintf(stderr, "Invalid number of signing threads: %s\n", errstr);
                usage();
            }
            break;
        }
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
        if (c_flag || s_flag || options.kill || options.foreground) usage();
        options.command = argv + optind;
    }
    options.c_shell = c_flag || (!s_flag && !options.command && shell_is_csh());
    return options;
}
