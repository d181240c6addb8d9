/*
 * Runs the server's half of an SSH key exchange as a state machine driven by on_packet. The state
 * is the awaited message type plus two flags: start sends the server's init, the client's init
 * picks the method, and the handler that gets the client's public value computes the shared secret
 * and the exchange hash. That handler ends in reply, which signs the hash, derives the keys and
 * sends the reply and new-keys; the client's new-keys then completes the exchange. A hook is asked
 * before each of these messages and can stop the exchange there.
 */
#include "testkexserver.h"

#include "buildconfig.h"
#include "kexecdh.h"
#include "logging.h"
#include "signatures.h"

namespace {

// Returns a view into the buffer, not a copy, so it must be used before the buffer changes.
std::span<const uint8_t> field(WireBuffer& b) {
    uint32_t len = 0;
    const uint8_t* p = buffer_get_string_ptr(b, &len);
    return {p, len};
}

}  // namespace

// The body of a DH reply: host key blob, f, signature.
std::function<void(WireBuffer&, std::span<const uint8_t>)> KexServer::dh_reply(const BIGNUM* f) const {
    // f is captured as a bare pointer into dh_, which stays alive because reply calls the function
    // before it returns.
    return [this, f](WireBuffer& out, std::span<const uint8_t> sig) {
        buffer_put_string(out, hostkey_blob_.data(), static_cast<uint32_t>(hostkey_blob_.size()));
        buffer_put_bignum2(out, f);
        buffer_put_string(out, sig.data(), static_cast<uint32_t>(sig.size()));
    };
}

// The body of an elliptic-curve reply: host key blob, the server's public
// value as a string, signature.
std::function<void(WireBuffer&, std::span<const uint8_t>)> KexServer::point_reply(
    const Bytes& server_public) const {
    // Captures the caller's server_public by reference: the Bytes object must outlive the call to
    // reply.
    return [this, &server_public](WireBuffer& out, std::span<const uint8_t> sig) {
        buffer_put_string(out, hostkey_blob_.data(), static_cast<uint32_t>(hostkey_blob_.size()));
        buffer_put_string(out, server_public.data(), static_cast<uint32_t>(server_public.size()));
        buffer_put_string(out, sig.data(), static_cast<uint32_t>(sig.size()));
    };
}

// Joins the lists in the order of the map's type numbers, with a comma only between entries: lists
// "a" and "b" give "a,b".
std::string test_server_hostkey_algorithms(const HostKeys& keys) {
    std::string list;
    for (const auto& [type, key] : keys)
        list += (list.empty() ? "" : ",") + key_hostkey_algorithms(type, true);
    return list;
}

KexProposal test_server_full_proposal(const HostKeys& keys) {
    KexProposal p = kex_default_proposal(test_server_hostkey_algorithms(keys), true);
    const std::string ciphers =
        "gost89,gost89-cnt,aes128-ctr,aes192-ctr,aes256-ctr,aes128-cbc,aes192-cbc,aes256-cbc,"
        "3des-cbc,blowfish-cbc,cast128-cbc,arcfour,arcfour128,"
        "arcfour256,acss@" EXT_DOMAIN_ORG;
    // Replaces the default ciphers in both directions; the other slots keep their defaults.
    p[SLOT_ENC_C2S] = p[SLOT_ENC_S2C] = ciphers;
    return p;
}

KexServer::KexServer(PacketLayer& packet, std::string client_version, std::string server_version,
                     KexProposal proposal, const HostKeys& keys, ReplyHook before_reply)
    : packet_(packet),
      client_version_(std::move(client_version)),
      server_version_(std::move(server_version)),
      proposal_(std::move(proposal)),
      keys_(keys),
      before_reply_(std::move(before_reply)) {}

void KexServer::start() {
    // When the hook refuses, no init is built and my_proposal_ stays empty.
    if (before_reply_ && !before_reply_(SSH2_MSG_KEXINIT)) return;
    my_proposal_ = kex_build_kexinit(proposal_);
    packet_.send(SSH2_MSG_KEXINIT, std::span(buffer_ptr(my_proposal_), buffer_len(my_proposal_)));
}

