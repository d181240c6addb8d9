// Protocol-2 framing, input and output of the packet layer; the protocol-1
// form is in packet1.cpp.
#include "packet.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "peerflags.h"
#include "randomgen.h"

namespace {

constexpr uint32_t PACKET_FIRST_BLOCK = 8;  // block size before keys are in force
constexpr uint32_t PACKET_MIN_PADDING = 4;
constexpr uint32_t PACKET_HEADER = 5;       // packet length and padding length
constexpr uint32_t DISCARD_FILL_CHUNK = 1024;

const CipherDesc* cipher_none() {
    const CipherDesc* none = cipher_find_by_name("none");
    if (none == nullptr) fatal("packet_set_connection: cannot load cipher 'none'");
    return none;
}

}  // namespace

void connection_end() {
    if (in_recoverable_scope()) throw ConnectionEnded("connection ended");
    program_exit(255);
}

std::string socket_peer_address(int fd) {
    sockaddr_storage from{};
    socklen_t fromlen = sizeof from;
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&from), &fromlen) != 0)
        return "UNKNOWN";
    if (from.ss_family == AF_INET6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&from);
        if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
            debug3("Normalising mapped IPv4 in IPv6 address");
            sockaddr_in a4{};
            a4.sin_family = AF_INET;
            a4.sin_port = a6->sin6_port;
            std::memcpy(&a4.sin_addr, a6->sin6_addr.s6_addr + 12, 4);
            std::memcpy(&from, &a4, sizeof a4);
            fromlen = sizeof a4;
        }
    } else if (from.ss_family != AF_INET) {
        return "UNKNOWN";
    }
    char host[NI_MAXHOST];
    const int status = getnameinfo(reinterpret_cast<sockaddr*>(&from), fromlen, host, sizeof host,
                                   nullptr, 0, NI_NUMERICHOST);
    if (status != 0) {
        error("get_socket_address: getnameinfo %d failed: %s", NI_NUMERICHOST, gai_strerror(status));
        return "UNKNOWN";
    }
    return host;
}

PacketLayer::PacketLayer(int fd, bool is_server) : fd_(fd), is_server_(is_server) {
    const CipherDesc* none = cipher_none();
    cipher_init(&send_cipher_, none, {}, {}, CIPHER_DIR_ENCRYPT);
    cipher_init(&recv_cipher_, none, {}, {}, CIPHER_DIR_DECRYPT);
}

PacketLayer::~PacketLayer() {
    if (deflater_ || inflater_) compress_log_statistics(deflater_.get(), inflater_.get());
    cipher_cleanup(&send_cipher_);
    cipher_cleanup(&recv_cipher_);
}

const std::string& PacketLayer::peer_address() {
    if (peer_address_.empty()) peer_address_ = socket_peer_address(fd_);
    return peer_address_;
}

void PacketLayer::begin(int type) {
    buffer_clear(outgoing_);
    const uint32_t header = protocol1_ ? 8 : PACKET_HEADER;
    std::memset(buffer_append_space(outgoing_, header), 0, header);
    buffer_put_char(outgoing_, type);
}

void PacketLayer::send(int type, std::span<const uint8_t> payload) {
    begin(type);
    buffer_append(outgoing_, payload.data(), static_cast<uint32_t>(payload.size()));
    submit();
}

void PacketLayer::submit() {
    if (protocol1_) {
        send1();
        return;
    }
    const int type = buffer_ptr(outgoing_)[PACKET_HEADER];
    if (kex_running_ && (type == 0 || type >= 50)) {
        debug1("enqueue packet: %u", static_cast<unsigned>(type));
        out_queue_.push_back(std::move(outgoing_));
        outgoing_ = WireBuffer();
        return;
    }
    if (type == SSH2_MSG_KEXINIT) kex_running_ = true;
    send2();
    if (type == SSH2_MSG_NEWKEYS) {
        kex_running_ = false;
        std::vector<WireBuffer> held = std::move(out_queue_);
        out_queue_.clear();
        for (WireBuffer& packet : held) {
            outgoing_ = std::move(packet);
            debug1("dequeue packet: %u", static_cast<unsigned>(buffer_ptr(outgoing_)[PACKET_HEADER]));
            send2();
        }
    }
}

