/*
 * Plays the client's side of an SSH connection in small poll rounds on one thread. The versions
 * are exchanged on the bare socket first, because ClientTransport is constructed with the peer's
 * line; after that the rounds move its packets. An in-process server advances only when a round
 * calls run_once, so waiting must go through these loops.
 */
#include "transportdrive.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "keytext.h"
#include "testsshdprocess.h"

namespace {

constexpr int ROUND_WAIT_MS = 5;
// With 5 ms per poll, a silent peer is given up after about 10 seconds.
constexpr int VERSION_ROUNDS = 2000;

}  // namespace

std::optional<std::string> exchange_versions(int fd, TestSshServer* server) {
    const std::string mine = std::string(TEST_CLIENT_VERSION) + "\r\n";
    if (write(fd, mine.data(), mine.size()) != static_cast<ssize_t>(mine.size())) return std::nullopt;
    std::string line;
    for (int round = 0; round < VERSION_ROUNDS; ++round) {
        if (server) server->run_once(0);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ROUND_WAIT_MS) <= 0) continue;
        // One byte at a time, so that nothing behind the version line is taken from the transport.
        // Each byte costs a round, so all lines together must fit in 2000 bytes.
        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n == 0) return std::nullopt;
        if (n < 0) continue;
        if (c == '\n') {
            // Other lines before the version are skipped: "hello\r\nSSH-2.0-x\r\n" returns
            // "SSH-2.0-x".
            if (line.rfind("SSH-", 0) == 0) return line;
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    return std::nullopt;
}

void drive_round(ClientTransport& client, int fd, TestSshServer* server) {
    if (server) server->run_once(0);
    // POLLOUT is asked for only with output pending; a writable socket would otherwise end each
    // poll at once and use up the rounds.
    pollfd p{fd, static_cast<short>(POLLIN | (client.wants_write() ? POLLOUT : 0)), 0};
    if (poll(&p, 1, ROUND_WAIT_MS) <= 0) return;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) client.on_readable();
    if (p.revents & POLLOUT) client.on_writable();
}

void drive_until_settled(ClientTransport& client, int fd, TestSshServer* server, int rounds) {
    // Running out of rounds leaves the status RUNNING, so callers must check it.
    for (int i = 0; i < rounds && client.status() == TransportStatus::RUNNING; ++i)
        drive_round(client, fd, server);
}

std::optional<TransportPacket> round_trip(ClientTransport& client, int fd, TestSshServer* server,
                                          int type, const std::string& payload) {
    client.send_packet(type, std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
    for (int i = 0; i < VERSION_ROUNDS && client.status() == TransportStatus::ESTABLISHED; ++i) {
        // A packet already queued counts as the answer, so earlier ones must be taken before the
        // call.
        if (auto packet = client.next_packet()) return packet;
        drive_round(client, fd, server);
    }
    return std::nullopt;
}

PeerExchange exchange_with_peer(const std::string& address, int port, const KexProposal& proposal) {
    PeerExchange out;
    UniqueFd fd(connect_loopback(address, port));
    if (!fd) return out;
    const auto version = exchange_versions(fd.get(), nullptr);
    if (!version) return out;
    ClientTransport client(fd.get(), TEST_CLIENT_VERSION, *version, {},
                           [](const Key&) { return HostKeyVerdict::ACCEPT; });
    client.use_proposal(proposal);
    client.start();
    drive_until_settled(client, fd.get(), nullptr);
    out.status = client.status();
    out.hostkey_algorithm = client.hostkey_algorithm();
    if (client.host_key()) out.key_line = key_text(client.host_key()).value_or("");
    if (out.status != TransportStatus::ESTABLISHED) return out;
    // The length is explicit because the string starts with NUL bytes: a 4-byte length of 12, then
    // 12 letters, makes 16. The accept must echo it exactly.
    const std::string service("\0\0\0\x0cssh-userauth", 16);
    const auto accept = round_trip(client, fd.get(), nullptr, SSH2_MSG_SERVICE_REQUEST, service);
    out.service_accepted = accept && accept->type == SSH2_MSG_SERVICE_ACCEPT &&
                           std::string(accept->payload.begin(), accept->payload.end()) == service;
    return out;
}
