// The binary packet layer of one connection: framing, padding, encryption,
// MACs and zlib compression of outgoing packets, and the reverse on input
// (protocol 2, with the protocol-1 form beside it). It never blocks: the
// owner reads the socket into it when the socket is readable, takes complete
// packets out with poll_next, and flushes its output when the socket is
// writable. Each connection has its own PacketLayer; nothing is shared.
//
// Transport messages that need no caller (ignore, debug, unimplemented,
// disconnect) are handled inside poll_next. While this side's key exchange
// runs, packets outside the transport range are held back until new-keys.
//
// Status convention: errors of the peer end the connection. A peer that
// disconnects, closes the socket, or sends a packet that cannot be taken
// (disconnect()) has its reason logged and then connection_end() runs: it
// throws ConnectionEnded inside a RecoverableScope, and ends the process
// with status 255 outside one. Faults of our own side are fatal().
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ciphers.h"
#include "compress.h"
#include "deattack.h"
#include "keyset.h"
#include "logging.h"
#include "wirebuffer.h"

// The largest packet length accepted on input, in both protocols.
constexpr uint32_t PACKET_MAX_SIZE = 262144;
// Input is read from the socket in chunks of at most this many bytes.
constexpr uint32_t PACKET_READ_CHUNK = 8192;

// Message numbers of the transport layer.
constexpr int SSH2_MSG_DISCONNECT = 1;
constexpr int SSH2_MSG_IGNORE = 2;
constexpr int SSH2_MSG_UNIMPLEMENTED = 3;
constexpr int SSH2_MSG_DEBUG = 4;
constexpr int SSH2_MSG_SERVICE_REQUEST = 5;
constexpr int SSH2_MSG_SERVICE_ACCEPT = 6;
constexpr int SSH2_MSG_KEXINIT = 20;
constexpr int SSH2_MSG_NEWKEYS = 21;
constexpr int SSH2_MSG_USERAUTH_SUCCESS = 52;
constexpr int SSH2_DISCONNECT_PROTOCOL_ERROR = 2;
constexpr int SSH_MSG_DISCONNECT = 1;
constexpr int SSH_SMSG_PUBLIC_KEY = 2;
constexpr int SSH_MSG_IGNORE = 32;
constexpr int SSH_MSG_DEBUG = 36;

// The connection has ended; the reason is already logged.
class ConnectionEnded : public FatalError {
public:
    using FatalError::FatalError;
};
// Ends the current connection: throws ConnectionEnded inside a
// RecoverableScope, otherwise ends the process with status 255 at once.
[[noreturn]] void connection_end();

// The numeric address of the socket's peer, or "UNKNOWN".
[[nodiscard]] std::string socket_peer_address(int fd);

class PacketLayer {
public:
    // `fd` is the connected socket (not owned; -1 when the owner moves the
    // bytes itself with feed and take_output). Both directions start with
    // the cipher "none".
    PacketLayer(int fd, bool is_server);
    ~PacketLayer();
    PacketLayer(const PacketLayer&) = delete;
    PacketLayer& operator=(const PacketLayer&) = delete;

    // Switches to the protocol-1 packet form (8-byte padding, CRC-32).
    void set_protocol1();
    // Keys both directions of a protocol-1 connection with one cipher.
    void set_protocol1_cipher(const CipherDesc* cipher, std::span<const uint8_t> key);

    // Building and sending: begin, then put fields with the buffer_put_*
    // writers on outgoing(), then submit.
    void begin(int type);
    [[nodiscard]] WireBuffer& outgoing() { return outgoing_; }
    void submit();
    // A whole message in one call: type and payload.
    void send(int type, std::span<const uint8_t> payload);

    // The type of the next complete packet the caller must handle, or 0
    // when more input is needed. Its payload (after the type byte) is in
    // incoming(), read with the buffer_get_* readers.
    [[nodiscard]] int poll_next(uint32_t* seqnr = nullptr);
    [[nodiscard]] WireBuffer& incoming() { return incoming_; }
    // Disconnects with "Packet integrity error." when unread bytes remain.
    void check_end(const char* file, int line);
    // Disconnects with "Protocol error: expected packet type %d, got %d"
    // unless `got` is `expected`.
    void expect_type(int expected, int got);
    // Logs "Disconnecting: ...", sends a disconnect message with the text,
    // writes what the socket takes and ends the connection.
    [[noreturn]] void disconnect(const char* fmt, ...) LOG_PRINTF(2, 3);

    // One read of up to PACKET_READ_CHUNK bytes from the socket into the
    // input. End of file ends the connection; EAGAIN and EINTR read nothing.
    void read_socket();
    // Bytes received from the peer.
    void feed(std::span<const uint8_t> bytes);
    // Writes what the socket takes now.
    void flush_some();
    [[nodiscard]] bool output_pending() const { return buffer_len(output_) > 0; }
    // Frees the storage of the input, output and packet buffers that hold
    // nothing, for an owner that keeps many connections waiting between
    // packets; the next packet allocates again.
    void release_idle_buffers();
    // Moves the encrypted output out (for owners without a socket).
    [[nodiscard]] Bytes take_output();

    // The keys that new-keys installs for a direction (DIR_IN or DIR_OUT),
    // handed over by the key exchange.
    void set_pending_keys(int direction, KeySetPtr keys);
    // User authentication succeeded: "zlib@EXT_DOMAIN" compression starts.
    void enable_delayed_compression();
    [[nodiscard]] bool kex_running() const { return kex_running_; }
    // The keys in force for a direction, or null before the first new-keys.
    [[nodiscard]] const KeySet* keys(int direction) const { return keys_[direction].get(); }
    [[nodiscard]] const std::string& peer_address();

private:
    struct Counts {
        uint32_t seqnr = 0;
        uint32_t packets = 0;
    };

    void send2();
    void send1();
    int read_poll2(uint32_t* seqnr);
    int read_poll1();
    // The message number of the payload in incoming_, which is inflated
    // first when the input is compressed; both protocols end their reads so.
    int take_payload_type();
    void set_newkeys(int direction);
    void start_compression(int direction);
    void start_discard(uint32_t packet_length, uint32_t total);
    [[noreturn]] void finish_discard();
    void count_packet(Counts& counts, const char* wrap_message);

    int fd_;
    bool is_server_;
    bool protocol1_ = false;
    CipherCtx send_cipher_;
    CipherCtx recv_cipher_;
    WireBuffer input_;
    WireBuffer output_;
    WireBuffer outgoing_;
    WireBuffer incoming_;
    bool after_auth_ = false;
    KeySetPtr keys_[2];
    KeySetPtr pending_[2];
    std::unique_ptr<PacketDeflater> deflater_;
    std::unique_ptr<PacketInflater> inflater_;
    Counts recv_counts_;
    Counts send_counts_;
    uint32_t discard_remaining_ = 0;
    bool discarding_ = false;
    MacState* discard_mac_ = nullptr;
    uint32_t partial_length_ = 0;
    bool kex_running_ = false;
    bool disconnecting_ = false;
    std::vector<WireBuffer> out_queue_;
    AttackDetector detector_;
    std::string peer_address_;
};

// packet_check_end at the place of the check.
#define PACKET_CHECK_END(layer) (layer).check_end(__FILE__, __LINE__)
