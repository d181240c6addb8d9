/*
 * Writes and reads key exchange init messages and settles what a connection will use.
 * kex_default_proposal fills the name lists, kex_build_kexinit turns them into a payload, and
 * kex_negotiate parses this side's and the peer's payload and picks the shared names into a
 * KexChoice. The lists are first sorted into client and server by role, so that both ends compare
 * them in the same order and reach the same result. Having no common method, host key algorithm,
 * cipher, MAC or compression is fatal.
 */
#include "kexnegotiate.h"

#include <algorithm>

#include "buildconfig.h"
#include "keys.h"
#include "logging.h"
#include "patterns.h"
#include "peerflags.h"
#include "randomgen.h"

namespace {

constexpr uint32_t KEX_COOKIE_LEN = 16;

constexpr const char* GOST_KEX = "diffie-hellman-ec-gost94";
constexpr const char* GOST_CIPHERS = "gost89,gost89-cnt";
constexpr const char* GOST_MACS = "hmac-gosthash";
constexpr const char* COMPRESSION = "none,zlib@" EXT_DOMAIN ",zlib";
// Offered before every other method with the standard algorithms, cheapest
// for the server first, so that a server with any of them uses it.
constexpr const char* CURVE_KEX =
    "curve25519-sha256,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
    "diffie-hellman-group16-sha512";
constexpr const char* STANDARD_KEX =
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha256,"
    "diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1";
constexpr const char* STANDARD_CIPHERS = "aes128-ctr,aes192-ctr,aes256-ctr,aes128-cbc,3des-cbc";
constexpr const char* STANDARD_MACS =
    "hmac-sha1,hmac-md5,hmac-sha1-96,hmac-md5-96,hmac-ripemd160,hmac-ripemd160@" EXT_DOMAIN
    ",umac-64@" EXT_DOMAIN;

// The comma is added just with the standard names, so the GOST list alone does not end in an empty
// name.
std::string joined(const char* gost, const char* standard, bool with_standard) {
    return with_standard ? std::string(gost) + "," + standard : std::string(gost);
}

// Callers pass the client's list first at either end. An empty result stands for no shared name,
// and each caller treats it as fatal.
std::string choose(const std::string& client, const std::string& server) {
    return first_shared_name(client.c_str(), server.c_str()).value_or("");
}

// The choices of one direction from the client's and the server's lists.
KeySetPtr choose_keys(const KexProposal& client, const KexProposal& server, int enc, int mac_slot,
                      int comp, const char* label) {
    const std::string cipher = choose(client[enc], server[enc]);
    if (cipher.empty())
        fatal("no matching cipher found: client %s server %s", client[enc].c_str(),
              server[enc].c_str());
    // Sharing a name does not prove that a cipher exists for it, so this is checked before
    // keyset_new uses the name.
    if (cipher_find_by_name(cipher.c_str()) == nullptr)
        fatal("matching cipher is not supported: %s", cipher.c_str());
    const std::string mac = choose(client[mac_slot], server[mac_slot]);
    if (mac.empty())
        fatal("no matching mac found: client %s server %s", client[mac_slot].c_str(),
              server[mac_slot].c_str());
    if (mac_setup(nullptr, mac.c_str()) < 0) fatal("unsupported mac %s", mac.c_str());
    const std::string compression = choose(client[comp], server[comp]);
    if (compression.empty())
        fatal("no matching comp found: client %s server %s", client[comp].c_str(),
              server[comp].c_str());
    KeySetPtr keys = keyset_new(cipher, mac, compression);
    // Has to happen before kex_negotiate looks for the largest length, so that a 20-byte MAC key
    // counts as 16 there.
    if (datafellows & PEER_SHORT_MAC_KEY) keys->mac.key_length = 16;
    debug1("kex: %s %s %s %s", label, keys->cipher_name.c_str(), keys->mac_name.c_str(),
           keys->comp_name.c_str());
    return keys;
}

// Without a comma find gives npos and substr returns the whole list, so a single name or an empty
// list works too.
std::string first_name(const std::string& list) { return list.substr(0, list.find(',')); }

}  // namespace

KexProposal kex_default_proposal(std::string_view hostkey_algorithms, bool standard_algorithms) {
    KexProposal p;
    p[SLOT_KEX] = standard_algorithms ? std::string(CURVE_KEX) + "," + joined(GOST_KEX, STANDARD_KEX, true)
                                      : std::string(GOST_KEX);
    p[SLOT_HOSTKEY] = std::string(hostkey_algorithms);
    p[SLOT_ENC_C2S] = p[SLOT_ENC_S2C] = joined(GOST_CIPHERS, STANDARD_CIPHERS, standard_algorithms);
    p[SLOT_MAC_C2S] = p[SLOT_MAC_S2C] = joined(GOST_MACS, STANDARD_MACS, standard_algorithms);
    p[SLOT_COMP_C2S] = p[SLOT_COMP_S2C] = COMPRESSION;
    return p;
}

