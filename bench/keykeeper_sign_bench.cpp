// Signatures per second through the agent against signatures per second in
// this process, for an RSA-2048, a GOST R 34.10-2001, an Ed25519 and an
// ECDSA P-256 key, with 1 client and with 32 clients at once (Ed25519 and
// ECDSA, whose signatures cost about as much as the trip through the socket,
// are held to their target at 32 clients with 8 requests in flight each), and how evenly the agent serves 32 clients
// that each keep 8 requests in flight. Runs the built keykeeper (next to this
// program) on a socket in a temporary directory.
//
// Usage: keykeeper_sign_bench [seconds per measurement, default 5]
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "agentbench.h"
#include "agentkeycodec.h"
#include "agentproto.h"
#include "keys.h"
#include "logging.h"
#include "startup.h"

namespace {

const std::string DATA(64, 'd');  // about what a session signature covers
constexpr int ROUNDS = 5;

std::string add_request(const Key& key) {
    WireBuffer b;
    buffer_put_char(b, SSH_AGENTC_ADD_IDENTITY);
    if (!agent_put_private_key(b, key)) fatal("no add form for the %s key", key_type_label(&key));
    buffer_put_cstring(b, "bench");
    return framed(b);
}

}  // namespace

int main(int argc, char** argv) {
    crypto_init();
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    char dir_template[] = "/tmp/keykeeper-bench-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string socket_path = dir + "/agent.sock";

    const pid_t agent = start_bench_agent(socket_path);

    struct Case {
        const char* name;
        KeyPtr key;
        double target;
        bool loaded_only;  // the target holds at 32 clients x 8 in flight
    };
    Case cases[] = {{"RSA-2048", key_generate(KEY_RSA, 2048), 0.9, false},
                    {"GOST R 34.10-2001", key_generate(KEY_GOST2001, 0), 0.8, false},
                    {"Ed25519", key_generate(KEY_ED25519, 0), 0.8, true},
                    {"ECDSA P-256", key_generate(KEY_ECDSA_P256, 256), 0.8, true}};
    UniqueFd control = connect_to(socket_path);
    int status = 0;
    for (Case& c : cases) {
        if (exchange(control.get(), add_request(*c.key)) != std::string(1, SSH_AGENT_SUCCESS))
            fatal("the agent refused the %s key", c.name);
        const std::string request = sign_request(*c.key, DATA);
        for (int clients : {1, 32}) {
            for (int depth : {1, 8}) {
                const auto [local, through_agent] = best_of_rounds(
                    ROUNDS, [&] { return in_process_rate(*c.key, DATA, seconds / ROUNDS); },
                    [&] { return agent_rate(socket_path, request, clients, depth, seconds / ROUNDS); });
                const double ratio = through_agent / local;
                const bool held = !c.loaded_only || (clients == 32 && depth == 8);
                const bool below = held && ratio < c.target;
                char target[32] = "";
                if (held) std::snprintf(target, sizeof target, " (target >= %.1f)", c.target);
                std::printf("%-18s %2d client%s, %d in flight each: in process %8.1f/s, "
                            "through the agent %8.1f/s, ratio %.3f%s%s\n",
                            c.name, clients, clients == 1 ? " " : "s", depth, local, through_agent,
                            ratio, target, below ? "  BELOW TARGET" : "");
                std::fflush(stdout);
                if (below) status = 1;
            }
        }
    }
    // Fairness: 32 connections with 8 requests in flight each, for the whole
    // measuring time. Replies per connection within 20% of each other, the
    // longest wait between two replies on one connection within 5 times the
    // median.
    for (Case& c : cases) {
        const AgentLoad load = agent_load(socket_path, sign_request(*c.key, DATA), 32, 8, seconds);
        const auto [fewest, most] = std::minmax_element(load.replies.begin(), load.replies.end());
        const double spread = *most ? 1.0 - static_cast<double>(*fewest) / *most : 1.0;
        const bool fair = spread <= 0.2 && load.max_wait_ms <= 5 * load.p50_wait_ms;
        std::printf("%-18s fairness, 32 clients, 8 in flight each, %.0f s: replies per connection "
                    "%ld to %ld (spread %.1f%%, target <= 20%%), wait between replies p50 %.1f ms, "
                    "p99 %.1f ms, max %.1f ms (target max <= 5 x p50)%s\n",
                    c.name, seconds, *fewest, *most, 100 * spread, load.p50_wait_ms,
                    load.p99_wait_ms, load.max_wait_ms, fair ? "" : "  BELOW TARGET");
        std::fflush(stdout);
        if (!fair) status = 1;
    }
    kill(agent, SIGTERM);
    std::error_code ignored;  // the agent removes its socket as it goes
    std::filesystem::remove_all(dir, ignored);
    return status;
}
