/*
 * Drives a signing agent over its Unix socket and measures signatures per second, beside the same
 * signing done in this process. Requests are built once as length-prefixed messages and sent
 * unchanged again and again, so encoding costs nothing inside the timed loops. Set-up and single
 * exchanges use blocking calls, while the load run serves its connections from one thread with
 * poll. A failed connection, read, write or signature ends the program through fatal, so no rate
 * is reported from a broken run.
 */
#include "agentbench.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "agentproto.h"
#include "logging.h"
#include "signatures.h"

double seconds_since(BenchClock::time_point start) {
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

std::string framed(const WireBuffer& body) {
    WireBuffer out;
    buffer_put_string(out, buffer_ptr(body), buffer_len(body));
    return std::string(buffer_view(out));
}

// The pid comes from the SSH_AGENT_PID line the agent prints; other lines leave `agent` as it was,
// and -1 at the end counts as a failed start. The caller has to stop the process. `options` is
// split by the shell, so it can hold several flags.
pid_t start_bench_agent(const std::string& socket_path, const std::string& options) {
    // The agent as users run it: daemonised, logging to the system log.
    const std::string bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const std::string command = bin + "/keykeeper -s " + options + " -a " + socket_path;
    FILE* lines = popen(command.c_str(), "r");
    long agent = -1;
    char line[4096];
    while (lines && std::fgets(line, sizeof line, lines))
        std::sscanf(line, "SSH_AGENT_PID=%ld;", &agent);
    if (!lines || pclose(lines) != 0 || agent <= 0) fatal("cannot start %s", command.c_str());
    return static_cast<pid_t>(agent);
}

// Retries for about 2 s (200 tries, 10 ms apart), as the listener may not be up yet.
UniqueFd connect_to(const std::string& path) {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        usleep(10000);
    }
    fatal("cannot connect to %s", path.c_str());
}

namespace {

// A short write is fatal too, so a request is never left half sent. Empty input is normal:
// agent_load passes it when a read completed no reply.
void send_all(int fd, const std::string& bytes) {
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        fatal("write to the agent failed: %s", std::strerror(errno));
}

}  // namespace

// Returns the reply from its type byte on, without the length. `want` is 4 until the length is in,
// then the whole message: a one-byte success reply makes it 5. Use it with no other request
// outstanding, as bytes of a following reply would be returned too.
std::string exchange(int fd, const std::string& message) {
    send_all(fd, message);
    std::string reply;
    size_t want = 4;
    char buf[65536];
    while (reply.size() < want) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) fatal("read from the agent failed");
        reply.append(buf, static_cast<size_t>(got));
        if (want == 4 && reply.size() >= 4) want = 4 + get_be32(reply.data());
    }
    return reply.substr(4);
}

// At least one signature is made, and the time is read again for the division, so the last
// signature's overrun is counted.
double in_process_rate(const Key& key, const std::string& data, double seconds) {
    Bytes sig;
    long count = 0;
    const auto start = BenchClock::now();
    do {
        if (key_sign(&key, &sig, {reinterpret_cast<const uint8_t*>(data.data()), data.size()}) != 0)
            fatal("in-process signature failed");
        ++count;
    } while (seconds_since(start) < seconds);
    return count / seconds_since(start);
}

// Field order is fixed by the agent protocol: key blob, data, then flags, here 0.
std::string sign_request(const Key& key, const std::string& data) {
    const Bytes blob = key_to_blob(&key);
    WireBuffer b;
    buffer_put_char(b, SSH_AGENTC_SIGN_REQUEST);
    buffer_put_string(b, blob.data(), static_cast<uint32_t>(blob.size()));
    buffer_put_string(b, data);
    buffer_put_int(b, 0);
    return framed(b);
}

// Each connection starts with `depth` requests and gets one more per reply, which keeps `depth` in
// flight until time is up.
AgentLoad agent_load(const std::string& socket_path, const std::string& request, int clients,
                     int depth, double seconds) {
    std::string burst;
    for (int i = 0; i < depth; ++i) burst += request;
    std::vector<UniqueFd> fds(clients);
    std::vector<std::string> pending(clients);
    std::vector<pollfd> polls(clients);
    AgentLoad load;
    load.replies.assign(clients, 0);
    const auto start = BenchClock::now();
    std::vector<BenchClock::time_point> last(clients, start);
    std::vector<bool> answered(clients, false);
    std::vector<double> waits;
    for (int i = 0; i < clients; ++i) {
        fds[i] = connect_to(socket_path);
        polls[i] = {fds[i].get(), POLLIN, 0};
        send_all(fds[i].get(), burst);
    }
    char buf[65536];
    while (seconds_since(start) < seconds) {
        // The timeout lets the deadline be checked even when no reply comes.
        if (poll(polls.data(), polls.size(), 1000) <= 0) continue;
        const auto now = BenchClock::now();
        for (int i = 0; i < clients; ++i) {
            if (!(polls[i].revents & POLLIN)) continue;
            const ssize_t got = read(polls[i].fd, buf, sizeof buf);
            if (got <= 0) fatal("read from the agent failed");
            pending[i].append(buf, static_cast<size_t>(got));
            std::string again;
            size_t at = 0;
            // A read can end inside a reply, so only whole ones are taken; `at` moves past them
            // and the rest waits in `pending`.
            while (pending[i].size() - at >= 4 && pending[i].size() - at >= 4 + get_be32(pending[i].data() + at)) {
                if (pending[i][at + 4] != SSH_AGENT_SIGN_RESPONSE) fatal("the agent refused to sign");
                at += 4 + get_be32(pending[i].data() + at);
                ++load.replies[i];
                again += request;
            }
            // Replies that arrive together end one wait; the first one ends
            // the start, no wait between replies (the agent may still be
            // finishing the requests of connections closed before).
            if (at > 0) {
                if (answered[i])
                    waits.push_back(std::chrono::duration<double, std::milli>(now - last[i]).count());
                answered[i] = true;
                last[i] = now;
            }
            pending[i].erase(0, at);
            send_all(polls[i].fd, again);
        }
    }
    long total = 0;
    for (long n : load.replies) total += n;
    load.rate = total / seconds_since(start);
    if (!waits.empty()) {
        std::sort(waits.begin(), waits.end());
        load.max_wait_ms = waits.back();
        load.p50_wait_ms = waits[waits.size() / 2];
        // With 200 sorted waits this is index 198, and the median above index 100.
        load.p99_wait_ms = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    }
    return load;
}

// Interference from other work can only lower a rate, so the highest is kept. Results are in the
// order of `runs`.
std::vector<double> best_of_rounds(int rounds, const std::vector<std::function<double()>>& runs) {
    std::vector<double> best(runs.size(), 0);
    for (int round = 0; round < rounds; ++round)
        for (size_t i = 0; i < runs.size(); ++i) best[i] = std::max(best[i], runs[i]());
    return best;
}

// A load average of -1 means it could not be read.
std::string machine_line() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    char line[128];
    std::snprintf(line, sizeof line, "machine: %u cores, load average %.2f (1 min)",
                  std::thread::hardware_concurrency(), load);
    return line;
}
