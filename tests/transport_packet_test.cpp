// The packet layer on its own: padding, held-back packets, partial input,
// transport messages, corrupt input, compression, and the protocol-1 form
// with its CRC and attack detector.
#include <gtest/gtest.h>

#include <cstring>

#include "fatalcheck.h"
#include "logcapture.h"
#include "packet.h"
#include "startup.h"

namespace {

// The span borrows the string's bytes. A temporary made from a literal lives until the end of the
// full expression, which is enough for a call argument but not for a span kept in a variable.
std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Keys of one direction for a cipher and MAC, with fixed key bytes.
KeySetPtr fixed_keys(const char* cipher, const char* mac, CompressKind comp = COMPRESS_NONE) {
    // Indexed by the value of CompressKind, so the order of the names must follow the enumerators.
    static const char* const comp_names[] = {"none", "zlib", "zlib@brenvix.example"};
    KeySetPtr k = keyset_new(cipher, mac, comp_names[comp]);
    // The bytes are the same on every call, so two separate calls give sender and receiver
    // matching keys while each end keeps a key set of its own.
    keyset_set_material(*k, SecureBytes(64, 0x22), SecureBytes(64, 0x11), SecureBytes(64, 0x33));
    return k;
}

// A sender and a receiver joined by moving the sender's output.
struct Pipe {
    PacketLayer out{-1, false};
    PacketLayer in{-1, true};
    void move() { in.feed(out.take_output()); }
    // Puts both ends under new keys. Pending keys take effect only with NEWKEYS, so they must be
    // in place before that message is sent or polled; the message itself still travels under the
    // old keys.
    void keys(const char* cipher, const char* mac, CompressKind comp = COMPRESS_NONE) {
        out.set_pending_keys(DIR_OUT, fixed_keys(cipher, mac, comp));
        in.set_pending_keys(DIR_IN, fixed_keys(cipher, mac, comp));
        out.send(SSH2_MSG_NEWKEYS, {});
        move();
        // Polling here also takes NEWKEYS off the queue, so the first packet a test reads
        // afterwards is its own.
        EXPECT_EQ(in.poll_next(), SSH2_MSG_NEWKEYS);
    }
};

TEST(PacketLayer, PaddingFillsToTheBlockWithFourToBlockPlusThreeBytes) {
    struct Case {
        const char* cipher;
        size_t header_and_payload;
        size_t total;
    };
    // Without a cipher the block is 8 bytes: 20 needs 4 bytes of padding and gives 24, while 21
    // would need only 3, so a whole block is added and the total is 32. With AES the block is 16:
    // 28 + 4 = 32, and 29 + 19 = 48.
    const Case cases[] = {{nullptr, 20, 24}, {nullptr, 21, 32},
                          {"aes128-ctr", 28, 32}, {"aes128-ctr", 29, 48}};
    for (const auto& c : cases) {
        Pipe pipe;
        if (c.cipher) pipe.keys(c.cipher, "hmac-sha1");
        // hmac-sha1 appends 20 bytes after the padded packet. They do not count towards the block
        // size.
        const size_t tag = c.cipher ? 20 : 0;
        // Six bytes are not payload data: four of length, one of padding length and one of message
        // type.
        pipe.out.send(94, Bytes(c.header_and_payload - 6, 'p'));
        const Bytes wire = pipe.out.take_output();
        EXPECT_EQ(wire.size(), c.total + tag) << c.header_and_payload;
        if (!c.cipher) {
            // Before keys: zero padding.
            for (size_t i = c.header_and_payload; i < c.total; ++i) EXPECT_EQ(wire[i], 0);
        }
    }
}

TEST(PacketLayer, PacketsOfEveryCipherAndMacRoundTrip) {
    Pipe pipe;
    pipe.keys("gost89", "hmac-gosthash", COMPRESS_ZLIB);
    const std::string text(3000, 'z');
    // Three equal packets are more than repetition: cipher chaining, the MAC's sequence number and
    // the compression stream carry on from one to the next, so a state lost between packets shows
    // up in the second or third.
    for (int i = 0; i < 3; ++i) pipe.out.send(94, bytes_of(text));
    pipe.move();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(pipe.in.poll_next(), 94);
        // The incoming buffer holds one payload without its type byte and is read before the next
        // poll.
        EXPECT_EQ(buffer_view(pipe.in.incoming()), text);
    }
    EXPECT_EQ(pipe.in.poll_next(), 0);
}

TEST(PacketLayer, APacketIsReturnedOnlyWhenItsLastBytesArrive) {
    Pipe pipe;
    pipe.keys("aes128-cbc", "hmac-md5");
    pipe.out.send(94, bytes_of("split me"));
    const Bytes wire = pipe.out.take_output();
    // Twenty bytes hold one full AES block and part of the next. The length can be decrypted, but
    // the packet is incomplete, so later polls must go on from there without decrypting the first
    // block again.
    pipe.in.feed(std::span(wire.data(), 20));
    EXPECT_EQ(pipe.in.poll_next(), 0);
    // The packet is 32 bytes plus a 16-byte MAC, 48 in all. It arrives as 20, 27 and 1, so
    // everything but the last MAC byte is present at this point.
    pipe.in.feed(std::span(wire.data() + 20, wire.size() - 21));
    EXPECT_EQ(pipe.in.poll_next(), 0);
    pipe.in.feed(std::span(wire.data() + wire.size() - 1, 1));
    EXPECT_EQ(pipe.in.poll_next(), 94);
    EXPECT_EQ(buffer_view(pipe.in.incoming()), "split me");
}

