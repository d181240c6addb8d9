// The agent's identity store: one table of protocol-1 RSA keys and one of
// protocol-2 keys, each identity with its comment, expiry and confirm flag,
// and the expiry that removes identities whose lifetime is over.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keys.h"

// What signing threads get of an identity's key (signing.cpp): the key,
// shared so that it outlives the identity while a signature runs, whether
// the identity still holds it, and for a plain RSA key a copy for each
// signing thread, made by that thread on its first signature: threads that
// share one RSA object contend for it.
class SigningKey {
public:
    SigningKey(std::shared_ptr<const Key> key, unsigned threads);
    // The key to sign with on signing thread `index` (-1: any other thread,
    // which signs with the held key itself).
    const Key& for_thread(int index) const;
    bool held() const { return held_.load(std::memory_order_acquire); }
    void release() { held_.store(false, std::memory_order_release); }

private:
    std::shared_ptr<const Key> key_;
    mutable std::vector<KeyPtr> copies_;  // slot i belongs to signing thread i
    std::atomic<bool> held_ {true};
};

struct AgentIdentity {
    // With its private parts, or signing through the token; shared with a
    // signature in progress, which it outlives the identity for.
    std::shared_ptr<const Key> key;
    std::shared_ptr<SigningKey> signing;  // what a signature in progress holds
    Bytes blob;                           // the public key blob of a protocol-2 key
    std::string comment;
    std::optional<std::string> provider;  // the PKCS#11 provider of a token key
    uint32_t expiry = 0;                  // seconds since the epoch; 0 = never
    uint32_t needs_confirm = 0;           // 1 = every use is confirmed by the user

    AgentIdentity() = default;
    // However the identity leaves the store, a signature of its key still
    // in progress is not given out.
    ~AgentIdentity() {
        if (signing) signing->release();
    }
    AgentIdentity(const AgentIdentity&) = delete;
    AgentIdentity& operator=(const AgentIdentity&) = delete;
};

struct IdentityTable {
    std::list<AgentIdentity> identities;  // in insertion order
    int nentries() const { return static_cast<int>(identities.size()); }
};

// Seconds every added identity lives when its request sets no lifetime;
// 0 = until removed.
extern unsigned default_lifetime;

void idtable_init();
// The table of protocol version 1 or 2; any other version is fatal.
IdentityTable& table_for_version(int version);
// The first identity of the table whose key equals `key`, or null.
AgentIdentity* find_identity(const Key* key, int version);
// The protocol-2 identity that a key blob names: the one listed with exactly
// these bytes, or else the first whose key equals the key the blob decodes
// to. Null when there is none or the blob does not decode.
AgentIdentity* find_identity_by_blob(std::span<const uint8_t> blob);
// The bytes an identity of this key, blob and comment takes in the list
// answer of its table.
size_t identity_listing_size(const Key& key, size_t blob_len, size_t comment_len);
// Whether the list answer of table `version` stays within the message limit
// when identities of `removed` listing bytes go and ones of `added` come.
// No reply may exceed the limit: clients refuse it whole.
bool identities_answer_fits(int version, size_t removed, size_t added);
// Appends an identity for the key (with its blob for protocol 2).
AgentIdentity& append_identity(KeyPtr key, int version);
void remove_identity(const AgentIdentity* id, int version);
// Removes the identities of the provider (all token keys when `provider` is
// null) from both tables; returns how many went.
int remove_provider_identities(const std::string* provider);
// The expiry time `seconds` from now. A lifetime that would pass the end of
// the 32-bit clock ends there instead of wrapping into the past.
uint32_t expiry_after(uint32_t seconds);
// Drops expired identities; returns the seconds until the next expiry, or 0
// when none is pending. The providers whose last key went are appended to
// `emptied`, when given.
unsigned expire_identities(std::vector<std::string>* emptied = nullptr);
