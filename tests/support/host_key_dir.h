// The installation's system directory (SSHDIR: host keys and the client
// configuration) is shared by the tests of several programs. A
// HostKeyDirectory holds a lock on it while it lives, moves the files found
// there aside, and at the end removes what the test left and puts them back.
#pragma once

#include <string>
#include <vector>

class HostKeyDirectory {
public:
    HostKeyDirectory();
    ~HostKeyDirectory();
    HostKeyDirectory(const HostKeyDirectory&) = delete;
    HostKeyDirectory& operator=(const HostKeyDirectory&) = delete;

    static constexpr const char* NAMES[] = {"ssh_host_rsa_key", "ssh_host_dsa_key",
                                            "ssh_host_gost2001_key", "ssh_host_ed25519_key",
                                            "ssh_host_ecdsa_key"};

private:
    // Every file the tests may write: the host keys, their public halves and
    // the client configuration.
    static std::vector<std::string> managed_files();

    int lock_ = -1;
    std::vector<std::string> saved_;
};
