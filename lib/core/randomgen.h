// The process-wide random generator: an RC4 keystream keyed from OpenSSL's
// RAND_bytes and re-keyed every 2^24 bytes. Used for padding, cookies,
// salts, temporary names and nonces.
#pragma once

#include <cstddef>
#include <cstdint>

// Re-keys from 20 fresh bytes, discarding the first 260 keystream bytes.
// Fatal when OpenSSL cannot deliver.
void random_stir();
// Four keystream bytes in host byte order.
uint32_t random_u32();
// Fills the area from successive random_u32 draws, lowest byte first.
void random_bytes(void* area, size_t length);
