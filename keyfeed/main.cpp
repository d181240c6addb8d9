// keyfeed: manages the keys held by a running keykeeper agent. Adds key
// files (with the certificates beside them) or PKCS#11 providers, removes
// keys, lists them, and locks or unlocks the agent.
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "agentclient.h"
#include "agentcommands.h"
#include "keyfilerun.h"
#include "logging.h"
#include "programinfo.h"
#include "settings.h"
#include "startup.h"

namespace {

// Exit status when no agent could be reached.
constexpr int NO_AGENT = 2;

void write_usage(std::FILE* out, const char* program) {
    std::fprintf(out, "usage: %s [options] [file ...]\n", program);
    std::fprintf(out, "Options:\n");
    std::fprintf(out, "  -l          List fingerprints of all identities.\n");
    std::fprintf(out, "  -E hash     Hash algorithm of -l: md5 (default) or sha256.\n");
    std::fprintf(out, "  -L          List public key parameters of all identities.\n");
    std::fprintf(out, "  -d          Delete identity.\n");
    std::fprintf(out, "  -D          Delete all identities.\n");
    std::fprintf(out, "  -x          Lock agent.\n");
    std::fprintf(out, "  -X          Unlock agent.\n");
    std::fprintf(out, "  -t life     Set lifetime (in seconds) when adding identities.\n");
    std::fprintf(out, "  -c          Require confirmation to sign using identities\n");
    std::fprintf(out, "  -s pkcs11   Add keys from PKCS#11 provider.\n");
    std::fprintf(out, "  -e pkcs11   Remove keys provided by PKCS#11 provider.\n");
}

// What the command line asks for. The options -l, -L, -D, -x and -X act on
// their own and end the reading of options (only an -E may still follow);
// the others are collected for the provider or the key files.
struct FeedRun {
    int action = 0;  // the acting option's letter, or 0 for provider or files
    FeedSettings settings;
};

// Reads the options before any connection is made, so that a bad option is
// answered without an agent; returns the exit status of a refusal, if any.
std::optional<int> read_options(int argc, char** argv, const std::string& program, FeedRun& run) {
    FeedSettings& settings = run.settings;
    int opt;
    while ((opt = getopt(argc, argv, "lLcdDxXE:e:s:t:")) != -1) {
        // After an acting option nothing but -E is read, and nothing else
        // is complained about.
        if (run.action && opt != 'E') return std::nullopt;
        switch (opt) {
        case 'l':
        case 'L':
        case 'x':
        case 'X':
        case 'D':
            run.action = opt;
            opterr = 0;
            break;
        case 'E': {
            const std::optional<int> digest = fingerprint_digest_from_name(optarg);
            if (!digest) {
                std::fprintf(stderr, "Invalid hash algorithm \"%s\"\n", optarg);
                return 1;
            }
            settings.fingerprint_digest = *digest;
            break;
        }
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
            write_usage(stderr, program.c_str());
            return 1;
        }
    }
    return std::nullopt;
}

int run(int argc, char** argv, const std::string& program) {
    FeedRun request;
    if (const auto refused = read_options(argc, argv, program, request)) return *refused;
    const AgentConnectionPtr connection = agent_open();
    if (!connection) {
        std::fprintf(stderr, "Could not open a connection to your authentication agent.\n");
        return NO_AGENT;
    }
    switch (request.action) {
    case 'l':
    case 'L':
        return list_identities(*connection, request.action == 'l',
                               request.settings.fingerprint_digest);
    case 'x':
    case 'X':
        return lock_agent(*connection, request.action == 'x');
    case 'D':
        return delete_all(*connection);
    }
    if (request.settings.provider) return update_card(*connection, request.settings);
    return handle_key_files(*connection, request.settings, argv + optind, argc - optind);
}

}  // namespace

int main(int argc, char** argv) {
    ensure_std_descriptors();
    answer_help_or_version(argc, argv, write_usage);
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
