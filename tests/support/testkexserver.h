// The server side of the key exchange for the test SSH server, built from
// the library's primitives: negotiation from the server's seat, the fixed
// group, group exchange, GOST elliptic-curve and elliptic-curve
// Diffie-Hellman (X25519, NIST curves) methods, signing the
// exchange hash with a host key, key derivation and new-keys.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "kexdh.h"
#include "kexec.h"
#include "kexnegotiate.h"
#include "keys.h"
#include "packet.h"

// Host keys by key type (KEY_RSA, KEY_GOST2001, ...); not owned.
using HostKeys = std::map<int, const Key*>;

// The host key slot that offers every key of the set.
std::string test_server_hostkey_algorithms(const HostKeys& keys);
// A server proposal offering every algorithm of the library.
KexProposal test_server_full_proposal(const HostKeys& keys);

class KexServer {
public:
    // `before_reply` runs before each reply the exchange sends and may take
    // it over: it returns false when the reply must not be sent.
    using ReplyHook = std::function<bool(int reply_type)>;

    KexServer(PacketLayer& packet, std::string client_version, std::string server_version,
              KexProposal proposal, const HostKeys& keys, ReplyHook before_reply);
    // Sends the server's key exchange init.
    void start();
    void on_packet(int type);
    [[nodiscard]] bool done() const { return done_; }

private:
    void on_kexinit();
    void on_fixed_init();
    void on_gex_request(int type);
    void on_gex_init();
    void on_ec_init();
    void on_ecdh_init();
    // Signs H, sends the reply built by `fill` and new-keys.
    void reply(int type, const Bytes& hash, const BIGNUM* k,
               const std::function<void(WireBuffer&, std::span<const uint8_t> sig)>& fill);
    KexHashInput hash_input() const;
    std::function<void(WireBuffer&, std::span<const uint8_t>)> dh_reply(const BIGNUM* f) const;
    std::function<void(WireBuffer&, std::span<const uint8_t>)> point_reply(const Bytes& server_public) const;

    PacketLayer& packet_;
    std::string client_version_;
    std::string server_version_;
    KexProposal proposal_;
    HostKeys keys_;
    ReplyHook before_reply_;
    WireBuffer my_proposal_;
    WireBuffer peer_proposal_;
    KexChoice choice_;
    const Key* host_key_ = nullptr;
    Bytes hostkey_blob_;
    Bytes session_id_;
    DhPtr dh_;
    int gex_min_ = 0, gex_wanted_ = 0, gex_max_ = 0;
    int awaited_ = SSH2_MSG_KEXINIT;
    bool awaiting_newkeys_ = false;
    bool done_ = false;
};