TEST(PacketLayer, TransportMessagesNeverReachTheCaller) {
    Pipe pipe;
    pipe.out.begin(SSH2_MSG_DEBUG);
    buffer_put_char(pipe.out.outgoing(), 1);
    buffer_put_cstring(pipe.out.outgoing(), "remote debug text");
    buffer_put_cstring(pipe.out.outgoing(), "");
    pipe.out.submit();
    // The explicit length is needed because a C string would end at the first zero. The four bytes
    // are the length field of an empty string.
    pipe.out.send(SSH2_MSG_IGNORE, bytes_of(std::string("\0\0\0\0", 4)));
    pipe.out.send(94, bytes_of("after"));
    pipe.move();
    // A single poll handles the debug and ignore messages internally and goes on to the first
    // packet meant for the caller.
    EXPECT_EQ(pipe.in.poll_next(), 94);
    EXPECT_EQ(buffer_view(pipe.in.incoming()), "after");
}

TEST(PacketLayer, PacketsDuringTheExchangeWaitForNewKeysInOrder) {
    Pipe pipe;
    // Sending KEXINIT starts the hold: from here 60 and 61 are queued, while 30 belongs to the
    // exchange and passes at once.
    pipe.out.send(SSH2_MSG_KEXINIT, bytes_of("init"));
    pipe.out.send(60, bytes_of("first"));
    pipe.out.send(61, bytes_of("second"));
    pipe.out.send(30, bytes_of("exchange"));
    pipe.out.set_pending_keys(DIR_OUT, fixed_keys("aes128-ctr", "hmac-sha1"));
    pipe.in.set_pending_keys(DIR_IN, fixed_keys("aes128-ctr", "hmac-sha1"));
    // NEWKEYS releases the queue. The held packets follow it under the new keys in the order they
    // were sent, so the receiver sees 60 before 61.
    pipe.out.send(SSH2_MSG_NEWKEYS, {});
    pipe.move();
    const int expected[] = {SSH2_MSG_KEXINIT, 30, SSH2_MSG_NEWKEYS, 60, 61};
    for (int type : expected) EXPECT_EQ(pipe.in.poll_next(), type);
}

TEST(PacketLayer, CorruptInputEndsTheConnectionWithItsMessage) {
    struct Case {
        const char* name;
        uint32_t length;
        const char* message;
    };
    // The two lengths lie just outside the allowed range. A packet needs at least a padding-length
    // byte and four bytes of padding, so 4 is too short; 262145 is one more than PACKET_MAX_SIZE.
    const Case cases[] = {{"short", 4, "Bad packet length 4."},
                          {"long", 262145, "Bad packet length 262145."}};
    for (const auto& c : cases) {
        StderrCapture capture;
        PacketLayer in(-1, false);
        // One block of 8 bytes is enough for the length to be read and judged, so the error comes
        // without waiting for the rest.
        uint8_t block[8] = {};
        put_be32(block, c.length);
        in.feed(block);
        EXPECT_TRUE(fatal_message([&] { (void)in.poll_next(); }).has_value()) << c.name;
        const std::string log = capture.take();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // Without a cipher there is nothing to discard.
        EXPECT_NE(log.find("Disconnecting: Packet corrupt"), std::string::npos) << log;
    }
}

TEST(PacketLayer, ACorruptMacOrTypeEndsTheConnection) {
    {
        Pipe pipe;
        pipe.keys("aes128-ctr", "hmac-sha1");
        pipe.out.send(94, bytes_of("tampered"));
        Bytes wire = pipe.out.take_output();
        // The last byte on the wire belongs to the MAC, so the packet itself decrypts correctly
        // and only the comparison fails.
        wire.back() ^= 1;
        pipe.in.feed(wire);
        StderrCapture capture;
        EXPECT_TRUE(fatal_message([&] { (void)pipe.in.poll_next(); }).has_value());
        EXPECT_NE(capture.take().find("Corrupted MAC on input."), std::string::npos);
    }
    {
        Pipe pipe;
        // Numbers from 192 up are set aside for local extensions. No keys are needed, as the type
        // is checked on plain packets too.
        pipe.out.send(200, {});
        pipe.move();
        StderrCapture capture;
        EXPECT_TRUE(fatal_message([&] { (void)pipe.in.poll_next(); }).has_value());
        EXPECT_NE(capture.take().find("Invalid ssh2 packet type: 200"), std::string::npos);
    }
}

