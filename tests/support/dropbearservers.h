// Independent SSH servers for the scanner's tests and benchmark: Dropbear
// in the foreground, one process per loopback address, all on one common
// port, each with a host key of its own made by dropbearkey. The key line
// that `dropbearkey -y` prints is what a scanner must find. Every server is
// ended when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class DropbearServers {
public:
    // `key_type` is a dropbearkey type ("rsa", "dss", "ed25519", "ecdsa") and
    // `bits` its size (0 for a type of one size); keys are made in `dir`.
    DropbearServers(const std::vector<std::string>& addresses, const std::string& key_type,
                    const std::string& dir, int bits = 1024);
    ~DropbearServers();
    DropbearServers(const DropbearServers&) = delete;
    DropbearServers& operator=(const DropbearServers&) = delete;

    int port() const { return port_; }
    // "type base64" of the host key of the server at `index`.
    const std::string& key_line(size_t index) const { return key_lines_.at(index); }

private:
    std::vector<pid_t> servers_;
    std::vector<std::string> key_lines_;
    int port_ = 0;
};
