// The protocol-1 packet form: the length in clear, 1 to 8 bytes of padding,
// type, payload and a CRC-32, all but the length encrypted; incoming packets
// pass the CRC compensation attack detector before they are decrypted.
#include <cstring>

#include "packet.h"
#include "randomgen.h"

namespace {

// Room kept free at the front of outgoing_ for the padding, which takes 8 bytes at most and is
// written right up against the data.
constexpr uint32_t PACKET1_HEADER = 8;
constexpr uint32_t PACKET1_CRC = 4;
// The shortest packet on the wire: 4 bytes of length, then the 8 bytes that the lowest accepted
// length, 5, pads to.
constexpr uint32_t PACKET1_MIN_BUFFERED = 12;

}  // namespace

void PacketLayer::set_protocol1() { protocol1_ = true; }

void PacketLayer::set_protocol1_cipher(const CipherDesc* cipher, std::span<const uint8_t> key) {
    cipher_cleanup(&send_cipher_);
    cipher_cleanup(&recv_cipher_);
    cipher_init(&send_cipher_, cipher, key, {}, CIPHER_DIR_ENCRYPT);
    cipher_init(&recv_cipher_, cipher, key, {}, CIPHER_DIR_DECRYPT);
}

void PacketLayer::send1() {
    if (deflater_) {
        WireBuffer compressed;
        // The compressed copy needs the same reserved front, since the offsets below count from
        // it.
        std::memset(buffer_append_space(compressed, PACKET1_HEADER), 0, PACKET1_HEADER);
        deflater_->compress(std::span(buffer_ptr(outgoing_) + PACKET1_HEADER,
                                      buffer_len(outgoing_) - PACKET1_HEADER),
                            compressed);
        outgoing_ = std::move(compressed);
    }
    const uint32_t len = buffer_len(outgoing_) - PACKET1_HEADER + PACKET1_CRC;
    // With 10 bytes of type and payload, len is 14 and the padding 2, so start is offset 6 and 2 +
    // 14 = 16 bytes get encrypted, a multiple of 8.
    const uint32_t padding = 8 - (len % 8);
    uint8_t* start = buffer_mutable_ptr(outgoing_) + (PACKET1_HEADER - padding);
    if (!send_cipher_.is_plaintext) {
        for (uint32_t i = padding; i > 0;) {
            uint32_t r = random_u32();
            for (int k = 0; k < 4 && i > 0; ++k, r >>= 8) start[--i] = static_cast<uint8_t>(r);
        }
    }
    const uint32_t body = buffer_len(outgoing_) - (PACKET1_HEADER - padding);
    const uint32_t crc = ssh_crc32(std::span(start, body));
    buffer_put_int(outgoing_, crc);

    buffer_put_int(output_, len);
    // Appending the CRC may have moved the storage, so the pointer is taken again.
    start = buffer_mutable_ptr(outgoing_) + (PACKET1_HEADER - padding);
    uint8_t* out = buffer_append_space(output_, body + PACKET1_CRC);
    cipher_encrypt(&send_cipher_, {out, body + PACKET1_CRC}, {start, body + PACKET1_CRC});
    buffer_clear(outgoing_);
}

int PacketLayer::read_poll1() {
    // Until a whole packet is buffered the result is 0 and nothing is consumed, so the next call
    // reads the same length again.
    if (buffer_len(input_) < PACKET1_MIN_BUFFERED) return 0;
    const uint32_t len = get_be32(buffer_ptr(input_));
    // 5 is one type byte plus the CRC.
    if (len < 5 || len > PACKET_MAX_SIZE) disconnect("Bad packet length %u.", len);
    // len plus its padding: 14 gives 16, and 16 gives 24.
    const uint32_t padded = (len + 8) & ~7u;
    if (buffer_len(input_) < 4 + padded) return 0;
    buffer_consume(input_, 4);

    const std::span<const uint8_t> encrypted(buffer_ptr(input_), padded);
    if (!recv_cipher_.is_plaintext) {
        const AttackVerdict verdict = detector_.detect(encrypted);
        if (verdict == AttackVerdict::ATTACK)
            disconnect("crc32 compensation attack: network attack detected");
        if (verdict == AttackVerdict::DENIAL_OF_SERVICE) disconnect("deattack denial of service detected");
    }
    buffer_clear(incoming_);
    uint8_t* plain = buffer_append_space(incoming_, padded);
    // recv_cipher_ was set up for decryption, so this call decrypts. Its source lies in input_,
    // which is consumed only afterwards.
    cipher_encrypt(&recv_cipher_, {plain, padded}, encrypted);
    buffer_consume(input_, padded);

    const uint32_t crc = ssh_crc32(std::span(plain, padded - PACKET1_CRC));
    const uint32_t check = get_be32(plain + padded - PACKET1_CRC);
    buffer_consume(incoming_, 8 - len % 8);
    if (buffer_len(incoming_) != len)
        disconnect("packet_read_poll1: len %d != buffer_len %d.", static_cast<int>(len),
                   static_cast<int>(buffer_len(incoming_)));
    if (crc != check) disconnect("Corrupted check bytes on input.");
    buffer_consume_end(incoming_, PACKET1_CRC);

    const int type = take_payload_type();
    // A type of 0 could not be told from the result for an incomplete packet.
    if (type == 0 || type > 254) disconnect("Invalid ssh1 packet type: %d", type);
    return type;
}