WireBuffer kex_build_kexinit(const KexProposal& proposal) {
    WireBuffer b;
    // Fresh random bytes make two messages differ even when their lists are equal, and so the
    // exchange hashes that cover them.
    random_bytes(buffer_append_space(b, KEX_COOKIE_LEN), KEX_COOKIE_LEN);
    for (const auto& list : proposal) buffer_put_cstring(b, list.c_str());
    // Announces that no guessed packet follows; the zero after it fills the reserved field.
    buffer_put_char(b, 0);
    buffer_put_int(b, 0);
    return b;
}

ParsedKexinit kex_parse_kexinit(const WireBuffer& payload) {
    // Reading consumes the buffer, so a copy is parsed and the caller's payload stays whole.
    WireBuffer b;
    buffer_append(b, buffer_ptr(payload), buffer_len(payload));
    buffer_consume(b, KEX_COOKIE_LEN);
    ParsedKexinit parsed;
    // The lists carry no labels: their position alone tells the slot, so this order must match the
    // one in kex_build_kexinit.
    for (auto& list : parsed.lists) {
        list = buffer_get_text(b);
        debug2("kex_parse_kexinit: %s", list.c_str());
    }
    parsed.first_kex_follows = buffer_get_char(b) != 0;
    debug2("kex_parse_kexinit: first_kex_follows %d ", parsed.first_kex_follows ? 1 : 0);
    const uint32_t reserved = buffer_get_int(b);
    debug2("kex_parse_kexinit: reserved %u ", reserved);
    return parsed;
}

RsaSignatureHash kex_signature_hash(std::string_view algorithm) {
    if (algorithm == "rsa-sha2-256") return RsaSignatureHash::sha256;
    if (algorithm == "rsa-sha2-512") return RsaSignatureHash::sha512;
    return RsaSignatureHash::legacy;
}

int kex_hostkey_type(std::string_view algorithm) { return key_type_from_hostkey_algorithm(algorithm); }

KexChoice kex_negotiate(const WireBuffer& mine, const WireBuffer& peer, bool is_server) {
    const ParsedKexinit my = kex_parse_kexinit(mine);
    const ParsedKexinit their = kex_parse_kexinit(peer);
    const KexProposal& client = is_server ? their.lists : my.lists;
    const KexProposal& server = is_server ? my.lists : their.lists;

    KexChoice choice;
    for (int direction : {DIR_IN, DIR_OUT}) {
        // True for a client's DIR_OUT (true != false) and a server's DIR_IN (false != true). Here
        // true means client to server, whereas the offset in kex_derive_keys is 0 for that
        // direction.
        const bool c2s = (direction == DIR_OUT) != is_server;
        choice.keys[direction] =
            choose_keys(client, server, c2s ? SLOT_ENC_C2S : SLOT_ENC_S2C,
                        c2s ? SLOT_MAC_C2S : SLOT_MAC_S2C, c2s ? SLOT_COMP_C2S : SLOT_COMP_S2C,
                        c2s ? "client->server" : "server->client");
    }

    const std::string kex_name = choose(client[SLOT_KEX], server[SLOT_KEX]);
    if (kex_name.empty()) fatal("Unable to negotiate a key exchange method");
    choice.method = kex_method_by_name(kex_name);
    if (choice.method == nullptr) fatal("bad kex alg %s", kex_name.c_str());

    choice.hostkey_algorithm = choose(client[SLOT_HOSTKEY], server[SLOT_HOSTKEY]);
    if (choice.hostkey_algorithm.empty()) fatal("no hostkey alg");
    choice.hostkey_type = kex_hostkey_type(choice.hostkey_algorithm);
    if (choice.hostkey_type == KEY_UNSPEC)
        fatal("bad hostkey alg '%s'", choice.hostkey_algorithm.c_str());
    debug1("kex: algorithm: %s host key: %s", kex_name.c_str(), choice.hostkey_algorithm.c_str());

    // Takes the largest length over both directions, because kex_derive_keys makes all six keys
    // from this one need. With aes256-ctr and hmac-sha1 that is max(32, 16, 20) = 32.
    for (const auto& keys : choice.keys)
        choice.key_bytes_needed = std::max({choice.key_bytes_needed, keys->key_length,
                                            keys->block_size, keys->mac.key_length});

    // The peer has already sent a packet for the method it guessed. The guess counts as right when
    // both sides put the same method and the same host key algorithm first. If this side starts
    // with curve25519-sha256 and the peer with diffie-hellman-group14-sha1, it is wrong, whichever
    // method was chosen above.
    if (their.first_kex_follows) {
        const std::string pairs[2][2] = {
            {first_name(my.lists[SLOT_KEX]), first_name(their.lists[SLOT_KEX])},
            {first_name(my.lists[SLOT_HOSTKEY]), first_name(their.lists[SLOT_HOSTKEY])}};
        bool mismatch = false;
        for (const auto& pair : pairs) {
            if (pair[0] == pair[1]) continue;
            debug2("proposal mismatch: my %s peer %s", pair[0].c_str(), pair[1].c_str());
            mismatch = true;
            break;
        }
        if (!mismatch) debug2("proposals match");
        // A right guess leaves the packet to be used as normal. For a peer with this flag it is
        // not skipped even after a wrong one.
        choice.skip_guessed_packet = mismatch && !(datafellows & PEER_NO_FIRST_KEX_SKIP);
    }
    return choice;
}
