// Signatures per second through the agent against signatures per second in
// this process, for an RSA-2048 and a GOST R 34.10-2001 key, with 1 client
// and with 32 clients at once. Runs the built keykeeper (next to this
// program) on a socket in a temporary directory.
//
// Usage: keykeeper_sign_bench [seconds per measurement, default 5]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agentproto.h"
#include "gost.h"
#include "keys.h"
#include "logging.h"
#include "signatures.h"
#include "startup.h"
#include "unique_fd.h"
#include "wirebuffer.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string DATA(64, 'd');  // about what a session signature covers
constexpr int ROUNDS = 5;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double in_process_rate(const Key& key, double seconds) {
    Bytes sig;
    long count = 0;
    const auto start = Clock::now();
    do {
        if (key_sign(&key, &sig, reinterpret_cast<const uint8_t*>(DATA.data()), DATA.size()) != 0)
            fatal("in-process signature failed");
        ++count;
    } while (seconds_since(start) < seconds);
    return count / seconds_since(start);
}

std::string framed(const WireBuffer& body) {
    WireBuffer out;
    buffer_put_string(out, buffer_ptr(body), buffer_len(body));
    return std::string(buffer_view(out));
}

std::string add_request(const Key& key) {
    WireBuffer b;
    buffer_put_char(b, SSH_AGENTC_ADD_IDENTITY);
    if (key.type == KEY_RSA) {
        const RSA* rsa = key.rsa.get();
        buffer_put_cstring(b, "ssh-rsa");
        for (const BIGNUM* n : {RSA_get0_n(rsa), RSA_get0_e(rsa), RSA_get0_d(rsa), RSA_get0_iqmp(rsa),
                                RSA_get0_p(rsa), RSA_get0_q(rsa)})
            buffer_put_bignum2(b, n);
    } else {
        const Bytes point = gost2001_public_octets(key.gost.get());
        const SecureBytes der = gost2001_private_der(key.gost.get());
        buffer_put_cstring(b, "ssh-gost2001");
        buffer_put_string(b, point.data(), static_cast<uint32_t>(point.size()));
        buffer_put_string(b, der.data(), static_cast<uint32_t>(der.size()));
    }
    buffer_put_cstring(b, "bench");
    return framed(b);
}

std::string sign_request(const Key& key) {
    const Bytes blob = key_to_blob(&key);
    WireBuffer b;
    buffer_put_char(b, SSH_AGENTC_SIGN_REQUEST);
    buffer_put_string(b, blob.data(), static_cast<uint32_t>(blob.size()));
    buffer_put_string(b, DATA);
    buffer_put_int(b, 0);
    return framed(b);
}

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

void send_all(int fd, const std::string& bytes) {
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        fatal("write to the agent failed");
}

// One request at a time on a blocking connection; returns the reply body.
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

// Every client keeps `depth` sign requests outstanding; counts the replies.
double agent_rate(const std::string& socket_path, const std::string& request, int clients, int depth,
                  double seconds) {
    std::string burst;
    for (int i = 0; i < depth; ++i) burst += request;
    std::vector<UniqueFd> fds(clients);
    std::vector<std::string> pending(clients);
    std::vector<pollfd> polls(clients);
    for (int i = 0; i < clients; ++i) {
        fds[i] = connect_to(socket_path);
        polls[i] = {fds[i].get(), POLLIN, 0};
        send_all(fds[i].get(), burst);
    }
    long replies = 0;
    const auto start = Clock::now();
    char buf[65536];
    while (seconds_since(start) < seconds) {
        if (poll(polls.data(), polls.size(), 1000) <= 0) continue;
        for (int i = 0; i < clients; ++i) {
            if (!(polls[i].revents & POLLIN)) continue;
            const ssize_t got = read(polls[i].fd, buf, sizeof buf);
            if (got <= 0) fatal("read from the agent failed");
            pending[i].append(buf, static_cast<size_t>(got));
            std::string again;
            size_t at = 0;
            while (pending[i].size() - at >= 4 && pending[i].size() - at >= 4 + get_be32(pending[i].data() + at)) {
                if (pending[i][at + 4] != SSH_AGENT_SIGN_RESPONSE) fatal("the agent refused to sign");
                at += 4 + get_be32(pending[i].data() + at);
                ++replies;
                again += request;
            }
            pending[i].erase(0, at);
            send_all(polls[i].fd, again);
        }
    }
    return replies / seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    crypto_init();
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const std::string bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    char dir_template[] = "/tmp/keykeeper-bench-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string socket_path = dir + "/agent.sock";

    // The agent as users run it: daemonised, logging to the system log.
    const std::string command = bin + "/keykeeper -s -a " + socket_path;
    FILE* lines = popen(command.c_str(), "r");
    long agent = -1;
    char line[4096];
    while (lines && std::fgets(line, sizeof line, lines))
        std::sscanf(line, "SSH_AGENT_PID=%ld;", &agent);
    if (!lines || pclose(lines) != 0 || agent <= 0) fatal("cannot start %s", command.c_str());

    struct Case {
        const char* name;
        KeyPtr key;
        double target;
    };
    Case cases[] = {{"RSA-2048", key_generate(KEY_RSA, 2048), 0.9},
                    {"GOST R 34.10-2001", key_generate(KEY_GOST2001, 0), 0.8}};
    UniqueFd control = connect_to(socket_path);
    int status = 0;
    for (Case& c : cases) {
        if (exchange(control.get(), add_request(*c.key)) != std::string(1, SSH_AGENT_SUCCESS))
            fatal("the agent refused the %s key", c.name);
        const std::string request = sign_request(*c.key);
        for (int clients : {1, 32}) {
            for (int depth : {1, 8}) {
                // Rounds of both measurements in turn; the best of each counts, so
                // that other load on the machine hurts neither side more.
                double local = 0, through_agent = 0;
                for (int round = 0; round < ROUNDS; ++round) {
                    local = std::max(local, in_process_rate(*c.key, seconds / ROUNDS));
                    through_agent = std::max(
                        through_agent, agent_rate(socket_path, request, clients, depth, seconds / ROUNDS));
                }
                const double ratio = through_agent / local;
                std::printf("%-18s %2d client%s, %d in flight each: in process %8.1f/s, "
                            "through the agent %8.1f/s, ratio %.3f (target >= %.1f)%s\n",
                            c.name, clients, clients == 1 ? " " : "s", depth, local, through_agent,
                            ratio, c.target, ratio >= c.target ? "" : "  BELOW TARGET");
                std::fflush(stdout);
                if (ratio < c.target) status = 1;
            }
        }
    }
    kill(static_cast<pid_t>(agent), SIGTERM);
    std::error_code ignored;  // the agent removes its socket as it goes
    std::filesystem::remove_all(dir, ignored);
    return status;
}
