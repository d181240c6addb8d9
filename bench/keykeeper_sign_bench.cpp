// Signatures per second through the agent against signatures in this
// process, for an RSA-2048, a GOST R 34.10-2001, an Ed25519 and an ECDSA
// P-256 key, with 1 and 32 clients and 1 and 8 requests in flight each
// (Ed25519 and ECDSA, whose signatures cost about as much as the trip
// through the socket, are held to their target at 32 clients with 8 requests
// in flight each); every agent run is paired
// with in-process runs in the same round (alternating): the suite's own
// signing (key_sign) and, for RSA, the crypto library's (EVP_DigestSign,
// "ssh-rsa": PKCS#1 v1.5 over SHA-1). Then, for RSA-2048:
// - 32 clients x 8 in flight against signing on every core in process (one
//   thread per core, each with its own key object), target >= 0.5;
// - the latency of 1 client x 1 request against a minimal agent in this
//   process that does one signature per request and nothing else, target
//   within 10%;
// and how evenly the agent serves 32 clients that each keep 8 requests in
// flight. Runs the built keykeeper (next to this program) on a socket in a
// temporary directory, with its default number of signing threads.
//
// Usage: keykeeper_sign_bench [seconds per measurement, default 5]
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agentbench.h"
#include "agentkeycodec.h"
#include "agentproto.h"
#include "keys.h"
#include "logging.h"
#include "signatures.h"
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

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A key object of the crypto library's own, read back from the RSA key's
// DER form, so that each caller gets one of its own.
PkeyPtr evp_copy(const Key& key) {
    PkeyPtr shared(EVP_PKEY_new());
    if (!shared || EVP_PKEY_set1_RSA(shared.get(), key.rsa.get()) != 1) fatal("EVP_PKEY_set1_RSA failed");
    unsigned char* der = nullptr;
    const int len = i2d_PrivateKey(shared.get(), &der);
    if (len <= 0) fatal("i2d_PrivateKey failed");
    const unsigned char* at = der;
    PkeyPtr copy(d2i_AutoPrivateKey(nullptr, &at, len));
    OPENSSL_clear_free(der, static_cast<size_t>(len));
    if (!copy) fatal("d2i_AutoPrivateKey failed");
    return copy;
}

// "ssh-rsa" signatures per second with EVP_DigestSign on `pkey`.
double evp_rate(EVP_PKEY* pkey, double seconds) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[1024];
    long count = 0;
    const auto start = BenchClock::now();
    do {
        size_t len = sizeof sig;
        if (EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, pkey) != 1 ||
            EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(DATA.data()), DATA.size()) != 1)
            fatal("EVP_DigestSign failed");
        ++count;
    } while (seconds_since(start) < seconds);
    EVP_MD_CTX_free(ctx);
    return count / seconds_since(start);
}

// EVP signatures per second on `threads` threads at once, each with its own key object.
double parallel_evp_rate(const Key& key, unsigned threads, double seconds) {
    std::vector<PkeyPtr> pkeys;
    for (unsigned i = 0; i < threads; ++i) pkeys.push_back(evp_copy(key));
    std::vector<double> rates(threads);
    std::vector<std::thread> running;
    for (unsigned i = 0; i < threads; ++i)
        running.emplace_back([&, i] { rates[i] = evp_rate(pkeys[i].get(), seconds); });
    for (std::thread& t : running) t.join();
    double total = 0;
    for (double r : rates) total += r;
    return total;
}