void PacketLayer::count_packet(Counts& counts, const char* wrap_message) {
    if (++counts.seqnr == 0) log_info("%s", wrap_message);
    if (++counts.packets == 0 && !(datafellows & PEER_NO_REKEY))
        fatal("XXX too many packets with same key");
}

void PacketLayer::send2() {
    KeySet* keys = keys_[DIR_OUT].get();
    const uint32_t block = keys ? keys->block_size : PACKET_FIRST_BLOCK;
    MacState* mac = keys && keys->mac.enabled ? &keys->mac : nullptr;
    const int type = buffer_ptr(outgoing_)[PACKET_HEADER];

    if (deflater_) {
        WireBuffer compressed;
        deflater_->compress(std::span(buffer_ptr(outgoing_) + PACKET_HEADER,
                                      buffer_len(outgoing_) - PACKET_HEADER),
                            compressed);
        buffer_clear(outgoing_);
        std::memset(buffer_append_space(outgoing_, PACKET_HEADER), 0, PACKET_HEADER);
        buffer_append(outgoing_, buffer_ptr(compressed), buffer_len(compressed));
    }

    const uint32_t len = buffer_len(outgoing_);
    uint32_t padding = block - (len % block);
    if (padding < PACKET_MIN_PADDING) padding += block;
    uint8_t* pad = buffer_append_space(outgoing_, padding);
    if (keys && !send_cipher_.is_plaintext)
        random_bytes(pad, padding);
    else
        std::memset(pad, 0, padding);

    uint8_t* packet = buffer_mutable_ptr(outgoing_);
    const uint32_t total = buffer_len(outgoing_);
    put_be32(packet, total - 4);
    packet[4] = static_cast<uint8_t>(padding);

    const uint8_t* tag = mac ? mac_compute(mac, send_counts_.seqnr, buffer_span(outgoing_)) : nullptr;
    uint8_t* out = buffer_append_space(output_, total);
    cipher_encrypt(&send_cipher_, {out, total}, buffer_span(outgoing_));
    if (tag) buffer_append(output_, tag, mac->tag_length);

    count_packet(send_counts_, "outgoing seqnr wraps around");
    buffer_clear(outgoing_);
    if (type == SSH2_MSG_NEWKEYS) set_newkeys(DIR_OUT);
    if (type == SSH2_MSG_USERAUTH_SUCCESS && is_server_) enable_delayed_compression();
}

int PacketLayer::poll_next(uint32_t* seqnr) {
    for (;;) {
        const int type = protocol1_ ? read_poll1() : read_poll2(seqnr);
        if (type == 0) return 0;
        if (protocol1_) {
            if (type == SSH_MSG_IGNORE) continue;
            if (type == SSH_MSG_DEBUG) {
                debug1("Remote: %.900s", buffer_get_text(incoming_).c_str());
                continue;
            }
            if (type == SSH_MSG_DISCONNECT) {
                log_info("Received disconnect from %s: %.400s", peer_address().c_str(),
                         buffer_get_text(incoming_).c_str());
                connection_end();
            }
            return type;
        }
        switch (type) {
        case SSH2_MSG_DISCONNECT: {
            const uint32_t reason = buffer_get_int(incoming_);
            const std::string text = buffer_get_text(incoming_);
            log_info("Received disconnect from %s: %u: %.400s", peer_address().c_str(), reason,
                     text.c_str());
            connection_end();
        }
        case SSH2_MSG_IGNORE:
            debug3("Received SSH2_MSG_IGNORE");
            continue;
        case SSH2_MSG_UNIMPLEMENTED:
            debug1("Received SSH2_MSG_UNIMPLEMENTED for %u", buffer_get_int(incoming_));
            continue;
        case SSH2_MSG_DEBUG: {
            buffer_get_char(incoming_);
            const std::string text = buffer_get_text(incoming_);
            debug1("Remote: %.900s", text.c_str());
            buffer_get_text(incoming_);
            continue;
        }
        default:
            return type;
        }
    }
}

