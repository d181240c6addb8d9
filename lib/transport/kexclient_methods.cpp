// The client side of the exchange methods: fixed-group and group-exchange
// Diffie-Hellman, the GOST elliptic-curve exchange, and elliptic-curve
// Diffie-Hellman on X25519 and the NIST curves. Each sends its first
// message when it starts and takes the server's replies one by one.
#include "kexclient.h"
#include "kexdh.h"
#include "kexec.h"
#include "kexecdh.h"
#include "logging.h"
#include "peerflags.h"

namespace {

// The span does not own its bytes; use it while the memory returned by buffer_get_string_ptr is
// intact.
std::span<const uint8_t> string_field(WireBuffer& b) {
    uint32_t len = 0;
    const uint8_t* p = buffer_get_string_ptr(b, &len);
    return {p, len};
}

// alloc_failure is the fatal message for a failed allocation, so each caller keeps its own
// wording.
BignumPtr bignum_field(WireBuffer& b, const char* alloc_failure) {
    BignumPtr n = bn_new();
    if (!n) fatal("%s", alloc_failure);
    buffer_get_bignum2(b, n.get());
    return n;
}

// What the fixed-group and group-exchange replies share: host key, f,
// signature, the checks, K.
struct DhReply {
    BignumPtr f;
    // The shared secret, computed from f and the private key in the DH object.
    BignumPtr k;
    // A view of the reply's bytes, not a copy, so it must reach finish while that packet is still
    // the current one.
    std::span<const uint8_t> signature;
};

// Reads a DH reply; false when the host key callback stopped the exchange.
bool read_dh_reply(KexClient& kex, DH* dh, const char* fn, DhReply& out) {
    PacketLayer& packet = kex.packet();
    WireBuffer& in = packet.incoming();
    // The host key is the reply's first field. After a stop the other fields stay unread and the
    // phase is already STOPPED, so callers simply return.
    if (!kex.accept_host_key(string_field(in))) return false;
    out.f = bignum_field(in, "dh_server_pub == NULL");
    out.signature = string_field(in);
    PACKET_CHECK_END(packet);
    // Checked before the secret is computed, so that dh_shared_secret works only with a value
    // dh_pub_is_valid accepted.
    if (!dh_pub_is_valid(dh, out.f.get())) packet.disconnect("bad server public DH value");
    out.k = dh_shared_secret(dh, out.f.get(), fn);
    return true;
}

// Fixed-group Diffie-Hellman in one round trip: start sends our public value, and the single reply
// brings the rest of what the hash needs. The group comes from the negotiated row, so the server
// has no say in it beyond negotiation.
class FixedGroupClient : public KexClient::Method {
public:
    explicit FixedGroupClient(KexClient& kex) : kex_(kex) {}

    void start() override {
        const KexMethod& method = *kex_.choice().method;
        if (method.group == nullptr)
            fatal("%s: Unexpected KEX type %d", "kexdh_client", method.type);
        dh_ = method.group();
        // The need is counted in bytes but passed in bits: 32 bytes become 256.
        dh_gen_key(dh_.get(), static_cast<int>(kex_.choice().key_bytes_needed * 8));
        PacketLayer& packet = kex_.packet();
        packet.begin(SSH2_MSG_KEXDH_INIT);
        buffer_put_bignum2(packet.outgoing(), DH_get0_pub_key(dh_.get()));
        packet.submit();
        debug1("sending SSH2_MSG_KEXDH_INIT");
        debug1("expecting SSH2_MSG_KEXDH_REPLY");
        // KexClient::on_packet checks the next packet's type against this before it calls the
        // method, so it must be set by the time start returns.
        awaited = SSH2_MSG_KEXDH_REPLY;
    }

    void on_packet(int) override {
        DhReply reply;
        if (!read_dh_reply(kex_, dh_.get(), "kexdh_client", reply)) return;
        // Our public value goes before the server's, and K comes last. The server signed a hash
        // over the same order, so swapped arguments would make key_verify fail.
        const Bytes hash = kex_hash_dh(kex_.choice().method->digest(), kex_.hash_input(),
                                       DH_get0_pub_key(dh_.get()), reply.f.get(), reply.k.get());
        kex_.finish(hash, reply.k.get(), reply.signature);
    }

private:
    KexClient& kex_;
    DhPtr dh_;
};

// Group exchange in two round trips: the request asks for a group size, the server answers with p
// and g, and only then can our key be made and the second message sent. The requested sizes stay
// in members because on_reply hashes them.
class GroupExchangeClient : public KexClient::Method {
public:
    explicit GroupExchangeClient(KexClient& kex) : kex_(kex) {}

