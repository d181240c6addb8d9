// The table of message authentication codes that protocol 2 can negotiate,
// the per-direction MAC state that key exchange fills in and the packet
// layer uses, and the MAC of a packet over its sequence number and contents.
#pragma once

#include <cstdint>
#include <span>

#include <openssl/evp.h>

#include "sslhandles.h"
#include "umac64.h"

constexpr int MAC_KIND_HMAC = 1;
constexpr int MAC_KIND_UMAC = 2;

// The largest tag mac_compute can hand out.
constexpr unsigned MAC_MAX_TAG = 64;

using DigestFactory = const EVP_MD* (*)();

// One row of the MAC table.
struct MacDesc {
    const char* name;
    int mac_kind;
    DigestFactory md_factory;  // HMAC rows; null for UMAC
    int truncate_bits;         // 0: the whole digest
    int key_bits;              // UMAC only, else -1
    int tag_bits;              // UMAC only, else -1
};

// One direction's MAC.
struct MacState {
    const char* name = nullptr;  // the negotiated name, owned by the key set
    int enabled = 0;             // set by the packet layer while in force
    unsigned tag_length = 0;     // bytes of MAC after each packet
    const uint8_t* key = nullptr;  // owned by the key set
    unsigned key_length = 0;     // bytes of key that key derivation makes
    int mac_kind = 0;
    const EVP_MD* md = nullptr;  // HMAC kinds
    HmacCtxPtr hmac;
    Umac64Ptr umac;
};

// Looks the name up (exactly); with a state, fills in its kind, digest and
// lengths. 0 when found, -1 when not. A digest that cannot be had is fatal.
int mac_setup(MacState* mac, const char* name);
// Keys the MAC with mac->key: 0, or -1 when an HMAC cannot be keyed.
int mac_init(MacState* mac);
// The tag over the sequence number (big-endian) and the data: tag_length
// bytes in a process-wide area that the next call overwrites.
const uint8_t* mac_compute(MacState* mac, uint32_t seqno, std::span<const uint8_t> data);
void mac_release(MacState* mac);
// 1 when every name of the comma-separated list is in the table.
int mac_list_valid(const char* names);

// OpenSSL's queued errors as one text (a process-wide area); empties the queue
// as far as the entries fit.
const char* openssl_error_text();
