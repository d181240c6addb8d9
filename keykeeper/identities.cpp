#include "identities.h"

#include <algorithm>
#include <ctime>

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include "agentproto.h"
#include "deferred.h"
#include "logging.h"

unsigned default_lifetime = 0;

namespace {
// Index 0 exists so that the version is the index; it is never used.
IdentityTable idtable[3];

uint32_t identity_clock() { return static_cast<uint32_t>(std::time(nullptr)); }
}  // namespace

void idtable_init() {
    for (IdentityTable& table : idtable) table.identities.clear();
}

IdentityTable& table_for_version(int version) {
    if (version != 1 && version != 2) fatal("internal error, bad protocol version %d", version);
    return idtable[version];
}

AgentIdentity* find_identity(const Key* key, int version) {
    for (AgentIdentity& id : table_for_version(version).identities)
        if (key_equal(key, id.key.get())) return &id;
    return nullptr;
}

AgentIdentity* find_identity_by_blob(std::span<const uint8_t> blob) {
    // Clients name keys with the blob they were given in the list: compare
    // bytes first and decode only when that finds nothing.
    for (AgentIdentity& id : table_for_version(2).identities)
        if (std::ranges::equal(id.blob, blob)) return &id;
    KeyPtr key = key_from_blob(blob);
    return key ? find_identity(key.get(), 2) : nullptr;
}

size_t identity_listing_size(const Key& key, size_t blob_len, size_t comment_len) {
    size_t key_part = 4 + blob_len;  // a string
    if (key_type_version(key.type) == 1)  // bits, then e and n as protocol-1 integers
        key_part = 4 + 2 + static_cast<size_t>(BN_num_bytes(RSA_get0_e(key.rsa.get()))) + 2 +
                   static_cast<size_t>(BN_num_bytes(RSA_get0_n(key.rsa.get())));
    return key_part + 4 + comment_len;
}

bool identities_answer_fits(int version, size_t removed, size_t added) {
    size_t size = 1 + 4;  // the answer type and the count
    for (const AgentIdentity& id : table_for_version(version).identities)
        size += identity_listing_size(*id.key, id.blob.size(), id.comment.size());
    return size - removed + added <= AGENT_MAX_MESSAGE;
}

SigningKey::SigningKey(std::shared_ptr<const Key> key, unsigned threads)
    : key_(std::move(key)), copies_(threads) {}

const Key& SigningKey::for_thread(int index) const {
    const RSA* rsa = key_->rsa.get();
    // Token keys sign through the helper, one at a time, with the held key.
    // Copies are made of plain protocol-2 RSA keys only.
    const bool plain_rsa = rsa && !key_is_certificate(key_.get()) && key_type_version(key_->type) == 2;
    if (index < 0 || static_cast<size_t>(index) >= copies_.size() || !plain_rsa ||
        RSA_get_method(rsa) != RSA_get_default_method())
        return *key_;
    KeyPtr& copy = copies_[static_cast<size_t>(index)];
    if (!copy) {
        copy = key_new(key_->type);
        copy->rsa.reset(RSAPrivateKey_dup(rsa));
        if (!copy->rsa || RSA_blinding_on(copy->rsa.get(), nullptr) != 1) {
            copy.reset();
            return *key_;
        }
    }
    return *copy;
}

AgentIdentity& append_identity(KeyPtr key, int version) {
    AgentIdentity& id = table_for_version(version).identities.emplace_back();
    if (version == 2) id.blob = key_to_blob(key.get());
    id.key = std::move(key);
    id.signing = std::make_shared<SigningKey>(id.key, signing_threads());
    return id;
}

void remove_identity(const AgentIdentity* id, int version) {
    table_for_version(version).identities.remove_if(
        [id](const AgentIdentity& held) { return &held == id; });
}

int remove_provider_identities(const std::string* provider) {
    int removed = 0;
    for (int version = 1; version <= 2; ++version)
        removed += static_cast<int>(table_for_version(version).identities.remove_if(
            [provider](const AgentIdentity& id) {
                return id.provider && (!provider || *id.provider == *provider);
            }));
    return removed;
}

uint32_t expiry_after(uint32_t seconds) {
    const uint64_t expiry = uint64_t {identity_clock()} + seconds;
    return static_cast<uint32_t>(std::min<uint64_t>(expiry, UINT32_MAX));
}

namespace {

bool provider_held(const std::string& provider) {
    for (int version = 1; version <= 2; ++version)
        for (const AgentIdentity& id : table_for_version(version).identities)
            if (id.provider == provider) return true;
    return false;
}

}  // namespace

unsigned expire_identities(std::vector<std::string>* emptied) {
    const uint32_t now = identity_clock();
    uint32_t deadline = 0;
    std::vector<std::string> expired_providers;
    for (int version = 1; version <= 2; ++version) {
        auto& identities = table_for_version(version).identities;
        for (auto it = identities.begin(); it != identities.end();) {
            if (it->expiry == 0) {
                ++it;
            } else if (now >= it->expiry) {
                debug1("expiring key '%s'", visible_line(it->comment).c_str());
                if (it->provider) expired_providers.push_back(*it->provider);
                it = identities.erase(it);
            } else {
                deadline = deadline == 0 ? it->expiry : std::min(deadline, it->expiry);
                ++it;
            }
        }
    }
    if (emptied) {
        for (const std::string& provider : expired_providers)
            if (!provider_held(provider) && std::ranges::find(*emptied, provider) == emptied->end())
                emptied->push_back(provider);
    }
    return deadline > now ? deadline - now : 0;
}
