/*
 * Drives the client side of a key exchange over one descriptor, in steps that the caller's event
 * loop triggers. Reading feeds buffered packets to the exchange until it stops or completes, and
 * the status then moves from RUNNING to STOPPED or ESTABLISHED. Once established, packets are left
 * for the caller to fetch and send. Work on the connection goes through Impl::step, which turns a
 * fatal error into the status FAILED, so callers check the status after each call.
 */
#include "clienttransport.h"

#include "kexclient.h"
#include "logging.h"
#include "packet.h"
#include "peerflags.h"

// Members are initialised in declaration order: kex is built from settings and packet, so both
// must stay declared before it. The host key callback captures this, so an Impl must not change
// its address.
struct ClientTransport::Impl {
    TransportSettings settings;
    HostKeyCallback on_host_key;
    PacketLayer packet;
    KexClient kex;
    TransportStatus status = TransportStatus::RUNNING;
    KeyPtr host_key;

    Impl(int fd, std::string_view client_version, std::string_view server_version,
         TransportSettings s, HostKeyCallback callback)
        : settings(std::move(s)),
          on_host_key(std::move(callback)),
          packet(fd, false),
          kex(packet,
              KexClientSettings{std::string(client_version), std::string(server_version),
                                kex_default_proposal(settings.hostkey_algorithms,
                                                     settings.standard_algorithms)},
              [this](const Key& key) { return check_host_key(key); }) {}

    // STOP ends the exchange without an error, while REJECT or a missing callback is fatal and,
    // inside a step, becomes FAILED.
    bool check_host_key(const Key& key) {
        if (!on_host_key) fatal("cannot verify server_host_key");
        switch (on_host_key(key)) {
        case HostKeyVerdict::ACCEPT: return true;
        case HostKeyVerdict::STOP: return false;
        case HostKeyVerdict::REJECT: break;
        }
        fatal("server_host_key verification failed");
    }

    // STOPPED and FAILED are final: step() does nothing from then on.
    bool live() const {
        return status == TransportStatus::RUNNING || status == TransportStatus::ESTABLISHED;
    }

    // Runs one step with this peer's flags in datafellows; any fatal error
    // or end of the connection inside it fails this transport only. While
    // the exchange waits for the server, its empty packet buffers hold no
    // storage: a scanner keeps thousands of them waiting at once.
    template <typename Step>
    void step(Step&& work) {
        if (!live()) return;
        PeerFlagsScope peer(settings.peer_flags);
        try {
            RecoverableScope scope;
            work();
            if (status == TransportStatus::RUNNING) packet.release_idle_buffers();
        } catch (const FatalError&) {
            status = TransportStatus::FAILED;
        }
    }

    // Hands buffered packets to the exchange while it runs.
    void advance() {
        // The status is tested before each packet, because a packet may end the exchange. If the
        // second of three buffered packets completes it, the third stays buffered for
        // next_packet().
        while (status == TransportStatus::RUNNING) {
            uint32_t seqnr = 0;
            const int type = packet.poll_next(&seqnr);
            if (type == 0) break;
            kex.on_packet(type, seqnr);
            note_phase();
        }
        packet.flush_some();
    }

    void note_phase() {
        if (kex.phase() == KexPhase::STOPPED) {
            // The key is taken on STOPPED too, so a caller that only wanted to see it can still
            // fetch it.
            host_key = kex.take_host_key();
            status = TransportStatus::STOPPED;
        } else if (kex.phase() == KexPhase::DONE) {
            host_key = kex.take_host_key();
            status = TransportStatus::ESTABLISHED;
        }
    }
};

ClientTransport::ClientTransport(int fd, std::string_view client_version,
                                 std::string_view server_version, TransportSettings settings,
                                 HostKeyCallback on_host_key)
    : impl_(std::make_unique<Impl>(fd, client_version, server_version, std::move(settings),
                                   std::move(on_host_key))) {}

// Defined here because deleting an Impl needs its complete type.
ClientTransport::~ClientTransport() = default;

void ClientTransport::use_proposal(const KexProposal& proposal) { impl_->kex.set_proposal(proposal); }

void ClientTransport::start() {
    impl_->step([this] {
        impl_->kex.start();
        impl_->packet.flush_some();
    });
}

void ClientTransport::on_readable() {
    impl_->step([this] {
        impl_->packet.read_socket();
        // Once established, this only fills the buffer, and the packets wait for next_packet().
        if (impl_->status == TransportStatus::RUNNING) impl_->advance();
    });
}

bool ClientTransport::wants_write() const { return impl_->live() && impl_->packet.output_pending(); }

void ClientTransport::on_writable() {
    impl_->step([this] { impl_->packet.flush_some(); });
}

TransportStatus ClientTransport::status() const { return impl_->status; }
const Key* ClientTransport::host_key() const { return impl_->host_key.get(); }
// Leaves none behind, so host_key() gives null afterwards.
KeyPtr ClientTransport::take_host_key() { return std::move(impl_->host_key); }
std::string ClientTransport::hostkey_algorithm() const { return impl_->kex.hostkey_algorithm(); }

void ClientTransport::send_packet(int type, std::span<const uint8_t> payload) {
    impl_->step([&] {
        impl_->packet.send(type, payload);
        impl_->packet.flush_some();
    });
}

// Gives one packet per call, so callers repeat it until it is empty. Empty also results when the
// step fails, which only status() tells apart.
std::optional<TransportPacket> ClientTransport::next_packet() {
    std::optional<TransportPacket> result;
    if (impl_->status != TransportStatus::ESTABLISHED) return result;
    impl_->step([&] {
        const int type = impl_->packet.poll_next();
        if (type == 0) return;
        WireBuffer& in = impl_->packet.incoming();
        // The payload is copied out before the incoming buffer is cleared for the next packet.
        result = TransportPacket{type, SecureBytes(buffer_ptr(in), buffer_ptr(in) + buffer_len(in))};
        buffer_clear(in);
    });
    return result;
}
