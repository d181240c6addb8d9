/*
 * Hands out bytes of one RC4 keystream shared by the whole process. random_bytes draws on
 * random_u32, which counts down bytes_left and calls random_stir once nothing is left; the count
 * starts at zero, so the first draw does the first keying.
 */
#include "randomgen.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rc4.h>

#include "logging.h"
#include "secmem.h"
#include "startup.h"

namespace {

constexpr int SEED_SIZE = 20;
constexpr int DISCARD_BLOCKS = 13;   // 260 bytes of early keystream are dropped
constexpr long REKEY_BYTES = 1L << 24;

RC4_KEY keystream;
long bytes_left = 0;  // may still be produced before the next re-key
bool seed_checked = false;

}  // namespace

void random_stir() {
    unsigned char seed[SEED_SIZE];
    secure_wipe(&keystream, sizeof keystream);
    if (RAND_bytes(seed, sizeof seed) <= 0)
        fatal("Couldn't obtain random bytes (error %ld)", static_cast<long>(ERR_get_error()));
    RC4_set_key(&keystream, sizeof seed, seed);
    // The key is already set, so the seed buffer can take the discarded output.
    for (int i = 0; i < DISCARD_BLOCKS; ++i) RC4(&keystream, sizeof seed, seed, seed);
    secure_wipe(seed, sizeof seed);
    bytes_left = REKEY_BYTES;
}

uint32_t random_u32() {
    if (bytes_left <= 0) {
        if (!seed_checked) {
            check_random_seeded();
            seed_checked = true;
        }
        random_stir();
    }
    // RC4 XORs its input with the keystream, so a zero input comes out as the keystream itself.
    uint32_t value = 0;
    RC4(&keystream, sizeof value, reinterpret_cast<unsigned char*>(&value),
        reinterpret_cast<unsigned char*>(&value));
    bytes_left -= sizeof value;
    return value;
}

void random_bytes(void* area, size_t length) {
    auto* out = static_cast<uint8_t*>(area);
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        // One draw serves four bytes; a length of 5 takes two draws.
        if (i % 4 == 0) value = random_u32();
        out[i] = static_cast<uint8_t>(value & 0xff);
        value >>= 8;
    }
    secure_wipe(&value, sizeof value);
}