void KexServer::on_packet(int type) {
    // Comes first because awaited_ still holds the method's last message type once the reply is
    // out.
    if (awaiting_newkeys_) {
        packet_.expect_type(SSH2_MSG_NEWKEYS, type);
        awaiting_newkeys_ = false;
        done_ = true;
        return;
    }
    // No method is chosen before the client's init arrives. The fixed group is then a mere
    // placeholder, as the KEXINIT branch below returns before the family is used.
    const KexFamily family = choice_.method ? choice_.method->family : KexFamily::FIXED_GROUP;
    // The old request has the same number, 30, as the first message of the fixed group methods, so
    // the type alone can't identify it. It is let through here because expect_type below accepts
    // just the one awaited type.
    if (type == SSH2_MSG_KEX_DH_GEX_REQUEST_OLD && family == KexFamily::GROUP_EXCHANGE &&
        awaited_ == SSH2_MSG_KEX_DH_GEX_REQUEST) {
        on_gex_request(type);
        return;
    }
    packet_.expect_type(awaited_, type);
    if (type == SSH2_MSG_KEXINIT) return on_kexinit();
    if (family == KexFamily::FIXED_GROUP) return on_fixed_init();
    if (family == KexFamily::EC_GOST) return on_ec_init();
    if (family == KexFamily::ECDH) return on_ecdh_init();
    if (type == SSH2_MSG_KEX_DH_GEX_REQUEST) return on_gex_request(type);
    on_gex_init();
}

void KexServer::on_kexinit() {
    WireBuffer& in = packet_.incoming();
    // The client's init is kept byte for byte, because the exchange hash covers it; it must be
    // copied before the incoming buffer is cleared.
    buffer_append(peer_proposal_, buffer_ptr(in), buffer_len(in));
    buffer_clear(in);
    choice_ = kex_negotiate(my_proposal_, peer_proposal_, true);
    for (const auto& [type, key] : keys_)
        if (type == choice_.hostkey_type) host_key_ = key;
    hostkey_blob_ = key_to_blob(host_key_);
    switch (choice_.method->family) {
    // These three families all open with the client's public value under one message number;
    // on_packet tells them apart by family.
    case KexFamily::FIXED_GROUP:
    case KexFamily::EC_GOST:
    case KexFamily::ECDH: awaited_ = SSH2_MSG_KEXDH_INIT; break;
    case KexFamily::GROUP_EXCHANGE: awaited_ = SSH2_MSG_KEX_DH_GEX_REQUEST; break;
    }
}

// The hash takes the client's version and init before the server's, whichever side computes it;
// here the peer is the client. The proposals are spans into the two member buffers, which must
// stay unchanged while the result is in use.
KexHashInput KexServer::hash_input() const {
    return {client_version_, server_version_,
            std::span(buffer_ptr(peer_proposal_), buffer_len(peer_proposal_)),
            std::span(buffer_ptr(my_proposal_), buffer_len(my_proposal_)), hostkey_blob_};
}

void KexServer::reply(int type, const Bytes& hash, const BIGNUM* k,
                      const std::function<void(WireBuffer&, std::span<const uint8_t>)>& fill) {
    // Asked before anything is signed or derived, so a refused reply leaves the session id and
    // keys untouched.
    if (before_reply_ && !before_reply_(type)) return;
    Bytes sig;
    if (key_sign(host_key_, &sig, hash, kex_signature_hash(choice_.hostkey_algorithm)) != 0) fatal("test server: signing failed");
    // Only the first exchange hash becomes the session id, and key derivation needs it, so it is
    // set before the next step.
    if (session_id_.empty()) session_id_ = hash;
    kex_derive_keys(choice_, true, hash, k, session_id_);
    // Moves the keys out of choice_, which no longer holds them afterwards. Both directions are
    // handed over before new-keys is submitted.
    packet_.set_pending_keys(DIR_IN, std::move(choice_.keys[DIR_IN]));
    packet_.set_pending_keys(DIR_OUT, std::move(choice_.keys[DIR_OUT]));
    packet_.begin(type);
    fill(packet_.outgoing(), sig);
    packet_.submit();
    // If the hook refuses new-keys, awaiting_newkeys_ stays false and done() does not become true.
    if (before_reply_ && !before_reply_(SSH2_MSG_NEWKEYS)) return;
    packet_.begin(SSH2_MSG_NEWKEYS);
    packet_.submit();
    awaiting_newkeys_ = true;
}

void KexServer::on_fixed_init() {
    WireBuffer& in = packet_.incoming();
    BignumPtr e = bn_new();
    buffer_get_bignum2(in, e.get());
    PACKET_CHECK_END(packet_);
    dh_ = choice_.method->group();
    // The size is passed in bits: a need of 32 key bytes becomes 256.
    dh_gen_key(dh_.get(), static_cast<int>(choice_.key_bytes_needed * 8));
    BignumPtr k = dh_shared_secret(dh_.get(), e.get(), "test server");
    // f belongs to dh_ and is not freed here.
    const BIGNUM* f = DH_get0_pub_key(dh_.get());
    const Bytes hash = kex_hash_dh(choice_.method->digest(), hash_input(), e.get(), f, k.get());
    reply(SSH2_MSG_KEXDH_REPLY, hash, k.get(), dh_reply(f));
}

