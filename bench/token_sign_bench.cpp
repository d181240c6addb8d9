// Signatures per second of a SoftHSM2 RSA-2048 key through the agent and its
// tokenbridge helper against the same key signing in this process through
// the provider module, with 1 client and with 32 clients at once. Sets up a
// SoftHSM2 store of its own in a temporary directory and runs the built
// keykeeper (next to this program), which starts the helper installed under
// the build's prefix.
//
// Usage: token_sign_bench [seconds per measurement, default 5]
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agentbench.h"
#include "agentproto.h"
#include "logging.h"
#include "pkcs11.h"
#include "softhsm.h"
#include "startup.h"

namespace {

const std::string DATA(64, 'd');  // about what a session signature covers
const char* const PIN = "1234";
constexpr int ROUNDS = 5;

std::string add_provider_request() {
    WireBuffer b;
    buffer_put_char(b, SSH_AGENTC_ADD_SMARTCARD_KEY);
    buffer_put_cstring(b, SOFTHSM_MODULE);
    buffer_put_cstring(b, PIN);
    return framed(b);
}

}  // namespace

int main(int argc, char** argv) {
    crypto_init();
    log_init("token_sign_bench", LOG_LEVEL_ERROR, LOG_FACILITY_USER, 1);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;

    SoftHsm hsm;
    hsm.init_token("bench", PIN);
    hsm.import_rsa_key("bench", "key", "01", PIN, 2048);
    // The agent, and through it the helper, see the store by the environment.
    for (const auto& [name, value] : hsm.env()) setenv(name.c_str(), value.c_str(), 1);

    pkcs11_setup();
    std::vector<KeyPtr> keys;
    const SecureString pin(PIN);
    if (pkcs11_load_provider(SOFTHSM_MODULE, &pin, keys) != 1) fatal("cannot load %s", SOFTHSM_MODULE);
    const Key& key = *keys[0];

    const std::string socket_path = hsm.dir() + "/agent.sock";
    const pid_t agent = start_bench_agent(socket_path);
    UniqueFd control = connect_to(socket_path);
    if (exchange(control.get(), add_provider_request()) != std::string(1, SSH_AGENT_SUCCESS))
        fatal("the agent refused the token");
    const std::string request = sign_request(key, DATA);

    std::printf("%s\n", machine_line().c_str());
    int status = 0;
    for (const auto& [clients, target] : {std::pair {1, 0.8}, std::pair {32, 0.9}}) {
        const auto rates = best_of_rounds(
            ROUNDS, {[&] { return in_process_rate(key, DATA, seconds / ROUNDS); },
                     [&] { return agent_rate(socket_path, request, clients, 1, seconds / ROUNDS); }});
        const double local = rates[0], through_agent = rates[1];
        const double ratio = through_agent / local;
        std::printf("SoftHSM2 RSA-2048 %2d client%s: in process %7.1f/s, through agent and helper "
                    "%7.1f/s, ratio %.3f (target >= %.1f)%s\n",
                    clients, clients == 1 ? " " : "s", local, through_agent, ratio, target,
                    ratio >= target ? "" : "  BELOW TARGET");
        std::fflush(stdout);
        if (ratio < target) status = 1;
    }
    kill(agent, SIGTERM);
    keys.clear();
    pkcs11_shutdown();
    return status;
}
