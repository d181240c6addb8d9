// The client side of one key exchange as a state machine: it sends this
// side's key exchange init, takes the server's, negotiates, runs the chosen
// method's messages as they arrive, checks the host key through a callback,
// verifies the server's signature over the exchange hash, derives the keys
// and finishes with new-keys both ways. The owner hands it every packet
// that the packet layer returns while the exchange runs.
//
// Status convention: phase() reports progress; failures are fatal() or a
// disconnect of the packet layer, which the owner's recoverable step turns
// into the end of this connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kexec.h"
#include "kexnegotiate.h"
#include "keys.h"
#include "packet.h"

enum class KexPhase {
    KEXINIT,  // waiting for the server's key exchange init
    METHOD,   // the method's messages
    NEWKEYS,  // our new-keys sent, waiting for the server's
    DONE,     // keys in force both ways
    STOPPED,  // the host key callback ended the exchange
};

struct KexClientSettings {
    std::string client_version;  // identification lines without line end
    std::string server_version;
    KexProposal proposal;
    int ec_nid = KEX_EC_GOST_NID;
};

// Called with the decoded host key: true goes on, false stops the exchange.
// Throwing (a fatal error) rejects it.
using KexHostKeyCheck = std::function<bool(const Key& key)>;

class KexClient {
public:
    KexClient(PacketLayer& packet, KexClientSettings settings, KexHostKeyCheck check);
    ~KexClient();
    KexClient(const KexClient&) = delete;
    KexClient& operator=(const KexClient&) = delete;

    // Before start(): the proposal to send.
    void set_proposal(const KexProposal& proposal) { settings_.proposal = proposal; }
    // Sends this side's key exchange init.
    void start();
    // One packet returned by the packet layer while the phase is not DONE.
    void on_packet(int type, uint32_t seqnr);
    [[nodiscard]] KexPhase phase() const { return phase_; }
    [[nodiscard]] const std::string& hostkey_algorithm() const { return choice_.hostkey_algorithm; }
    // The server's host key once the method has read it.
    [[nodiscard]] KeyPtr take_host_key() { return std::move(host_key_); }
    [[nodiscard]] const Key* host_key() const { return host_key_.get(); }
    [[nodiscard]] std::span<const uint8_t> session_id() const { return session_id_; }

    // The running method's messages (kexclient_methods.cpp).
    struct Method {
        virtual ~Method() = default;
        virtual void start() = 0;  // sends the method's first message
        virtual void on_packet(int type) = 0;
        int awaited = 0;           // the one message type the method takes next
    };

    // For the methods.
    [[nodiscard]] PacketLayer& packet() { return packet_; }
    [[nodiscard]] const KexChoice& choice() const { return choice_; }
    [[nodiscard]] int ec_nid() const { return settings_.ec_nid; }
    // Decodes and checks the host key blob; false when the callback stopped.
    [[nodiscard]] bool accept_host_key(std::span<const uint8_t> blob);
    // Verifies the signature over H, then derives the keys and sends new-keys.
    void finish(const Bytes& hash, const BIGNUM* shared_secret, std::span<const uint8_t> signature);
    [[nodiscard]] KexHashInput hash_input() const;

private:
    void on_kexinit();
    void on_newkeys();

    PacketLayer& packet_;
    KexClientSettings settings_;
    KexHostKeyCheck check_;
    KexPhase phase_ = KexPhase::KEXINIT;
    WireBuffer my_proposal_;
    WireBuffer peer_proposal_;
    bool kexinit_sent_ = false;
    bool skip_next_ = false;
    KexChoice choice_;
    Bytes hostkey_blob_;
    KeyPtr host_key_;
    Bytes session_id_;
    std::unique_ptr<Method> method_;
};

// The method object for the negotiated method of `kex`.
[[nodiscard]] std::unique_ptr<KexClient::Method> kex_client_method(KexClient& kex);
