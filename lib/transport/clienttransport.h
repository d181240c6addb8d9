// One client-side protocol-2 transport on one connected, non-blocking
// socket: version lines already exchanged by the caller, then key exchange
// init, negotiation, the chosen exchange method, the host key check, the
// signature over the exchange hash, key derivation and new-keys both ways,
// after which packets flow encrypted.
//
// The transport never blocks and never waits: the caller's event loop tells
// it when its socket is readable or writable, and it advances its exchange
// as far as the bytes at hand allow. Any number of transports run side by
// side in one process; each carries its own peer flags and puts them into
// the process-wide `datafellows` while it runs a step (and restores the old
// value afterwards).
//
// Nothing the peer sends ends the program: a disconnect, end of file, a
// corrupt packet, a protocol error or any fatal error inside a step is
// logged with its usual message and ends this transport only, with status
// FAILED. The socket stays the caller's: the transport never closes it.
//
// Status convention: status() is the only report; the step functions return
// nothing and leave the result there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kexnegotiate.h"
#include "keys.h"
#include "secmem.h"

enum class TransportStatus {
    RUNNING,      // the exchange (or the established connection) goes on
    STOPPED,      // the host key callback asked to stop; the key is kept
    ESTABLISHED,  // new-keys passed both ways; packets flow under the new keys
    FAILED,       // ended by an error, already logged
};

// What the host key callback decides about the server's host key.
enum class HostKeyVerdict {
    ACCEPT,  // go on: check the signature, derive keys, new-keys
    STOP,    // keep the key and end the exchange here (status STOPPED)
    REJECT,  // "server_host_key verification failed" (status FAILED)
};

// Called once per exchange with the server's host key, before the signature
// over the exchange hash is checked.
using HostKeyCallback = std::function<HostKeyVerdict(const Key& host_key)>;

struct TransportSettings {
    // The host key slot of the proposal, e.g. "ssh-gost2001"; see
    // key_hostkey_algorithms (keys.h).
    std::string hostkey_algorithms = "ssh-gost2001";
    // Offer the standard algorithms besides the GOST ones in every slot
    // (kex_default_proposal).
    bool standard_algorithms = false;
    // The peer's compatibility flags (what set_peer_quirks left in
    // datafellows for this peer).
    uint32_t peer_flags = 0;
};

// One packet of an established transport: its type and payload (after the
// type byte).
struct TransportPacket {
    int type = 0;
    SecureBytes payload;
};

class ClientTransport {
public:
    // `fd`: a connected non-blocking socket, not owned. The version lines
    // are the identification lines as sent and received, without CR LF.
    ClientTransport(int fd, std::string_view client_version, std::string_view server_version,
                    TransportSettings settings, HostKeyCallback on_host_key);
    ~ClientTransport();
    ClientTransport(const ClientTransport&) = delete;
    ClientTransport& operator=(const ClientTransport&) = delete;

    // Before start(): a whole proposal in place of the suite's (tests and
    // full clients).
    void use_proposal(const KexProposal& proposal);
    // Queues this side's key exchange init (and writes what the socket
    // takes at once).
    void start();
    // Reads what the socket has and advances as far as it allows.
    void on_readable();
    // Output is waiting for the socket to become writable.
    [[nodiscard]] bool wants_write() const;
    void on_writable();

    [[nodiscard]] TransportStatus status() const;
    // The server's host key, once the exchange has seen it (also after STOP).
    [[nodiscard]] const Key* host_key() const;
    [[nodiscard]] KeyPtr take_host_key();
    // The name of the negotiated host key algorithm ("" before negotiation).
    [[nodiscard]] std::string hostkey_algorithm() const;

    // After ESTABLISHED: queues one packet under the new keys.
    void send_packet(int type, std::span<const uint8_t> payload);
    // After ESTABLISHED: the next packet received (transport messages such
    // as ignore and debug are handled inside), or none while more input is
    // needed.
    [[nodiscard]] std::optional<TransportPacket> next_packet();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};
