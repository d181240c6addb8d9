#include "smartcard.h"

#include <memory>
#include <vector>

#include "constraints.h"
#include "deferred.h"
#include "identities.h"
#include "logging.h"
#include "providerpolicy.h"
#include "requestframes.h"
#include "tokenclient.h"
#include "tokenhelper.h"

namespace {

// What the token lane does for an add: learn whether the helper was lost,
// then load the provider. The PIN is wiped as soon as the helper has it.
struct TokenLoad {
    std::string path;
    SecureString pin;
    bool helper_lost = false;
    int count = -1;
    std::vector<KeyPtr> keys;
};

// Back on the loop: the keys that are new join the identity store.
void add_loaded_keys(AgentSocket& entry, TokenLoad& load, const std::string& provider,
                     const Constraints& constraints) {
    // The keys of a helper that is gone cannot sign any more, and a new
    // helper does not know them.
    if (load.helper_lost) {
        const int dropped = remove_provider_identities(nullptr);
        log_info("tokenbridge was restarted: dropped %d token keys", dropped);
    }
    bool added = false;
    if (load.count > 0) {
        for (KeyPtr& key : load.keys) {
            const int version = key_type_version(key->type);
            if (find_identity(key.get(), version)) continue;
            const size_t blob_len = version == 2 ? key_to_blob(key.get()).size() : 0;
            if (!identities_answer_fits(version, 0,
                                        identity_listing_size(*key, blob_len, provider.size()))) {
                error("process_add_smartcard_key: too many identities");
                break;
            }
            AgentIdentity& id = append_identity(std::move(key), version);
            id.provider = provider;
            id.comment = provider;
            id.expiry = constraints.expiry;
            id.needs_confirm = constraints.needs_confirm;
            added = true;
        }
    }
    send_status(entry, added);
}

}  // namespace

void process_add_smartcard_key(AgentSocket& entry) {
    WireBuffer& request = entry.request;
    std::string provider = buffer_get_text(request);
    auto load = std::make_shared<TokenLoad>();
    {
        const SecureBytes pin_bytes = buffer_get_string(request);
        load->pin = SecureString(bytes_view(pin_bytes.data(), pin_bytes.size()));
    }
    Constraints constraints;
    if (!read_constraints(request, "process_add_smartcard_key", constraints)) {
        send_status(entry, false);
        return;
    }
    const auto resolved = resolved_provider_path(provider);
    if (!resolved || !provider_allowed(*resolved)) {
        error("refusing PKCS#11 add of \"%s\": provider not allowed", provider.c_str());
        send_status(entry, false);
        return;
    }
    load->path = *resolved;
    defer_reply(
        entry, WorkLane::token,
        [load] {
            load->helper_lost = helper_state() == HelperState::lost;
            load->count = tokenclient::pkcs11_load_provider(load->path, load->pin, load->keys);
            load->pin = SecureString();
        },
        [load, provider = std::move(provider), constraints](AgentSocket& reply_to) {
            add_loaded_keys(reply_to, *load, provider, constraints);
        });
}

void process_remove_smartcard_key(AgentSocket& entry) {
    const std::string provider = buffer_get_text(entry.request);
    buffer_get_string(entry.request);  // the PIN, not needed to unload
    remove_provider_identities(&provider);
    auto unloaded = std::make_shared<bool>(false);
    defer_reply(
        entry, WorkLane::token,
        [unloaded, path = resolved_provider_path(provider).value_or(provider)] {
            *unloaded = tokenclient::pkcs11_del_provider(path) == 0;
        },
        [unloaded](AgentSocket& reply_to) {
            if (!*unloaded) error("process_remove_smartcard_key: pkcs11_del_provider failed");
            send_status(reply_to, *unloaded);
        });
}
