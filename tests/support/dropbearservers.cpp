#include "dropbearservers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "loopbackservers.h"
#include "testutil.h"

namespace {

// Starts a program with its output sent to `log`; returns its process id.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// The "type base64" line of `dropbearkey -y` for a key file.
std::string public_line(const std::string& key) {
    const RunResult r = run_program({"dropbearkey", "-y", "-f", key});
    for (const std::string& line : lines_of(r.out))
        if (line.rfind("ssh-", 0) == 0 || line.rfind("ecdsa-", 0) == 0) {
            const auto words = words_of(line);
            return words.at(0) + " " + words.at(1);
        }
    throw std::runtime_error("dropbearkey -y printed no key for " + key);
}

}  // namespace

DropbearServers::DropbearServers(const std::vector<std::string>& addresses,
                                 const std::string& key_type, const std::string& dir, int bits) {
    // The keys are made side by side: RSA keys take dropbearkey a while.
    std::vector<pid_t> makers;
    for (size_t i = 0; i < addresses.size(); ++i) {
        std::vector<std::string> argv = {"dropbearkey", "-t", key_type};
        if (bits > 0) argv.insert(argv.end(), {"-s", std::to_string(bits)});
        argv.insert(argv.end(), {"-f", dir + "/key" + std::to_string(i)});
        makers.push_back(spawn(argv, dir + "/dropbearkey.log"));
    }
    for (pid_t pid : makers) ::waitpid(pid, nullptr, 0);
    for (size_t i = 0; i < addresses.size(); ++i)
        key_lines_.push_back(public_line(dir + "/key" + std::to_string(i)));

    port_ = common_free_port(addresses);
    for (size_t i = 0; i < addresses.size(); ++i)
        servers_.push_back(spawn({"dropbear", "-F", "-E", "-s", "-p",
                                  addresses[i] + ":" + std::to_string(port_), "-r",
                                  dir + "/key" + std::to_string(i)},
                                 dir + "/dropbear.log"));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (const std::string& address : addresses)
        while (!accepts_connections(address, port_)) {
            if (std::chrono::steady_clock::now() > give_up)
                throw std::runtime_error("dropbear does not listen on " + address);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
}

DropbearServers::~DropbearServers() {
    // SIGKILL: Dropbear can miss a SIGTERM that arrives outside its wait for
    // connections and then waits on, and the test would wait with it.
    for (pid_t pid : servers_) ::kill(pid, SIGKILL);
    for (pid_t pid : servers_) ::waitpid(pid, nullptr, 0);
}