// The least an agent can be: one connection at a time, each request read
// whole, signed with key_sign, answered. Lives as long as the benchmark.
void run_minimal_agent(const std::string& path, const Key& key) {
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 8) != 0)
        fatal("minimal agent: cannot listen on %s", path.c_str());
    std::thread([listener, &key] {
        for (;;) {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd == -1) continue;
            std::string pending;
            char buf[65536];
            for (;;) {
                const ssize_t got = read(fd, buf, sizeof buf);
                if (got <= 0) break;
                pending.append(buf, static_cast<size_t>(got));
                while (pending.size() >= 4 && pending.size() >= 4 + get_be32(pending.data())) {
                    WireBuffer request, reply, framed_reply;
                    buffer_append(request, pending.data() + 4, get_be32(pending.data()));
                    pending.erase(0, 4 + get_be32(pending.data()));
                    buffer_get_char(request);
                    uint32_t blob_len;
                    buffer_get_string_ptr(request, &blob_len);
                    const SecureBytes data = buffer_get_string(request);
                    Bytes sig;
                    if (key_sign(&key, &sig, data) != 0) fatal("minimal agent: signature failed");
                    buffer_put_char(reply, SSH_AGENT_SIGN_RESPONSE);
                    buffer_put_string(reply, sig.data(), static_cast<uint32_t>(sig.size()));
                    buffer_put_string(framed_reply, buffer_ptr(reply), buffer_len(reply));
                    if (write(fd, buffer_ptr(framed_reply), buffer_len(framed_reply)) < 0) break;
                }
            }
            close(fd);
        }
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    crypto_init();
    signal(SIGPIPE, SIG_IGN);  // a connection the agent closed is reported, not fatal unheard
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const double slice = seconds / ROUNDS;
    char dir_template[] = "/tmp/keykeeper-bench-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string socket_path = dir + "/agent.sock";
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("%s; the agent signs on its default number of threads (one per core)\n",
                machine_line().c_str());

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
        const bool rsa = c.key->type == KEY_RSA;
        PkeyPtr pkey = rsa ? evp_copy(*c.key) : nullptr;
        const std::string request = sign_request(*c.key, DATA);
        for (int clients : {1, 32}) {
            for (int depth : {1, 8}) {
                std::vector<std::function<double()>> runs = {
                    [&] { return in_process_rate(*c.key, DATA, slice); },
                    [&] { return agent_rate(socket_path, request, clients, depth, slice); }};
                if (rsa) runs.push_back([&] { return evp_rate(pkey.get(), slice); });
                const auto rates = best_of_rounds(ROUNDS, runs);
                const double ratio = rates[1] / rates[0];
                const bool held = !c.loaded_only || (clients == 32 && depth == 8);
                const bool below = held && ratio < c.target;
                char target[32] = "", evp[64] = "";
                if (held) std::snprintf(target, sizeof target, " (target >= %.1f)", c.target);
                if (rsa) std::snprintf(evp, sizeof evp, ", EVP in process %8.1f/s", rates[2]);
                std::printf("%-18s %2d client%s, %d in flight each: in process %8.1f/s%s, "
                            "through the agent %8.1f/s, ratio to one thread %.3f%s%s\n",
                            c.name, clients, clients == 1 ? " " : "s", depth, rates[0], evp, rates[1],
                            ratio, target, below ? "  BELOW TARGET" : "");
                std::fflush(stdout);
                if (below) status = 1;
            }
        }
    }

    // RSA-2048 on every core: the agent's 32 x 8 against one thread per core
    // in process, measured in the same rounds.
    const Case& rsa = cases[0];
    const std::string rsa_request = sign_request(*rsa.key, DATA);
    {
        PkeyPtr one = evp_copy(*rsa.key);
        const auto rates = best_of_rounds(
            ROUNDS, {[&] { return parallel_evp_rate(*rsa.key, cores, slice); },
                     [&] { return agent_rate(socket_path, rsa_request, 32, 8, slice); },
                     [&] { return evp_rate(one.get(), slice); }});
        const double ratio = rates[1] / rates[0];
        std::printf("RSA-2048 every core: EVP on %u threads in process %8.1f/s (%.1f x one thread's "
                    "%.1f/s), through the agent at 32 x 8 %8.1f/s, ratio %.3f (target >= 0.5)%s\n",
                    cores, rates[0], rates[0] / rates[2], rates[2], rates[1], ratio,
                    ratio >= 0.5 ? "" : "  BELOW TARGET");
        if (ratio < 0.5) status = 1;
    }
    // 1 x 1 latency against the least agent there is.
    {
        const std::string minimal_path = dir + "/minimal.sock";
        run_minimal_agent(minimal_path, *rsa.key);
        const auto rates = best_of_rounds(
            ROUNDS, {[&] { return agent_rate(minimal_path, rsa_request, 1, 1, slice); },
                     [&] { return agent_rate(socket_path, rsa_request, 1, 1, slice); }});
        const double minimal_us = 1e6 / rates[0], agent_us = 1e6 / rates[1];
        const double ratio = agent_us / minimal_us;
        std::printf("RSA-2048 1 client x 1 request latency: minimal agent %.1f us, keykeeper %.1f us, "
                    "ratio %.3f (target <= 1.10)%s\n",
                    minimal_us, agent_us, ratio, ratio <= 1.10 ? "" : "  BELOW TARGET");
        if (ratio > 1.10) status = 1;
    }
    std::fflush(stdout);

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
