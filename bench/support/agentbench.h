// What the agent benchmarks share: starting the built keykeeper as users run
// it, talking to it over its socket, and measuring signatures per second
// through it with many clients at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "keys.h"
#include "unique_fd.h"
#include "wirebuffer.h"

using BenchClock = std::chrono::steady_clock;

double seconds_since(BenchClock::time_point start);

// A framed message: the body with its length in front.
std::string framed(const WireBuffer& body);

// Starts the keykeeper built next to this program, daemonised on a socket
// at `socket_path`, with the options `options` (words separated by blanks);
// returns its process id. Fatal when it does not start.
pid_t start_bench_agent(const std::string& socket_path, const std::string& options = {});

// Connects to the agent's socket, waiting for it to appear.
UniqueFd connect_to(const std::string& path);
// One request at a time on a blocking connection; returns the reply body.
std::string exchange(int fd, const std::string& message);

// Signatures per second over `data` with the key in this process.
double in_process_rate(const Key& key, const std::string& data, double seconds);
// A sign request for the key's blob over `data`, framed.
std::string sign_request(const Key& key, const std::string& data);

// What many clients saw: the replies each connection got, and the waits
// between consecutive arrivals of replies on one connection (replies read
// together end one wait), over all connections.
struct AgentLoad {
    double rate = 0;                  // replies per second, all connections
    std::vector<long> replies;        // per connection
    double max_wait_ms = 0;
    double p50_wait_ms = 0;
    double p99_wait_ms = 0;
};

// Every client keeps `depth` copies of the sign request `request` outstanding
// for `seconds`. Fatal when the agent refuses one.
AgentLoad agent_load(const std::string& socket_path, const std::string& request, int clients,
                     int depth, double seconds);
inline double agent_rate(const std::string& socket_path, const std::string& request, int clients,
                         int depth, double seconds) {
    return agent_load(socket_path, request, clients, depth, seconds).rate;
}

// Runs each measurement in turn, `rounds` times over; the best of each
// counts, so that other load on the machine hurts none of them more. The
// rates come back in the order of `runs`.
std::vector<double> best_of_rounds(int rounds, const std::vector<std::function<double()>>& runs);

// The machine's cores and its load average over the last minute, for the
// benchmark's report.
std::string machine_line();