TEST(PacketLayer, ADisconnectMessageEndsTheConnection) {
    Pipe pipe;
    pipe.out.begin(SSH2_MSG_DISCONNECT);
    // The fields are reason code, text and language tag. With no socket there is no address to
    // name, so the log calls the peer UNKNOWN.
    buffer_put_int(pipe.out.outgoing(), 11);
    buffer_put_cstring(pipe.out.outgoing(), "bye now");
    buffer_put_cstring(pipe.out.outgoing(), "");
    pipe.out.submit();
    pipe.move();
    StderrCapture capture;
    EXPECT_TRUE(fatal_message([&] { (void)pipe.in.poll_next(); }).has_value());
    EXPECT_NE(capture.take().find("Received disconnect from UNKNOWN: 11: bye now"), std::string::npos);
}

TEST(PacketLayer, Protocol1PacketsCarryTheirCrc) {
    crypto_init();  // single DES lives in the legacy provider
    Pipe pipe;
    pipe.out.set_protocol1();
    pipe.in.set_protocol1();
    const CipherDesc* des3 = cipher_find_by_name("3des");
    const Bytes key(16, 0x44);
    // Protocol 1 has no NEWKEYS message, so the cipher is installed directly and applies from the
    // next packet on.
    pipe.out.set_protocol1_cipher(des3, key);
    pipe.in.set_protocol1_cipher(des3, key);
    pipe.out.send(SSH_SMSG_PUBLIC_KEY, bytes_of("protocol one"));
    pipe.move();
    EXPECT_EQ(pipe.in.poll_next(), SSH_SMSG_PUBLIC_KEY);
    EXPECT_EQ(buffer_view(pipe.in.incoming()), "protocol one");

    PacketLayer plain_out(-1, false), plain_in(-1, false);
    plain_out.set_protocol1();
    plain_in.set_protocol1();
    plain_out.send(SSH_SMSG_PUBLIC_KEY, bytes_of("check me"));
    Bytes wire = plain_out.take_output();
    // The last four bytes are the CRC, so the fifth from the end is the last payload byte. Without
    // a cipher, the flipped bit reaches the receiver's check unchanged.
    wire[wire.size() - 5] ^= 0x80;  // a payload byte
    plain_in.feed(wire);
    StderrCapture capture;
    EXPECT_TRUE(fatal_message([&] { (void)plain_in.poll_next(); }).has_value());
    EXPECT_NE(capture.take().find("Corrupted check bytes on input."), std::string::npos);
}

TEST(PacketLayer, Protocol1LengthIsBoundedByThePacketLimit) {
    PacketLayer in(-1, false);
    in.set_protocol1();
    // Four bytes of length and one 8-byte block, enough for the length to be judged.
    uint8_t head[12] = {};
    put_be32(head, PACKET_MAX_SIZE + 1);
    in.feed(head);
    StderrCapture capture;
    EXPECT_TRUE(fatal_message([&] { (void)in.poll_next(); }).has_value());
    EXPECT_NE(capture.take().find("Bad packet length 262145."), std::string::npos);
}

TEST(Crc32, IsTheReflectedCrcWithoutInversion) {
    // The common CRC-32 starts from all ones and inverts the result, which gives 0xcbf43926 for
    // these digits. This one starts at zero and does neither, so empty input gives 0.
    EXPECT_EQ(ssh_crc32(bytes_of("123456789")), 0x2dfd2d88u);
    EXPECT_EQ(ssh_crc32({}), 0u);
}

TEST(AttackDetector, ManyRepeatedBlocksAreADenialOfService) {
    AttackDetector detector;
    Bytes repeated(8 * 40, 0x5a);
    EXPECT_EQ(detector.detect(repeated), AttackVerdict::DENIAL_OF_SERVICE);
    Bytes distinct(8 * 40);
    // Byte j of block b is 57b + 7j modulo 256. Since 57 is odd, the 40 blocks all start with
    // different bytes (0, 57, 114 and so on), so none repeats.
    for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<uint8_t>(i * 7 + i / 8);
    EXPECT_EQ(detector.detect(distinct), AttackVerdict::OK);
    EXPECT_EQ(detector.detect(std::span(distinct.data(), 16)), AttackVerdict::OK);
    // Input must be a whole number of 8-byte blocks. Twelve is a fatal error and not a verdict.
    EXPECT_EQ(fatal_message([&] { (void)detector.detect(std::span(distinct.data(), 12)); }),
              "detect_attack: bad length 12");
}

TEST(Compression, StreamsPersistAcrossPayloads) {
    // Both objects live outside the loop because each payload continues the same stream. A new
    // inflater for the second payload would lack the stream's start.
    PacketDeflater deflater(6);
    PacketInflater inflater;
    for (int i = 0; i < 3; ++i) {
        const std::string text = "payload number " + std::to_string(i) + std::string(500, 'a');
        WireBuffer packed, unpacked;
        deflater.compress(bytes_of(text), packed);
        // Each compressed piece has to yield its whole text at once, since a receiver cannot wait
        // for the next packet to finish this one.
        inflater.uncompress(std::span(buffer_ptr(packed), buffer_len(packed)), unpacked);
        EXPECT_EQ(buffer_view(unpacked), text);
    }
    EXPECT_EQ(fatal_message([] { PacketDeflater bad(10); }), "Bad compression level 10.");
}

}  // namespace
