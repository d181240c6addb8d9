// test_sshd: the test SSH server as a program, for tests and benchmarks
// that need servers in another process: many loopback addresses on one
// port, the fixed test host keys, a delay before each reply and scripted
// misbehaviour.
//
//   test_sshd [-a addr,addr,...] [-r first-address:count] [-p port] [-d delay-ms]
//             [-t gost2001,rsa,dsa,ed25519,ecdsa-sha2-nistp384,...] [-s step:action] [-V version] [-T seconds]
//
// It prints "port N", then the public key line of each host key, then
// "ready", and serves until it is killed or -T seconds (default 600) pass.
// Steps: version, kexinit, reply, newkeys; actions: silence, close,
// garbage, wrongtype (25), hightype (60), disconnect.
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keyfixtures.h"
#include "keytext.h"
#include "startup.h"
#include "testsshd.h"

namespace {

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: test_sshd [-a addrs] [-r first:count] [-p port] [-d ms] [-t types] "
                 "[-s step:action] [-V version] [-T seconds]\n");
    std::exit(1);
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// "127.1.0.1:200": that many consecutive IPv4 addresses.
void add_range(const std::string& text, std::vector<std::string>& out) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) usage();
    in_addr first{};
    if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &first) != 1) usage();
    const long count = std::strtol(text.c_str() + colon + 1, nullptr, 10);
    for (long i = 0; i < count; ++i) {
        in_addr a{htonl(ntohl(first.s_addr) + static_cast<uint32_t>(i))};
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, text, sizeof text);
        out.emplace_back(text);
    }
}

ServerScript parse_script(const std::string& text, ServerScript script) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) usage();
    const std::string step = text.substr(0, colon);
    const std::string action = text.substr(colon + 1);
    if (step == "version") script.step = ServerStep::VERSION;
    else if (step == "kexinit") script.step = ServerStep::KEXINIT;
    else if (step == "reply") script.step = ServerStep::REPLY;
    else if (step == "newkeys") script.step = ServerStep::NEWKEYS;
    else usage();
    if (action == "silence") script.action = ServerAction::SILENCE;
    else if (action == "close") script.action = ServerAction::CLOSE;
    else if (action == "garbage") script.action = ServerAction::GARBAGE;
    else if (action == "wrongtype") script.action = ServerAction::WRONG_TYPE;
    else if (action == "hightype") script.action = ServerAction::HIGH_TYPE;
    else if (action == "disconnect") script.action = ServerAction::DISCONNECT_MESSAGE;
    else usage();
    return script;
}

// Listens on every address with one common port; -1 when none could be had.
int listen_everywhere(TestSshServer& server, const std::vector<std::string>& addresses, int port) {
    const int first = server.listen_on(addresses.front().c_str(), port);
    if (first < 0) return -1;
    for (size_t i = 1; i < addresses.size(); ++i)
        if (server.listen_on(addresses[i].c_str(), first) < 0) return -1;
    return first;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> addresses;
    std::vector<std::string> types = {"gost2001", "rsa", "dsa"};
    ServerScript script;
    std::string version = "SSH-2.0-TestServer_1.0";
    int port = 0;
    long lifetime = 600;
    int opt;
    while ((opt = getopt(argc, argv, "a:r:p:d:t:s:V:T:")) != -1) {
        switch (opt) {
        case 'a':
            for (auto& a : split(optarg)) addresses.push_back(a);
            break;
        case 'r': add_range(optarg, addresses); break;
        case 'p': port = std::atoi(optarg); break;
        case 'd': script.delay_ms = std::atoi(optarg); break;
        case 't': types = split(optarg); break;
        case 's': script = parse_script(optarg, script); break;
        case 'V': version = optarg; break;
        case 'T': lifetime = std::atol(optarg); break;
        default: usage();
        }
    }
    if (addresses.empty()) addresses.push_back("127.0.0.1");
    crypto_init();

    std::vector<KeyPtr> owned;
    TestServerSettings settings;
    for (const auto& type : types) {
        if (type == "gost2001") owned.push_back(test_gost_key());
        else if (type == "rsa") owned.push_back(test_rsa_key());
        else if (type == "dsa") owned.push_back(test_dsa_key());
        else if (type == "ed25519") owned.push_back(test_ed25519_key());
        else if (key_type_known(key_type_from_name(type)))
            owned.push_back(key_generate(key_type_from_name(type), 0));
        else usage();
        settings.keys[owned.back()->type] = owned.back().get();
    }
    settings.script = script;
    settings.version = version;

    constexpr int LISTEN_ATTEMPTS = 20;
    std::unique_ptr<TestSshServer> server;
    int bound = -1;
    for (int attempt = 0; attempt < LISTEN_ATTEMPTS && bound < 0; ++attempt) {
        server = std::make_unique<TestSshServer>(settings);
        bound = listen_everywhere(*server, addresses, port);
        if (port != 0) break;
    }
    if (bound < 0) {
        std::fprintf(stderr, "test_sshd: cannot listen\n");
        return 1;
    }
    std::printf("port %d\n", bound);
    for (const auto& key : owned) std::printf("%s\n", key_text(key.get()).value_or("").c_str());
    std::printf("ready\n");
    std::fflush(stdout);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
    while (std::chrono::steady_clock::now() < end) server->run_once(100);
    return 0;
}
