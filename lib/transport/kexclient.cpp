/*
 * Drives the client's key exchange from packet to packet, with phase_ deciding what may come next.
 * The server's init leads to negotiation and a method object; that object calls accept_host_key
 * and then finish, which verifies the signature, hands over the keys and sends new-keys. The
 * server's new-keys ends the exchange. Both proposals and the host key blob are kept in the form
 * exchanged, because the exchange hash takes them as input.
 */
#include "kexclient.h"

#include "logging.h"
#include "signatures.h"

namespace {

constexpr int KEX_TRANSPORT_LAST = 49;

}  // namespace

KexClient::KexClient(PacketLayer& packet, KexClientSettings settings, KexHostKeyCheck check)
    : packet_(packet), settings_(std::move(settings)), check_(std::move(check)) {}

KexClient::~KexClient() = default;

void KexClient::start() {
    // on_kexinit may already have sent the init in answer to the server's; building another would
    // replace the my_proposal_ that the hash needs.
    if (kexinit_sent_) {
        debug1("KEX_INIT_SENT");
        return;
    }
    my_proposal_ = kex_build_kexinit(settings_.proposal);
    packet_.send(SSH2_MSG_KEXINIT, std::span(buffer_ptr(my_proposal_), buffer_len(my_proposal_)));
    debug1("SSH2_MSG_KEXINIT sent");
    kexinit_sent_ = true;
}

void KexClient::on_packet(int type, uint32_t seqnr) {
    // Set by negotiation when the server's guessed packet is to be dropped; this must happen
    // before the type check, which the packet could fail.
    if (skip_next_) {
        skip_next_ = false;
        debug2("skipping next packet (type %u)", static_cast<unsigned>(type));
        return;
    }
    switch (phase_) {
    case KexPhase::KEXINIT:
        if (type == SSH2_MSG_KEXINIT) {
            on_kexinit();
        } else if (type >= 1 && type <= KEX_TRANSPORT_LAST) {
            // Only logged: the phase stays KEXINIT and the exchange keeps waiting.
            error("Hm, kex protocol error: type %d seq %u", type, seqnr);
        } else {
            packet_.disconnect("protocol error: rcvd type %d", type);
        }
        return;
    case KexPhase::METHOD:
        packet_.expect_type(method_->awaited, type);
        method_->on_packet(type);
        return;
    case KexPhase::NEWKEYS:
        packet_.expect_type(SSH2_MSG_NEWKEYS, type);
        on_newkeys();
        return;
    case KexPhase::DONE:
    case KexPhase::STOPPED:
        return;
    }
}

void KexClient::on_kexinit() {
    debug1("SSH2_MSG_KEXINIT received");
    WireBuffer& in = packet_.incoming();
    // Copied before parsing, since the reads below consume the buffer.
    buffer_append(peer_proposal_, buffer_ptr(in), buffer_len(in));
    buffer_consume(in, 16);
    for (int i = 0; i < PROPOSAL_SLOTS; ++i) (void)buffer_get_string_ptr(in, nullptr);
    buffer_get_char(in);
    buffer_get_int(in);
    PACKET_CHECK_END(packet_);
    // Negotiation needs both proposals, so ours goes out now if start has not run.
    if (!kexinit_sent_) start();
    choice_ = kex_negotiate(my_proposal_, peer_proposal_, false);
    skip_next_ = choice_.skip_guessed_packet;
    method_ = kex_client_method(*this);
    phase_ = KexPhase::METHOD;
    method_->start();
}

bool KexClient::accept_host_key(std::span<const uint8_t> blob) {
    hostkey_blob_.assign(blob.begin(), blob.end());
    KeyPtr key = key_from_blob(blob.data(), static_cast<uint32_t>(blob.size()));
    if (!key) fatal("cannot decode server_host_key_blob");
    if (key->type != choice_.hostkey_type) fatal("type mismatch for decoded server_host_key_blob");
    if (!check_) fatal("cannot verify server_host_key");
    // Stored before the callback runs, so the key can still be taken after a stop.
    host_key_ = std::move(key);
    if (check_(*host_key_)) return true;
    phase_ = KexPhase::STOPPED;
    return false;
}

KexHashInput KexClient::hash_input() const {
    return {settings_.client_version, settings_.server_version,
            std::span(buffer_ptr(my_proposal_), buffer_len(my_proposal_)),
            std::span(buffer_ptr(peer_proposal_), buffer_len(peer_proposal_)), hostkey_blob_};
}

void KexClient::finish(const Bytes& hash, const BIGNUM* shared_secret,
                       std::span<const uint8_t> signature) {
    // The signature comes first: keys are derived and handed over only once it verifies.
    if (key_verify(host_key_.get(), signature, hash, kex_signature_hash(choice_.hostkey_algorithm)) != 1)
        fatal("key_verify failed for server_host_key");
    // Only the first exchange hash becomes the session id; a later one would leave it unchanged.
    if (session_id_.empty()) session_id_ = hash;
    kex_derive_keys(choice_, false, hash, shared_secret, session_id_);
    packet_.set_pending_keys(DIR_IN, std::move(choice_.keys[DIR_IN]));
    packet_.set_pending_keys(DIR_OUT, std::move(choice_.keys[DIR_OUT]));
    packet_.begin(SSH2_MSG_NEWKEYS);
    packet_.submit();
    debug1("SSH2_MSG_NEWKEYS sent");
    debug1("expecting SSH2_MSG_NEWKEYS");
    phase_ = KexPhase::NEWKEYS;
}

void KexClient::on_newkeys() {
    PACKET_CHECK_END(packet_);
    debug1("SSH2_MSG_NEWKEYS received");
    phase_ = KexPhase::DONE;
    // on_kexinit appends to this buffer, so old bytes would end up in front of a new proposal.
    buffer_clear(peer_proposal_);
    kexinit_sent_ = false;
    // The method may be destroyed here because it is not running; finish is called from inside its
    // on_packet and must leave it alive.
    method_.reset();
}
