// Test servers in another process that announce themselves on standard
// output: "port N", then one public key line per host key, then "ready".
// The standalone test_sshd and the asyncssh server script are such
// servers; each is ended when its object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ServerProcess {
public:
    // `argv[0]` is the program's path. Waits until the server is ready;
    // port() is -1 when it did not start.
    explicit ServerProcess(const std::vector<std::string>& argv);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    // The public key lines ("ssh-gost2001 AAAA..."), in the order printed.
    const std::vector<std::string>& key_lines() const { return key_lines_; }

private:
    pid_t pid_ = -1;
    int port_ = -1;
    std::vector<std::string> key_lines_;
};

// test_sshd with its options (-r 127.0.0.2:10 -d 50 ...); its key lines
// come in the order of -t.
class TestSshdProcess : public ServerProcess {
public:
    explicit TestSshdProcess(const std::vector<std::string>& args);
};

// The asyncssh server script on `address`, offering the one exchange method
// `kex` and one host key of the asyncssh key algorithm `key_algorithm`
// ("ssh-rsa", "ssh-ed25519", "ecdsa-sha2-nistp256", ...), made afresh.
class AsyncsshServer : public ServerProcess {
public:
    AsyncsshServer(const std::string& address, const std::string& kex, const std::string& key_algorithm);
};

// A TCP connection to address:port, non-blocking once connected; -1 on failure.
int connect_loopback(const std::string& address, int port);
