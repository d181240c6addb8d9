// The standalone test_sshd started by a test: its port and host key lines,
// and its end when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class TestSshdProcess {
public:
    // `args` are test_sshd's options (-r 127.0.0.2:10 -d 50 ...). Waits until
    // the server is ready; port() is -1 when it did not start.
    explicit TestSshdProcess(const std::vector<std::string>& args);
    ~TestSshdProcess();
    TestSshdProcess(const TestSshdProcess&) = delete;
    TestSshdProcess& operator=(const TestSshdProcess&) = delete;

    int port() const { return port_; }
    // The public key lines ("ssh-gost2001 AAAA..."), in the order of -t.
    const std::vector<std::string>& key_lines() const { return key_lines_; }

private:
    pid_t pid_ = -1;
    int port_ = -1;
    std::vector<std::string> key_lines_;
};

// A TCP connection to address:port, non-blocking once connected; -1 on failure.
int connect_loopback(const std::string& address, int port);