void KexServer::on_gex_request(int type) {
    WireBuffer& in = packet_.incoming();
    if (type == SSH2_MSG_KEX_DH_GEX_REQUEST_OLD) {
        // The old request carries only the wanted size; -1 stands for the two absent bounds and is
        // passed on to the hash.
        gex_min_ = gex_max_ = -1;
        gex_wanted_ = static_cast<int>(buffer_get_int(in));
    } else {
        gex_min_ = static_cast<int>(buffer_get_int(in));
        gex_wanted_ = static_cast<int>(buffer_get_int(in));
        gex_max_ = static_cast<int>(buffer_get_int(in));
    }
    PACKET_CHECK_END(packet_);
    // The group is the same whatever sizes the client asked for; the sizes are recorded only for
    // the exchange hash.
    dh_ = dh_group14();
    if (before_reply_ && !before_reply_(SSH2_MSG_KEX_DH_GEX_GROUP)) return;
    packet_.begin(SSH2_MSG_KEX_DH_GEX_GROUP);
    buffer_put_bignum2(packet_.outgoing(), DH_get0_p(dh_.get()));
    buffer_put_bignum2(packet_.outgoing(), DH_get0_g(dh_.get()));
    packet_.submit();
    // dh_ keeps the group for on_gex_init, which makes the key pair once the client's value is in.
    awaited_ = SSH2_MSG_KEX_DH_GEX_INIT;
}

void KexServer::on_gex_init() {
    WireBuffer& in = packet_.incoming();
    BignumPtr e = bn_new();
    buffer_get_bignum2(in, e.get());
    PACKET_CHECK_END(packet_);
    dh_gen_key(dh_.get(), static_cast<int>(choice_.key_bytes_needed * 8));
    BignumPtr k = dh_shared_secret(dh_.get(), e.get(), "test server");
    const BIGNUM* f = DH_get0_pub_key(dh_.get());
    const Bytes hash = kex_hash_gex(choice_.method->digest(), hash_input(), gex_min_, gex_wanted_,
                                    gex_max_, DH_get0_p(dh_.get()), DH_get0_g(dh_.get()), e.get(),
                                    f, k.get());
    reply(SSH2_MSG_KEX_DH_GEX_REPLY, hash, k.get(), dh_reply(f));
}

void KexServer::on_ec_init() {
    WireBuffer& in = packet_.incoming();
    const std::span<const uint8_t> client_octets = field(in);
    PACKET_CHECK_END(packet_);
    EcExchangeKey key(KEX_EC_GOST_NID);
    EcPointPtr q_c = key.decode_point(client_octets);
    // Holds x and y of the server's point in c[0] and c[1], then those of the client's point in
    // c[2] and c[3]; the hash call below passes them in this order.
    BignumPtr c[4] = {bn_new(), bn_new(), bn_new(), bn_new()};
    key.coordinates(key.public_point(), c[0].get(), c[1].get());
    key.coordinates(q_c.get(), c[2].get(), c[3].get());
    BignumPtr k = key.shared_secret(q_c.get());
    const Bytes hash =
        kex_hash_ec_gost(hash_input(), c[0].get(), c[1].get(), c[2].get(), c[3].get(), k.get());
    // Needs a name of its own, since point_reply keeps a reference to it until reply has sent the
    // message.
    const Bytes octets = key.public_octets();
    reply(SSH2_MSG_KEX_DH_EC_REPLY, hash, k.get(), point_reply(octets));
}

void KexServer::on_ecdh_init() {
    WireBuffer& in = packet_.incoming();
    const std::span<const uint8_t> client_public = field(in);
    PACKET_CHECK_END(packet_);
    EcdhExchangeKey key(choice_.method->curve);
    BignumPtr k = key.shared_secret(client_public);
    // Without a shared secret there is nothing to hash or derive from, so the connection is ended
    // before k is used.
    if (!k) packet_.disconnect("bad client public ECDH value");
    const Bytes server_public = key.public_octets();
    const Bytes hash =
        kex_hash_ecdh(choice_.method->digest(), hash_input(), client_public, server_public, k.get());
    reply(SSH2_MSG_KEX_ECDH_REPLY, hash, k.get(), point_reply(server_public));
}
