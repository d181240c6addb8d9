// keyfeed: manages the keys held by a running keykeeper agent. Adds key
// files (with the certificates beside them) or PKCS#11 providers, removes
// keys, lists them, and locks or unlocks the agent.
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>

#include "agentclient.h"
#include "agentcommands.h"
#include "keyfilerun.h"
#include "logging.h"
#include "settings.h"
#include "startup.h"

namespace {

// Exit status when no agent could be reached.
constexpr int NO_AGENT = 2;

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s [options] [file ...]\n", program);
    std::fprintf(stderr, "Options:\n");
    std::fprintf(stderr, "  -l          List fingerprints of all identities.\n");
    std::fprintf(stderr, "  -L          List public key parameters of all identities.\n");
    std::fprintf(stderr, "  -d          Delete identity.\n");
    std::fprintf(stderr, "  -D          Delete all identities.\n");
    std::fprintf(stderr, "  -x          Lock agent.\n");
    std::fprintf(stderr, "  -X          Unlock agent.\n");
    std::fprintf(stderr, "  -t life     Set lifetime (in seconds) when adding identities.\n");
    std::fprintf(stderr, "  -c          Require confirmation to sign using identities\n");
    std::fprintf(stderr, "  -s pkcs11   Add keys from PKCS#11 provider.\n");
    std::fprintf(stderr, "  -e pkcs11   Remove keys provided by PKCS#11 provider.\n");
    return 1;
}

// The options -l, -L, -D, -x and -X act as soon as they are read and end the
// run; the others are collected for the provider or the key files.
int run(int argc, char** argv, const std::string& program) {
    const AgentConnectionPtr connection = agent_open();
    if (!connection) {
        std::fprintf(stderr, "Could not open a connection to your authentication agent.\n");
        return NO_AGENT;
    }
    FeedSettings settings;
    int opt;
    while ((opt = getopt(argc, argv, "lLcdDxXe:s:t:")) != -1) {
        switch (opt) {
        case 'l':
        case 'L':
            return list_identities(*connection, opt == 'l');
        case 'x':
        case 'X':
            return lock_agent(*connection, opt == 'x');
        case 'D':
            return delete_all(*connection);
        case 'c':
            settings.confirm = 1;
            break;
        case 'd':
            settings.deleting = 1;
            break;
        case 's':
            settings.provider = optarg;
            break;
        case 'e':
            settings.deleting = 1;
            settings.provider = optarg;
            break;
        case 't': {
            const long life = parse_time_interval(optarg);
            // The lifetime is an int on the wire and in the messages.
            if (life == -1 || life > INT_MAX) {
                std::fprintf(stderr, "Invalid lifetime\n");
                return 1;
            }
            settings.lifetime = static_cast<uint32_t>(life);
            break;
        }
        default:
            return usage(program.c_str());
        }
    }
    if (settings.provider) return update_card(*connection, settings);
    return handle_key_files(*connection, settings, argv + optind, argc - optind);
}

}  // namespace

int main(int argc, char** argv) {
    ensure_std_descriptors();
    const std::string program = program_name(argv[0]);
    check_crypto_version();
    check_random_seeded();
    crypto_init();
    log_init(argv[0], LOG_LEVEL_INFO, LOG_FACILITY_USER, 1);
    // An agent that goes away mid-request must give "Error writing to
    // authentication socket.", not a silent death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    // fatal() unwinds to here, so that every key and passphrase on the way is
    // wiped by its owner.
    try {
        RecoverableScope fatal_unwinds;
        return run(argc, argv, program);
    } catch (const FatalError&) {
        return 255;
    }
}
