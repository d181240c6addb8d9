// The keys of one direction that a key exchange produces: cipher, MAC and
// compression, with the derived key material. Negotiation fills the names
// and sizes, key derivation the key bytes, and the packet layer takes the
// set over when new-keys passes in its direction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ciphers.h"
#include "macs.h"
#include "secmem.h"

// Directions of a connection: peer to us, us to peer.
constexpr int DIR_IN = 0;
constexpr int DIR_OUT = 1;

enum CompressKind : int {
    COMPRESS_NONE = 0,
    COMPRESS_ZLIB = 1,
    COMPRESS_ZLIB_DELAYED = 2,  // "zlib@EXT_DOMAIN": after user authentication
};

struct KeySet {
    // Cipher part.
    std::string cipher_name;
    const CipherDesc* cipher = nullptr;
    uint32_t key_length = 0;
    uint32_t block_size = 0;
    SecureBytes key;
    SecureBytes iv;
    // MAC part: mac.name and mac.key point into mac_name and mac_key.
    std::string mac_name;
    SecureBytes mac_key;
    MacState mac;
    // Compression part.
    CompressKind comp_kind = COMPRESS_NONE;
    std::string comp_name;

    KeySet() = default;
    KeySet(const KeySet&) = delete;
    KeySet& operator=(const KeySet&) = delete;
    ~KeySet() { mac_release(&mac); }
};

using KeySetPtr = std::unique_ptr<KeySet>;

// A key set for the named algorithms, without key material; names outside
// the tables are fatal ("matching cipher is not supported: %s",
// "unsupported mac %s", "unsupported comp %s").
[[nodiscard]] KeySetPtr keyset_new(const std::string& cipher, const std::string& mac,
                                   const std::string& comp);
// Gives the set its IV, cipher key and MAC key.
void keyset_set_material(KeySet& keys, SecureBytes iv, SecureBytes key, SecureBytes mac_key);
