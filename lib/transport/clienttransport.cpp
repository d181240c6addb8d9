#include "clienttransport.h"

#include <unistd.h>

#include <cerrno>

#include "logging.h"

struct ClientTransport::Impl {
    int fd;
    std::string client_version;
    std::string server_version;
    TransportSettings settings;
    HostKeyCallback on_host_key;
    TransportStatus status = TransportStatus::RUNNING;
    KeyPtr host_key;
};

std::string transport_hostkey_algorithms(int key_type, bool standard_algorithms) {
    switch (key_type) {
    case KEY_RSA: return standard_algorithms ? "rsa-sha2-512,rsa-sha2-256,ssh-rsa" : "ssh-rsa";
    case KEY_DSA: return "ssh-dss";
    default: return "ssh-gost2001";
    }
}

ClientTransport::ClientTransport(int fd, std::string_view client_version,
                                 std::string_view server_version, TransportSettings settings,
                                 HostKeyCallback on_host_key)
    : impl_(new Impl{fd, std::string(client_version), std::string(server_version),
                     std::move(settings), std::move(on_host_key)}) {}

ClientTransport::~ClientTransport() = default;

// Early version: the exchange itself is not wired in yet.
void ClientTransport::start() {}

void ClientTransport::on_readable() {
    uint8_t buf[8192];
    const ssize_t n = ::read(impl_->fd, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
        impl_->status = TransportStatus::FAILED;
}

bool ClientTransport::wants_write() const { return false; }
void ClientTransport::on_writable() {}
TransportStatus ClientTransport::status() const { return impl_->status; }
const Key* ClientTransport::host_key() const { return impl_->host_key.get(); }
KeyPtr ClientTransport::take_host_key() { return std::move(impl_->host_key); }
std::string ClientTransport::hostkey_algorithm() const { return {}; }
void ClientTransport::send_packet(int, std::span<const uint8_t>) {}
std::optional<TransportPacket> ClientTransport::next_packet() { return std::nullopt; }
