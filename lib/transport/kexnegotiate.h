// The algorithm negotiation of a protocol-2 key exchange (RFC 4253 7.1):
// the suite's proposal, the key exchange init payload, the parse of a
// peer's payload, the choice of every algorithm, and the derivation of the
// six keys from the exchange hash and the shared secret (RFC 4253 7.2).
//
// Negotiation failures are fatal with their messages.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include <openssl/bn.h>

#include "kex.h"
#include "keyset.h"
#include "signatures.h"
#include "wirebuffer.h"

// The ten name-list slots of a key exchange init message.
enum ProposalSlot : int {
    SLOT_KEX = 0,
    SLOT_HOSTKEY = 1,
    SLOT_ENC_C2S = 2,
    SLOT_ENC_S2C = 3,
    SLOT_MAC_C2S = 4,
    SLOT_MAC_S2C = 5,
    SLOT_COMP_C2S = 6,
    SLOT_COMP_S2C = 7,
    SLOT_LANG_C2S = 8,
    SLOT_LANG_S2C = 9,
    PROPOSAL_SLOTS = 10,
};

using KexProposal = std::array<std::string, PROPOSAL_SLOTS>;

// The suite's proposal with the given host key slot; with the standard
// algorithms every slot appends them after the GOST ones, except the
// method slot, which begins with the elliptic-curve methods and group 16.
[[nodiscard]] KexProposal kex_default_proposal(std::string_view hostkey_algorithms,
                                               bool standard_algorithms);

// A key exchange init payload: a fresh random cookie, the ten lists, no
// guessed packet, the reserved word.
[[nodiscard]] WireBuffer kex_build_kexinit(const KexProposal& proposal);

struct ParsedKexinit {
    KexProposal lists;
    bool first_kex_follows = false;
};
// Parses a key exchange init payload (after the type byte), logging each
// field; a short payload is fatal.
[[nodiscard]] ParsedKexinit kex_parse_kexinit(const WireBuffer& payload);

// What negotiation chose.
struct KexChoice {
    KeySetPtr keys[2];  // DIR_IN, DIR_OUT
    const KexMethod* method = nullptr;
    std::string hostkey_algorithm;
    int hostkey_type = 0;
    uint32_t key_bytes_needed = 0;
    // The peer guessed a first exchange packet that has to be dropped.
    bool skip_guessed_packet = false;
};

// Negotiates between this side's and the peer's init payloads; `is_server`
// says which of them is the client's. Reads the peer flags of datafellows.
[[nodiscard]] KexChoice kex_negotiate(const WireBuffer& mine, const WireBuffer& peer, bool is_server);

// The protocol-2 key type of a host key algorithm name, KEY_UNSPEC when
// unknown; "rsa-sha2-256" and "rsa-sha2-512" are RSA keys (RFC 8332).
[[nodiscard]] int kex_hostkey_type(std::string_view algorithm);
// The RSA signature digest that a host key algorithm name calls for.
[[nodiscard]] RsaSignatureHash kex_signature_hash(std::string_view algorithm);

// Derives the six keys into the choice's key sets: the client-to-server
// direction gets IV "A", key "C" and MAC key "E", the other "B", "D", "F".
void kex_derive_keys(KexChoice& choice, bool is_server, std::span<const uint8_t> hash,
                     const BIGNUM* shared_secret, std::span<const uint8_t> session_id);