int PacketLayer::read_poll2(uint32_t* seqnr) {
    if (discarding_) return 0;
    KeySet* keys = keys_[DIR_IN].get();
    const uint32_t block = keys ? keys->block_size : PACKET_FIRST_BLOCK;
    MacState* mac = keys && keys->mac.enabled ? &keys->mac : nullptr;
    const uint32_t tag_length = mac ? mac->tag_length : 0;

    if (partial_length_ == 0) {
        if (buffer_len(input_) < block) return 0;
        buffer_clear(incoming_);
        uint8_t* first = buffer_append_space(incoming_, block);
        cipher_encrypt(&recv_cipher_, {first, block}, buffer_span(input_).first(block));
        const uint32_t length = get_be32(first);
        if (length < 1 + PACKET_MIN_PADDING || length > PACKET_MAX_SIZE) {
            log_info("Bad packet length %u.", length);
            start_discard(length, PACKET_MAX_SIZE);
            return 0;
        }
        partial_length_ = length;
        buffer_consume(input_, block);
    }
    const uint32_t need = 4 + partial_length_ - block;
    if (need % block != 0) {
        log_info("padding error: need %d block %d mod %d", static_cast<int>(need),
                 static_cast<int>(block), static_cast<int>(need % block));
        start_discard(partial_length_, PACKET_MAX_SIZE - block);
        return 0;
    }
    if (buffer_len(input_) < need + tag_length) return 0;
    uint8_t* rest = buffer_append_space(incoming_, need);
    cipher_encrypt(&recv_cipher_, {rest, need}, buffer_span(input_).first(need));
    buffer_consume(input_, need);

    if (mac) {
        const uint8_t* tag = mac_compute(mac, recv_counts_.seqnr, buffer_span(incoming_));
        if (std::memcmp(tag, buffer_ptr(input_), tag_length) != 0) {
            log_info("Corrupted MAC on input.");
            if (need > PACKET_MAX_SIZE) fatal("internal error need %d", static_cast<int>(need));
            start_discard(partial_length_, PACKET_MAX_SIZE - need);
            return 0;
        }
        buffer_consume(input_, tag_length);
    }
    if (seqnr) *seqnr = recv_counts_.seqnr;
    count_packet(recv_counts_, "incoming seqnr wraps around");
    partial_length_ = 0;

    const uint32_t padding = buffer_ptr(incoming_)[4];
    if (padding < PACKET_MIN_PADDING) disconnect("Corrupted padlen %d on input.", static_cast<int>(padding));
    buffer_consume(incoming_, PACKET_HEADER);
    buffer_consume_end(incoming_, padding);

    const int type = take_payload_type();
    if (type == 0 || type >= 192) disconnect("Invalid ssh2 packet type: %d", type);
    if (type == SSH2_MSG_NEWKEYS) set_newkeys(DIR_IN);
    if (type == SSH2_MSG_USERAUTH_SUCCESS && !is_server_) enable_delayed_compression();
    return type;
}

void PacketLayer::check_end(const char* file, int line) {
    const uint32_t remaining = buffer_len(incoming_);
    if (remaining == 0) return;
    log_info("Packet integrity error (%d bytes remaining) at %s:%d", static_cast<int>(remaining),
             file, line);
    disconnect("Packet integrity error.");
}

void PacketLayer::expect_type(int expected, int got) {
    if (got != expected) disconnect("Protocol error: expected packet type %d, got %d", expected, got);
}

void PacketLayer::disconnect(const char* fmt, ...) {
    if (disconnecting_) fatal("packet_disconnect called recursively.");
    disconnecting_ = true;
    char text[1024];
    va_list args;
    va_start(args, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(text, sizeof text, fmt, args);
#pragma GCC diagnostic pop
    va_end(args);
    log_info("Disconnecting: %.100s", text);
    try {
        if (protocol1_) {
            begin(SSH_MSG_DISCONNECT);
            buffer_put_cstring(outgoing_, text);
            send1();
        } else {
            begin(SSH2_MSG_DISCONNECT);
            buffer_put_int(outgoing_, SSH2_DISCONNECT_PROTOCOL_ERROR);
            buffer_put_cstring(outgoing_, text);
            buffer_put_cstring(outgoing_, "");
            send2();
        }
        if (fd_ >= 0) flush_some();
    } catch (const FatalError&) {
        // The connection ends anyway; what could not be sent is dropped.
    }
    connection_end();
}

void PacketLayer::read_socket() {
    uint8_t chunk[PACKET_READ_CHUNK];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n == 0) {
        log_info("Connection closed by %.200s", peer_address().c_str());
        connection_end();
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        fatal("Read from socket failed: %.100s", std::strerror(errno));
    }
    feed(std::span(chunk, static_cast<size_t>(n)));
}

