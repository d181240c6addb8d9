// Packet throughput of the transport with "gost89" and "hmac-gosthash":
// one packet layer sending 32 KiB packets over a socket pair to another
// that receives them, against the raw work of the same bytes (the engine's
// GOST 28147-89 encryption and decryption, and the GOST R 34.11-94 HMAC on
// both sides), measured in the same run. The ratio is packet rate over raw
// rate; the target is at least 0.9.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "packet.h"
#include "startup.h"
#include "unique_fd.h"

namespace {

constexpr size_t PIECE = 32 * 1024;
constexpr size_t TOTAL = 16 * 1024 * 1024;
constexpr int ROUNDS = 3;  // alternating; the best of each counts

KeySetPtr gost_keys() {
    KeySetPtr k = keyset_new("gost89", "hmac-gosthash", "none");
    keyset_set_material(*k, SecureBytes(32, 2), SecureBytes(32, 1), SecureBytes(32, 3));
    return k;
}

template <typename Run>
double megabytes_per_second(Run&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return static_cast<double>(TOTAL) / (1024 * 1024) / took.count();
}

// The raw work of the bytes: encrypt and MAC, decrypt and MAC.
double raw_rate() {
    KeySetPtr send = gost_keys(), recv = gost_keys();
    mac_init(&send->mac);
    mac_init(&recv->mac);
    CipherCtx enc, dec;
    cipher_init(&enc, send->cipher, send->key, std::span(send->iv).first(8), CIPHER_DIR_ENCRYPT);
    cipher_init(&dec, recv->cipher, recv->key, std::span(recv->iv).first(8), CIPHER_DIR_DECRYPT);
    Bytes plain(PIECE + 16, 0x5a), wire(PIECE + 16), back(PIECE + 16);
    uint32_t seq = 0;
    const double rate = megabytes_per_second([&] {
        for (size_t done = 0; done < TOTAL; done += PIECE, ++seq) {
            (void)mac_compute(&send->mac, seq, plain);
            cipher_encrypt(&enc, wire, plain);
            cipher_encrypt(&dec, back, wire);
            (void)mac_compute(&recv->mac, seq, back);
        }
    });
    cipher_cleanup(&enc);
    cipher_cleanup(&dec);
    return rate;
}

// The same bytes as packets through two packet layers and a socket pair.
double packet_rate() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    UniqueFd a(sv[0]), b(sv[1]);
    for (int fd : sv) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    PacketLayer out(a.get(), false), in(b.get(), true);
    out.set_pending_keys(DIR_OUT, gost_keys());
    in.set_pending_keys(DIR_IN, gost_keys());
    out.send(SSH2_MSG_NEWKEYS, {});
    const Bytes payload(PIECE, 0x5a);
    size_t received = 0;
    auto pump = [&] {
        out.flush_some();
        in.read_socket();
        for (int type; (type = in.poll_next()) != 0;) {
            if (type != SSH2_MSG_NEWKEYS) received += buffer_len(in.incoming());
            buffer_clear(in.incoming());
        }
    };
    return megabytes_per_second([&] {
        for (size_t sent = 0; sent < TOTAL; sent += PIECE) {
            out.send(94, payload);
            while (out.output_pending()) pump();
        }
        while (received < TOTAL) pump();
    });
}

}  // namespace

int main() {
    crypto_init();
    double best_raw = 0, best_packets = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        best_raw = std::max(best_raw, raw_rate());
        best_packets = std::max(best_packets, packet_rate());
    }
    std::printf("gost89 + hmac-gosthash, %zu KiB packets over a socket pair\n", PIECE / 1024);
    std::printf("raw cipher and MAC work: %.1f MB/s\n", best_raw);
    std::printf("packet layer:            %.1f MB/s\n", best_packets);
    std::printf("ratio: %.3f (target >= 0.9)\n", best_packets / best_raw);
    return 0;
}
