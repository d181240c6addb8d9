// The system folder of the programs that tests run (system_ssh_dir(): host
// keys and the client configuration), in the build's private test prefix,
// is shared by the tests of several programs. A HostKeyDirectory holds a
// lock on it while it lives, and removes every file the tests may write
// there when it starts (what a killed run left) and when it ends.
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
    // The folder, and a file in it.
    static std::string path();
    static std::string file(const std::string& name);

private:
    // Every file the tests may write: the host keys, their public halves and
    // the client configuration.
    static std::vector<std::string> managed_files();
    static void remove_managed_files();

    int lock_ = -1;
};