void PacketLayer::feed(std::span<const uint8_t> bytes) {
    if (discarding_) {
        if (bytes.size() >= discard_remaining_) finish_discard();
        discard_remaining_ -= static_cast<uint32_t>(bytes.size());
        return;
    }
    buffer_append(input_, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void PacketLayer::flush_some() {
    if (buffer_len(output_) == 0) return;
    const ssize_t n = ::send(fd_, buffer_ptr(output_), buffer_len(output_), MSG_NOSIGNAL);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        fatal("Write failed: %.100s", std::strerror(errno));
    }
    if (n == 0) fatal("Write connection closed");
    buffer_consume(output_, static_cast<uint32_t>(n));
}

void PacketLayer::release_idle_buffers() {
    for (WireBuffer* b : {&input_, &output_, &outgoing_, &incoming_})
        if (buffer_len(*b) == 0) buffer_free(*b);
}

Bytes PacketLayer::take_output() {
    Bytes out(buffer_ptr(output_), buffer_ptr(output_) + buffer_len(output_));
    buffer_clear(output_);
    return out;
}

void PacketLayer::start_discard(uint32_t packet_length, uint32_t total) {
    KeySet* keys = keys_[DIR_IN].get();
    if (keys == nullptr || !keys->cipher->cbc) disconnect("Packet corrupt");
    if (packet_length != PACKET_MAX_SIZE && keys->mac.enabled) discard_mac_ = &keys->mac;
    if (buffer_len(input_) >= total) finish_discard();
    discarding_ = true;
    discard_remaining_ = total - buffer_len(input_);
}

void PacketLayer::finish_discard() {
    if (discard_mac_) {
        WireBuffer filler;
        while (buffer_len(filler) < PACKET_MAX_SIZE)
            std::memset(buffer_append_space(filler, DISCARD_FILL_CHUNK), 'a', DISCARD_FILL_CHUNK);
        (void)mac_compute(discard_mac_, recv_counts_.seqnr, buffer_span(filler).first(PACKET_MAX_SIZE));
    }
    log_info("Finished discarding for %.200s", peer_address().c_str());
    connection_end();
}

void PacketLayer::set_pending_keys(int direction, KeySetPtr keys) {
    pending_[direction] = std::move(keys);
}

int PacketLayer::take_payload_type() {
    if (inflater_) {
        WireBuffer plain;
        inflater_->uncompress(buffer_span(incoming_), plain);
        incoming_ = std::move(plain);
    }
    return buffer_get_char(incoming_);
}

void PacketLayer::set_newkeys(int direction) {
    debug2("set_newkeys: mode %d", direction);
    Counts& counts = direction == DIR_OUT ? send_counts_ : recv_counts_;
    CipherCtx& cc = direction == DIR_OUT ? send_cipher_ : recv_cipher_;
    counts.packets = 0;
    if (keys_[direction]) {
        debug1("set_newkeys: rekeying");
        cipher_cleanup(&cc);
        if (discard_mac_ == &keys_[direction]->mac) discard_mac_ = nullptr;
        keys_[direction].reset();
    }
    if (!pending_[direction]) fatal("newkeys: no keys for mode %d", direction);
    keys_[direction] = std::move(pending_[direction]);
    KeySet& k = *keys_[direction];
    if (mac_init(&k.mac) == 0) k.mac.enabled = 1;
    cipher_init(&cc, k.cipher, std::span(k.key).first(k.key_length), std::span(k.iv).first(k.block_size),
                direction == DIR_OUT ? CIPHER_DIR_ENCRYPT : CIPHER_DIR_DECRYPT);
    if (k.comp_kind == COMPRESS_ZLIB || (k.comp_kind == COMPRESS_ZLIB_DELAYED && after_auth_))
        start_compression(direction);
}

void PacketLayer::start_compression(int direction) {
    if (direction == DIR_OUT) {
        if (!deflater_) deflater_ = std::make_unique<PacketDeflater>(6);
    } else if (!inflater_) {
        inflater_ = std::make_unique<PacketInflater>();
    }
}

void PacketLayer::enable_delayed_compression() {
    after_auth_ = true;
    for (int direction : {DIR_IN, DIR_OUT})
        if (keys_[direction] && keys_[direction]->comp_kind == COMPRESS_ZLIB_DELAYED)
            start_compression(direction);
}