    void start() override {
        nbits_ = dh_bits_for_need(static_cast<int>(kex_.choice().key_bytes_needed * 8));
        PacketLayer& packet = kex_.packet();
        // Read from the process-wide datafellows, so the owner must have this peer's flags in
        // place during the step.
        if (datafellows & PEER_OLD_GEX_REQUEST) {
            // The old request carries only nbits_, and kex_hash_gex then receives -1 for both
            // bounds instead of the limits.
            min_ = max_ = -1;
            packet.begin(SSH2_MSG_KEX_DH_GEX_REQUEST_OLD);
            buffer_put_int(packet.outgoing(), static_cast<uint32_t>(nbits_));
            packet.submit();
            debug1("SSH2_MSG_KEX_DH_GEX_REQUEST_OLD(%u) sent", static_cast<unsigned>(nbits_));
        } else {
            packet.begin(SSH2_MSG_KEX_DH_GEX_REQUEST);
            buffer_put_int(packet.outgoing(), DH_GRP_MIN);
            buffer_put_int(packet.outgoing(), static_cast<uint32_t>(nbits_));
            buffer_put_int(packet.outgoing(), DH_GRP_MAX);
            packet.submit();
            debug1("SSH2_MSG_KEX_DH_GEX_REQUEST(%u<%u<%u) sent", static_cast<unsigned>(DH_GRP_MIN),
                   static_cast<unsigned>(nbits_), static_cast<unsigned>(DH_GRP_MAX));
        }
        debug1("expecting SSH2_MSG_KEX_DH_GEX_GROUP");
        awaited = SSH2_MSG_KEX_DH_GEX_GROUP;
    }

    void on_packet(int type) override {
        // The type was already checked against awaited, which therefore tells the two replies
        // apart.
        if (awaited == SSH2_MSG_KEX_DH_GEX_GROUP)
            on_group();
        else
            on_reply();
    }

private:
    void on_group() {
        PacketLayer& packet = kex_.packet();
        WireBuffer& in = packet.incoming();
        BignumPtr p = bignum_field(in, "BN_new");
        BignumPtr g = bignum_field(in, "BN_new");
        PACKET_CHECK_END(packet);
        const int bits = BN_num_bits(p.get());
        // Both limits are themselves allowed. The test also covers the old request, which never
        // told the server about them.
        if (bits < DH_GRP_MIN || bits > DH_GRP_MAX)
            fatal("DH_GEX group out of range: %d !< %d !< %d", DH_GRP_MIN, bits, DH_GRP_MAX);
        // p and g move into the DH object; on_reply reads them back from there for the hash.
        dh_ = dh_new_group(std::move(g), std::move(p));
        dh_gen_key(dh_.get(), static_cast<int>(kex_.choice().key_bytes_needed * 8));
        debug1("SSH2_MSG_KEX_DH_GEX_INIT sent");
        packet.begin(SSH2_MSG_KEX_DH_GEX_INIT);
        buffer_put_bignum2(packet.outgoing(), DH_get0_pub_key(dh_.get()));
        packet.submit();
        debug1("expecting SSH2_MSG_KEX_DH_GEX_REPLY");
        awaited = SSH2_MSG_KEX_DH_GEX_REPLY;
    }

    void on_reply() {
        DhReply reply;
        if (!read_dh_reply(kex_, dh_.get(), "kexgex_client", reply)) return;
        // The hash covers the requested sizes and the group besides both public values, so if the
        // two sides saw different ones, their hashes differ and the signature check in finish
        // fails.
        const Bytes hash =
            kex_hash_gex(kex_.choice().method->digest(), kex_.hash_input(), min_, nbits_, max_,
                         DH_get0_p(dh_.get()), DH_get0_g(dh_.get()), DH_get0_pub_key(dh_.get()),
                         reply.f.get(), reply.k.get());
        kex_.finish(hash, reply.k.get(), reply.signature);
    }

    KexClient& kex_;
    DhPtr dh_;
    int nbits_ = 0;
    int min_ = DH_GRP_MIN;
    int max_ = DH_GRP_MAX;
};

// Exchange on the GOST curve given by ec_nid. Points travel as octet strings but are hashed as
// coordinates, so on_packet has to split both points before it can call finish.
class EcGostClient : public KexClient::Method {
public:
    explicit EcGostClient(KexClient& kex) : kex_(kex) {}

