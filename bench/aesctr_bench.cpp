// Throughput of the transport's AES-128 counter mode (cipher_encrypt on an
// "aes128-ctr" context) against OpenSSL's own EVP aes-128-ctr on the same
// key, counter and packet-sized pieces, measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <openssl/evp.h>

#include "ciphers.h"
#include "sslhandles.h"
#include "startup.h"

namespace {

constexpr size_t PIECE = 32 * 1024;         // a large transport packet
constexpr size_t TOTAL = 256 * 1024 * 1024;  // bytes per measurement
constexpr int ROUNDS = 7;  // alternating; the best of each counts

template <typename Run>
double megabytes_per_second(Run&& run) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t done = 0; done < TOTAL; done += PIECE) run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return static_cast<double>(TOTAL) / (1024 * 1024) / took.count();
}

}  // namespace

int main() {
    crypto_init();
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t counter[16] = {0xff, 0xfe, 0xfd};
    std::vector<uint8_t> data(PIECE, 0x5a);

    CipherCtx cc;
    cipher_init(&cc, cipher_find_by_name("aes128-ctr"), key, counter, CIPHER_DIR_ENCRYPT);
    EvpCipherCtxPtr evp(EVP_CIPHER_CTX_new());
    EVP_EncryptInit_ex(evp.get(), EVP_aes_128_ctr(), nullptr, key, counter);

    double ours = 0, openssl = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        ours = std::max(ours, megabytes_per_second(
                                  [&] { cipher_encrypt(&cc, data, data); }));
        openssl = std::max(openssl, megabytes_per_second([&] {
            int n = 0;
            EVP_EncryptUpdate(evp.get(), data.data(), &n, data.data(), PIECE);
        }));
    }
    cipher_cleanup(&cc);

    std::printf("aes128-ctr: %.0f MB/s, OpenSSL EVP aes-128-ctr: %.0f MB/s, ratio %.3f\n", ours,
                openssl, ours / openssl);
    return 0;
}