    void start() override {
        // Kept beyond start, because the reply is decoded and the secret computed with the same
        // key object.
        key_ = std::make_unique<EcExchangeKey>(kex_.ec_nid());
        const Bytes octets = key_->public_octets();
        debug1("kexec_client: packed pubkey len: %i", static_cast<int>(octets.size()));
        PacketLayer& packet = kex_.packet();
        packet.begin(SSH2_MSG_KEX_DH_EC_INIT);
        buffer_put_string(packet.outgoing(), octets.data(), static_cast<uint32_t>(octets.size()));
        packet.submit();
        debug1("sending SSH2_MSG_KEX_DH_EC_INIT");
        debug1("expecting SSH2_MSG_KEX_DH_EC_REPLY");
        awaited = SSH2_MSG_KEX_DH_EC_REPLY;
    }

    void on_packet(int) override {
        PacketLayer& packet = kex_.packet();
        WireBuffer& in = packet.incoming();
        if (!kex_.accept_host_key(string_field(in))) return;
        const std::span<const uint8_t> server_point = string_field(in);
        const std::span<const uint8_t> signature = string_field(in);
        PACKET_CHECK_END(packet);
        debug1("kexdh_client: server pubkey len: %i", static_cast<int>(server_point.size()));
        EcPointPtr q_s = key_->decode_point(server_point);

        BignumPtr coords[4] = {bn_new(), bn_new(), bn_new(), bn_new()};
        for (const auto& c : coords)
            if (!c) fatal("kexdh_client: BN_new failed");
        // Slots 0 and 1 take the server's coordinates, slots 2 and 3 ours; the hash below expects
        // the server's first.
        key_->coordinates(key_->public_point(), coords[2].get(), coords[3].get());
        key_->coordinates(q_s.get(), coords[0].get(), coords[1].get());
        BignumPtr k = key_->shared_secret(q_s.get());
        const Bytes hash = kex_hash_ec_gost(kex_.hash_input(), coords[0].get(), coords[1].get(),
                                            coords[2].get(), coords[3].get(), k.get());
        kex_.finish(hash, k.get(), signature);
    }

private:
    KexClient& kex_;
    std::unique_ptr<EcExchangeKey> key_;
};

// Exchange on X25519 or a NIST curve, told apart here only by the curve name in the negotiated
// row. Both public values are hashed as the octets exchanged, so no coordinates are needed.
class EcdhClient : public KexClient::Method {
public:
    explicit EcdhClient(KexClient& kex) : kex_(kex), key_(kex.choice().method->curve) {}

    void start() override {
        client_public_ = key_.public_octets();
        PacketLayer& packet = kex_.packet();
        packet.begin(SSH2_MSG_KEX_ECDH_INIT);
        buffer_put_string(packet.outgoing(), client_public_.data(),
                          static_cast<uint32_t>(client_public_.size()));
        packet.submit();
        debug1("sending SSH2_MSG_KEX_ECDH_INIT");
        debug1("expecting SSH2_MSG_KEX_ECDH_REPLY");
        awaited = SSH2_MSG_KEX_ECDH_REPLY;
    }

    void on_packet(int) override {
        PacketLayer& packet = kex_.packet();
        WireBuffer& in = packet.incoming();
        if (!kex_.accept_host_key(string_field(in))) return;
        const std::span<const uint8_t> server_public = string_field(in);
        const std::span<const uint8_t> signature = string_field(in);
        PACKET_CHECK_END(packet);
        // A null K means the server's value was refused. The hash and finish below need a K, so
        // they rely on disconnect not returning.
        BignumPtr k = key_.shared_secret(server_public);
        if (!k) packet.disconnect("bad server public ECDH value");
        const Bytes hash = kex_hash_ecdh(kex_.choice().method->digest(), kex_.hash_input(),
                                         client_public_, server_public, k.get());
        kex_.finish(hash, k.get(), signature);
    }

private:
    KexClient& kex_;
    EcdhExchangeKey key_;
    // Kept from start so that the hash covers exactly the octets sent.
    Bytes client_public_;
};

}  // namespace

// Must be called after negotiation, which sets choice().method. The object keeps a reference to
// kex and so must not outlive it; KexClient ensures this by owning it in method_.
std::unique_ptr<KexClient::Method> kex_client_method(KexClient& kex) {
    switch (kex.choice().method->family) {
    case KexFamily::FIXED_GROUP: return std::make_unique<FixedGroupClient>(kex);
    case KexFamily::GROUP_EXCHANGE: return std::make_unique<GroupExchangeClient>(kex);
    case KexFamily::EC_GOST: return std::make_unique<EcGostClient>(kex);
    case KexFamily::ECDH: return std::make_unique<EcdhClient>(kex);
    }
    // Reached only if family holds none of the four enumerators.
    fatal("Unsupported key exchange %d", kex.choice().method->type);
}
